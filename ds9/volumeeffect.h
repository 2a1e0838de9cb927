/*
 * VolumeEffect: the backend object of a volume fader
 * (VolumeFaderEffectClass). Its two filters, one per graph index, are
 * VolumeEffectFilters that multiply every PCM sample by the current volume
 * and share this object's fade state.
 *
 * A fade is timed by counting sample frames at the stream's rate, so it is
 * exact to the frame whatever the playback clock does; it advances only
 * while samples flow (a paused or stopped graph freezes it). Frames
 * 0 .. N-1 of a fade of N frames are scaled along the curve at progress
 * 0, 1/N, ..., (N-1)/N; frame N and later by the target, at which point the
 * volume becomes the target. Until then volume() still answers the start
 * volume. A new fadeTo during a fade starts from the level last applied,
 * so that turning a fade round is heard without a jump.
 *
 * Thread: the setters and getters are called on the GUI thread; the
 * filters' streaming threads advance the fade through applyVolume(). One
 * mutex (m_lock) guards the fade state; a streaming thread holds it for
 * one buffer at a time and calls nothing else meanwhile, so a setter waits
 * at most for one buffer and applies from the next frame processed after
 * it returns.
 */
#ifndef KELVOX_DS9_VOLUMEEFFECT_H
#define KELVOX_DS9_VOLUMEEFFECT_H

#include "effect.h"

#include <kelvox/volumefaderinterface.h>

#include <QtCore/QMutex>

namespace Kelvox
{
namespace DS9
{

class VolumeEffect : public Effect, public Kelvox::VolumeFaderInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::VolumeFaderInterface)
public:
    explicit VolumeEffect(QObject *parent);
    ~VolumeEffect() override;

    /// The linear factor applied outside fades (the start volume while a fade runs).
    float volume() const override;
    /// A running fade continues and overwrites the volume when it ends. Non-finite values are ignored.
    void setVolume(float volume) override;
    Kelvox::VolumeFaderEffect::FadeCurve fadeCurve() const override;
    /// Applies to the next fadeTo.
    void setFadeCurve(Kelvox::VolumeFaderEffect::FadeCurve curve) override;
    /// Replaces a running fade, starting from the level it reached; a fadeTime of 0 or less jumps at the
    /// next frame. A non-finite target is ignored.
    void fadeTo(float target, int fadeTime) override;

    /// The PCM sample layouts the fader scales (all little-endian, interleaved).
    enum class SampleFormat {
        Unknown, ///< passed unchanged; a running fade still advances
        U8,      ///< unsigned around 128
        S16,
        S24,     ///< packed, 3 bytes
        S32,
        F32,     ///< IEEE float, full scale ±1
    };
    /// The layout of `bytesPerSample`-byte samples, float or integer.
    static SampleFormat sampleFormatOf(int bytesPerSample, bool isFloat);
    static int bytesPerSample(SampleFormat format);

    /**
     * Scales the `length` bytes of interleaved PCM at `data` (whole frames
     * of `channels` samples of `sampleSize` bytes in `format`) by the
     * volume, advancing a running fade by one step per frame at `rate`
     * frames per second. Integer samples are truncated toward zero and
     * clipped to their range; float samples are multiplied as they are.
     * Unknown, or a format whose size is not `sampleSize`, leaves the data
     * unchanged.
     * Thread: a streaming thread; takes m_lock.
     */
    void applyVolume(BYTE *data, long length, int channels, int sampleSize, SampleFormat format, int rate);

public Q_SLOTS:
    void setVolumePercentage(int percentage);

private:
    typedef double (*FadeFunction)(double start, double difference, double progress);

    mutable QMutex m_lock;
    float m_volume = 1.0f;          // guarded by m_lock
    int m_fadeCurve = 0;            // guarded by m_lock; a VolumeFaderEffect::FadeCurve
    bool m_fading = false;          // guarded by m_lock
    float m_fadeFromVolume = 0.0f;  // guarded by m_lock
    float m_fadeToVolume = 0.0f;    // guarded by m_lock
    int m_fadeDuration = 0;         // guarded by m_lock; milliseconds
    qint64 m_fadeSamplePosition = 0; // guarded by m_lock; frames since the fade started
    float m_fadeLevel = 0.0f;       // guarded by m_lock; the factor of the last frame of a fade
    FadeFunction m_fadeFunction = nullptr; // guarded by m_lock
};

} // namespace DS9
} // namespace Kelvox

#endif
