/*
 * Small signal-processing parts shared by the built-in effects: a
 * biquad section, a fractional delay line and a low-frequency oscillator.
 * Thread: none of them is thread-safe; each belongs to one effect, used
 * under that effect's lock.
 */
#ifndef KXDS_DMO_DSP_H
#define KXDS_DMO_DSP_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace kxds::dsp {

constexpr double kPi = 3.14159265358979323846;

inline float dbToGain(double db)
{
    return float(std::pow(10.0, db / 20.0));
}

/* One second-order section in direct form I; coefficients after the
 * formulas of the well-known audio-EQ cookbook, normalised by a0. */
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    void clear() { x1 = x2 = y1 = y2 = 0; }
    float run(float in)
    {
        const double x = in;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        // Flush denormals so a decaying tail does not slow the CPU down.
        y1 = std::fabs(y) < 1e-20 ? 0.0 : y;
        return float(y);
    }
    void set(double nb0, double nb1, double nb2, double a0, double na1, double na2)
    {
        b0 = nb0 / a0;
        b1 = nb1 / a0;
        b2 = nb2 / a0;
        a1 = na1 / a0;
        a2 = na2 / a0;
    }
    /* Frequencies are clamped below Nyquist so every rate is stable. */
    static double clampFrequency(double f, double rate) { return std::clamp(f, 1.0, 0.45 * rate); }
    void lowpass(double f, double q, double rate)
    {
        const double w = 2 * kPi * clampFrequency(f, rate) / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
        set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    /* Band-pass with 0 dB gain at the centre. */
    void bandpass(double f, double q, double rate)
    {
        const double w = 2 * kPi * clampFrequency(f, rate) / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
        set(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
    }
    /* Peaking equaliser: `gainDb` at f, bandwidth in octaves. */
    void peaking(double f, double octaves, double gainDb, double rate)
    {
        const double w = 2 * kPi * clampFrequency(f, rate) / rate, s = std::sin(w), c = std::cos(w);
        const double alpha = s * std::sinh(std::log(2.0) / 2 * octaves * w / s);
        const double a = std::pow(10.0, gainDb / 40);
        set(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }
};

/* A ring buffer read at a fractional distance behind the write position
 * (linear interpolation). */
class DelayLine
{
public:
    void resize(size_t maxDelay)
    {
        m_buffer.assign(maxDelay + 2, 0.0f);
        m_pos = 0;
    }
    void clear() { std::fill(m_buffer.begin(), m_buffer.end(), 0.0f); }
    size_t capacity() const { return m_buffer.size() - 2; }
    /* The sample written `delay` samples ago (0 < delay <= capacity). */
    float read(double delay) const
    {
        delay = std::clamp(delay, 0.0, double(capacity()));
        const double at = double(m_pos) - delay + double(m_buffer.size());
        const size_t i = size_t(at);
        const double frac = at - double(i);
        const float a = m_buffer[i % m_buffer.size()];
        const float b = m_buffer[(i + 1) % m_buffer.size()];
        return float(a + (b - a) * frac);
    }
    /* 0 < delay <= capacity. Branches instead of a division: the reverb
     * reads twelve of these per sample and channel. */
    float readWhole(size_t delay) const
    {
        return m_buffer[m_pos >= delay ? m_pos - delay : m_pos + m_buffer.size() - delay];
    }
    void write(float v)
    {
        m_buffer[m_pos] = std::fabs(v) < 1e-20f ? 0.0f : v;
        if (++m_pos == m_buffer.size())
            m_pos = 0;
    }

private:
    std::vector<float> m_buffer{0.0f, 0.0f};
    size_t m_pos = 0;
};

/* Triangle or sine between -1 and 1; phase in cycles [0, 1). */
inline double lfo(double phase, bool sine)
{
    if (sine)
        return std::sin(2 * kPi * phase);
    // Starts at 0 and rises, like the sine.
    const double p = phase - std::floor(phase);
    return p < 0.25 ? 4 * p : (p < 0.75 ? 2 - 4 * p : 4 * p - 4);
}

} // namespace kxds::dsp

#endif
