#ifndef KELVOX_VOLUMEFADERINTERFACE_H
#define KELVOX_VOLUMEFADERINTERFACE_H

/*
 * The backend object of a volume fader (VolumeFaderEffectClass), besides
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
    virtual ~VolumeFaderInterface() {}

    /// Linear factor, 1.0 unchanged, 0.0 silent.
    virtual float volume() const { return 1.0f; }
    virtual void setVolume(float) {}
    virtual VolumeFaderEffect::FadeCurve fadeCurve() const { return VolumeFaderEffect::Fade3Decibel; }
    virtual void setFadeCurve(VolumeFaderEffect::FadeCurve) {}
    /// Runs a fade to `volume` over `fadeTime` milliseconds.
    virtual void fadeTo(float volume, int fadeTime)
    {
        Q_UNUSED(volume);
        Q_UNUSED(fadeTime);
    }
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::VolumeFaderInterface, KELVOX_INTERFACE_ID("VolumeFaderInterface4"))

#endif
