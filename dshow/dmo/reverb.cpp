// Reverb: eight parallel feedback combs and four all-passes per channel
// (delays spread a little per channel, so stereo stays wide). Each comb's
// loop gain makes its echoes fall by 60 dB in ReverbTime; a one-pole
// low-pass in the loop makes the high frequencies fall faster, in
// HighFreqRTRatio of that time. InGain scales the input; the reverb is
// added to the dry sound at ReverbMix dB (-96 dB: none).
#include <uuids.h>

#include "audioeffect.h"
#include "builtins.h"
#include "dsp.h"
#include "effectids.h"

namespace kxds {

namespace {

// Gives each channel its own filters: the scaled input feeds the combs in parallel, their sum
// passes through the all-passes in series, and the result is added to the scaled input. prepare()
// fixes the delay lengths, and update() computes each comb's gain and damping from them, so it has
// to follow prepare(). reset() silences the lines and filter states but keeps lengths and gains.
enum { InGain, ReverbMix, ReverbTime, HighFreqRTRatio };

std::vector<ParamDesc> reverbParams()
{
    return {
        {MPT_FLOAT, kLinearCaps, -96, 0, 0, u"InGain", u"dB", {}},
        {MPT_FLOAT, kLinearCaps, -96, 0, 0, u"ReverbMix", u"dB", {}},
        {MPT_FLOAT, kLogCaps, 0.001f, 3000, 1000, u"ReverbTime", u"ms", {}},
        {MPT_FLOAT, kLinearCaps, 0.001f, 0.999f, 0.001f, u"HighFreqRTRatio", u"", {}},
    };
}

// Mutually prime lengths at 44.1 kHz, scaled to the rate.
constexpr int kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassLengths[4] = {556, 441, 341, 225};
constexpr int kChannelSpread = 23;

struct Comb {
    dsp::DelayLine line;
    size_t length = 1;
    // state is the memory of the low-pass in the loop; damp is its coefficient, where 0 means no
    // filtering.
    float gain = 0, damp = 0, state = 0;
};

struct Allpass {
    dsp::DelayLine line;
    size_t length = 1;
};

class Reverb final : public AudioEffect
{
public:
    Reverb()
        : AudioEffect(GUID_DSFX_WAVES_REVERB, reverbParams())
    {
    }

protected:
    void prepare(const PcmFormat &f) override
    {
        const double scale = f.rate / 44100.0;
        m_combs.assign(size_t(f.channels), std::vector<Comb>(8));
        m_allpasses.assign(size_t(f.channels), std::vector<Allpass>(4));
        for (size_t c = 0; c < size_t(f.channels); ++c) {
            for (int i = 0; i < 8; ++i) {
                Comb &comb = m_combs[c][size_t(i)];
                // Channel 0's first comb at 48 kHz is 1116 * 1.088, cut to 1214 samples. The floor
                // of 2 keeps very low rates from giving an empty delay.
                comb.length = std::max<size_t>(2, size_t((kCombLengths[i] + kChannelSpread * int(c)) * scale));
                comb.line.resize(comb.length);
            }
            for (int i = 0; i < 4; ++i) {
                Allpass &ap = m_allpasses[c][size_t(i)];
                ap.length = std::max<size_t>(2, size_t((kAllpassLengths[i] + kChannelSpread * int(c)) * scale));
                ap.line.resize(ap.length);
            }
        }
    }
    void reset() override
    {
        for (auto &channel : m_combs)
            for (Comb &comb : channel) {
                comb.line.clear();
                comb.state = 0;
            }
        for (auto &channel : m_allpasses)
            for (Allpass &ap : channel)
                ap.line.clear();
    }
    void update() override
    {
        const double rate = format().rate;
        m_inGain = dsp::dbToGain(param(InGain));
        // The lowest setting means exactly none, where the conversion would still leave a gain of
        // about 0.000016.
        m_mix = param(ReverbMix) <= -96.0f ? 0.0f : dsp::dbToGain(param(ReverbMix));
        const double rt = double(param(ReverbTime)) / 1000.0;
        const double ratio = param(HighFreqRTRatio);
        for (auto &channel : m_combs) {
            for (Comb &comb : channel) {
                const double seconds = double(comb.length) / rate;
                // 60 dB is a factor of 1000, hence the -3. A 1116-sample comb at 44.1 kHz lasts
                // 25.3 ms; with a reverb time of 1 s each pass keeps about 0.84.
                const double g = std::pow(10.0, -3.0 * seconds / rt);
                const double gHigh = std::pow(10.0, -3.0 * seconds / (rt * ratio));
                // For a very short reverb time g underflows to 0; the fallback avoids dividing by
                // it and gives no damping.
                const double q = g > 0 ? gHigh / g : 1.0;
                comb.gain = float(g);
                // The low-pass passes DC unchanged and the highest frequency with gain (1 - damp)
                // / (1 + damp); solving that for q gives this line. With g = 0.84 and a ratio of
                // 0.5, q is 0.84 and damp about 0.087.
                comb.damp = float((1 - q) / (1 + q));
            }
        }
    }
    void process(float *data, int frames) override
    {
        const int ch = format().channels;
        for (int i = 0; i < frames; ++i) {
            float *frame = data + size_t(i) * size_t(ch);
            for (int c = 0; c < ch; ++c) {
                const float in = frame[c] * m_inGain;
                // An eighth for each of the eight combs.
                const float feed = in * 0.125f;
                float wet = 0;
                for (Comb &comb : m_combs[size_t(c)]) {
                    const float delayed = comb.line.readWhole(comb.length);
                    comb.state = (1 - comb.damp) * delayed + comb.damp * comb.state;
                    // A fading tail would otherwise sink into subnormal floats, which many
                    // processors handle slowly.
                    if (std::fabs(comb.state) < 1e-20f)
                        comb.state = 0;
                    comb.line.write(feed + comb.gain * comb.state);
                    // Takes the echo before the low-pass, so damping affects only what goes round
                    // the loop again.
                    wet += delayed;
                }
                for (Allpass &ap : m_allpasses[size_t(c)]) {
                    const float delayed = ap.line.readWhole(ap.length);
                    // The same 0.5 fed back here and forward below keeps the level equal at all
                    // frequencies. A lone 1 comes out as -0.5 at once and 0.75 one delay later.
                    const float v = wet + 0.5f * delayed;
                    ap.line.write(v);
                    wet = delayed - 0.5f * v;
                }
                frame[c] = in + m_mix * wet;
            }
        }
    }
    AudioEffect *create() const override { return new Reverb; }

private:
    std::vector<std::vector<Comb>> m_combs;
    std::vector<std::vector<Allpass>> m_allpasses;
    float m_inGain = 1, m_mix = 1;
};

} // namespace

HRESULT createReverb(REFIID riid, void **ppv)
{
    return createEffect<Reverb>(riid, ppv);
}

} // namespace kxds
