/*
 * Decodes the packets of one audio stream into interleaved PCM blocks whose rate, channels and
 * sample format are settled in open(). Packets pass through the feed into the codec; receive()
 * pulls decoded frames and hands them to convert(), which dates, resamples and trims them. A
 * running sample count links one frame to the next, so small timestamp jitter makes no gaps or
 * overlaps. A seek needs flush(), which discards the buffered data, the resampler and that count.
 */
#include "audiodecoder.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "ffmpeglog.h"

namespace kxds {

namespace {

bool isFloatFormat(AVSampleFormat f)
{
    // Planar formats count too: FLTP, for one, maps to FLT here.
    f = av_get_packed_sample_fmt(f);
    return f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL;
}

} // namespace

AudioDecoder::AudioDecoder()
{
    installAvLogHandler();
}

AudioDecoder::~AudioDecoder()
{
    // The layouts are plain structs that may own an allocated channel map, and no smart pointer
    // frees them.
    av_channel_layout_uninit(&m_swrInLayout);
    av_channel_layout_uninit(&m_outLayout);
}

MediaError AudioDecoder::open(const StreamInfo &stream, const Options &options)
{
    if (stream.kind != StreamKind::Audio || !stream.codecpar)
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
    // The decoder shifts timestamps when it removes encoder delay; it needs
    // the stream's time base for that.
    m_codec->pkt_timebase = stream.timeBase;
    const int r = avcodec_open2(m_codec.get(), codec, nullptr);
    if (r < 0) {
        qCDebug(lcDecode) << "cannot open decoder" << codec->name << r;
        return m_error = r == AVERROR(ENOMEM) ? MediaError::OutOfMemory : MediaError::NoDecoder;
    }
    m_timeBase = stream.timeBase;
    m_origin = stream.origin;
    m_countWins = stream.codecId == AV_CODEC_ID_VORBIS;
    // What the opened codec reports wins over the container's figure, which is only the fallback.
    m_format.sampleRate = m_codec->sample_rate > 0 ? m_codec->sample_rate : stream.sampleRate;
    if (m_codec->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&m_outLayout, &m_codec->ch_layout);
    else
        av_channel_layout_default(&m_outLayout, stream.channels);
    if (m_outLayout.order != AV_CHANNEL_ORDER_NATIVE) {
        // Unordered channels: give them the usual speaker order of that count.
        const int n = m_outLayout.nb_channels;
        av_channel_layout_uninit(&m_outLayout);
        av_channel_layout_default(&m_outLayout, n);
    }
    m_format.channels = m_outLayout.nb_channels;
    // A channel count without a standard layout stays unordered even after the default was asked
    // for; its mask is then 0, meaning unknown.
    m_format.channelMask = m_outLayout.order == AV_CHANNEL_ORDER_NATIVE ? m_outLayout.u.mask : 0;
    // Codecs that decode to double also come out as 32-bit float; without keepFloat everything
    // becomes 16-bit.
    m_format.sampleFormat = options.keepFloat && isFloatFormat(m_codec->sample_fmt) ? PcmFormat::F32 : PcmFormat::S16;
    if (m_format.sampleRate <= 0 || m_format.channels <= 0)
        return m_error = MediaError::NoDecoder;
    // Damaged headers claim absurd formats; no device plays these.
    if (m_format.sampleRate > 768000 || m_format.channels > 32)
        return m_error = MediaError::NotMedia;
    qCDebug(lcDecode) << "audio decoder" << codec->name << m_format.sampleRate << "Hz" << m_format.channels << "ch";
    return MediaError::None;
}

MediaError AudioDecoder::sendPacket(const Packet &packet)
{
    if (!m_codec || !packet.packet)
        return MediaError::None;
    const MediaError e = m_feed.send(m_codec.get(), packet);
    if (e != MediaError::None)
        m_error = e;
    return e;
}

void AudioDecoder::sendEndOfStream()
{
    if (m_codec)
        m_feed.sendEndOfStream(m_codec.get());
}

// Loops until there is something to report: lost frames and frames that yield no output are passed
// over inside the call.
AudioDecoder::Status AudioDecoder::receive(AudioBlock *out)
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
            // A frame that failed to decode; the next one may work. The
            // count has a hole now: the next frame's time says where it is.
            qCDebug(lcDecode) << "audio frame lost" << r;
            m_nextSample = INT64_MIN;
            continue;
        }
        const bool produced = convert(m_frame.get(), out);
        av_frame_unref(m_frame.get());
        // convert() answers false both for a frame with nothing to deliver and for a failure; only
        // m_error tells them apart.
        if (m_error != MediaError::None)
            return Status::Failed;
        if (produced)
            return Status::Block;
    }
}

