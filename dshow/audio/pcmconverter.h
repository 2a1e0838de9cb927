/*
 * PCM formats the mixer accepts, and the conversion of an input's samples
 * into the mixer's own format.
 *
 * Inputs may be 8-bit unsigned, 16-, 24- (packed) or 32-bit signed integer,
 * or 32-bit float, at any rate, with 1 to 8 channels (a WAVE speaker mask
 * or the usual layout for the count). The mixer works in interleaved 32-bit
 * float at the device's rate and channel layout; libswresample converts,
 * resamples and remixes. WAVE speaker masks and FFmpeg's channel masks use
 * the same bits, so a mask passes through unchanged.
 *
 * Remixing: mono goes to the front pair at its own level; a downmix uses
 * libswresample's matrices (centre and surrounds at -3 dB, no LFE), scaled
 * so that a source at full scale on every channel cannot exceed full scale.
 *
 * Rates: 1 kHz to 768 kHz in and out. Anything else is refused with
 * UnsupportedFormat (and a warning that names the rate): such a header is
 * damaged, and converting it would multiply the data without bound.
 *
 * Integer samples become floats by division by 2^(bits-1), the exact inverse
 * of what the mixer does when it writes 16-bit output, so 16-bit input at
 * the device's rate reaches a 16-bit device bit for bit.
 */
#ifndef KXDS_AUDIO_PCMCONVERTER_H
#define KXDS_AUDIO_PCMCONVERTER_H

#include "sounderror.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace kxds::audio {

enum class SampleType { U8, S16, S24, S32, F32 };

// The sample rates the engine plays and converts between.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

struct PcmFormat {
    SampleType type = SampleType::S16;
    int rate = 0;
    int channels = 0;
    // WAVE speaker mask (SPEAKER_FRONT_LEFT = 1, ...); 0: the usual layout
    // for `channels`. A mask whose bit count differs from `channels` is
    // ignored the same way.
    uint64_t channelMask = 0;

    int bytesPerSample() const;
    int bytesPerFrame() const { return bytesPerSample() * channels; }
    // 1–8 channels, kMinRate–kMaxRate.
    bool isValid() const;
};

// The usual channel mask for a channel count (1: centre, 2: front pair, ...).
uint64_t defaultChannelMask(int channels);

struct SwrDeleter {
    void operator()(SwrContext *ctx) const;
};

// Not thread-safe: one converter belongs to one input and is used under the
// input's own serialisation (its writer).
class PcmConverter
{
public:
    // Returns: UnsupportedFormat for an invalid input format, an output
    // rate outside kMinRate–kMaxRate, or one libswresample refuses (the
    // converter then converts nothing).
    SoundError init(const PcmFormat &in, int outRate, int outChannels, uint64_t outMask);

    // Appends the converted samples of `frames` input frames to `out`
    // (interleaved float, output layout). A resampler keeps a few samples
    // back; drain() releases them.
    void convert(const uint8_t *data, size_t frames, std::vector<float> &out);
    // Appends what the resampler still holds (at end of stream).
    void drain(std::vector<float> &out);
    // Forgets what the resampler holds (after a flush).
    void reset();

    int outChannels() const { return m_outChannels; }

private:
    PcmFormat m_in;
    int m_outRate = 0;
    int m_outChannels = 0;
    uint64_t m_outMask = 0;
    std::unique_ptr<SwrContext, SwrDeleter> m_swr; // owned
    std::vector<int32_t> m_widened;                // scratch for 24-bit input
};

} // namespace kxds::audio

#endif
