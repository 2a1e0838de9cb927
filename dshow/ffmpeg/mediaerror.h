/*
 * Why opening or reading media failed, in terms a user understands.
 *
 * The engine reports every failure as one of these codes; the DirectShow
 * filters map them to HRESULTs and register the same texts in the message
 * table, so the sentence a user finally reads is the one written here.
 * End of stream is not an error and has no code.
 */
#ifndef KXDS_FFMPEG_MEDIAERROR_H
#define KXDS_FFMPEG_MEDIAERROR_H

#include <QtCore/QString>

namespace kxds {

enum class MediaError {
    None,
    FileNotFound,        // the path or file does not exist
    AccessDenied,        // the file exists but may not be read
    NotMedia,            // not a format we know, or damaged beyond use
    NoDecoder,           // a known format whose codec has no decoder here
    NetworkUnreachable,  // the connection was reset, or a redirect leads nowhere
    NetworkTimeout,      // the server did not answer (open time-out)
    UnsupportedProtocol, // a URL scheme we do not open (or file: from a URL)
    Truncated,           // the data ended before the container said it would
    ReadFailed,          // the byte source reported an I/O error
    Aborted,             // abort() was called
    OutOfMemory,
    NotStreamable,       // must be read out of order, and the source cannot go back that far
    HostNotFound,        // the server's name does not resolve
    ConnectionRefused,   // nobody accepts connections at the address
    Stalled,             // data came, then nothing more for the read time-out
};

// Returns: a static, UTF-16, NUL-terminated sentence for a user (never null;
// an empty string for MediaError::None). Thread: any.
const char16_t *mediaErrorText(MediaError error);
inline QString mediaErrorString(MediaError error)
{
    return QString::fromUtf16(mediaErrorText(error));
}

// A short identifier for logs and test output ("NotMedia").
const char *mediaErrorName(MediaError error);

// Maps an FFmpeg error code (AVERROR...) met while opening or reading to the
// nearest code above. `fallback` is used for codes that say nothing a user
// could act on (most of them mean "damaged data").
MediaError mediaErrorFromAv(int averror, MediaError fallback = MediaError::NotMedia);

} // namespace kxds

#endif
