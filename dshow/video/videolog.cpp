/*
 * Defines the video renderer's one shared log category.
 */
#include "videolog.h"

namespace kxds {
// Below warning level, output needs a logging rule.
Q_LOGGING_CATEGORY(lcVideo, "kelvox.runtime.video", QtWarningMsg)
}
