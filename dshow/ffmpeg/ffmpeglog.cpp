/*
 * Formats FFmpeg's log messages, up to verbose level, into single lines and passes them to Qt's
 * debug output through a process-wide callback that is installed once.
 */
#include "ffmpeglog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace kxds {

Q_LOGGING_CATEGORY(lcDemux, "kelvox.runtime.demux", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDecode, "kelvox.runtime.decode", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAvLog, "kelvox.runtime.ffmpeg", QtWarningMsg)

namespace {

void avLogToQt(void *avcl, int level, const char *fmt, va_list args)
{
    // Larger level numbers mean more detail, so debug and trace messages stop here, before any
    // formatting cost.
    if (level > AV_LOG_VERBOSE || !lcAvLog().isDebugEnabled())
        return;
    // One buffer per thread: FFmpeg logs from its decoder threads as well.
    thread_local int printPrefix = 1;
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    size_t n = std::strlen(line);
    // Qt's logging separates messages itself: "done\r\n" becomes "done", and a bare newline
    // becomes empty and is skipped.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n > 0)
        qCDebug(lcAvLog, "%s", line);
}

} // namespace

void installAvLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(avLogToQt); });
}

} // namespace kxds
