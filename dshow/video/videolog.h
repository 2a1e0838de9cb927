/* The video renderer's logging category. */
#ifndef KXDS_VIDEO_VIDEOLOG_H
#define KXDS_VIDEO_VIDEOLOG_H

#include <QLoggingCategory>

namespace kxds {
Q_DECLARE_LOGGING_CATEGORY(lcVideo)
}

#endif