bool AudioDecoder::convert(const AVFrame *frame, AudioBlock *out)
{
    if (frame->nb_samples <= 0)
        return false;
    const int rate = m_format.sampleRate;
    // Where this frame lies, in samples of the output rate.
    int64_t position = m_nextSample;
    const int64_t ts = frame->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE) {
        // Subtracting the origin puts the start of the media at time 0, the scale that
        // m_segmentStart uses as well.
        const MediaTime t = av_rescale_q(ts, m_timeBase, AVRational{1, int(kMediaTimePerSecond)}) - m_origin;
        const int64_t fromTs = av_rescale_rnd(t, rate, kMediaTimePerSecond, AV_ROUND_NEAR_INF);
        // Coarse container clocks (WebM counts milliseconds) jitter around
        // the true position; within two milliseconds the running count is
        // the better answer. Vorbis packet times are FFmpeg's reckoning
        // from page granule positions, which is a block off on the last page:
        // decoded on from the first packet, the count is exact, and only a
        // jump of a second is a real one.
        const int64_t slack = m_countWins ? rate : rate / 500;
        // The INT64_MIN test has to come first, because subtracting that value would overflow.
        if (m_nextSample == INT64_MIN || std::llabs(fromTs - m_nextSample) > slack)
            position = fromTs;
    }
    if (position == INT64_MIN)
        position = 0;

    const AVSampleFormat inFormat = AVSampleFormat(frame->format);
    // Input that changes in mid-stream gets a new resampler, while the output stays in the format
    // promised by open().
    if (!m_swr || m_swrInFormat != inFormat || m_swrInRate != frame->sample_rate
        || av_channel_layout_compare(&m_swrInLayout, &frame->ch_layout) != 0) {
        SwrContext *swr = nullptr;
        const AVSampleFormat outFormat = m_format.sampleFormat == PcmFormat::F32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        AVChannelLayout inLayout{};
        if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&inLayout, &frame->ch_layout);
        else
            av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                                                  : m_format.channels);
        int r = swr_alloc_set_opts2(&swr, &m_outLayout, outFormat, rate, &inLayout, inFormat,
                                    frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        // The handle takes ownership before swr_init(), so a context that fails to initialise is
        // still freed.
        m_swr.reset(swr);
        if (r >= 0)
            r = swr_init(swr);
        if (r < 0) {
            qCWarning(lcDecode) << "cannot convert audio of format" << inFormat << frame->sample_rate;
            m_swr.reset();
            m_error = MediaError::NoDecoder;
            return false;
        }
        m_swrInFormat = inFormat;
        m_swrInRate = frame->sample_rate;
        av_channel_layout_uninit(&m_swrInLayout);
        // Keeps the frame's own layout, not the substitute made above: an unordered layout would
        // otherwise differ at the next frame and force a rebuild every time.
        av_channel_layout_copy(&m_swrInLayout, &frame->ch_layout);
    }

    const int bpf = m_format.bytesPerFrame();
    // This is an upper bound; the vector is cut to the frames really written further down.
    const int capacity = swr_get_out_samples(m_swr.get(), frame->nb_samples);
    std::vector<uint8_t> data(size_t(std::max(capacity, 0)) * size_t(bpf));
    uint8_t *dst = data.data();
    const int frames = swr_convert(m_swr.get(), &dst, capacity,
                                   const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (frames < 0) {
        m_error = MediaError::NoDecoder;
        return false;
    }
    // The count advances before any trimming, so frames dropped ahead of the segment still move it
    // on.
    m_nextSample = position + frames;

    int64_t skip = 0;
    if (m_segmentStart != kNoMediaTime) {
        // Example at 48 kHz with a segment start of 1 s: first is 48000. A frame of 1024 samples
        // at 47000 ends at 48024, so 1000 samples are skipped, 24 are kept and the block starts at
        // exactly 1 s.
        const int64_t first = av_rescale_rnd(m_segmentStart, rate, kMediaTimePerSecond, AV_ROUND_NEAR_INF);
        if (position + frames <= first)
            return false; // wholly before the segment
        if (position < first)
            skip = first - position;
        // The start has been reached, so later frames go untrimmed until the next flush().
        m_segmentStart = kNoMediaTime;
    }
    const int64_t kept = frames - skip;
    if (kept <= 0)
        return false;
    data.resize(size_t(frames) * size_t(bpf));
    if (skip > 0)
        data.erase(data.begin(), data.begin() + ptrdiff_t(skip * bpf));
    out->data = std::move(data);
    out->frames = kept;
    out->start = av_rescale(position + skip, kMediaTimePerSecond, rate);
    out->discontinuity = m_discontinuity;
    // Cleared only when a block is delivered, so the mark survives dropped frames and lands on the
    // first block after the seek.
    m_discontinuity = false;
    return true;
}

void AudioDecoder::flush(MediaTime segmentStart)
{
    // This also ends the codec's drained state, so packets can be sent again after an end of
    // stream.
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
    m_feed.reset();
    m_swr.reset(); // a resampler keeps a tail of the old position
    m_segmentStart = segmentStart;
    // With no count to compare against, the next frame takes its position from its own timestamp.
    m_nextSample = INT64_MIN;
    m_discontinuity = true;
}

} // namespace kxds
