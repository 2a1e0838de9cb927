#ifndef KELVOX_EFFECT_H
#define KELVOX_EFFECT_H

/*
 * A processing node in a path that changes the signal flowing through it.
 * Which effects exist is the backend's matter (BackendCapabilities lists
 * them as EffectDescriptions); parameter values set while there is no
 * backend object are kept and sent once one exists.
 */

#include <QtCore/QObject>
#include <QtCore/QVariant>

#include <kelvox/effectparameter.h>
#include <kelvox/kelvox_export.h>
#include <kelvox/medianode.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
class EffectPrivate;

class KELVOX_EXPORT Effect : public QObject, public MediaNode
{
    Q_OBJECT
    K_DECLARE_PRIVATE(Effect)
public:
    ~Effect() override;

    /// Creates the backend object for the description at once (when a backend is available).
    explicit Effect(const EffectDescription &description, QObject *parent = nullptr);

    EffectDescription description() const;
    /// Returns: the backend's parameters; empty without a backend object.
    QList<EffectParameter> parameters() const;
    /// Returns: the backend's value, or the stored one (null if never set) without a backend object.
    QVariant parameterValue(const EffectParameter &) const;
    void setParameterValue(const EffectParameter &, const QVariant &value);

protected:
    /// For derived effects; makes no backend object.
    Effect(EffectPrivate &dd, QObject *parent);
};
} // namespace Kelvox

#endif
