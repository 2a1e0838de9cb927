/*
 * Logging categories of the FFmpeg engine, and the hook that sends FFmpeg's
 * own log lines to Qt's logging instead of stderr.
 */
#ifndef KXDS_FFMPEG_FFMPEGLOG_H
#define KXDS_FFMPEG_FFMPEGLOG_H

#include <QtCore/QLoggingCategory>

namespace kxds {

Q_DECLARE_LOGGING_CATEGORY(lcDemux)  // kelvox.runtime.demux
Q_DECLARE_LOGGING_CATEGORY(lcDecode) // kelvox.runtime.decode
Q_DECLARE_LOGGING_CATEGORY(lcAvLog)  // kelvox.runtime.ffmpeg: FFmpeg's own messages

// Routes av_log output to lcAvLog (debug level: damaged input makes FFmpeg
// chatty, and the engine reports the error that matters itself). Idempotent;
// every engine object calls it before using FFmpeg. Thread: any.
void installAvLogHandler();

} // namespace kxds

#endif
