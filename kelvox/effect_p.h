#ifndef KELVOX_EFFECT_P_H
#define KELVOX_EFFECT_P_H

#include <QtCore/QHash>

#include "effect.h"
#include "effectparameter.h"
#include "medianode_p.h"
#include "objectdescription.h"

namespace Kelvox
{
class EffectPrivate : public MediaNodePrivate
{
    K_DECLARE_PUBLIC(Effect)
public:
    QObject *qObject() override { return q_func(); }

protected:
    EffectPrivate() = default;
    bool aboutToDeleteBackendObject() override;
    void createBackendObject() override;
    /// Sends every stored value (null for a parameter never set) to the new backend object.
    void setupBackendObject();

    EffectDescription description;
    QHash<EffectParameter, QVariant> parameterValues; // set by the application, or saved at a switch
};
} // namespace Kelvox

#endif
