#include "demuxer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QtCore/QUrl>
#include <QtCore/QtGlobal>

#include <netdb.h>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

#include "ffmpeglog.h"
#include "httpstream.h"

namespace kxds {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr AVRational kMediaTimeBase{1, int(kMediaTimePerSecond)};

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A packet's duration in its stream's time base. FFmpeg's Ogg parsers
// work out the last packet of a stream from the page's granule position as
// an unsigned 32-bit difference: when the sound ends inside an earlier
// packet of that page (a short Vorbis file's last page often does), the
// difference is negative and arrives as nearly 2^32 ticks, 27 hours at
// 44.1 kHz, which would make the media that long once it is read to the
// end. No packet lasts 2^31 ticks; such a value is the negative one.
int64_t packetDuration(const AVPacket *pkt)
{
    if (pkt->duration > INT32_MAX && pkt->duration <= int64_t(UINT32_MAX))
        return int64_t(int32_t(uint32_t(pkt->duration)));
    return pkt->duration;
}

PcmFormat pcmFormatOf(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_PCM_U8: return PcmFormat::U8;
    case AV_CODEC_ID_PCM_S16LE: return PcmFormat::S16;
    case AV_CODEC_ID_PCM_S24LE: return PcmFormat::S24;
    case AV_CODEC_ID_PCM_S32LE: return PcmFormat::S32;
    case AV_CODEC_ID_PCM_F32LE: return PcmFormat::F32;
    default: return PcmFormat::None;
    }
}

// The protocols FFmpeg may open for a URL of the given scheme: the
// scheme's own family and the transports under it. Empty: not a network
// scheme we open.
const char *protocolFamily(const QString &scheme)
{
    struct Family {
        const char *schemes;
        const char *whitelist;
    };
    static const Family families[] = {
        {"http,https", "http,https,tcp,tls,crypto,httpproxy"},
        {"rtsp,rtsps", "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https,httpproxy"},
        {"rtmp,rtmps,rtmpt,rtmpts,rtmpe,rtmpte",
         "rtmp,rtmps,rtmpt,rtmpts,rtmpe,rtmpte,ffrtmphttp,ffrtmpcrypt,tcp,tls,http,https"},
        {"mmsh", "mmsh,http,tcp"},
        {"mmst", "mmst,tcp"},
        {"udp", "udp"},
        {"rtp", "rtp,udp"},
        {"srt", "srt"},
        {"rist", "rist"},
        {"tcp", "tcp"},
        {"tls", "tls,tcp"},
        {"ftp", "ftp,tcp"},
        {"sftp", "sftp"},
    };
    const QByteArray s = scheme.toLower().toLatin1();
    for (const Family &f : families) {
        if (QByteArray(f.schemes).split(',').contains(s))
            return f.whitelist;
    }
    return nullptr;
}

QString tagValue(const AVDictionary *dict, std::initializer_list<const char *> keys)
{
    if (!dict)
        return QString();
    for (const char *key : keys) {
        // Matching ignores case: Vorbis comments are upper case, ID3 and
        // MP4 tags arrive lower case.
        if (const AVDictionaryEntry *e = av_dict_get(dict, key, nullptr, 0)) {
            const QString v = QString::fromUtf8(e->value).trimmed();
            if (!v.isEmpty())
                return v;
        }
    }
    return QString();
}

/* The audio track that plays when a file carries several: the first one
 * marked as the default that can be decoded here, else the first that can
 * be decoded, else the first at all (which then fails as undecodable).
 * Returns: the container's stream index, -1 without audio. */
int chooseAudioTrack(const AVFormatContext *ctx)
{
    int first = -1, decodable = -1, preferred = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVCodecParameters *par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
            continue;
        if (first < 0)
            first = int(i);
        if (pcmFormatOf(par->codec_id) == PcmFormat::None && !avcodec_find_decoder(par->codec_id))
            continue;
        if (decodable < 0)
            decodable = int(i);
        if (preferred < 0 && (st->disposition & AV_DISPOSITION_DEFAULT))
            preferred = int(i);
    }
    return preferred >= 0 ? preferred : decodable >= 0 ? decodable : first;
}

/* Whether the name resolves to an address (the system resolver's own
 * bound applies; an address literal always does). */
bool hostResolves(const QString &host)
{
    if (host.isEmpty())
        return true;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int r = getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    return r == 0 || (r != EAI_NONAME && r != EAI_NODATA && r != EAI_FAIL);
}

// The cover art of the media: a one-picture stream marked as attached; of
// several, the one marked (or titled) as the front cover.
void readPicture(const AVFormatContext *ctx, MediaTags *tags)
{
    const AVStream *best = nullptr;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0)
            continue;
        const AVDictionaryEntry *comment = av_dict_get(st->metadata, "comment", nullptr, 0);
        const bool front = comment && QByteArray(comment->value).toLower().contains("front");
        if (!best || front)
            best = st;
        if (front)
            break;
    }
    if (!best)
        return;
    switch (best->codecpar->codec_id) {
    case AV_CODEC_ID_MJPEG: tags->pictureMimeType = QStringLiteral("image/jpeg"); break;
    case AV_CODEC_ID_PNG: tags->pictureMimeType = QStringLiteral("image/png"); break;
    case AV_CODEC_ID_BMP: tags->pictureMimeType = QStringLiteral("image/bmp"); break;
    case AV_CODEC_ID_GIF: tags->pictureMimeType = QStringLiteral("image/gif"); break;
    case AV_CODEC_ID_WEBP: tags->pictureMimeType = QStringLiteral("image/webp"); break;
    default: return; // a picture no reader of ours would decode
    }
    tags->picture = QByteArray(reinterpret_cast<const char *>(best->attached_pic.data), best->attached_pic.size);
}

} // namespace

