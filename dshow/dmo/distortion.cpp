// Distortion: a low-pass before the shaper (PreLowpassCutoff) keeps the
// harmonics of high input frequencies from folding back; the shaper's
// curve goes from linear (Edge 0) to hard clipping (Edge 100); a band-pass
// after it (PostEQCenterFrequency, PostEQBandwidth) picks the band of the
// added harmonics; Gain sets the output level.
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

enum { Gain, Edge, PostEQCenterFrequency, PostEQBandwidth, PreLowpassCutoff };

std::vector<ParamDesc> distortionParams()
{
    return {
        {MPT_FLOAT, kLinearCaps, -60, 0, -18, u"Gain", u"dB", {}},
        {MPT_FLOAT, kLinearCaps, 0, 100, 15, u"Edge", u"%", {}},
        {MPT_FLOAT, kLogCaps, 100, 8000, 2400, u"PostEQCenterFrequency", u"Hz", {}},
        {MPT_FLOAT, kLogCaps, 100, 8000, 2400, u"PostEQBandwidth", u"Hz", {}},
        {MPT_FLOAT, kLogCaps, 100, 8000, 8000, u"PreLowpassCutoff", u"Hz", {}},
    };
}

class Distortion final : public AudioEffect
{
public:
    Distortion()
        : AudioEffect(GUID_DSFX_STANDARD_DISTORTION, distortionParams())
    {
    }

protected:
    void prepare(const PcmFormat &f) override
    {
        m_pre.assign(size_t(f.channels), dsp::Biquad());
        m_post.assign(size_t(f.channels), dsp::Biquad());
    }
    void reset() override
    {
        for (auto &b : m_pre)
            b.clear();
        for (auto &b : m_post)
            b.clear();
    }
    void update() override
    {
        const double rate = format().rate;
        m_gain = dsp::dbToGain(param(Gain));
        // y = (1 + k) x / (1 + k |x|): linear at k = 0, a hard knee as k
        // grows; Edge 100 is a clipper in all but name.
        const double edge = std::min(double(param(Edge)) / 100.0, 0.995);
        m_k = float(2 * edge / (1 - edge));
        const double centre = param(PostEQCenterFrequency);
        const double q = centre / std::max(1.0, double(param(PostEQBandwidth)));
        for (auto &b : m_pre)
            b.lowpass(param(PreLowpassCutoff), 0.7071, rate);
        for (auto &b : m_post)
            b.bandpass(centre, std::max(0.1, q), rate);
        m_edge = float(edge);
    }
    void process(float *data, int frames) override
    {
        const int ch = format().channels;
        for (int i = 0; i < frames; ++i) {
            float *frame = data + size_t(i) * size_t(ch);
            for (int c = 0; c < ch; ++c) {
                float x = m_pre[size_t(c)].run(frame[c]);
                x = (1 + m_k) * x / (1 + m_k * std::fabs(x));
                if (m_edge >= 0.995f)
                    x = std::clamp(x, -1.0f, 1.0f);
                frame[c] = m_gain * m_post[size_t(c)].run(x);
            }
        }
    }
    AudioEffect *create() const override { return new Distortion; }

private:
    std::vector<dsp::Biquad> m_pre, m_post;
    float m_gain = 1, m_k = 0, m_edge = 0;
};

} // namespace

HRESULT createDistortion(REFIID riid, void **ppv)
{
    return createEffect<Distortion>(riid, ppv);
}

} // namespace kxds
