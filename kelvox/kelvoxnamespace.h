#ifndef KELVOX_KELVOXNAMESPACE_H
#define KELVOX_KELVOXNAMESPACE_H

#include <QtCore/QString>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
enum Category {
    NoCategory = -1,
    NotificationCategory = 0,
    MusicCategory = 1,
    VideoCategory = 2,
    CommunicationCategory = 3,
    GameCategory = 4,
    AccessibilityCategory = 5,
    LastCategory = AccessibilityCategory
};

KELVOX_EXPORT QString categoryToString(Category c);
} // namespace Kelvox

#endif
