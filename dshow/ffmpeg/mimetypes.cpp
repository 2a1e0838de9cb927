#include "mimetypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kxds {

namespace {

struct MimeEntry {
    const char *mimeTypes;  // comma-separated
    const char *demuxer;    // FFmpeg's short demuxer name
    const char *decoders;   // comma-separated; any one is enough
};

// The container and codecs each type usually carries.
const MimeEntry kEntries[] = {
    {"audio/wav,audio/x-wav,audio/wave,audio/vnd.wave", "wav", "pcm_s16le,pcm_u8,pcm_f32le"},
    {"audio/mpeg,audio/mp3,audio/x-mp3,audio/x-mpeg,audio/mpeg3", "mp3", "mp3float,mp3"},
    {"audio/flac,audio/x-flac", "flac", "flac"},
    {"audio/ogg,application/ogg,audio/x-vorbis+ogg,audio/vorbis", "ogg", "vorbis,libvorbis"},
    {"audio/opus,audio/x-opus+ogg", "ogg", "opus,libopus"},
    {"video/ogg,video/x-theora+ogg", "ogg", "theora"},
    {"audio/mp4,audio/x-m4a,audio/m4a", "mov", "aac,aac_fixed"},
    {"audio/aac,audio/aacp,audio/x-aac", "aac", "aac,aac_fixed"},
    {"video/mp4,video/x-m4v,video/quicktime,video/3gpp", "mov", "h264,mpeg4,hevc"},
    {"video/webm", "matroska", "vp8,vp9,libvpx,libvpx-vp9,av1,libdav1d"},
    {"audio/webm", "matroska", "opus,vorbis,libopus"},
    {"video/x-matroska", "matroska", "h264,vp8,vp9,hevc,mpeg4"},
    {"audio/x-matroska", "matroska", "opus,vorbis,flac,aac,mp3float"},
    {"video/x-msvideo,video/avi,video/msvideo", "avi", "mpeg4,msmpeg4,h264,mjpeg"},
    {"video/mpeg,video/x-mpeg", "mpeg", "mpeg2video,mpeg1video"},
    {"video/mp2t", "mpegts", "h264,mpeg2video,hevc"},
    {"video/x-flv", "flv", "h264,flv"},
    {"audio/x-ms-wma", "asf", "wmav2,wmav1"},
    {"video/x-ms-wmv,video/x-ms-asf", "asf", "wmv2,wmv1,wmv3,vc1"},
    {"audio/aiff,audio/x-aiff", "aiff", "pcm_s16be"},
    {"audio/basic,audio/x-au", "au", "pcm_mulaw"},
    {"audio/amr", "amr", "amrnb,libopencore_amrnb"},
    {"audio/x-mpegurl,application/vnd.apple.mpegurl", "hls", "aac,h264"},
};

bool anyDecoder(const char *names)
{
    for (const QByteArray &name : QByteArray(names).split(',')) {
        if (avcodec_find_decoder_by_name(name.constData()))
            return true;
    }
    return false;
}

} // namespace

QStringList playableMimeTypes()
{
    static const QStringList types = [] {
        QStringList list;
        for (const MimeEntry &e : kEntries) {
            if (!av_find_input_format(e.demuxer) || !anyDecoder(e.decoders))
                continue;
            for (const QByteArray &type : QByteArray(e.mimeTypes).split(','))
                list << QString::fromLatin1(type);
        }
        list.removeDuplicates();
        list.sort();
        return list;
    }();
    return types;
}

} // namespace kxds
