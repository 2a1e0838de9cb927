/*
 * Turns an error code into either a sentence for the user or a short identifier for logs, both
 * string literals that callers need not free, and defines the logging category.
 */
#include "sounderror.h"

namespace kxds::audio {

// Messages below warning level, such as the qCDebug lines of the device list, stay silent unless
// logging rules enable them.
Q_LOGGING_CATEGORY(lcSound, "kelvox.runtime.audio", QtWarningMsg)

const char16_t *soundErrorText(SoundError error)
{
    // No default label, so a compiler that checks enum switches can report a code missing here.
    switch (error) {
    case SoundError::None:
        return u"";
    case SoundError::NoServer:
        return u"No audio device is available: the sound server is not running or does not answer.";
    case SoundError::DeviceNotFound:
        return u"The chosen audio device is not available. It may have been unplugged or disabled.";
    case SoundError::ServerLost:
        return u"Playback stopped because the connection to the sound server was lost.";
    case SoundError::DeviceLost:
        return u"Playback stopped because the audio device was removed.";
    case SoundError::UnsupportedFormat:
        return u"The audio format of this stream cannot be played.";
    case SoundError::StreamFailed:
        return u"The sound server refused to play this stream.";
    case SoundError::OutOfMemory:
        return u"There is not enough memory to play the sound.";
    }
    // Reached only by a value outside the enumerators; callers still get a non-null string.
    return u"";
}

const char *soundErrorName(SoundError error)
{
    switch (error) {
    case SoundError::None: return "None";
    case SoundError::NoServer: return "NoServer";
    case SoundError::DeviceNotFound: return "DeviceNotFound";
    case SoundError::ServerLost: return "ServerLost";
    case SoundError::DeviceLost: return "DeviceLost";
    case SoundError::UnsupportedFormat: return "UnsupportedFormat";
    case SoundError::StreamFailed: return "StreamFailed";
    case SoundError::OutOfMemory: return "OutOfMemory";
    }
    // Unlike the empty user text, an unknown value stays visible in a log.
    return "?";
}

} // namespace kxds::audio
