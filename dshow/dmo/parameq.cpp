// Parametric equaliser: one peaking section, Gain dB at Center Hz over
// Bandwidth semitones. Gain 0 passes the sound through untouched.
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

enum { Center, Bandwidth, Gain };

std::vector<ParamDesc> paramEqParams()
{
    return {
        {MPT_FLOAT, kLogCaps, 80, 16000, 8000, u"Center", u"Hz", {}},
        {MPT_FLOAT, kLinearCaps, 1, 36, 12, u"Bandwidth", u"semitones", {}},
        {MPT_FLOAT, kLinearCaps, -15, 15, 0, u"Gain", u"dB", {}},
    };
}

class ParamEq final : public AudioEffect
{
public:
    ParamEq()
        : AudioEffect(GUID_DSFX_STANDARD_PARAMEQ, paramEqParams())
    {
    }

protected:
    void prepare(const PcmFormat &f) override { m_sections.assign(size_t(f.channels), dsp::Biquad()); }
    void reset() override
    {
        for (auto &b : m_sections)
            b.clear();
    }
    void update() override
    {
        m_bypass = param(Gain) == 0;
        for (auto &b : m_sections)
            b.peaking(param(Center), double(param(Bandwidth)) / 12.0, param(Gain), format().rate);
    }
    void process(float *data, int frames) override
    {
        // The filter's state keeps running while bypassed, so turning the
        // gain up later does not click.
        const int ch = format().channels;
        for (int i = 0; i < frames; ++i) {
            float *frame = data + size_t(i) * size_t(ch);
            for (int c = 0; c < ch; ++c) {
                const float y = m_sections[size_t(c)].run(frame[c]);
                if (!m_bypass)
                    frame[c] = y;
            }
        }
    }
    AudioEffect *create() const override { return new ParamEq; }

private:
    std::vector<dsp::Biquad> m_sections;
    bool m_bypass = true;
};

} // namespace

HRESULT createParamEq(REFIID riid, void **ppv)
{
    return createEffect<ParamEq>(riid, ppv);
}

} // namespace kxds
