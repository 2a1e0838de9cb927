/*
 * Keeps the fader's volume and curve on the front-end side, starting at 1.0 and Fade3Decibel, so
 * both have values before a backend object exists.
 */
#ifndef KELVOX_VOLUMEFADEREFFECT_P_H
#define KELVOX_VOLUMEFADEREFFECT_P_H

#include "effect_p.h"
#include "volumefadereffect.h"

namespace Kelvox
{
class VolumeFaderEffectPrivate : public EffectPrivate
{
    K_DECLARE_PUBLIC(VolumeFaderEffect)
protected:
    VolumeFaderEffectPrivate() = default;
    bool aboutToDeleteBackendObject() override;
    void createBackendObject() override;
    void setupBackendObject();

    float currentVolume = 1.0f;
    VolumeFaderEffect::FadeCurve fadeCurve = VolumeFaderEffect::Fade3Decibel;
};
} // namespace Kelvox

#endif
