/*
 * Keeps an effect's parameter values on the front-end side and carries them from one backend
 * object to the next. A new object is requested from the factory by the description's index and
 * then given the stored values; before an object is deleted, its current values are read back into
 * the same hash. While an object exists it answers the reads, and the hash stands in when there is
 * none.
 */
#include "effect.h"

#include "effect_p.h"
#include "effectinterface.h"
#include "factory_p.h"

namespace Kelvox
{
Effect::Effect(const EffectDescription &description, QObject *parent)
    : QObject(parent)
    , MediaNode(*new EffectPrivate)
{
    K_D(Effect);
    // Must come before createBackendObject(), which picks the effect by description.index().
    d->description = description;
    d->createBackendObject();
}

Effect::Effect(EffectPrivate &dd, QObject *parent)
    : QObject(parent)
    , MediaNode(dd)
{
}

Effect::~Effect() = default;

void EffectPrivate::createBackendObject()
{
    // A node that still has its object keeps it, so a repeated call does no harm.
    if (m_backendObject)
        return;
    K_Q(Effect);
    m_backendObject = Factory::createEffect(description.index(), q);
    if (m_backendObject)
        setupBackendObject();
}

void EffectPrivate::setupBackendObject()
{
    Q_ASSERT_X(m_backendObject, "effect", "m_backendObject");
    EffectInterface *iface = qobject_cast<EffectInterface *>(m_backendObject.data());
    if (!iface)
        return;
    const QList<EffectParameter> params = iface->parameters();
    for (const EffectParameter &p : params)
        iface->setParameterValue(p, parameterValues.value(p));
}

bool EffectPrivate::aboutToDeleteBackendObject()
{
    if (EffectInterface *iface = qobject_cast<EffectInterface *>(m_backendObject.data())) {
        // Parameters the object does not list keep the value stored earlier.
        const QList<EffectParameter> params = iface->parameters();
        for (const EffectParameter &p : params)
            parameterValues[p] = iface->parameterValue(p);
    }
    return true;
}

EffectDescription Effect::description() const
{
    K_D(const Effect);
    return d->description;
}

QList<EffectParameter> Effect::parameters() const
{
    K_D(const Effect);
    if (EffectInterface *iface = qobject_cast<EffectInterface *>(d->m_backendObject.data()))
        return iface->parameters();
    return QList<EffectParameter>();
}

QVariant Effect::parameterValue(const EffectParameter &param) const
{
    K_D(const Effect);
    if (EffectInterface *iface = qobject_cast<EffectInterface *>(d->m_backendObject.data()))
        return iface->parameterValue(param);
    return d->parameterValues.value(param);
}

void Effect::setParameterValue(const EffectParameter &param, const QVariant &newValue)
{
    K_D(Effect);
    // Stored with or without a backend, so that a value set early reaches the next object through
    // setupBackendObject().
    d->parameterValues[param] = newValue;
    if (EffectInterface *iface = qobject_cast<EffectInterface *>(d->backendObject()))
        iface->setParameterValue(param, newValue);
}
} // namespace Kelvox
