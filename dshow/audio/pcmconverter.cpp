#include "pcmconverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kxds::audio {

int PcmFormat::bytesPerSample() const
{
    switch (type) {
    case SampleType::U8: return 1;
    case SampleType::S16: return 2;
    case SampleType::S24: return 3;
    case SampleType::S32: return 4;
    case SampleType::F32: return 4;
    }
    return 0;
}

bool PcmFormat::isValid() const
{
    return channels >= 1 && channels <= 8 && rate >= kMinRate && rate <= kMaxRate && bytesPerSample() > 0;
}

uint64_t defaultChannelMask(int channels)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    // In an unspecified order u.mask means nothing; the 0 returned instead makes init() refuse the
    // format, as no layout can be built from an empty mask.
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

void SwrDeleter::operator()(SwrContext *ctx) const
{
    swr_free(&ctx);
}

namespace {

AVSampleFormat avFormat(SampleType type)
{
    switch (type) {
    case SampleType::U8: return AV_SAMPLE_FMT_U8;
    case SampleType::S16: return AV_SAMPLE_FMT_S16;
    case SampleType::S24: // widened to 32 bits before conversion
    case SampleType::S32: return AV_SAMPLE_FMT_S32;
    case SampleType::F32: return AV_SAMPLE_FMT_FLT;
    }
    return AV_SAMPLE_FMT_NONE;
}

uint64_t usableMask(uint64_t mask, int channels)
{
    // A mask of 0x3 with 6 channels has only 2 bits set, so the default mask for 6 is used.
    if (mask && __builtin_popcountll(mask) == channels)
        return mask;
    return defaultChannelMask(channels);
}

// The position of `bit` among the set bits of `mask` (channel order); -1 if absent.
int channelIndex(uint64_t mask, uint64_t bit)
{
    if (!(mask & bit))
        return -1;
    return __builtin_popcountll(mask & (bit - 1));
}

constexpr uint64_t kFrontLeft = AV_CH_FRONT_LEFT;
constexpr uint64_t kFrontRight = AV_CH_FRONT_RIGHT;

// Mono is one signal meant for both ears: it goes to the front pair at the
// level it has, as a listener hears the same file on headphones or a mono
// speaker. libswresample treats it as a centre speaker and gives each side
// -3 dB.
bool setMonoMatrix(SwrContext *swr, uint64_t outMask, int outChannels)
{
    const int left = channelIndex(outMask, kFrontLeft);
    const int right = channelIndex(outMask, kFrontRight);
    if (left < 0 || right < 0)
        return true; // no front pair: libswresample's own choice
    std::vector<double> matrix(size_t(outChannels), 0.0);
    matrix[size_t(left)] = 1.0;
    matrix[size_t(right)] = 1.0;
    return swr_set_matrix(swr, matrix.data(), 1) >= 0;
}

} // namespace

SoundError PcmConverter::init(const PcmFormat &in, int outRate, int outChannels, uint64_t outMask)
{
    m_swr.reset();
    // Rates outside the range are damaged headers or test signals, not
    // sound: 1 Hz resampled to a device's rate would make each input frame
    // tens of thousands of output frames.
    if ((in.rate < kMinRate || in.rate > kMaxRate || outRate < kMinRate || outRate > kMaxRate)
        && in.channels >= 1 && outChannels >= 1) {
        qCWarning(lcSound, "a sample rate of %d Hz cannot be converted to %d Hz (%d to %d Hz are)", in.rate, outRate,
                  kMinRate, kMaxRate);
        return SoundError::UnsupportedFormat;
    }
    if (!in.isValid() || outChannels <= 0 || outChannels > 8)
        return SoundError::UnsupportedFormat;
    m_in = in;
    m_outRate = outRate;
    m_outChannels = outChannels;
    m_outMask = usableMask(outMask, outChannels);
    AVChannelLayout inLayout, outLayout;
    if (av_channel_layout_from_mask(&inLayout, usableMask(in.channelMask, in.channels)) < 0
        || av_channel_layout_from_mask(&outLayout, m_outMask) < 0)
        return SoundError::UnsupportedFormat;
    SwrContext *swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout, avFormat(in.type),
                                 in.rate, 0, nullptr);
    m_swr.reset(swr);
    if (rc < 0 || !swr)
        return SoundError::UnsupportedFormat;
    // The mix is float and would let a downmix exceed full scale (5.1 at
    // full level on every channel sums to +7.7 dB on each side): the
    // matrix is scaled so that no output channel's coefficients add up to
    // more than 1, the same as libswresample does for integer output. The
    // LFE stays out of a downmix, as libswresample leaves it.
    av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
    if (in.channels == 1 && !setMonoMatrix(swr, m_outMask, outChannels)) {
        m_swr.reset();
        return SoundError::UnsupportedFormat;
    }
    if (swr_init(swr) < 0) {
        m_swr.reset();
        return SoundError::UnsupportedFormat;
    }
    return SoundError::None;
}

void PcmConverter::convert(const uint8_t *data, size_t frames, std::vector<float> &out)
{
    if (!m_swr || frames == 0)
        return;
    const uint8_t *input = data;
    if (m_in.type == SampleType::S24) {
        const size_t samples = frames * size_t(m_in.channels);
        m_widened.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t *p = data + 3 * i;
            // The little-endian bytes go to the top of the word, which keeps sign and full scale:
            // 00 00 40 becomes 0x40000000, and 2^30 / 2^31 is 0.5, just as 2^22 / 2^23 is.
            m_widened[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        }
        input = reinterpret_cast<const uint8_t *>(m_widened.data());
    }
    const int room = swr_get_out_samples(m_swr.get(), int(frames));
    if (room <= 0)
        return;
    const size_t old = out.size();
    out.resize(old + size_t(room) * size_t(m_outChannels));
    uint8_t *dst = reinterpret_cast<uint8_t *>(out.data() + old);
    const int got = swr_convert(m_swr.get(), &dst, room, &input, int(frames));
    // Trims the upper bound to what came out: 100 floats before, 2 channels and 470 frames give
    // 100 + 940. An error counts as 0 frames.
    out.resize(old + size_t(got > 0 ? got : 0) * size_t(m_outChannels));
}

void PcmConverter::drain(std::vector<float> &out)
{
    if (!m_swr)
        return;
    const int room = swr_get_out_samples(m_swr.get(), 0);
    if (room <= 0)
        return;
    const size_t old = out.size();
    out.resize(old + size_t(room) * size_t(m_outChannels));
    uint8_t *dst = reinterpret_cast<uint8_t *>(out.data() + old);
    const int got = swr_convert(m_swr.get(), &dst, room, nullptr, 0);
    out.resize(old + size_t(got > 0 ? got : 0) * size_t(m_outChannels));
}

void PcmConverter::reset()
{
    if (m_swr) {
        // Closing drops the buffered samples but keeps the options, so the context can be
        // initialised again as it was.
        swr_close(m_swr.get());
        swr_init(m_swr.get());
    }
}

} // namespace kxds::audio
