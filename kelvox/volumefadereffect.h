#ifndef KELVOX_VOLUMEFADEREFFECT_H
#define KELVOX_VOLUMEFADEREFFECT_H

/*
 * A built-in effect that fades the volume along a chosen curve. The volume
 * is a linear factor (1.0 unchanged, 0.0 silent), without the loudness
 * exponent of the audio output. How each curve moves the volume over the
 * fade time is the backend's matter. The backend object is made on the
 * first operation that changes something.
 */

#include <QtCore/QObject>

#include <kelvox/effect.h>
#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class VolumeFaderEffectPrivate;

class KELVOX_EXPORT VolumeFaderEffect : public Effect
{
    Q_OBJECT
    K_DECLARE_PRIVATE(VolumeFaderEffect)
    Q_PROPERTY(float volume READ volume WRITE setVolume)
    Q_PROPERTY(double volumeDecibel READ volumeDecibel WRITE setVolumeDecibel)
    Q_PROPERTY(FadeCurve fadeCurve READ fadeCurve WRITE setFadeCurve)
public:
    /// Values cross the plug-in contract.
    enum FadeCurve {
        Fade3Decibel = 0,
        Fade6Decibel = 1,
        Fade9Decibel = 2,
        Fade12Decibel = 3
    };
    Q_ENUM(FadeCurve)

    explicit VolumeFaderEffect(QObject *parent = nullptr);
    ~VolumeFaderEffect() override;

    float volume() const;
    /// Returns: the attenuation in decibels (0 at volume 1, +inf at volume 0).
    double volumeDecibel() const;
    FadeCurve fadeCurve() const;

public Q_SLOTS:
    void fadeIn(int fadeTime);
    void fadeOut(int fadeTime);
    void setVolume(float volume);
    void setVolumeDecibel(double volumeDecibel);
    void setFadeCurve(Kelvox::VolumeFaderEffect::FadeCurve curve);
    /// The backend runs the fade; without one the volume jumps to the target.
    void fadeTo(float volume, int fadeTime);
};
} // namespace Kelvox

#endif
