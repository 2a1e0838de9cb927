#include "videodecoder.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "ffmpeglog.h"

namespace kxds {

namespace {
constexpr int kMaxDimension = 16384;
}

VideoDecoder::VideoDecoder()
{
    installAvLogHandler();
}

VideoDecoder::~VideoDecoder() = default;

MediaError VideoDecoder::open(const StreamInfo &stream, const Options &options)
{
    if (stream.kind != StreamKind::Video || !stream.codecpar)
        return m_error = MediaError::NoDecoder;
    const AVCodec *codec = avcodec_find_decoder(stream.codecId);
    if (!codec)
        return m_error = MediaError::NoDecoder;
    m_codec.reset(avcodec_alloc_context3(codec));
    m_frame = makeFrame();
    if (!m_codec || !m_frame || !m_feed.init())
        return m_error = MediaError::OutOfMemory;
    if (avcodec_parameters_to_context(m_codec.get(), stream.codecpar) < 0)
        return m_error = MediaError::OutOfMemory;
    m_codec->pkt_timebase = stream.timeBase;
    m_codec->thread_count = options.threads;
    m_codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const int r = avcodec_open2(m_codec.get(), codec, nullptr);
    if (r < 0) {
        qCDebug(lcDecode) << "cannot open decoder" << codec->name << r;
        return m_error = r == AVERROR(ENOMEM) ? MediaError::OutOfMemory : MediaError::NoDecoder;
    }
    m_options = options;
    m_timeBase = stream.timeBase;
    m_origin = stream.origin;
    m_width = stream.width;
    m_height = stream.height;
    if (options.format != VideoFormat::RGB32) {
        m_width &= ~1;
        m_height &= ~1;
    }
    // A damaged header can claim any size; nothing real is larger than
    // this, and the caller would have to allocate the buffer.
    if (m_width <= 0 || m_height <= 0 || m_width > kMaxDimension || m_height > kMaxDimension)
        return m_error = MediaError::NotMedia;
    m_sampleAspect = stream.sampleAspect;
    if (stream.frameRate.num > 0 && stream.frameRate.den > 0)
        m_frameDuration = av_rescale(stream.frameRate.den, kMediaTimePerSecond, stream.frameRate.num);
    qCDebug(lcDecode) << "video decoder" << codec->name << m_width << "x" << m_height;
    return MediaError::None;
}

bool VideoDecoder::naturalSize(const VideoFrame &vf, int *width, int *height) const
{
    const AVFrame *f = vf.frame.get();
    if (!f)
        return false;
    int w = f->width, h = f->height;
    if (m_options.format != VideoFormat::RGB32) {
        w &= ~1;
        h &= ~1;
    }
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool VideoDecoder::setOutputSize(int width, int height)
{
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        return false;
    if (m_options.format != VideoFormat::RGB32 && ((width | height) & 1))
        return false;
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        m_sws.reset(); // its target is the old size
    }
    return true;
}

int VideoDecoder::defaultStride() const
{
    switch (m_options.format) {
    case VideoFormat::YV12: return m_width;
    case VideoFormat::YUY2: return m_width * 2;
    case VideoFormat::RGB32: return m_width * 4;
    }
    return 0;
}

int64_t VideoDecoder::frameBytes(int stride) const
{
    if (stride <= 0)
        stride = defaultStride();
    const int64_t h = m_height;
    if (m_options.format == VideoFormat::YV12)
        return stride * h + 2 * (stride / 2) * (h / 2);
    return stride * h;
}

MediaError VideoDecoder::sendPacket(const Packet &packet)
{
    if (!m_codec || !packet.packet)
        return MediaError::None;
    const MediaError e = m_feed.send(m_codec.get(), packet);
    if (e != MediaError::None)
        m_error = e;
    return e;
}

void VideoDecoder::sendEndOfStream()
{
    if (m_codec)
        m_feed.sendEndOfStream(m_codec.get());
}

VideoDecoder::Status VideoDecoder::receive(VideoFrame *out)
{
    if (!m_codec) {
        m_error = MediaError::NoDecoder;
        return Status::Failed;
    }
    for (;;) {
        const int r = m_feed.receiveFrame(m_codec.get(), m_frame.get());
        if (r == AVERROR(EAGAIN))
            return Status::NeedInput;
        if (r == AVERROR_EOF)
            return Status::EndOfStream;
        if (r < 0) {
            qCDebug(lcDecode) << "video frame lost" << r;
            continue;
        }
        const int64_t ts = m_frame->best_effort_timestamp;
        const MediaTime start = ts == AV_NOPTS_VALUE
                ? kNoMediaTime
                : av_rescale_q(ts, m_timeBase, AVRational{1, int(kMediaTimePerSecond)}) - m_origin;
        MediaTime duration = m_frameDuration;
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const int64_t frameDuration = m_frame->duration;
#else
        const int64_t frameDuration = m_frame->pkt_duration;
#endif
        if (frameDuration > 0)
            duration = av_rescale_q(frameDuration, m_timeBase, AVRational{1, int(kMediaTimePerSecond)});
        if (m_segmentStart != kNoMediaTime && start != kNoMediaTime) {
            const MediaTime end = duration != kNoMediaTime ? start + duration : start + 1;
            if (end <= m_segmentStart) {
                av_frame_unref(m_frame.get());
                continue; // decoded only to reach the target
            }
            m_segmentStart = kNoMediaTime;
        }
        out->frame = makeFrame();
        if (!out->frame) {
            m_error = MediaError::OutOfMemory;
            return Status::Failed;
        }
        av_frame_move_ref(out->frame.get(), m_frame.get());
        out->start = start;
        out->duration = duration;
        out->discontinuity = m_discontinuity;
        m_discontinuity = false;
        return Status::Frame;
    }
}

bool VideoDecoder::convert(const VideoFrame &vf, uint8_t *dst, int64_t dstSize, int stride)
{
    const AVFrame *f = vf.frame.get();
    if (!f || !dst || f->width <= 0 || f->height <= 0)
        return false;
    if (stride <= 0)
        stride = defaultStride();
    if (stride < defaultStride() || dstSize < frameBytes(stride))
        return false;
    if (!m_sws || m_swsW != f->width || m_swsH != f->height || m_swsFormat != f->format) {
        AVPixelFormat outFormat = AV_PIX_FMT_YUV420P;
        if (m_options.format == VideoFormat::YUY2)
            outFormat = AV_PIX_FMT_YUYV422;
        else if (m_options.format == VideoFormat::RGB32)
            outFormat = AV_PIX_FMT_BGRA;
        m_sws.reset(sws_getContext(f->width, f->height, AVPixelFormat(f->format), m_width, m_height, outFormat,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!m_sws) {
            qCWarning(lcDecode) << "cannot convert video from"
                                << av_get_pix_fmt_name(AVPixelFormat(f->format));
            return false;
        }
        m_swsW = f->width;
        m_swsH = f->height;
        m_swsFormat = f->format;
    }
    uint8_t *planes[4] = {};
    int strides[4] = {};
    switch (m_options.format) {
    case VideoFormat::YV12: {
        const int64_t ySize = int64_t(stride) * m_height;
        const int64_t cSize = int64_t(stride / 2) * (m_height / 2);
        planes[0] = dst;
        planes[2] = dst + ySize;          // V comes first in YV12
        planes[1] = dst + ySize + cSize;  // then U
        strides[0] = stride;
        strides[1] = strides[2] = stride / 2;
        break;
    }
    case VideoFormat::YUY2:
        planes[0] = dst;
        strides[0] = stride;
        break;
    case VideoFormat::RGB32:
        if (m_options.topDown) {
            planes[0] = dst;
            strides[0] = stride;
        } else {
            planes[0] = dst + int64_t(stride) * (m_height - 1);
            strides[0] = -stride;
        }
        break;
    }
    const int rows = sws_scale(m_sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
    return rows > 0;
}

void VideoDecoder::flush(MediaTime segmentStart)
{
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
    m_feed.reset();
    m_segmentStart = segmentStart;
    m_discontinuity = true;
}

} // namespace kxds
