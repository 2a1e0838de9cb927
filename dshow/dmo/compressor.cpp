// Compressor: a level detector on the loudest channel (attack and release
// times), a gain computer that reduces the level above Threshold by Ratio
// (a level T + d in becomes T + d / Ratio out), make-up Gain, and a
// Predelay that delays the sound against the detector so the gain is down
// before a transient arrives. All channels share one gain, so the stereo
// image stays put.
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

enum { PGain, PAttack, PRelease, PThreshold, PRatio, PPredelay };

std::vector<ParamDesc> compressorParams()
{
    return {
        {MPT_FLOAT, kLinearCaps, -60, 60, 0, u"Gain", u"dB", {}},
        {MPT_FLOAT, kLogCaps, 0.01f, 500, 10, u"Attack", u"ms", {}},
        {MPT_FLOAT, kLogCaps, 50, 3000, 200, u"Release", u"ms", {}},
        {MPT_FLOAT, kLinearCaps, -60, 0, -20, u"Threshold", u"dB", {}},
        {MPT_FLOAT, kLogCaps, 1, 100, 3, u"Ratio", u"", {}},
        {MPT_FLOAT, kLinearCaps, 0, 4, 4, u"Predelay", u"ms", {}},
    };
}

class Compressor final : public AudioEffect
{
public:
    Compressor()
        : AudioEffect(GUID_DSFX_STANDARD_COMPRESSOR, compressorParams())
    {
    }

protected:
    void prepare(const PcmFormat &f) override
    {
        m_lines.assign(size_t(f.channels), dsp::DelayLine());
        for (auto &line : m_lines)
            line.resize(size_t(0.004 * f.rate) + 2);
        m_envelope = 0;
    }
    void reset() override
    {
        for (auto &line : m_lines)
            line.clear();
        m_envelope = 0;
    }
    void update() override
    {
        const double rate = format().rate;
        m_attack = float(std::exp(-1.0 / (double(param(PAttack)) * 0.001 * rate)));
        m_release = float(std::exp(-1.0 / (double(param(PRelease)) * 0.001 * rate)));
        m_threshold = param(PThreshold);
        m_slope = 1.0f - 1.0f / param(PRatio);
        m_makeup = param(PGain);
        m_delay = size_t(std::lround(double(param(PPredelay)) * 0.001 * rate));
    }
    void process(float *data, int frames) override
    {
        const int ch = format().channels;
        for (int i = 0; i < frames; ++i) {
            float *frame = data + size_t(i) * size_t(ch);
            float peak = 0;
            for (int c = 0; c < ch; ++c)
                peak = std::max(peak, std::fabs(frame[c]));
            const float coeff = peak > m_envelope ? m_attack : m_release;
            m_envelope = coeff * m_envelope + (1 - coeff) * peak;
            float reduction = 0;
            if (m_envelope > 1e-9f) {
                const float level = 20.0f * std::log10(m_envelope);
                if (level > m_threshold)
                    reduction = (level - m_threshold) * m_slope;
            }
            const float gain = dsp::dbToGain(double(m_makeup - reduction));
            for (int c = 0; c < ch; ++c) {
                auto &line = m_lines[size_t(c)];
                line.write(frame[c]);
                frame[c] = gain * line.readWhole(m_delay + 1);
            }
        }
    }
    REFERENCE_TIME latency() const override
    {
        return format().rate ? REFERENCE_TIME(m_delay) * 10000000 / format().rate : 0;
    }
    AudioEffect *create() const override { return new Compressor; }

private:
    std::vector<dsp::DelayLine> m_lines;
    float m_envelope = 0, m_attack = 0, m_release = 0, m_threshold = -20, m_slope = 0, m_makeup = 0;
    size_t m_delay = 0;
};

} // namespace

HRESULT createCompressor(REFIID riid, void **ppv)
{
    return createEffect<Compressor>(riid, ppv);
}

} // namespace kxds
