#ifndef KELVOX_VOLUMEFADEREFFECT_H
#define KELVOX_VOLUMEFADEREFFECT_H

#include <QtCore/QObject>

#include <kelvox/effect.h>
#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class VolumeFaderEffectPrivate;

/**
 * @brief A built-in effect that fades the volume along a chosen curve.
 *
 * Insert it into a path (Path::insertEffect()) between a media object and
 * its audio output, then call fadeIn(), fadeOut() or fadeTo(); they return
 * at once and the backend runs the fade in the sound itself, sample
 * accurate, without further calls or signals. The volume is a linear
 * factor (1.0 unchanged, 0.0 silent), without the loudness exponent of
 * AudioOutput. How each curve moves the volume over the fade time is the
 * backend's matter.
 *
 * The backend object is made on the first call that changes something;
 * until then the volume and the curve are kept. Ownership and thread as
 * for Effect.
 */
class KELVOX_EXPORT VolumeFaderEffect : public Effect
{
    Q_OBJECT
    K_DECLARE_PRIVATE(VolumeFaderEffect)
    /// The volume factor, 0 to 1 (1 leaves the sound unchanged).
    Q_PROPERTY(float volume READ volume WRITE setVolume)
    /// The volume as an attenuation in dB (0 leaves the sound unchanged).
    Q_PROPERTY(double volumeDecibel READ volumeDecibel WRITE setVolumeDecibel)
    /// The curve of the next fades.
    Q_PROPERTY(FadeCurve fadeCurve READ fadeCurve WRITE setFadeCurve)
public:
    /// How the volume moves over a fade. Values cross the plug-in contract.
    enum FadeCurve {
        Fade3Decibel = 0, ///< -3 dB at the middle of the fade, which sounds even (the default)
        Fade6Decibel = 1, ///< -6 dB at the middle: a linear fade of the factor
        Fade9Decibel = 2, ///< -9 dB at the middle
        Fade12Decibel = 3 ///< -12 dB at the middle of the fade
    };
    Q_ENUM(FadeCurve)

    /// A fader at volume 1 with Fade3Decibel; no backend object yet.
    explicit VolumeFaderEffect(QObject *parent = nullptr);
    /// Takes the fader out of its paths.
    ~VolumeFaderEffect() override;

    /// The volume factor; once a fade has ended, its target.
    float volume() const;
    /// Returns: the attenuation in decibels (0 at volume 1, +inf at volume 0).
    double volumeDecibel() const;
    /// The curve of the next fades.
    FadeCurve fadeCurve() const;

public Q_SLOTS:
    /// fadeTo(1.0, fadeTime): from the volume now to full over `fadeTime` ms.
    void fadeIn(int fadeTime);
    /// fadeTo(0.0, fadeTime): from the volume now to silence over `fadeTime` ms.
    void fadeOut(int fadeTime);
    /// Sets the volume factor at once; a fade in progress still ends at its own target.
    void setVolume(float volume);
    /// setVolume() with an attenuation in dB.
    void setVolumeDecibel(double volumeDecibel);
    /// Sets the curve for the fades that follow.
    void setFadeCurve(Kelvox::VolumeFaderEffect::FadeCurve curve);
    /// The backend runs the fade; without one the volume jumps to the target.
    void fadeTo(float volume, int fadeTime);
};
} // namespace Kelvox

#endif
