#include "volumeeffect.h"

#include "volumeeffectfilter.h"

#include <QtCore/QtEndian>
#include <QtCore/QtGlobal>

#include <cmath>
#include <cstring>

namespace Kelvox
{
namespace DS9
{

namespace
{
// The curves, as start + difference x shape(progress). Fading up the shape
// rises steeply first; fading down it is mirrored so that the volume drops
// slowly first. Either way the volume is 3, 6, 9 or 12 dB below the
// louder end half-way through.
double curveValue3dBUp(double s, double d, double p) { return s + d * std::sqrt(p); }
double curveValue3dBDown(double s, double d, double p) { return s + d * (1.0 - std::sqrt(1.0 - p)); }
double curveValue6dB(double s, double d, double p) { return s + d * p; }
double curveValue9dBUp(double s, double d, double p) { return s + d * std::pow(p, 1.5); }
double curveValue9dBDown(double s, double d, double p) { return s + d * (1.0 - std::pow(1.0 - p, 1.5)); }
double curveValue12dBUp(double s, double d, double p) { return s + d * p * p; }
double curveValue12dBDown(double s, double d, double p) { return s + d * (1.0 - (1.0 - p) * (1.0 - p)); }

bool fuzzyIsOne(double p)
{
    return std::fabs(p - 1.0) * 1e12 <= std::min(std::fabs(p), 1.0);
}

// Scaled samples are clipped to the format's range: a volume above 1 must
// not wrap a loud sample round to the opposite sign.
inline qint16 scale16(qint16 sample, float v)
{
    const float scaled = float(sample) * v;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return qint16(scaled); // truncates toward zero
}

inline quint8 scale8(quint8 sample, float v)
{
    const float scaled = float(int(sample) - 128) * v;
    const int value = 128 + (scaled >= 127.0f ? 127 : scaled <= -128.0f ? -128 : int(scaled));
    return quint8(value);
}

// 24 and 32 bits in double: a float's 24-bit mantissa would round the low
// bits of a 32-bit sample even at unity.
inline qint32 scaleWide(qint32 sample, double v, double min, double max)
{
    const double scaled = double(sample) * v;
    if (scaled >= max)
        return qint32(max);
    if (scaled <= min)
        return qint32(min);
    return qint32(scaled); // truncates toward zero
}

inline void scale24(BYTE *p, float v)
{
    const qint32 sample = qint32(quint32(p[0]) << 8 | quint32(p[1]) << 16 | quint32(p[2]) << 24) >> 8;
    const qint32 scaled = scaleWide(sample, double(v), -8388608.0, 8388607.0);
    p[0] = BYTE(scaled);
    p[1] = BYTE(scaled >> 8);
    p[2] = BYTE(scaled >> 16);
}

inline void scale32(BYTE *p, float v)
{
    qint32 sample;
    std::memcpy(&sample, p, 4);
    sample = scaleWide(qFromLittleEndian(sample), double(v), -2147483648.0, 2147483647.0);
    sample = qToLittleEndian(sample);
    std::memcpy(p, &sample, 4);
}

inline void scaleFloat(BYTE *p, float v)
{
    float sample;
    std::memcpy(&sample, p, 4);
    sample *= v;
    std::memcpy(p, &sample, 4);
}
} // namespace

VolumeEffect::SampleFormat VolumeEffect::sampleFormatOf(int bytesPerSample, bool isFloat)
{
    if (isFloat)
        return bytesPerSample == 4 ? SampleFormat::F32 : SampleFormat::Unknown;
    switch (bytesPerSample) {
    case 1: return SampleFormat::U8;
    case 2: return SampleFormat::S16;
    case 3: return SampleFormat::S24;
    case 4: return SampleFormat::S32;
    default: return SampleFormat::Unknown;
    }
}

int VolumeEffect::bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return 1;
    case SampleFormat::S16: return 2;
    case SampleFormat::S24: return 3;
    case SampleFormat::S32:
    case SampleFormat::F32: return 4;
    case SampleFormat::Unknown: break;
    }
    return 0;
}

VolumeEffect::VolumeEffect(QObject *parent) : Effect(parent)
{
    for (int i = 0; i < m_filters.size(); ++i)
        m_filters[i] = Filter::adopt(new VolumeEffectFilter(this));
}

VolumeEffect::~VolumeEffect()
{
    // A graph may hold the filters longer than this object lives.
    for (const Filter &filter : qAsConst(m_filters)) {
        if (filter)
            static_cast<VolumeEffectFilter *>(static_cast<QBaseFilter *>(filter.data()))->detach();
    }
}

