// Chorus and flanger: one modulated delay per channel, the delay swept by
// a low-frequency oscillator around its centre, with feedback from the
// delay's output into its input. They differ in their ranges and defaults
// (a flanger's delay is short, so the comb sweeps audibly; a chorus's is
// long enough to sound like a second voice). Phase offsets the right
// channel's sweep against the left's (-180, -90, 0, 90, 180 degrees).
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

enum { WetDryMix, Depth, Feedback, Frequency, Waveform, Delay, Phase };

struct Variant {
    const GUID *clsid;
    float depth, feedback, frequency, maxDelay, delay, phase;
};

const Variant kChorus = {&GUID_DSFX_STANDARD_CHORUS, 10, 25, 1.1f, 20, 16, 3};
const Variant kFlanger = {&GUID_DSFX_STANDARD_FLANGER, 100, -50, 0.25f, 4, 2, 2};

std::vector<ParamDesc> params(const Variant &v)
{
    return {
        {MPT_FLOAT, kLinearCaps, 0, 100, 50, u"WetDryMix", u"%", {}},
        {MPT_FLOAT, kLinearCaps, 0, 100, v.depth, u"Depth", u"%", {}},
        {MPT_FLOAT, kLinearCaps, -99, 99, v.feedback, u"Feedback", u"%", {}},
        {MPT_FLOAT, kLinearCaps, 0, 10, v.frequency, u"Frequency", u"Hz", {}},
        {MPT_ENUM, kStepCaps, 0, 1, 1, u"Waveform", u"", {u"Triangle", u"Sine"}},
        {MPT_FLOAT, kLinearCaps, 0, v.maxDelay, v.delay, u"Delay", u"ms", {}},
        {MPT_ENUM, kStepCaps, 0, 4, v.phase, u"Phase", u"degrees", {u"-180", u"-90", u"0", u"90", u"180"}},
    };
}

class ModulatedDelay final : public AudioEffect
{
public:
    explicit ModulatedDelay(const Variant &v)
        : AudioEffect(*v.clsid, params(v))
        , m_variant(v)
    {
    }

protected:
    void prepare(const PcmFormat &f) override
    {
        // The sweep reaches twice the centre delay at full depth.
        const size_t max = size_t(2.0 * m_variant.maxDelay * f.rate / 1000.0) + 4;
        m_lines.assign(size_t(f.channels), dsp::DelayLine());
        for (auto &line : m_lines)
            line.resize(max);
        m_phase = 0;
    }
    void reset() override
    {
        for (auto &line : m_lines)
            line.clear();
        m_phase = 0;
    }
    void update() override
    {
        const double rate = format().rate;
        m_mix = param(WetDryMix) / 100.0f;
        m_feedback = param(Feedback) / 100.0f;
        m_centre = double(param(Delay)) * rate / 1000.0;
        m_sweep = m_centre * double(param(Depth)) / 100.0;
        m_step = double(param(Frequency)) / rate;
        m_sine = param(Waveform) != 0;
        m_offset = (double(param(Phase)) - 2.0) * 0.25; // in cycles
    }
    void process(float *data, int frames) override
    {
        const int ch = format().channels;
        for (int i = 0; i < frames; ++i) {
            float *frame = data + size_t(i) * size_t(ch);
            for (int c = 0; c < ch; ++c) {
                const double phase = m_phase + ((c & 1) ? m_offset : 0.0);
                // At least one sample of delay, so the feedback loop is
                // causal even for a zero delay.
                const double delay = std::max(1.0, m_centre + m_sweep * dsp::lfo(phase, m_sine));
                auto &line = m_lines[size_t(c)];
                const float wet = line.read(delay);
                const float in = frame[c];
                line.write(in + m_feedback * wet);
                frame[c] = in * (1 - m_mix) + wet * m_mix;
            }
            m_phase += m_step;
            if (m_phase >= 1)
                m_phase -= 1;
        }
    }
    AudioEffect *create() const override { return new ModulatedDelay(m_variant); }

private:
    const Variant &m_variant;
    std::vector<dsp::DelayLine> m_lines;
    float m_mix = 0.5f, m_feedback = 0;
    double m_centre = 1, m_sweep = 0, m_step = 0, m_offset = 0, m_phase = 0;
    bool m_sine = true;
};

HRESULT createVariant(const Variant &v, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *e = new ModulatedDelay(v);
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
}

} // namespace

HRESULT createChorus(REFIID riid, void **ppv)
{
    return createVariant(kChorus, riid, ppv);
}

HRESULT createFlanger(REFIID riid, void **ppv)
{
    return createVariant(kFlanger, riid, ppv);
}

} // namespace kxds
