/*
 * Why sound output failed, in terms a user understands.
 *
 * The sound engine reports every failure as one of these codes; the audio
 * renderer filter maps them to HRESULTs and registers the same texts in the
 * message table, so the sentence a user finally reads is the one written
 * here. Back-pressure, flushing and end of stream are states, not errors,
 * and have no code.
 */
#ifndef KXDS_AUDIO_SOUNDERROR_H
#define KXDS_AUDIO_SOUNDERROR_H

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

namespace kxds::audio {

// The sound engine's one logging category, "kelvox.runtime.audio".
Q_DECLARE_LOGGING_CATEGORY(lcSound)

enum class SoundError {
    None,
    NoServer,          // no sound server answered (not running, or hung)
    DeviceNotFound,    // the chosen output device does not exist (any more)
    ServerLost,        // the connection to the sound server broke while in use
    DeviceLost,        // the output device was removed while in use
    UnsupportedFormat, // a PCM layout the engine cannot convert
    StreamFailed,      // the server refused to open or keep a playback stream
    OutOfMemory,
};

// Returns: a static, UTF-16, NUL-terminated sentence for a user (never null;
// an empty string for SoundError::None). Thread: any.
const char16_t *soundErrorText(SoundError error);
inline QString soundErrorString(SoundError error)
{
    return QString::fromUtf16(soundErrorText(error));
}

// A short identifier for logs and test output ("ServerLost").
const char *soundErrorName(SoundError error);

} // namespace kxds::audio

#endif