int pcmBytesPerSample(PcmFormat format)
{
    switch (format) {
    case PcmFormat::None: return 0;
    case PcmFormat::U8: return 1;
    case PcmFormat::S16: return 2;
    case PcmFormat::S24: return 3;
    case PcmFormat::S32: return 4;
    case PcmFormat::F32: return 4;
    }
    return 0;
}

namespace
{
// KELVOX_NETWORK_READ_TIMEOUT_MS replaces the read bound for the process: a
// link known to pause longer may need more, a test of a stalled server less.
Demuxer::Options defaultOptions()
{
    Demuxer::Options options;
    bool ok = false;
    const int readTimeoutMs = qEnvironmentVariableIntValue("KELVOX_NETWORK_READ_TIMEOUT_MS", &ok);
    if (ok && readTimeoutMs > 0)
        options.readTimeoutMs = readTimeoutMs;
    return options;
}
} // namespace

Demuxer::Demuxer()
    : Demuxer(defaultOptions())
{
}

Demuxer::Demuxer(const Options &options)
    : m_options(options)
{
    installAvLogHandler();
}

Demuxer::~Demuxer() = default;

void Demuxer::abort()
{
    m_aborted.store(true);
    std::lock_guard<std::mutex> lock(m_readerLock);
    if (m_reader)
        m_reader->cancel();
}

int Demuxer::interruptCallback(void *opaque)
{
    auto *d = static_cast<Demuxer *>(opaque);
    if (d->m_aborted.load())
        return 1;
    if (d->m_deadlineMs && nowMs() > d->m_deadlineMs)
        return 1;
    if (d->m_readSinceMs && d->m_waitHook && d->m_waitHook(nowMs() - d->m_readSinceMs))
        return 1;
    // FFmpeg reads network input itself; count its bytes here, on the
    // driving thread, for networkStatus().
    if (d->m_isNetwork.load() && d->m_liveCtx && d->m_liveCtx->pb)
        d->m_bytesReceived.store(d->m_liveCtx->pb->bytes_read);
    return 0;
}

int Demuxer::ioRead(void *opaque, uint8_t *buffer, int size)
{
    auto *d = static_cast<Demuxer *>(opaque);
    if (d->m_aborted.load()) {
        d->m_ioError = MediaError::Aborted;
        return AVERROR_EXIT;
    }
    const ReadResult r = d->m_reader->read(d->m_ioPos, buffer, size);
    if (!r.ok()) {
        d->m_ioError = d->m_aborted.load() ? MediaError::Aborted : r.error;
        qCDebug(lcDemux) << "byte source failed at" << d->m_ioPos << mediaErrorName(d->m_ioError);
        return d->m_ioError == MediaError::Aborted ? AVERROR_EXIT : AVERROR(EIO);
    }
    if (r.bytes <= 0) {
        const int64_t size = d->m_reader->size();
        if (size > 0 && d->m_ioPos < size) {
            // The source announced more than it delivers: it vanished or
            // was cut while we read it.
            d->m_ioError = MediaError::Truncated;
            qCDebug(lcDemux) << "byte source ended at" << d->m_ioPos << "of" << size;
        }
        return AVERROR_EOF;
    }
    d->m_ioPos += r.bytes;
    d->m_bytesReceived.fetch_add(r.bytes);
    return int(r.bytes);
}

