#ifndef KELVOX_VOLUMEFADERINTERFACE_H
#define KELVOX_VOLUMEFADERINTERFACE_H

/**
 * @class Kelvox::VolumeFaderInterface
 * @brief The backend object of a volume fader (VolumeFaderEffectClass), besides
 * EffectInterface. Every operation has a default, so a backend overrides
 * only what it supports.
 */

#include <kelvox/kelvoxinterfaceid.h>
#include <kelvox/volumefadereffect.h>

namespace Kelvox
{
class VolumeFaderInterface
{
public:
    /// Part of the fader's backend object, deleted with it.
    virtual ~VolumeFaderInterface() {}

    /// Linear factor, 1.0 unchanged, 0.0 silent.
    virtual float volume() const { return 1.0f; }
    /// Sets the factor outside fades; a running fade still ends at its own target.
    virtual void setVolume(float) {}
    /// The curve of the next fadeTo().
    virtual VolumeFaderEffect::FadeCurve fadeCurve() const { return VolumeFaderEffect::Fade3Decibel; }
    /// Sets the curve of the fades that follow.
    virtual void setFadeCurve(VolumeFaderEffect::FadeCurve) {}
    /**
     * Runs a fade from the volume now to `volume` over `fadeTime`
     * milliseconds of played sound, along fadeCurve(); returns at once.
     */
    virtual void fadeTo(float volume, int fadeTime)
    {
        Q_UNUSED(volume);
        Q_UNUSED(fadeTime);
    }
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::VolumeFaderInterface, KELVOX_INTERFACE_ID("VolumeFaderInterface4"))

#endif
