#ifndef KELVOX_DS9_LOGGING_P_H
#define KELVOX_DS9_LOGGING_P_H

/*
 * The plug-in's logging categories, one per component (kelvox.ds9.*).
 * Like the library's, they show warnings and errors only, unless
 * KELVOX_DEBUG holds a non-empty value when the plug-in first logs (then
 * also info lines, such as a failure's error code, and debug lines); rules in
 * QT_LOGGING_RULES (for example "kelvox.ds9.mediagraph.debug=true") apply on
 * top. Thread: any; each category is made once, on first use, and lives
 * in the plug-in.
 */

#include <QtCore/QLoggingCategory>
#include <QtCore/QtGlobal>

namespace Kelvox
{
namespace DS9
{
inline QtMsgType defaultLogLevel()
{
    static const QtMsgType level = qEnvironmentVariableIsEmpty("KELVOX_DEBUG") ? QtWarningMsg : QtDebugMsg;
    return level;
}

#define KELVOX_DS9_LOGGING_CATEGORY(function, name)                                                \
    inline const QLoggingCategory &function()                                                      \
    {                                                                                              \
        static const QLoggingCategory category(name, defaultLogLevel());                           \
        return category;                                                                           \
    }

KELVOX_DS9_LOGGING_CATEGORY(lcMediaObject, "kelvox.ds9.mediaobject")
KELVOX_DS9_LOGGING_CATEGORY(lcMediaGraph, "kelvox.ds9.mediagraph")
KELVOX_DS9_LOGGING_CATEGORY(lcStreamReader, "kelvox.ds9.streamreader")
KELVOX_DS9_LOGGING_CATEGORY(lcPins, "kelvox.ds9.pins")
KELVOX_DS9_LOGGING_CATEGORY(lcAudioCd, "kelvox.ds9.audiocd")
KELVOX_DS9_LOGGING_CATEGORY(lcEffects, "kelvox.ds9.effects")
KELVOX_DS9_LOGGING_CATEGORY(lcVideo, "kelvox.ds9.video")

#undef KELVOX_DS9_LOGGING_CATEGORY
} // namespace DS9
} // namespace Kelvox

#endif