int64_t Demuxer::ioSeek(void *opaque, int64_t offset, int whence)
{
    auto *d = static_cast<Demuxer *>(opaque);
    const int64_t size = d->m_reader->size();
    whence &= ~AVSEEK_FORCE;
    // A source that cannot go back still tells its size (bit-rate based
    // durations need it), but every other seek must fail: pretending to
    // move would make the next read come from the wrong place.
    const bool fixed = !d->m_reader->isSeekable();
    int64_t target;
    switch (whence) {
    case AVSEEK_SIZE:
        return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = d->m_ioPos + offset;
        break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(ENOSYS);
        target = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    if (fixed && target != d->m_ioPos)
        return AVERROR(ESPIPE);
    d->m_ioPos = target;
    return target;
}

MediaError Demuxer::fail(MediaError error)
{
    m_error = error;
    return error;
}

MediaError Demuxer::sourceError() const
{
    if (m_ioError != MediaError::None)
        return m_ioError;
    return m_http ? m_http->error() : MediaError::None;
}

void Demuxer::clearSourceFailure()
{
    m_ioError = MediaError::None;
    if (m_http)
        m_http->clearError();
    if (m_ctx && m_ctx->pb) {
        m_ctx->pb->error = 0;
        m_ctx->pb->eof_reached = 0;
    }
}

int Demuxer::ioOpenNested(AVFormatContext *s, AVIOContext **pb, const char *url, int flags, AVDictionary **options)
{
    auto *self = static_cast<Demuxer *>(s->opaque);
    const char *protocol = avio_find_protocol_name(url);
    bool allowed = false;
    if (protocol && s->protocol_whitelist) {
        const QByteArray name(protocol);
        for (const QByteArray &entry : QByteArray(s->protocol_whitelist).split(','))
            allowed |= entry == name;
    }
    if (!allowed) {
        qCDebug(lcDemux) << "a resource outside the protocol family is refused:" << (protocol ? protocol : "?");
        self->m_nestedRefused = true;
    }
    return self->m_defaultIoOpen(s, pb, url, flags, options);
}

MediaError Demuxer::openHttp(const char *url, AVDictionary **options)
{
    // FFmpeg's client reads the server; the stream between tells a cut or
    // silent transfer from the end and keeps what a server without ranges
    // cannot send twice (see httpstream.h).
    AVDictionary *ioOptions = nullptr;
    av_dict_copy(&ioOptions, *options, 0);
    const AVIOInterruptCB interrupt{&Demuxer::interruptCallback, this};
    auto http = std::make_unique<HttpStream>(m_options.keepLimitBytes);
    const MediaError e = http->open(url, interrupt, &ioOptions);
    av_dict_free(&ioOptions);
    if (e != MediaError::None)
        return fail(e);
    m_http = std::move(http);
    m_ctx->pb = m_http->context();
    m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return MediaError::None;
}

MediaError Demuxer::open(std::unique_ptr<ByteReader> reader, const QString &nameHint)
{
    if (m_ctx || m_reader || !reader)
        return fail(MediaError::NotMedia);
    {
        std::lock_guard<std::mutex> lock(m_readerLock);
        m_reader = std::move(reader);
    }
    if (m_aborted.load())
        return fail(MediaError::Aborted);

    AvBufferPtr buffer(static_cast<uint8_t *>(av_malloc(kIoBufferSize)));
    if (!buffer)
        return fail(MediaError::OutOfMemory);
    const bool seekable = m_reader->isSeekable();
    m_io.reset(avio_alloc_context(buffer.get(), kIoBufferSize, 0, this, &Demuxer::ioRead, nullptr, &Demuxer::ioSeek));
    if (!m_io)
        return fail(MediaError::OutOfMemory);
    buffer.release(); // the I/O context owns it now
    m_io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;

    AVFormatContext *ctx = avformat_alloc_context();
    if (!ctx)
        return fail(MediaError::OutOfMemory);
    ctx->pb = m_io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_ctx.reset(ctx);

    AVDictionary *options = nullptr;
    // Local media must not reach out to other files or the network (a
    // playlist, a reference movie): no protocol matches this list.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const QByteArray name = nameHint.toUtf8();
    const MediaError e = finishOpen(&options, name.isEmpty() ? "" : name.constData());
    av_dict_free(&options);
    return e;
}

MediaError Demuxer::openUrl(const QString &urlText)
{
    if (m_ctx)
        return fail(MediaError::NotMedia);
    const QUrl url(urlText);
    const char *family = url.isValid() ? protocolFamily(url.scheme()) : nullptr;
    if (!family) {
        qCDebug(lcDemux) << "not a network URL we open:" << urlText;
        return fail(MediaError::UnsupportedProtocol);
    }
    if (m_aborted.load())
        return fail(MediaError::Aborted);
    m_isNetwork.store(true);
    m_bufferingCount.fetch_add(1);

    AVFormatContext *ctx = avformat_alloc_context();
    if (!ctx)
        return fail(MediaError::OutOfMemory);
    m_ctx.reset(ctx);

    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", family, 0);
    av_dict_set_int(&options, "rw_timeout", int64_t(m_options.readTimeoutMs) * 1000, 0);
    av_dict_set(&options, "user_agent", "Kelvox/" "0.1", 0);
    m_deadlineMs = nowMs() + m_options.openTimeoutMs;
    const QByteArray encoded = url.toEncoded();
    const QString scheme = url.scheme().toLower();
    MediaError e = MediaError::None;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        e = openHttp(encoded.constData(), &options);
    if (e == MediaError::None)
        e = finishOpen(&options, encoded.constData());
    if (e == MediaError::None && m_http)
        m_http->openDone();
    m_deadlineMs = 0;
    av_dict_free(&options);
    if (e == MediaError::Aborted && !m_aborted.load())
        return fail(MediaError::NetworkTimeout); // the deadline interrupted it
    // FFmpeg reports a name that does not resolve as a plain I/O error.
    if ((e == MediaError::NetworkUnreachable || e == MediaError::ReadFailed) && !hostResolves(url.host()))
        return fail(MediaError::HostNotFound);
    return e;
}

MediaError Demuxer::finishOpen(AVDictionary **options, const char *url)
{
    m_ctx->interrupt_callback.callback = &Demuxer::interruptCallback;
    m_ctx->interrupt_callback.opaque = this;

    if (m_isNetwork.load() && m_ctx->io_open) {
        m_defaultIoOpen = m_ctx->io_open;
        m_ctx->opaque = this;
        m_ctx->io_open = &Demuxer::ioOpenNested;
    }
    // avformat_open_input frees the context when it fails.
    AVFormatContext *ctx = m_ctx.release();
    m_liveCtx = ctx;
    int r = avformat_open_input(&ctx, url, nullptr, options);
    m_liveCtx = ctx;
    if (r < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, text, sizeof text);
        qCDebug(lcDemux) << "cannot open" << url << text;
        if (m_aborted.load())
            return fail(MediaError::Aborted);
        if (sourceError() != MediaError::None)
            return fail(sourceError());
        if (r == AVERROR_EXIT)
            return fail(MediaError::Aborted);
        // A remote playlist whose entries lie outside its family (file:,
        // another protocol) is refused for what it is, whatever FFmpeg
        // made of the refusal.
        if (m_nestedRefused)
            return fail(MediaError::UnsupportedProtocol);
        if (r == AVERROR_EOF && m_isNetwork.load())
            return fail(MediaError::Truncated); // the server hung up before the media began
        // Bytes that came from a server and are not media are not a network
        // failure (the server's own failures were recorded by the stream).
        if (r == AVERROR_INVALIDDATA || m_http) {
            const MediaError e = mediaErrorFromAv(r, MediaError::NotMedia);
            return fail(e == MediaError::ReadFailed || e == MediaError::NetworkUnreachable ? MediaError::NotMedia : e);
        }
        return fail(mediaErrorFromAv(r, m_isNetwork.load() ? MediaError::NetworkUnreachable
                                                           : MediaError::NotMedia));
    }
    m_ctx.reset(ctx);

    r = avformat_find_stream_info(ctx, nullptr);
    if (m_aborted.load())
        return fail(MediaError::Aborted);
    if (r < 0) {
        // Not fatal: what the header said may be enough.
        qCDebug(lcDemux) << "no stream details for" << url << r;
    }
    // A server that fell silent or cut the transfer while FFmpeg looked
    // for stream details leaves nothing to read on: the open fails.
    if (m_http && m_http->error() != MediaError::None) {
        const MediaError e = m_http->error();
        qCDebug(lcDemux) << "the server failed while probing:" << mediaErrorName(e);
        return fail(e == MediaError::Aborted ? MediaError::NetworkTimeout : e);
    }

    // A negative start is codec delay (Opus pre-skip) that the decoder
    // removes; the media still starts at 0.
    m_origin = ctx->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(0, av_rescale(ctx->start_time, 10, 1)) : 0;
    m_streamOfContainer.assign(ctx->nb_streams, -1);
    const int audioTrack = chooseAudioTrack(ctx);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream *st = ctx->streams[i];
        const AVCodecParameters *par = st->codecpar;
        StreamInfo info;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.kind = StreamKind::Audio;
            // Several audio tracks are alternatives (languages,
            // commentary), not parts of one sound: one of them plays.
            if (int(i) != audioTrack)
                continue;
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Cover art arrives as a one-picture video stream; it is a tag,
            // not a video.
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
                continue;
            info.kind = StreamKind::Video;
            if (par->width <= 0 || par->height <= 0)
                continue;
        } else {
            continue;
        }
        info.containerIndex = int(i);
        info.codecId = par->codec_id;
        info.codecName = QString::fromUtf8(avcodec_get_name(par->codec_id));
        info.pcm = pcmFormatOf(par->codec_id);
        info.hasDecoder = info.pcm != PcmFormat::None || avcodec_find_decoder(par->codec_id) != nullptr;
        info.sampleRate = par->sample_rate;
        info.channels = par->ch_layout.nb_channels;
        info.channelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
        info.blockAlign = info.pcm != PcmFormat::None ? info.channels * pcmBytesPerSample(info.pcm) : par->block_align;
        info.width = par->width;
        info.height = par->height;
        info.sampleAspect = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        info.frameRate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
        info.timeBase = st->time_base;
        info.origin = m_origin;
        if (st->duration != AV_NOPTS_VALUE)
            info.duration = av_rescale_q(st->duration, st->time_base, kMediaTimeBase);
        info.bitRate = par->bit_rate;
        info.codecpar = par;
        info.index = int(m_streams.size());
        m_streamOfContainer[i] = info.index;
        m_streams.push_back(info);
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (m_streamOfContainer[i] < 0)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    if (m_streams.empty()) {
        qCDebug(lcDemux) << "no audio or video stream in" << url;
        // A source that failed while FFmpeg looked for streams says why.
        return fail(sourceError() != MediaError::None ? sourceError() : MediaError::NotMedia);
    }
    if (std::none_of(m_streams.begin(), m_streams.end(), [](const StreamInfo &s) { return s.hasDecoder; }))
        return fail(MediaError::NoDecoder);
    m_enabled.assign(m_streams.size(), true);
    m_discontinuity.assign(m_streams.size(), true);
    m_lateBy.assign(m_streams.size(), 0);

    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        m_duration = av_rescale(ctx->duration, 10, 1);
        m_durationIsEstimate = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
        // Without a look at the end the guess rests on the nominal bit rate
        // alone, which for variable-rate codecs can be off by half: no
        // length is better than a wrong one.
        if (m_durationIsEstimate && !(ctx->pb && (ctx->pb->seekable & AVIO_SEEKABLE_NORMAL)))
            m_duration = kNoMediaTime;
        // FLV's duration field holds where the last packet ends, in the
        // file's own timestamps: with an encoder delay (B-frames, AAC
        // priming) they start late, and the length is shorter by that.
        else if (std::strcmp(ctx->iformat->name, "flv") == 0 && m_origin > 0 && m_duration > m_origin)
            m_duration -= m_origin;
    } else {
        for (const StreamInfo &s : m_streams)
            m_duration = std::max(m_duration, s.duration);
    }

    // Tags: the container's first; Ogg keeps its comments on the stream.
    const AVDictionary *first = ctx->metadata;
    const AVDictionary *second = ctx->streams[m_streams.front().containerIndex]->metadata;
    auto tag = [&](std::initializer_list<const char *> keys) {
        QString v = tagValue(first, keys);
        return v.isEmpty() ? tagValue(second, keys) : v;
    };
    m_tags.artist = tag({"artist", "album_artist", "author", "performer"});
    m_tags.title = tag({"title"});
    m_tags.description = tag({"comment", "description"});
    m_tags.copyright = tag({"copyright"});
    m_tags.album = tag({"album"});
    m_tags.date = tag({"date", "year"});
    m_tags.genre = tag({"genre"});
    m_tags.track = tag({"track"});
    readPicture(ctx, &m_tags);
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter *c = ctx->chapters[i];
        MediaChapter chapter;
        chapter.start = std::max<MediaTime>(0, toMediaTime(c->start, c->time_base));
        if (c->end != AV_NOPTS_VALUE && c->end > c->start)
            chapter.end = toMediaTime(c->end, c->time_base);
        chapter.title = tagValue(c->metadata, {"title"});
        m_chapters.push_back(chapter);
    }
    std::stable_sort(m_chapters.begin(), m_chapters.end(),
                     [](const MediaChapter &a, const MediaChapter &b) { return a.start < b.start; });

    const MediaError measured = measureAudioEnd();
    if (m_aborted.load())
        return fail(MediaError::Aborted);
    if (measured != MediaError::None)
        return fail(measured);

    m_opened.store(true);
    qCDebug(lcDemux) << "opened" << url << "as" << ctx->iformat->name << m_streams.size() << "streams";
    m_error = MediaError::None;
    return MediaError::None;
}