float VolumeEffect::volume() const
{
    QMutexLocker locker(&m_lock);
    return m_volume;
}

void VolumeEffect::setVolume(float volume)
{
    // Not a number or infinity would make samples undefined (0 x inf).
    if (!std::isfinite(volume))
        return;
    QMutexLocker locker(&m_lock);
    m_volume = volume;
}

VolumeFaderEffect::FadeCurve VolumeEffect::fadeCurve() const
{
    QMutexLocker locker(&m_lock);
    return VolumeFaderEffect::FadeCurve(m_fadeCurve);
}

void VolumeEffect::setFadeCurve(VolumeFaderEffect::FadeCurve curve)
{
    QMutexLocker locker(&m_lock);
    m_fadeCurve = curve;
}

void VolumeEffect::setVolumePercentage(int percentage)
{
    setVolume(float(percentage / 100.0));
}

void VolumeEffect::fadeTo(float target, int fadeTime)
{
    if (!std::isfinite(target))
        return;
    QMutexLocker locker(&m_lock);
    // Turning a running fade round continues from what is heard now; the
    // volume field still holds the old fade's start, and starting there
    // would make the level jump. A fade that has not processed a frame yet
    // is still at its own start.
    const float start = !m_fading ? m_volume : m_fadeSamplePosition > 0 ? m_fadeLevel : m_fadeFromVolume;
    m_fading = true;
    m_fadeToVolume = target;
    m_fadeSamplePosition = 0;
    m_fadeFromVolume = start;
    m_fadeDuration = fadeTime;

    const bool up = start < target;
    switch (m_fadeCurve) {
    case VolumeFaderEffect::Fade6Decibel:
        m_fadeFunction = curveValue6dB;
        break;
    case VolumeFaderEffect::Fade9Decibel:
        m_fadeFunction = up ? curveValue9dBUp : curveValue9dBDown;
        break;
    case VolumeFaderEffect::Fade12Decibel:
        m_fadeFunction = up ? curveValue12dBUp : curveValue12dBDown;
        break;
    case VolumeFaderEffect::Fade3Decibel:
    default:
        m_fadeFunction = up ? curveValue3dBUp : curveValue3dBDown;
        break;
    }
}

void VolumeEffect::applyVolume(BYTE *data, long length, int channels, int sampleSize, SampleFormat format, int rate)
{
    if (!data || channels <= 0 || sampleSize <= 0 || length <= 0)
        return;
    if (bytesPerSample(format) != sampleSize)
        format = SampleFormat::Unknown;
    const long frameSize = long(channels) * sampleSize;

    QMutexLocker locker(&m_lock);
    for (BYTE *frame = data, *end = data + (length / frameSize) * frameSize; frame < end; frame += frameSize) {
        float v = m_volume;
        if (m_fading) {
            // 64-bit: a fade of hours at a high rate must not overflow.
            const qint64 frames = qint64(m_fadeDuration) * rate / 1000;
            const double p = frames > 0 ? double(m_fadeSamplePosition) / double(frames) : 1.0;
            ++m_fadeSamplePosition;
            // Past the end too: the other graph may run at a lower rate,
            // which makes the fade shorter in frames than those counted.
            if (frames <= 0 || p > 1.0 || fuzzyIsOne(p)) {
                m_volume = m_fadeToVolume;
                m_fading = false;
                v = m_fadeToVolume;
            } else {
                v = float(m_fadeFunction(m_fadeFromVolume, m_fadeToVolume - m_fadeFromVolume, p));
                m_fadeLevel = v;
            }
        }
        switch (format) {
        case SampleFormat::Unknown:
            break;
        case SampleFormat::U8:
            for (int c = 0; c < channels; ++c)
                frame[c] = scale8(frame[c], v);
            break;
        case SampleFormat::S16: {
            qint16 *samples = reinterpret_cast<qint16 *>(frame);
            for (int c = 0; c < channels; ++c)
                samples[c] = scale16(samples[c], v);
            break;
        }
        case SampleFormat::S24:
            for (int c = 0; c < channels; ++c)
                scale24(frame + 3 * c, v);
            break;
        case SampleFormat::S32:
            for (int c = 0; c < channels; ++c)
                scale32(frame + 4 * c, v);
            break;
        case SampleFormat::F32:
            for (int c = 0; c < channels; ++c)
                scaleFloat(frame + 4 * c, v);
            break;
        }
    }
}

} // namespace DS9
} // namespace Kelvox
