#ifndef KELVOX_EFFECTINTERFACE_H
#define KELVOX_EFFECTINTERFACE_H

/**
 * @class Kelvox::EffectInterface
 * @brief The backend object of an effect (EffectClass and VolumeFaderEffectClass).
 *
 * After createObject the front end sends setParameterValue() for every
 * parameter that parameters() lists, with its stored value.
 * Parameters are identified by EffectParameter::id().
 */

#include <QtCore/QList>
#include <QtCore/QVariant>

#include <kelvox/effectparameter.h>
#include <kelvox/kelvoxinterfaceid.h>

namespace Kelvox
{
class EffectInterface
{
public:
    /// Removes the effect from the sound.
    virtual ~EffectInterface() {}

    /// The effect's parameters; the list does not change while the object lives.
    virtual QList<EffectParameter> parameters() const = 0;
    /// The value in use of a parameter of parameters().
    virtual QVariant parameterValue(const EffectParameter &) const = 0;
    /// A null QVariant means "never set by the application": leave the parameter as it is.
    virtual void setParameterValue(const EffectParameter &, const QVariant &newValue) = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::EffectInterface, KELVOX_INTERFACE_ID("EffectInterface0"))

#endif
