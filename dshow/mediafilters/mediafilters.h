/*
 * Shared pieces of the media filters: class ids, the HRESULT of each engine
 * failure, and the media types that carry a compressed stream from the
 * demultiplexer to a decoder.
 *
 * Compressed streams leave the demultiplexer as MEDIATYPE_Audio/Video with
 * a subtype named after the codec (the FOURCC form {tag-0000-0010-8000-
 * 00AA00389B71} of its wave tag or FOURCC where FFmpeg knows one, else a
 * private GUID holding FFmpeg's codec id) and a WAVEFORMATEX or
 * VIDEOINFOHEADER format block. The block is followed by the codec's
 * extradata and then by a trailer with the codec parameters a decoder
 * needs beyond the standard header (encoder delay, frame size, profile...).
 * A decoder takes any such type; a foreign type without the trailer is
 * decoded from the standard header alone.
 */
#ifndef KXDS_MEDIAFILTERS_MEDIAFILTERS_H
#define KXDS_MEDIAFILTERS_MEDIAFILTERS_H

#include <windows.h>
#include <dshow.h>

#include <QtCore/QLoggingCategory>

#include "../ffmpeg/demuxer.h"
#include "../ffmpeg/mediaerror.h"
#include "../filters/mediatype.h"

Q_DECLARE_LOGGING_CATEGORY(lcMediaFilters)

// The demultiplexer, the network source and the decoders (runtime classes).
DEFINE_GUID(CLSID_KxdsDemultiplexer, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x01);
DEFINE_GUID(CLSID_KxdsNetworkSource, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x02);
DEFINE_GUID(CLSID_KxdsAudioDecoder, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x03);
DEFINE_GUID(CLSID_KxdsVideoDecoder, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x04);
// Takes PCM and discards it on the clock: the default audio renderer of a
// runtime built without sound output.
DEFINE_GUID(CLSID_KxdsSilentAudioRenderer, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x05);
// Takes decoded pictures and discards them on the clock: the video
// renderer of last resort, where no video renderer can be made.
DEFINE_GUID(CLSID_KxdsSilentVideoRenderer, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x06);

namespace kxds {

struct AvCodecParametersDeleter {
    void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};
using AvCodecParametersPtr = std::unique_ptr<AVCodecParameters, AvCodecParametersDeleter>;

// HRESULTs of the engine failures that no platform code names; their texts
// are the engine's own (mediaErrorText). The range 0x80040B81... is the
// media filters' (the sound area uses 0x80040A01...).
constexpr HRESULT KXDS_E_NETWORK_UNREACHABLE = MAKE_HRESULT(1, FACILITY_ITF, 0x0B81);
constexpr HRESULT KXDS_E_NETWORK_TIMEOUT = MAKE_HRESULT(1, FACILITY_ITF, 0x0B82);
constexpr HRESULT KXDS_E_UNSUPPORTED_PROTOCOL = MAKE_HRESULT(1, FACILITY_ITF, 0x0B83);
constexpr HRESULT KXDS_E_READ_FAILED = MAKE_HRESULT(1, FACILITY_ITF, 0x0B84);
constexpr HRESULT KXDS_E_TRUNCATED = MAKE_HRESULT(1, FACILITY_ITF, 0x0B85);
constexpr HRESULT KXDS_E_NOT_MEDIA = MAKE_HRESULT(1, FACILITY_ITF, 0x0B86);
constexpr HRESULT KXDS_E_NO_DECODER = MAKE_HRESULT(1, FACILITY_ITF, 0x0B87);
constexpr HRESULT KXDS_E_NOT_STREAMABLE = MAKE_HRESULT(1, FACILITY_ITF, 0x0B88);
constexpr HRESULT KXDS_E_HOST_NOT_FOUND = MAKE_HRESULT(1, FACILITY_ITF, 0x0B89);
constexpr HRESULT KXDS_E_CONNECTION_REFUSED = MAKE_HRESULT(1, FACILITY_ITF, 0x0B8A);
constexpr HRESULT KXDS_E_STALLED = MAKE_HRESULT(1, FACILITY_ITF, 0x0B8B);

/* The HRESULT that tells a user the same as `error` (S_OK for None). */
HRESULT hresultFromMediaError(MediaError error);

/* The media type of a demultiplexer stream: PCM as PCM (WAVEFORMATEX, or
 * WAVEFORMATEXTENSIBLE beyond two channels or 16 bits), everything else as
 * described in the header comment. */
MediaType mediaTypeForStream(const StreamInfo &stream);

/* What a decoder needs to open a stream it receives through a pin. */
struct DecoderInput {
    AvCodecParametersPtr codecpar; // Ownership: the holder's
    StreamInfo stream;             // codecpar points into the member above
};

/* Rebuilds the stream of a compressed type (false: not a type a decoder
 * here takes: PCM, unknown codec, damaged block). The stream's times are
 * in 100-ns units from 0. */
bool decoderInputFromMediaType(const AM_MEDIA_TYPE &mt, StreamKind kind, DecoderInput *out);

/* A BSTR copy of `text` (null for an empty one). */
BSTR toBstr(const QString &text);

} // namespace kxds

#endif