MediaError Demuxer::measureAudioEnd()
{
    // Local sound only: a network source would read its end over the wire,
    // and a video's length is its pictures' as much as its sound's.
    if (m_isNetwork.load() || m_http || m_durationIsEstimate || !isSeekable() || m_streams.size() != 1)
        return MediaError::None;
    StreamInfo &info = m_streams.front();
    // PCM and FLAC carry their exact sample count in the header.
    if (info.kind != StreamKind::Audio || info.pcm != PcmFormat::None || info.codecId == AV_CODEC_ID_FLAC
        || info.sampleRate <= 0)
        return MediaError::None;
    const bool ogg = std::strcmp(m_ctx->iformat->name, "ogg") == 0;
    const MediaTime from = std::max<MediaTime>(0, m_duration - 2 * kMediaTimePerSecond);
    // Short media are read from where the open left them, at the start.
    // An exact seek is needed: after an approximate one FFmpeg dates the
    // packets, and so the padding, by the target. An MP3 is read from its
    // start to index it the first time (10 ms for five minutes), which a
    // later seek then needs no more.
    if (from > 0) {
        const int64_t ts = av_rescale(from + m_origin, AV_TIME_BASE, kMediaTimePerSecond);
        if (avformat_seek_file(m_ctx.get(), -1, INT64_MIN, ts, ts, 0) < 0 || m_aborted.load())
            return MediaError::None; // still at the start
    }
    MediaTime end = kNoMediaTime;
    for (int i = 0; i < 4096; ++i) {
        Packet p;
        if (readFromContext(&p) != ReadStatus::Packet)
            break;
        if (p.stream != info.index || p.start == kNoMediaTime)
            continue;
        // Ogg's last packet may end before it starts (see packetDuration):
        // the sound ends at its granule position, inside the packets
        // before it, and that end is the media's.
        const int64_t signedDuration = packetDuration(p.packet.get());
        if (ogg && signedDuration < 0) {
            end = p.start + av_rescale_q(signedDuration, info.timeBase, kMediaTimeBase);
            continue;
        }
        if (p.duration == kNoMediaTime)
            continue;
        MediaTime e = p.start + p.duration;
        size_t size = 0;
        const uint8_t *side = av_packet_get_side_data(p.packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
        // Ogg's last packet lasts up to the granule position already; other
        // containers give the whole codec frame and the padding apart.
        if (side && size >= 10 && !ogg)
            e -= av_rescale(AV_RL32(side + 4), kMediaTimePerSecond, info.sampleRate);
        end = std::max(end, e);
    }
    m_error = MediaError::None;
    m_ioError = MediaError::None;
    const MediaTime mp4End = mp4MediaEnd();
    if (mp4End != kNoMediaTime && end != kNoMediaTime && std::llabs(mp4End - end) < kMediaTimePerSecond / 500)
        end = mp4End;
    // Back to the start, where a fresh open would read from. Media that
    // cannot go back there could not be played from its beginning.
    const MediaError back = seek(0);
    if (back != MediaError::None) {
        qCDebug(lcDemux) << "cannot seek back to the start after reading the end";
        return back;
    }
    // A length far from the container's is a damaged end, not padding.
    if (end == kNoMediaTime || end <= 0 || std::llabs(end - m_duration) >= kMediaTimePerSecond)
        return MediaError::None;
    qCDebug(lcDemux) << "the sound ends at" << end << "; the container says" << m_duration;
    info.duration = end;
    m_duration = end;
    return MediaError::None;
}

namespace {

// One box of an MP4 file in memory: its type and its payload.
struct Mp4Box {
    uint32_t type = 0;
    const uint8_t *data = nullptr;
    size_t size = 0;
};

constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The boxes inside [data, data + size).
std::vector<Mp4Box> mp4Children(const uint8_t *data, size_t size)
{
    std::vector<Mp4Box> out;
    size_t at = 0;
    while (size - at >= 8) {
        uint64_t boxSize = AV_RB32(data + at);
        const uint32_t type = AV_RB32(data + at + 4);
        size_t header = 8;
        if (boxSize == 1) {
            if (size - at < 16)
                break;
            boxSize = AV_RB64(data + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at)
            break;
        out.push_back({type, data + at + header, size_t(boxSize) - header});
        at += size_t(boxSize);
    }
    return out;
}

const Mp4Box *mp4Find(const std::vector<Mp4Box> &boxes, uint32_t type)
{
    for (const Mp4Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

} // namespace

MediaTime Demuxer::mp4MediaEnd()
{
    if (!m_reader || !m_ctx || !std::strstr(m_ctx->iformat->name, "mp4"))
        return kNoMediaTime;
    const int64_t fileSize = m_reader->size();
    auto readAt = [&](int64_t offset, uint8_t *buffer, int64_t length) {
        int64_t got = 0;
        while (got < length) {
            const ReadResult r = m_reader->read(offset + got, buffer + got, length - got);
            if (!r.ok() || r.bytes <= 0)
                return false;
            got += r.bytes;
        }
        return true;
    };
    // The top-level boxes, up to the movie box.
    std::vector<uint8_t> moov;
    for (int64_t at = 0; fileSize < 0 || at + 8 <= fileSize;) {
        uint8_t head[16];
        if (!readAt(at, head, 8))
            return kNoMediaTime;
        uint64_t boxSize = AV_RB32(head);
        int64_t header = 8;
        if (boxSize == 1) {
            if (!readAt(at + 8, head + 8, 8))
                return kNoMediaTime;
            boxSize = AV_RB64(head + 8);
            header = 16;
        }
        if (boxSize < uint64_t(header))
            return kNoMediaTime;
        if (AV_RB32(head + 4) == fourcc("moov")) {
            // A movie box of a sound file is small; a huge one is damage.
            if (boxSize > (64u << 20))
                return kNoMediaTime;
            moov.resize(size_t(boxSize - uint64_t(header)));
            if (!readAt(at + header, moov.data(), int64_t(moov.size())))
                return kNoMediaTime;
            break;
        }
        at += int64_t(boxSize);
    }
    if (moov.empty())
        return kNoMediaTime;
    // FFmpeg makes one stream of each track, in their order.
    int track = 0;
    for (const Mp4Box &trak : mp4Children(moov.data(), moov.size())) {
        if (trak.type != fourcc("trak") || track++ != m_streams.front().containerIndex)
            continue;
        const std::vector<Mp4Box> inTrak = mp4Children(trak.data, trak.size);
        const Mp4Box *mdia = mp4Find(inTrak, fourcc("mdia"));
        if (!mdia)
            return kNoMediaTime;
        const std::vector<Mp4Box> inMdia = mp4Children(mdia->data, mdia->size);
        const Mp4Box *mdhd = mp4Find(inMdia, fourcc("mdhd"));
        if (!mdhd || mdhd->size < 24)
            return kNoMediaTime;
        uint32_t timescale = 0;
        uint64_t duration = 0;
        if (mdhd->data[0] == 1) {
            if (mdhd->size < 36)
                return kNoMediaTime;
            timescale = AV_RB32(mdhd->data + 20);
            duration = AV_RB64(mdhd->data + 24);
        } else {
            timescale = AV_RB32(mdhd->data + 12);
            duration = AV_RB32(mdhd->data + 16);
        }
        if (timescale == 0 || duration == 0 || duration > (uint64_t(1) << 50))
            return kNoMediaTime;
        // The edit list's first entry that shows media says where it starts.
        int64_t mediaStart = 0;
        if (const Mp4Box *edts = mp4Find(inTrak, fourcc("edts"))) {
            const std::vector<Mp4Box> inEdts = mp4Children(edts->data, edts->size);
            if (const Mp4Box *elst = mp4Find(inEdts, fourcc("elst"))) {
                const bool wide = elst->size >= 1 && elst->data[0] == 1;
                const size_t entry = wide ? 20 : 12;
                const uint32_t count = elst->size >= 8 ? AV_RB32(elst->data + 4) : 0;
                for (uint32_t i = 0; i < count && 8 + (i + 1) * entry <= elst->size; ++i) {
                    const uint8_t *e = elst->data + 8 + i * entry;
                    const int64_t t = wide ? int64_t(AV_RB64(e + 8)) : int64_t(int32_t(AV_RB32(e + 4)));
                    if (t >= 0) {
                        mediaStart = t;
                        break;
                    }
                }
            }
        }
        if (mediaStart >= int64_t(duration))
            return kNoMediaTime;
        return av_rescale(int64_t(duration) - mediaStart, kMediaTimePerSecond, timescale);
    }
    return kNoMediaTime;
}

bool Demuxer::isSeekable() const
{
    if (!m_ctx || m_duration == kNoMediaTime)
        return false;
    // Formats that talk to a server (RTSP) seek through it; everything else
    // needs a byte source that can go back. A seek attempt on a pipe would
    // consume data while searching and lose the position for good.
    if (m_ctx->iformat->flags & AVFMT_NOFILE)
        return m_ctx->iformat->read_seek != nullptr || m_ctx->iformat->read_seek2 != nullptr;
    return m_ctx->pb && (m_ctx->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

QString Demuxer::formatName() const
{
    return m_ctx && m_ctx->iformat ? QString::fromUtf8(m_ctx->iformat->name) : QString();
}

void Demuxer::setStreamEnabled(int stream, bool enabled)
{
    if (stream < 0 || stream >= int(m_streams.size()) || !m_ctx)
        return;
    m_enabled[stream] = enabled;
    m_ctx->streams[m_streams[stream].containerIndex]->discard = enabled ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

MediaTime Demuxer::toMediaTime(int64_t ts, AVRational tb) const
{
    if (ts == AV_NOPTS_VALUE)
        return kNoMediaTime;
    return av_rescale_q(ts, tb, kMediaTimeBase) - m_origin;
}

Demuxer::ReadStatus Demuxer::readPacket(Packet *out)
{
    if (m_aborted.load()) {
        fail(MediaError::Aborted);
        return ReadStatus::Failed;
    }
    for (;;) {
        Packet p;
        if (!m_queue.empty()) {
            p = std::move(m_queue.front());
            m_queue.pop_front();
        } else {
            const ReadStatus r = readFromContext(&p);
            if (r != ReadStatus::Packet)
                return r;
        }
        const StreamInfo &info = m_streams[p.stream];
        if (!m_enabled[p.stream])
            continue;
        if (info.pcm != PcmFormat::None && m_trimBefore != kNoMediaTime && m_discontinuity[p.stream]) {
            trimPcm(&p, info);
            if (p.size() == 0)
                continue;
        }
        if (m_discontinuity[p.stream] && info.codecId == AV_CODEC_ID_VORBIS && m_ctx->iformat
            && std::strcmp(m_ctx->iformat->name, "ogg") == 0) {
            // FFmpeg dates the packets of an Ogg Vorbis stream from the start
            // by summing their lengths, the first packet's included, whose
            // sound the decoder only overlaps with the next; where it has not
            // counted back from the first page's granule position (the first
            // page is also the last, or the stream was not read from the
            // beginning since it was opened), the first packet is at 0 and
            // every time is late by that packet's length.
            m_lateBy[p.stream] = m_atStart && p.packet->pts == 0 && p.packet->duration > 0 ? p.packet->duration : 0;
        }
        if (m_lateBy[p.stream] > 0 && p.packet->pts != AV_NOPTS_VALUE) {
            p.packet->pts -= m_lateBy[p.stream];
            if (p.packet->dts != AV_NOPTS_VALUE)
                p.packet->dts -= m_lateBy[p.stream];
            p.start = toMediaTime(p.packet->pts, info.timeBase);
            p.decodeTime = toMediaTime(p.packet->dts, info.timeBase);
        }
        p.discontinuity = m_discontinuity[p.stream];
        m_discontinuity[p.stream] = false;
        *out = std::move(p);
        return ReadStatus::Packet;
    }
}

Demuxer::ReadStatus Demuxer::readFromContext(Packet *out)
{
    if (!m_ctx) {
        fail(MediaError::NotMedia);
        return ReadStatus::Failed;
    }
    AvPacketPtr pkt = makePacket();
    if (!pkt) {
        fail(MediaError::OutOfMemory);
        return ReadStatus::Failed;
    }
    if (m_readGivenUp) {
        // The wait hook gave the last read up (a stop while the server was
        // silent): read on from where it stopped.
        m_readGivenUp = false;
        clearSourceFailure();
    }
    // A demuxer that answers "try again" (a network source with nothing
    // yet) is asked again in 1 ms steps, under the same rules as a read
    // that waits inside FFmpeg: the wait hook may give it up (a Stop), and
    // after readTimeoutMs without a packet it fails.
    int64_t waitingSinceMs = 0;
    for (;;) {
        if (m_aborted.load()) {
            fail(MediaError::Aborted);
            return ReadStatus::Failed;
        }
        m_readSinceMs = waitingSinceMs ? waitingSinceMs : nowMs();
        const int r = av_read_frame(m_ctx.get(), pkt.get());
        m_readSinceMs = 0;
        if (r == AVERROR(EAGAIN)) {
            const int64_t now = nowMs();
            if (!waitingSinceMs)
                waitingSinceMs = now;
            const int64_t waited = now - waitingSinceMs;
            if (m_waitHook && m_waitHook(waited)) {
                m_readGivenUp = true;
                fail(MediaError::Aborted);
                return ReadStatus::Failed;
            }
            if (waited >= m_options.readTimeoutMs) {
                qCDebug(lcDemux) << "no packet for" << waited << "ms";
                fail(m_isNetwork.load() ? MediaError::NetworkTimeout : MediaError::ReadFailed);
                return ReadStatus::Failed;
            }
            av_usleep(1000);
            continue;
        }
        if (r < 0) {
            if (m_aborted.load() || r == AVERROR_EXIT || sourceError() == MediaError::Aborted) {
                m_readGivenUp = !m_aborted.load();
                fail(MediaError::Aborted);
                return ReadStatus::Failed;
            }
            if (sourceError() != MediaError::None) {
                fail(sourceError());
                return ReadStatus::Failed;
            }
            // FFmpeg's own network input (not http): its read failure
            // stays on the context, and the demultiplexer may report only
            // the end of the data.
            if (m_isNetwork.load() && !m_http && m_ctx->pb && m_ctx->pb->error < 0
                && m_ctx->pb->error != AVERROR_EOF) {
                const int e = m_ctx->pb->error;
                fail(e == AVERROR(ETIMEDOUT) ? MediaError::Stalled
                                             : mediaErrorFromAv(e, MediaError::NetworkUnreachable));
                return ReadStatus::Failed;
            }
            if (r == AVERROR_EOF || avio_feof(m_ctx->pb))
                return ReadStatus::EndOfStream;
            fail(mediaErrorFromAv(r, m_isNetwork.load() ? MediaError::NetworkUnreachable : MediaError::NotMedia));
            return ReadStatus::Failed;
        }
        const int container = pkt->stream_index;
        const int index = container >= 0 && container < int(m_streamOfContainer.size())
                ? m_streamOfContainer[container] : -1;
        if (index < 0 || !m_enabled[index]) {
            av_packet_unref(pkt.get());
            continue;
        }
        const StreamInfo &info = m_streams[index];
        out->stream = index;
        out->start = toMediaTime(pkt->pts, info.timeBase);
        out->decodeTime = toMediaTime(pkt->dts, info.timeBase);
        const int64_t duration = packetDuration(pkt.get());
        out->duration = duration > 0 ? av_rescale_q(duration, info.timeBase, kMediaTimeBase) : kNoMediaTime;
        out->keyFrame = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        out->discontinuity = false;
        out->packet = std::move(pkt);
        return ReadStatus::Packet;
    }
}

void Demuxer::trimPcm(Packet *p, const StreamInfo &info)
{
    if (p->start == kNoMediaTime || p->start >= m_trimBefore || info.blockAlign <= 0)
        return;
    const int64_t skip = av_rescale_rnd(m_trimBefore - p->start, info.sampleRate, kMediaTimePerSecond,
                                        AV_ROUND_NEAR_INF);
    const int64_t frames = p->size() / info.blockAlign;
    if (skip >= frames) {
        p->packet->size = 0;
        return;
    }
    const int bytes = int(skip * info.blockAlign);
    p->packet->data += bytes;
    p->packet->size -= bytes;
    p->start += av_rescale(skip, kMediaTimePerSecond, info.sampleRate);
    if (p->duration != kNoMediaTime)
        p->duration = av_rescale(frames - skip, kMediaTimePerSecond, info.sampleRate);
}

MediaError Demuxer::seek(MediaTime time)
{
    if (!m_ctx)
        return fail(MediaError::NotMedia);
    if (m_aborted.load())
        return fail(MediaError::Aborted);
    if (!isSeekable())
        return fail(MediaError::NotMedia);
    time = std::max<MediaTime>(0, time);
    // Formats that seek by bisecting over timestamps (Ogg) can land on a key
    // frame after the target; go back further until the first packet lies
    // at or before it, so that nothing between the target and the landing
    // point is lost.
    MediaTime attempt = time;
    for (int round = 0;; ++round) {
        // The start means the first packet: MP4 puts the encoder's priming
        // frame before time 0, and the first sound needs it decoded.
        const int64_t ts = attempt == 0 ? av_rescale(m_origin, AV_TIME_BASE, kMediaTimePerSecond) - AV_TIME_BASE
                                        : av_rescale(attempt + m_origin, AV_TIME_BASE, kMediaTimePerSecond);
        m_ioError = MediaError::None;
        // A read given up before (see setWaitHook) leaves its failure on
        // the stream; the new position is read afresh.
        if (m_readGivenUp) {
            m_readGivenUp = false;
            clearSourceFailure();
        }
        if (m_http)
            m_http->clearError();
        m_queue.clear();
        int r = avformat_seek_file(m_ctx.get(), -1, INT64_MIN, ts, ts, 0);
        if (r < 0 && !m_aborted.load()) {
            // Some formats find no key frame before the target by index;
            // the nearest one after it is the next best place.
            r = avformat_seek_file(m_ctx.get(), -1, INT64_MIN, ts, INT64_MAX, 0);
        }
        if (m_aborted.load())
            return fail(MediaError::Aborted);
        if (r < 0) {
            qCDebug(lcDemux) << "cannot seek to" << time << r;
            return fail(sourceError() != MediaError::None ? sourceError() : MediaError::NotMedia);
        }
        if (attempt == 0 || round == 4 || !seekLandedAfter(time))
            break;
        attempt = std::max<MediaTime>(0, attempt - kMediaTimePerSecond * (round + 1));
        qCDebug(lcDemux) << "seek to" << time << "landed after it; trying from" << attempt;
    }
    if (m_aborted.load())
        return fail(MediaError::Aborted);
    m_trimBefore = time;
    m_atStart = time == 0;
    std::fill(m_discontinuity.begin(), m_discontinuity.end(), true);
    return MediaError::None;
}

bool Demuxer::seekLandedAfter(MediaTime time)
{
    // The first video stream decides (its key frames set where decoding can
    // start); without video, the first audio stream.
    int reference = -1;
    for (const StreamInfo &s : m_streams) {
        if (!m_enabled[s.index])
            continue;
        if (s.kind == StreamKind::Video) {
            reference = s.index;
            break;
        }
        if (reference < 0)
            reference = s.index;
    }
    if (reference < 0)
        return false;
    // Look ahead a bounded number of packets; they are delivered later.
    for (int i = 0; i < 256; ++i) {
        Packet p;
        if (readFromContext(&p) != ReadStatus::Packet)
            return false; // the end or an error: readPacket reports it
        const bool decisive = p.stream == reference && p.start != kNoMediaTime;
        // A sound decoder may give nothing for its first packet (Vorbis
        // needs two to overlap): that packet must end at or before the
        // target, so that the sound from the second one on covers it.
        const MediaTime soundFrom = m_streams[p.stream].kind == StreamKind::Audio && p.duration != kNoMediaTime
                ? p.start + p.duration : p.start;
        const bool after = decisive && soundFrom > time;
        m_queue.push_back(std::move(p));
        if (decisive)
            return after;
    }
    return false;
}

NetworkStatus Demuxer::networkStatus() const
{
    NetworkStatus s;
    s.isNetwork = m_isNetwork.load();
    s.bytesReceived = m_bytesReceived.load();
    s.bufferingCount = m_bufferingCount.load();
    if (m_opened.load()) {
        s.bufferingProgress = 100;
    } else {
        // While FFmpeg probes, the probe size is the best measure of how far
        // it has got.
        constexpr int64_t probeSize = 5000000;
        s.bufferingProgress = int(std::min<int64_t>(99, s.bytesReceived * 100 / probeSize));
    }
    return s;
}

} // namespace kxds
