// Echo: a delay line per channel; each echo returns at the delay with the
// feedback's share of the previous one. PanDelay sends each echo to the
// other side (left and right delays alternate).
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

// Mixes each channel with its own delayed signal and feeds part of the delayed signal back into
// the delay lines, so echoes repeat and fade by the feedback factor. prepare sizes the lines for
// the format, update turns the parameters into sample counts and factors, and process uses both
// for each frame.
enum { WetDryMix, Feedback, LeftDelay, RightDelay, PanDelay };

// The entries must stay in the order of the enum above, whose values select them in param().
std::vector<ParamDesc> echoParams()
{
    return {
        {MPT_FLOAT, kLinearCaps, 0, 100, 50, u"WetDryMix", u"%", {}},
        {MPT_FLOAT, kLinearCaps, 0, 100, 50, u"Feedback", u"%", {}},
        {MPT_FLOAT, kLinearCaps, 1, 2000, 500, u"LeftDelay", u"ms", {}},
        {MPT_FLOAT, kLinearCaps, 1, 2000, 500, u"RightDelay", u"ms", {}},
        {MPT_BOOL, kStepCaps, 0, 1, 0, u"PanDelay", u"", {}},
    };
}

class Echo final : public AudioEffect
{
public:
    Echo()
        : AudioEffect(GUID_DSFX_STANDARD_ECHO, echoParams())
    {
    }

protected:
    void prepare(const PcmFormat &f) override
    {
        m_lines.assign(size_t(f.channels), dsp::DelayLine());
        // Room for the longest delay, 2000 ms: at 48000 Hz that is 96000 samples, and the line
        // gets 96001.
        for (auto &line : m_lines)
            line.resize(size_t(f.rate * 2.0) + 1);
        m_delayed.assign(size_t(f.channels), 0.0f);
    }
    void reset() override
    {
        // m_delayed needs no clearing, as process refills it before use in each frame.
        for (auto &line : m_lines)
            line.clear();
    }
    void update() override
    {
        const double rate = format().rate;
        m_mix = param(WetDryMix) / 100.0f;
        m_feedback = param(Feedback) / 100.0f;
        // At least one sample, because a shorter delay would interpolate with the slot not yet
        // written for this frame.
        m_delay[0] = std::max(1.0, double(param(LeftDelay)) * rate / 1000.0);
        m_delay[1] = std::max(1.0, double(param(RightDelay)) * rate / 1000.0);
        m_pan = param(PanDelay) != 0;
    }
    void process(float *data, int frames) override
    {
        const int ch = format().channels;
        const bool cross = m_pan && ch >= 2;
        for (int i = 0; i < frames; ++i) {
            float *frame = data + size_t(i) * size_t(ch);
            // All channels are read before any is written, since crossed feedback needs the
            // partner's delayed sample from the same frame. Even channels use the left delay, odd
            // ones the right.
            for (int c = 0; c < ch; ++c)
                m_delayed[size_t(c)] = m_lines[size_t(c)].read(m_delay[c & 1]);
            for (int c = 0; c < ch; ++c) {
                // Ping-pong pairs channels 0/1, 2/3, ...; an odd last one
                // keeps its own echo.
                const int from = cross && (c ^ 1) < ch ? (c ^ 1) : c;
                const float in = frame[c];
                // With PanDelay on, delays of 300 and 500 ms and Feedback 50, a click on the left
                // returns left at 300 ms, right at 800 ms at half level, and left again at 1100 ms
                // at a quarter.
                m_lines[size_t(c)].write(in + m_feedback * m_delayed[size_t(from)]);
                frame[c] = in * (1 - m_mix) + m_delayed[size_t(c)] * m_mix;
            }
        }
    }
    AudioEffect *create() const override { return new Echo; }

private:
    std::vector<dsp::DelayLine> m_lines;
    std::vector<float> m_delayed;
    float m_mix = 0.5f, m_feedback = 0.5f;
    double m_delay[2] = {1, 1};
    bool m_pan = false;
};

} // namespace

HRESULT createEcho(REFIID riid, void **ppv)
{
    return createEffect<Echo>(riid, ppv);
}

} // namespace kxds
