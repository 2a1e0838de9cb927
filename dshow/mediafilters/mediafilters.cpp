/*
 * Carries a compressed stream's codec parameters across a DirectShow pin connection and turns
 * engine failures into HRESULTs with registered texts. mediaTypeForStream writes a standard format
 * block, then the extradata, then a CodecTrailer; decoderInputFromMediaType reads that layout back
 * and must change together with it. Where the trailer is absent or fails its checks, the reader
 * falls back on the standard header and the subtype. PCM that needs no decoder takes the separate
 * path through pcmType, and the reader refuses the PCM and float subtypes that path produces.
 */
#include "mediafilters.h"

#include <mmreg.h>
#include <ksmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <oleauto.h>

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "../win32/messages.h"

// With QtWarningMsg as the threshold, debug and info messages stay off until a Qt logging rule
// enables them.
Q_LOGGING_CATEGORY(lcMediaFilters, "kelvox.runtime.mediafilters", QtWarningMsg)

namespace kxds {

namespace {

// The codec parameters behind the standard format block. Fixed layout:
// written and read only by this file.
struct CodecTrailer {
    char magic[4]; // "KXCP"
    uint32_t version;
    int32_t codecId;
    uint32_t codecTag;
    int32_t format;
    int64_t bitRate;
    int32_t bitsPerCodedSample;
    int32_t bitsPerRawSample;
    int32_t profile;
    int32_t level;
    int32_t width;
    int32_t height;
    int32_t sampleAspectNum;
    int32_t sampleAspectDen;
    int32_t frameRateNum;
    int32_t frameRateDen;
    int32_t sampleRate;
    int32_t channels;
    // 0 stands for a layout with no native mask; the reader then picks a default layout from the
    // channel count.
    uint64_t channelMask;
    int32_t blockAlign;
    int32_t frameSize;
    int32_t initialPadding;
    int32_t trailingPadding;
    int32_t seekPreroll;
    // The true extradata length. The 16-bit cbSize of a WAVEFORMATEX stops at 65535, so the reader
    // takes the length from here when the trailer is valid.
    int32_t extradataSize;
};
// Raise this whenever CodecTrailer changes: the struct is copied as raw bytes, and the reader
// ignores a trailer with another version instead of misreading its fields.
constexpr uint32_t kTrailerVersion = 1;

// Private subtype for a codec FFmpeg knows no tag for: Data1 is the codec id.
constexpr GUID kCodecGuidBase = {0, 0x6b78, 0x4344, {0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x43, 0x49}};

// Only Data1 differs between GUIDs of this family, so MEDIASUBTYPE_PCM serves as the template.
// Wave tag 0x55 gives {00000055-0000-0010-8000-00AA00389B71}.
GUID fourccGuid(uint32_t tag)
{
    GUID g = MEDIASUBTYPE_PCM;
    g.Data1 = tag;
    return g;
}

// Copies Data1 from the GUID under test, so the comparison decides on the other fields alone. The
// private GUIDs built on kCodecGuidBase fail it because their Data2 to Data4 differ.
bool isFourccGuid(const GUID &g)
{
    GUID base = MEDIASUBTYPE_PCM;
    base.Data1 = g.Data1;
    return g == base;
}

// Answers 0 when FFmpeg's RIFF table for this kind has no tag for the codec; mediaTypeForStream
// then uses the private subtype. The tables go in as a null-terminated list, as the FFmpeg call
// requires.
uint32_t tagFor(const AVCodecParameters *par, StreamKind kind)
{
    const AVCodecTag *const audio[] = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecTag *const video[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_tag(kind == StreamKind::Audio ? audio : video, par->codec_id);
}

// The reverse of tagFor; an unknown tag gives AV_CODEC_ID_NONE, which decoderInputFromMediaType
// refuses unless the trailer or a private subtype supplies the codec id.
AVCodecID codecForTag(uint32_t tag, StreamKind kind)
{
    const AVCodecTag *const audio[] = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecTag *const video[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(kind == StreamKind::Audio ? audio : video, tag);
}

// Describes interleaved PCM. 16-bit stereo at 48000 Hz gives a block align of 2 * 2 = 4 and 192000
// bytes per second in a plain WAVEFORMATEX; 24-bit stereo has 3 bytes per sample and so takes the
// extensible form.
MediaType pcmType(const StreamInfo &s)
{
    const int bytes = pcmBytesPerSample(s.pcm);
    const bool isFloat = s.pcm == PcmFormat::F32;
    WAVEFORMATEXTENSIBLE wfx;
    std::memset(&wfx, 0, sizeof wfx);
    wfx.Format.nChannels = WORD(s.channels);
    wfx.Format.nSamplesPerSec = DWORD(s.sampleRate);
    wfx.Format.wBitsPerSample = WORD(bytes * 8);
    wfx.Format.nBlockAlign = WORD(bytes * s.channels);
    wfx.Format.nAvgBytesPerSec = DWORD(s.sampleRate) * wfx.Format.nBlockAlign;
    const bool extensible = s.channels > 2 || bytes > 2;
    ULONG size = sizeof(WAVEFORMATEX);
    if (extensible) {
        wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        wfx.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        wfx.Samples.wValidBitsPerSample = wfx.Format.wBitsPerSample;
        // Mono and stereo get their usual speakers when the stream names none. With more channels
        // the mask stays 0, which leaves the speaker positions unspecified.
        wfx.dwChannelMask = DWORD(s.channelMask ? s.channelMask
                                                : (s.channels == 1 ? KSAUDIO_SPEAKER_MONO : s.channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0));
        wfx.SubFormat = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        size = sizeof(WAVEFORMATEXTENSIBLE);
    } else {
        wfx.Format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    MediaType mt(MEDIATYPE_Audio, isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &wfx, size);
    mt.ptr()->bFixedSizeSamples = TRUE;
    mt.ptr()->lSampleSize = wfx.Format.nBlockAlign;
    return mt;
}

// Clears the whole struct first, because it is later copied byte for byte into the format block,
// alignment gaps included.
void fillTrailer(CodecTrailer *t, const AVCodecParameters *par)
{
    std::memset(t, 0, sizeof *t);
    std::memcpy(t->magic, "KXCP", 4);
    t->version = kTrailerVersion;
    t->codecId = par->codec_id;
    t->codecTag = par->codec_tag;
    t->format = par->format;
    t->bitRate = par->bit_rate;
    t->bitsPerCodedSample = par->bits_per_coded_sample;
    t->bitsPerRawSample = par->bits_per_raw_sample;
    t->profile = par->profile;
    t->level = par->level;
    t->width = par->width;
    t->height = par->height;
    t->sampleAspectNum = par->sample_aspect_ratio.num;
    t->sampleAspectDen = par->sample_aspect_ratio.den;
    t->sampleRate = par->sample_rate;
    t->channels = par->ch_layout.nb_channels;
    // The mask member of FFmpeg's layout union is meaningful only in native order; in other orders
    // the same bytes hold something else.
    t->channelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
    t->blockAlign = par->block_align;
    t->frameSize = par->frame_size;
    t->initialPadding = par->initial_padding;
    t->trailingPadding = par->trailing_padding;
    t->seekPreroll = par->seek_preroll;
    t->extradataSize = par->extradata_size;
}

} // namespace

// Uses a platform code where one tells the same and a KXDS_E_ code elsewhere. The switch has no
// default label, so an enumerator without a case ends at E_FAIL.
HRESULT hresultFromMediaError(MediaError error)
{
    switch (error) {
    case MediaError::None:
        return S_OK;
    case MediaError::FileNotFound:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case MediaError::AccessDenied:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case MediaError::NotMedia:
        return KXDS_E_NOT_MEDIA;
    case MediaError::NoDecoder:
        return KXDS_E_NO_DECODER;
    case MediaError::NetworkUnreachable:
        return KXDS_E_NETWORK_UNREACHABLE;
    case MediaError::NetworkTimeout:
        return KXDS_E_NETWORK_TIMEOUT;
    case MediaError::UnsupportedProtocol:
        return KXDS_E_UNSUPPORTED_PROTOCOL;
    case MediaError::Truncated:
        return KXDS_E_TRUNCATED;
    case MediaError::ReadFailed:
        return KXDS_E_READ_FAILED;
    case MediaError::Aborted:
        return E_ABORT;
    case MediaError::OutOfMemory:
        return E_OUTOFMEMORY;
    case MediaError::NotStreamable:
        return KXDS_E_NOT_STREAMABLE;
    case MediaError::HostNotFound:
        return KXDS_E_HOST_NOT_FOUND;
    case MediaError::ConnectionRefused:
        return KXDS_E_CONNECTION_REFUSED;
    case MediaError::Stalled:
        return KXDS_E_STALLED;
    }
    return E_FAIL;
}

MediaType mediaTypeForStream(const StreamInfo &s)
{
    if (s.kind == StreamKind::Audio && s.pcm != PcmFormat::None)
        return pcmType(s);
    // The pointer is only borrowed from the stream. Without parameters there is nothing to
    // describe, so the caller gets a default-constructed MediaType.
    const AVCodecParameters *par = s.codecpar;
    if (!par)
        return MediaType();
    uint32_t tag = tagFor(par, s.kind);
    // PCM layouts the renderers do not take as they are (64-bit float) go
    // through the decoder: under the plain PCM and float wave tags a
    // renderer would accept a layout it cannot play, and no decoder would
    // be tried.
    if (s.kind == StreamKind::Audio && (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT))
        tag = 0;
    // The private subtype keeps the codec id in Data1, so a decoder can identify the codec even
    // without the trailer.
    GUID sub = kCodecGuidBase;
    if (tag)
        sub = fourccGuid(tag);
    else
        sub.Data1 = uint32_t(par->codec_id);
    CodecTrailer trailer;
    fillTrailer(&trailer, par);
    const int extra = par->extradata ? par->extradata_size : 0;
    std::vector<uint8_t> block;
    GUID formatType;
    if (s.kind == StreamKind::Audio) {
        WAVEFORMATEX wfx;
        std::memset(&wfx, 0, sizeof wfx);
        wfx.wFormatTag = WORD(tag > 0xffff ? 0 : tag);
        wfx.nChannels = WORD(s.channels);
        wfx.nSamplesPerSec = DWORD(s.sampleRate);
        // Loses up to 7 bits per second in the division: 128000 becomes 16000 bytes. The trailer
        // carries the exact bit rate.
        wfx.nAvgBytesPerSec = DWORD(par->bit_rate / 8);
        wfx.nBlockAlign = WORD(par->block_align);
        wfx.wBitsPerSample = WORD(par->bits_per_coded_sample);
        // Counts the extradata but not the trailer, so a decoder that knows only the standard
        // layout does not take the trailer for codec data.
        wfx.cbSize = WORD(std::min(extra, 0xffff));
        block.resize(sizeof wfx);
        std::memcpy(block.data(), &wfx, sizeof wfx);
        formatType = FORMAT_WaveFormatEx;
    } else {
        VIDEOINFOHEADER vih;
        std::memset(&vih, 0, sizeof vih);
        vih.rcSource = {0, 0, LONG(s.width), LONG(s.height)};
        vih.rcTarget = vih.rcSource;
        vih.dwBitRate = DWORD(par->bit_rate);
        if (s.frameRate.num > 0 && s.frameRate.den > 0)
            vih.AvgTimePerFrame = av_rescale(s.frameRate.den, kMediaTimePerSecond, s.frameRate.num);
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = s.width;
        vih.bmiHeader.biHeight = s.height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = WORD(par->bits_per_coded_sample ? par->bits_per_coded_sample : 24);
        // Falls back on the container's own tag when FFmpeg's RIFF table has none.
        vih.bmiHeader.biCompression = tag ? tag : uint32_t(par->codec_tag);
        block.resize(sizeof vih);
        std::memcpy(block.data(), &vih, sizeof vih);
        formatType = FORMAT_VideoInfo;
    }
    const size_t header = block.size();
    // The trailer goes last so that the reader can find it from the end of the block. With an
    // 18-byte WAVEFORMATEX and 2 bytes of extradata it starts at offset 20.
    block.resize(header + size_t(extra) + sizeof trailer);
    if (extra)
        std::memcpy(block.data() + header, par->extradata, size_t(extra));
    std::memcpy(block.data() + header + size_t(extra), &trailer, sizeof trailer);
    MediaType mt(s.kind == StreamKind::Audio ? MEDIATYPE_Audio : MEDIATYPE_Video, sub, formatType, block.data(),
                 ULONG(block.size()));
    mt.ptr()->bTemporalCompression = TRUE;
    return mt;
}

// Fills the parameters from the standard header first, then lets a valid trailer overwrite them.
// `out` is meaningful only when the answer is true, since the video branch sets its frame rate
// before the later checks.
bool decoderInputFromMediaType(const AM_MEDIA_TYPE &mt, StreamKind kind, DecoderInput *out)
{
    if (mt.majortype != (kind == StreamKind::Audio ? MEDIATYPE_Audio : MEDIATYPE_Video))
        return false;
    if (mt.subtype == MEDIASUBTYPE_PCM || mt.subtype == MEDIASUBTYPE_IEEE_FLOAT)
        return false;
    AvCodecParametersPtr par(avcodec_parameters_alloc());
    if (!par)
        return false;
    const uint8_t *block = mt.pbFormat;
    // A null block counts as size 0, so the header size checks below refuse it before anything is
    // read.
    const size_t size = mt.pbFormat ? mt.cbFormat : 0;
    size_t header = 0;
    int extra = 0;
    if (kind == StreamKind::Audio) {
        if (mt.formattype != FORMAT_WaveFormatEx || size < sizeof(WAVEFORMATEX))
            return false;
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, block, sizeof wfx);
        header = sizeof wfx;
        // A cbSize larger than the block is cut to the bytes that are present after the header.
        extra = std::min<int>(wfx.cbSize, int(size - header));
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = int(wfx.nSamplesPerSec);
        av_channel_layout_default(&par->ch_layout, wfx.nChannels);
        par->block_align = wfx.nBlockAlign;
        par->bits_per_coded_sample = wfx.wBitsPerSample;
        par->bit_rate = int64_t(wfx.nAvgBytesPerSec) * 8;
        // The subtype decides the codec when it has the tag form; otherwise the header's own tag
        // does. The video branch follows the same order.
        par->codec_id = codecForTag(isFourccGuid(mt.subtype) ? mt.subtype.Data1 : wfx.wFormatTag, kind);
    } else {
        if (mt.formattype != FORMAT_VideoInfo || size < sizeof(VIDEOINFOHEADER))
            return false;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, block, sizeof vih);
        header = sizeof vih;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->width = vih.bmiHeader.biWidth;
        // A negative height marks a top-down bitmap; the coded size needs the magnitude.
        par->height = std::abs(vih.bmiHeader.biHeight);
        par->bits_per_coded_sample = vih.bmiHeader.biBitCount;
        par->codec_tag = vih.bmiHeader.biCompression;
        par->codec_id = codecForTag(isFourccGuid(mt.subtype) ? mt.subtype.Data1 : vih.bmiHeader.biCompression, kind);
        // The inverse of the writer's calculation: 400000 units per frame gives 10000000/400000,
        // that is 25 frames per second.
        out->stream.frameRate = vih.AvgTimePerFrame > 0 ? AVRational{int(kMediaTimePerSecond), int(vih.AvgTimePerFrame)}
                                                        : AVRational{0, 1};
    }
    // The trailer, when the demultiplexer of this runtime made the type.
    CodecTrailer t;
    bool haveTrailer = false;
    if (size >= header + sizeof t) {
        // Copied out instead of read in place, because extradata of arbitrary length can leave the
        // trailer unaligned.
        std::memcpy(&t, block + size - sizeof t, sizeof t);
        // The sign of extradataSize is tested before its conversion to size_t. The three parts
        // must then add up to the block size exactly, which also keeps the extradata copy below
        // inside the block.
        haveTrailer = std::memcmp(t.magic, "KXCP", 4) == 0 && t.version == kTrailerVersion && t.extradataSize >= 0
                      && header + size_t(t.extradataSize) + sizeof t == size;
    }
    if (haveTrailer) {
        extra = t.extradataSize;
        par->codec_id = AVCodecID(t.codecId);
        par->codec_tag = t.codecTag;
        par->format = t.format;
        par->bit_rate = t.bitRate;
        par->bits_per_coded_sample = t.bitsPerCodedSample;
        par->bits_per_raw_sample = t.bitsPerRawSample;
        par->profile = t.profile;
        par->level = t.level;
        par->width = t.width;
        par->height = t.height;
        par->sample_aspect_ratio = AVRational{t.sampleAspectNum, t.sampleAspectDen};
        par->sample_rate = t.sampleRate;
        // Drops the default layout set from the header and leaves zero channels, so the count test
        // below also catches a trailer without a mask.
        av_channel_layout_uninit(&par->ch_layout);
        if (t.channelMask)
            av_channel_layout_from_mask(&par->ch_layout, t.channelMask);
        if (par->ch_layout.nb_channels != t.channels)
            av_channel_layout_default(&par->ch_layout, t.channels);
        par->block_align = t.blockAlign;
        par->frame_size = t.frameSize;
        par->initial_padding = t.initialPadding;
        par->trailing_padding = t.trailingPadding;
        par->seek_preroll = t.seekPreroll;
    } else if (!isFourccGuid(mt.subtype) && mt.subtype.Data2 == kCodecGuidBase.Data2
               && mt.subtype.Data3 == kCodecGuidBase.Data3
               && std::memcmp(mt.subtype.Data4, kCodecGuidBase.Data4, 8) == 0) {
        // A private subtype without a usable trailer: the codec id comes straight from Data1.
        par->codec_id = AVCodecID(mt.subtype.Data1);
    }
    // Refusing here makes the connection fail early instead of leaving the decoder to fail when it
    // opens.
    if (par->codec_id == AV_CODEC_ID_NONE || !avcodec_find_decoder(par->codec_id))
        return false;
    if (extra > 0) {
        // FFmpeg's bitstream readers may read past the end of extradata, so zeroed padding follows
        // it. It must come from FFmpeg's allocator, because avcodec_parameters_free releases it.
        par->extradata = static_cast<uint8_t *>(av_mallocz(size_t(extra) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return false;
        std::memcpy(par->extradata, block + header, size_t(extra));
        par->extradata_size = extra;
    }
    StreamInfo &s = out->stream;
    s.index = 0;
    s.kind = kind;
    s.codecId = par->codec_id;
    s.hasDecoder = true;
    s.sampleRate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    s.width = par->width;
    s.height = par->height;
    s.sampleAspect = par->sample_aspect_ratio;
    if (haveTrailer && t.frameRateNum > 0 && t.frameRateDen > 0)
        s.frameRate = AVRational{t.frameRateNum, t.frameRateDen};
    // Pin sample times are in 100-ns units, whatever time base the container used.
    s.timeBase = AVRational{1, int(kMediaTimePerSecond)};
    s.origin = 0;
    out->codecpar = std::move(par);
    // Taken after the move, when `par` is already null. The raw pointer stays valid as long as
    // out->codecpar keeps the object.
    s.codecpar = out->codecpar.get();
    return true;
}

// The caller owns the result and frees it with SysFreeString. COM treats a null BSTR as an empty
// string. The explicit length keeps embedded null characters.
BSTR toBstr(const QString &text)
{
    if (text.isEmpty())
        return nullptr;
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.utf16()), UINT(text.size()));
}

namespace {
// Holds a row for each KXDS_E_ code that hresultFromMediaError can return; a new code needs a row
// here to have its text registered.
const MessageText kMessages[] = {
    {KXDS_E_NETWORK_UNREACHABLE, mediaErrorText(MediaError::NetworkUnreachable)},
    {KXDS_E_NETWORK_TIMEOUT, mediaErrorText(MediaError::NetworkTimeout)},
    {KXDS_E_UNSUPPORTED_PROTOCOL, mediaErrorText(MediaError::UnsupportedProtocol)},
    {KXDS_E_READ_FAILED, mediaErrorText(MediaError::ReadFailed)},
    {KXDS_E_TRUNCATED, mediaErrorText(MediaError::Truncated)},
    {KXDS_E_NOT_MEDIA, mediaErrorText(MediaError::NotMedia)},
    {KXDS_E_NO_DECODER, mediaErrorText(MediaError::NoDecoder)},
    {KXDS_E_NOT_STREAMABLE, mediaErrorText(MediaError::NotStreamable)},
    {KXDS_E_HOST_NOT_FOUND, mediaErrorText(MediaError::HostNotFound)},
    {KXDS_E_CONNECTION_REFUSED, mediaErrorText(MediaError::ConnectionRefused)},
    {KXDS_E_STALLED, mediaErrorText(MediaError::Stalled)},
};
KXDS_REGISTER_MESSAGES(kMessages);
} // namespace

} // namespace kxds
