#include "mediaerror.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace kxds {

const char16_t *mediaErrorText(MediaError error)
{
    switch (error) {
    case MediaError::None:
        return u"";
    case MediaError::FileNotFound:
        return u"The file does not exist.";
    case MediaError::AccessDenied:
        return u"You do not have permission to read this file.";
    case MediaError::NotMedia:
        return u"This file is not a media file or is damaged.";
    case MediaError::NoDecoder:
        return u"No decoder is available for this format.";
    case MediaError::NetworkUnreachable:
        return u"The network address cannot be reached.";
    case MediaError::NetworkTimeout:
        return u"The server did not answer in time.";
    case MediaError::UnsupportedProtocol:
        return u"This kind of address cannot be opened.";
    case MediaError::Truncated:
        return u"The data stream ended too early.";
    case MediaError::ReadFailed:
        return u"The data could not be read.";
    case MediaError::Aborted:
        return u"The operation was cancelled.";
    case MediaError::OutOfMemory:
        return u"There is not enough memory to play this media.";
    case MediaError::NotStreamable:
        return u"This media cannot be played as it arrives: it must be read out of order, and the server does not "
               u"allow that.";
    case MediaError::HostNotFound:
        return u"The server's name cannot be found.";
    case MediaError::ConnectionRefused:
        return u"The server refused the connection.";
    case MediaError::Stalled:
        return u"The connection stalled: the server stopped sending data.";
    }
    return u"An unknown error occurred.";
}

const char *mediaErrorName(MediaError error)
{
    switch (error) {
    case MediaError::None: return "None";
    case MediaError::FileNotFound: return "FileNotFound";
    case MediaError::AccessDenied: return "AccessDenied";
    case MediaError::NotMedia: return "NotMedia";
    case MediaError::NoDecoder: return "NoDecoder";
    case MediaError::NetworkUnreachable: return "NetworkUnreachable";
    case MediaError::NetworkTimeout: return "NetworkTimeout";
    case MediaError::UnsupportedProtocol: return "UnsupportedProtocol";
    case MediaError::Truncated: return "Truncated";
    case MediaError::ReadFailed: return "ReadFailed";
    case MediaError::Aborted: return "Aborted";
    case MediaError::OutOfMemory: return "OutOfMemory";
    case MediaError::NotStreamable: return "NotStreamable";
    case MediaError::HostNotFound: return "HostNotFound";
    case MediaError::ConnectionRefused: return "ConnectionRefused";
    case MediaError::Stalled: return "Stalled";
    }
    return "?";
}

MediaError mediaErrorFromAv(int averror, MediaError fallback)
{
    switch (averror) {
    case AVERROR(ENOENT):
        return MediaError::FileNotFound;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
        return MediaError::AccessDenied;
    case AVERROR(ENOMEM):
        return MediaError::OutOfMemory;
    case AVERROR_EXIT:
        return MediaError::Aborted;
    case AVERROR(ECONNREFUSED):
        return MediaError::ConnectionRefused;
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH):
    case AVERROR(ECONNRESET):
    case AVERROR(EADDRNOTAVAIL):
    case AVERROR(ENOTCONN):
    case AVERROR(EPIPE):
        return MediaError::NetworkUnreachable;
    case AVERROR(ETIMEDOUT):
        return MediaError::NetworkTimeout;
    case AVERROR_PROTOCOL_NOT_FOUND:
        return MediaError::UnsupportedProtocol;
    case AVERROR_DECODER_NOT_FOUND:
        return MediaError::NoDecoder;
    case AVERROR(EIO):
        return MediaError::ReadFailed;
    case AVERROR_HTTP_NOT_FOUND:
        return MediaError::FileNotFound;
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_UNAUTHORIZED:
        return MediaError::AccessDenied;
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR_HTTP_SERVER_ERROR:
        return MediaError::NetworkUnreachable;
    default:
        return fallback;
    }
}

} // namespace kxds
