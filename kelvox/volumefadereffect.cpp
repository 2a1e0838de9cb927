/*
 * Controls a backend's volume fader and keeps volume and curve in fields for the time when no
 * fader interface is available. Setters write the field and then the backend object, and getters
 * prefer the backend's answer, since a running fade changes the volume there. setupBackendObject()
 * passes the fields to a new object and aboutToDeleteBackendObject() fetches them back. The
 * decibel and fade helpers go through volume(), setVolume() or fadeTo().
 */
#include "volumefadereffect.h"

#include <cmath>

#include "factory_p.h"
#include "volumefaderinterface.h"
#include "volumefadereffect_p.h"

namespace Kelvox
{
// ln(10) / 20: decibels to the natural logarithm of an amplitude factor.
static const double log10over20 = 0.11512925464970228;

VolumeFaderEffect::VolumeFaderEffect(QObject *parent)
    : Effect(*new VolumeFaderEffectPrivate, parent)
{
}

VolumeFaderEffect::~VolumeFaderEffect() = default;

void VolumeFaderEffectPrivate::createBackendObject()
{
    // A repeated call must not push the stored values over a fade in progress.
    if (m_backendObject)
        return;
    K_Q(VolumeFaderEffect);
    m_backendObject = Factory::createVolumeFaderEffect(q);
    if (m_backendObject)
        setupBackendObject();
}

void VolumeFaderEffectPrivate::setupBackendObject()
{
    Q_ASSERT_X(m_backendObject, "volumefadereffect", "m_backendObject");
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(m_backendObject.data())) {
        iface->setVolume(currentVolume);
        iface->setFadeCurve(fadeCurve);
    }
}

bool VolumeFaderEffectPrivate::aboutToDeleteBackendObject()
{
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(m_backendObject.data())) {
        // Picks up the level a fade has reached, which currentVolume lacks because fadeTo() leaves
        // it alone when the backend runs the fade.
        currentVolume = iface->volume();
        fadeCurve = iface->fadeCurve();
    }
    return true;
}

float VolumeFaderEffect::volume() const
{
    K_D(const VolumeFaderEffect);
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(d->m_backendObject.data()))
        return iface->volume();
    return d->currentVolume;
}

void VolumeFaderEffect::setVolume(float volume)
{
    K_D(VolumeFaderEffect);
    d->currentVolume = volume;
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(d->backendObject()))
        iface->setVolume(volume);
}

double VolumeFaderEffect::volumeDecibel() const
{
    // The minus turns gain into attenuation: volume 0.5 gives 0.693 / 0.1151, about 6.02 dB, and a
    // volume above 1 gives a negative result.
    return -std::log(double(volume())) / log10over20;
}

void VolumeFaderEffect::setVolumeDecibel(double newVolumeDecibel)
{
    // Inverse of volumeDecibel(): 20 dB gives exp(-2.3026), a factor of 0.1.
    setVolume(float(std::exp(-newVolumeDecibel * log10over20)));
}

VolumeFaderEffect::FadeCurve VolumeFaderEffect::fadeCurve() const
{
    K_D(const VolumeFaderEffect);
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(d->m_backendObject.data()))
        return iface->fadeCurve();
    return d->fadeCurve;
}

void VolumeFaderEffect::setFadeCurve(FadeCurve curve)
{
    K_D(VolumeFaderEffect);
    d->fadeCurve = curve;
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(d->backendObject()))
        iface->setFadeCurve(curve);
}

void VolumeFaderEffect::fadeTo(float targetVolume, int fadeTime)
{
    K_D(VolumeFaderEffect);
    if (VolumeFaderInterface *iface = qobject_cast<VolumeFaderInterface *>(d->backendObject()))
        iface->fadeTo(targetVolume, fadeTime);
    else
        d->currentVolume = targetVolume;
}

void VolumeFaderEffect::fadeIn(int fadeTime)
{
    fadeTo(1.0f, fadeTime);
}

void VolumeFaderEffect::fadeOut(int fadeTime)
{
    fadeTo(0.0f, fadeTime);
}
} // namespace Kelvox
