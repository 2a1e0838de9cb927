/*
 * Implements a parameter description as a handle on one reference-counted data block: a
 * constructor fills the block, copies share it, and the accessors read from it. Comparisons look
 * at the id alone, so two descriptions with the same id but different names or ranges count as
 * equal and share one entry in a QHash.
 */
#include "effectparameter.h"

#include "effectparameter_p.h"

namespace Kelvox
{
EffectParameter::EffectParameter()
    : d(new EffectParameterPrivate)
{
}

EffectParameter::EffectParameter(int parameterId, const QString &name, Hints hints,
                                 const QVariant &defaultValue, const QVariant &min, const QVariant &max,
                                 const QVariantList &values, const QString &description)
    : d(new EffectParameterPrivate)
{
    d->parameterId = parameterId;
    d->min = min;
    d->max = max;
    d->defaultValue = defaultValue;
    d->name = name;
    d->possibleValues = values;
    d->description = description;
    d->hints = hints;
}

// Defaulted here and not in the header, because the shared pointer needs the complete
// EffectParameterPrivate to copy or delete it.
EffectParameter::~EffectParameter() = default;
EffectParameter::EffectParameter(const EffectParameter &rhs) = default;
EffectParameter &EffectParameter::operator=(const EffectParameter &rhs) = default;

int EffectParameter::id() const { return d->parameterId; }
QString EffectParameter::name() const { return d->name; }
QString EffectParameter::description() const { return d->description; }
bool EffectParameter::isLogarithmicControl() const { return d->hints.testFlag(LogarithmicHint); }
QVariant EffectParameter::minimumValue() const { return d->min; }
QVariant EffectParameter::maximumValue() const { return d->max; }
QVariant EffectParameter::defaultValue() const { return d->defaultValue; }
QVariantList EffectParameter::possibleValues() const { return d->possibleValues; }

int EffectParameter::type() const
{
    // Possible values decide before the default does: the texts "Low" and "High" with the default
    // 1 give QString, not Int. Code that must tell an index from a text has to look at the value's
    // own type.
    if (d->possibleValues.isEmpty())
        return d->defaultValue.metaType().id();
    return QMetaType::QString;
}

bool EffectParameter::operator<(const EffectParameter &rhs) const
{
    return d->parameterId < rhs.d->parameterId;
}

bool EffectParameter::operator>(const EffectParameter &rhs) const
{
    return d->parameterId > rhs.d->parameterId;
}

bool EffectParameter::operator==(const EffectParameter &rhs) const
{
    return d->parameterId == rhs.d->parameterId;
}
} // namespace Kelvox
