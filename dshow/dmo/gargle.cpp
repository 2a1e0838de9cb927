// Gargle: amplitude modulation, the sound multiplied by a triangle or a
// square wave between 0 and 1 at Rate Hz.
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

// Scales every channel of a frame by one shared modulator value, taken from a phase that process()
// advances by m_step per frame. update() turns the parameters into that step and the shape flag;
// prepare() and reset() put the phase back to the start of a period.
enum { Rate, WaveShape };

std::vector<ParamDesc> gargleParams()
{
    return {
        {MPT_INT, kLogCaps, 1, 1000, 20, u"Rate", u"Hz", {}},
        {MPT_ENUM, kStepCaps, 0, 1, 0, u"WaveShape", u"", {u"Triangle", u"Square"}},
    };
}

class Gargle final : public AudioEffect
{
public:
    Gargle()
        : AudioEffect(GUID_DSFX_STANDARD_GARGLE, gargleParams())
    {
    }

protected:
    void prepare(const PcmFormat &) override { m_phase = 0; }
    void reset() override { m_phase = 0; }
    void update() override
    {
        // In periods per frame: 20 Hz at a rate of 44100 gives about 0.00045, so one period lasts
        // 2205 frames.
        m_step = double(param(Rate)) / format().rate;
        m_square = param(WaveShape) != 0;
    }
    void process(float *data, int frames) override
    {
        const int ch = format().channels;
        for (int i = 0; i < frames; ++i) {
            // Triangle 0 -> 1 -> 0 over one period; square 1 then 0.
            const float m = m_square ? (m_phase < 0.5 ? 1.0f : 0.0f) : float(1 - std::fabs(2 * m_phase - 1));
            float *frame = data + size_t(i) * size_t(ch);
            for (int c = 0; c < ch; ++c)
                frame[c] *= m;
            // The phase carries over from one call to the next, so block boundaries leave no jump
            // in the wave.
            m_phase += m_step;
            if (m_phase >= 1)
                m_phase -= 1;
        }
    }
    AudioEffect *create() const override { return new Gargle; }

private:
    double m_phase = 0, m_step = 0;
    bool m_square = false;
};

} // namespace

HRESULT createGargle(REFIID riid, void **ppv)
{
    return createEffect<Gargle>(riid, ppv);
}

} // namespace kxds
