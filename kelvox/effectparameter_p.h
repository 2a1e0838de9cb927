/*
 * Holds the data that copies of an EffectParameter share; QSharedData supplies the reference count
 * that decides when it is deleted.
 */
#ifndef KELVOX_EFFECTPARAMETER_P_H
#define KELVOX_EFFECTPARAMETER_P_H

#include <QtCore/QSharedData>

#include "effectparameter.h"

namespace Kelvox
{
class EffectParameterPrivate : public QSharedData
{
public:
    int parameterId = -1;
    QVariant min;
    QVariant max;
    QVariant defaultValue;
    QString name;
    QString description;
    QVariantList possibleValues;
    EffectParameter::Hints hints;
};
} // namespace Kelvox

#endif
