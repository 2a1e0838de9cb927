#include "kelvoxnamespace.h"

#include <QtCore/QCoreApplication>

namespace Kelvox
{
QString categoryToString(Category c)
{
    switch (c) {
    case NotificationCategory: return QCoreApplication::translate("Kelvox::", "Notifications");
    case MusicCategory: return QCoreApplication::translate("Kelvox::", "Music");
    case VideoCategory: return QCoreApplication::translate("Kelvox::", "Video");
    case CommunicationCategory: return QCoreApplication::translate("Kelvox::", "Communication");
    case GameCategory: return QCoreApplication::translate("Kelvox::", "Games");
    case AccessibilityCategory: return QCoreApplication::translate("Kelvox::", "Accessibility");
    default: return QString();
    }
}
} // namespace Kelvox
