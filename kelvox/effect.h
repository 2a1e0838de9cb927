#ifndef KELVOX_EFFECT_H
#define KELVOX_EFFECT_H

#include <QtCore/QObject>
#include <QtCore/QVariant>

#include <kelvox/effectparameter.h>
#include <kelvox/kelvox_export.h>
#include <kelvox/medianode.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
class EffectPrivate;

/**
 * @brief A processing node in a path that changes the sound flowing through it.
 *
 * Which effects exist is the backend's matter: BackendCapabilities lists
 * them as EffectDescription values. Insert an effect into a path with
 * Path::insertEffect(); EffectWidget gives the user controls for its
 * parameters.
 *
 * Parameter values set while there is no backend object are kept and sent
 * once one exists (also after a backend switch).
 *
 * Ownership: an ordinary QObject, owned by its parent or its maker; an
 * effect made by Path::insertEffect(const EffectDescription &, Effect *)
 * belongs to the path. Deleting an effect takes it out of its paths.
 * Thread: the application's main thread.
 */
class KELVOX_EXPORT Effect : public QObject, public MediaNode
{
    Q_OBJECT
    K_DECLARE_PRIVATE(Effect)
public:
    /// Takes the effect out of every path and deletes its backend object.
    ~Effect() override;

    /// Creates the backend object for the description at once (when a backend is available).
    explicit Effect(const EffectDescription &description, QObject *parent = nullptr);

    /// The description the effect was made for.
    EffectDescription description() const;
    /// Returns: the backend's parameters; empty without a backend object.
    QList<EffectParameter> parameters() const;
    /// Returns: the backend's value, or the stored one (null if never set) without a backend object.
    QVariant parameterValue(const EffectParameter &) const;
    /**
     * Sets a parameter (one of parameters()); the backend applies it to
     * the sound from then on. Kept while there is no backend object.
     */
    void setParameterValue(const EffectParameter &, const QVariant &value);

protected:
    /// For derived effects; makes no backend object.
    Effect(EffectPrivate &dd, QObject *parent);
};
} // namespace Kelvox

#endif
