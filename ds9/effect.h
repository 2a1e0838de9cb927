/*
 * Effect: the backend object of an audio effect (EffectClass). One DMO
 * wrapper filter per graph index holds an instance of the same DMO; the
 * media object inserts them into its graphs when a path is built.
 *
 * Parameters are the DMO's own: a parameter's id is its DMO index, and
 * values travel to and from the DMO as floating-point numbers whatever the
 * parameter's type. A value set reaches both filters, so the effect keeps
 * its settings when the media object switches graphs.
 *
 * Ownership: the node owns its two filters (see BackendNode).
 * Thread: GUI thread only.
 */
#ifndef KELVOX_DS9_EFFECT_H
#define KELVOX_DS9_EFFECT_H

#include "backendnode.h"

#include <kelvox/effectinterface.h>

#include <QtCore/QList>
#include <QtCore/QVariant>

namespace Kelvox
{
namespace DS9
{

class Effect : public BackendNode, public Kelvox::EffectInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::EffectInterface)
public:
    /**
     * Makes one wrapper filter around the DMO of class `dmo` (audio effect
     * category) for each graph index. A DMO that cannot be created leaves
     * filters without pins and without parameters.
     */
    Effect(const CLSID &dmo, QObject *parent);

    /**
     * Returns: the DMO's parameters in index order, with ranges, defaults
     * and (for enumerations) the value texts; empty when the filter has no
     * parameter information.
     */
    QList<EffectParameter> parameters() const override;
    /// Returns: the value as a double, or an invalid QVariant without filters or for an unknown id.
    QVariant parameterValue(const EffectParameter &parameter) const override;
    /// A null `value` changes nothing; otherwise both filters get it (the DMO rejects values out of range).
    void setParameterValue(const EffectParameter &parameter, const QVariant &value) override;

protected:
    /// No filters: a subclass brings its own (the volume fader).
    explicit Effect(QObject *parent);
};

} // namespace DS9
} // namespace Kelvox

#endif
