#ifndef KELVOX_EFFECTPARAMETER_H
#define KELVOX_EFFECTPARAMETER_H

/*
 * Description of one parameter of an effect, built by the backend. A value
 * type shared between copies; it never changes after construction. The
 * backend identifies a parameter by its id, and so do the comparisons.
 */

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class EffectParameterPrivate;

class KELVOX_EXPORT EffectParameter
{
public:
    enum Hint {
        /// The parameter is best controlled on a logarithmic scale.
        LogarithmicHint = 0x10
    };
    Q_DECLARE_FLAGS(Hints, Hint)

    /// Note the order: the default value comes before the range.
    EffectParameter(int parameterId, const QString &name, Hints hints, const QVariant &defaultValue,
                    const QVariant &min = QVariant(), const QVariant &max = QVariant(),
                    const QVariantList &values = QVariantList(),
                    const QString &description = QString());
    /// A placeholder (id -1) to be assigned over.
    EffectParameter();
    ~EffectParameter();
    EffectParameter(const EffectParameter &rhs);
    EffectParameter &operator=(const EffectParameter &rhs);

    int id() const;
    QString name() const;
    QString description() const;
    bool isLogarithmicControl() const;
    /**
     * Returns: the meta-type id of the default value; QMetaType::QString for
     * a parameter with possible values (a choice is shown as a list of texts).
     */
    int type() const;
    QVariant minimumValue() const;
    QVariant maximumValue() const;
    QVariant defaultValue() const;
    QVariantList possibleValues() const;

    // Identity is the id alone.
    bool operator<(const EffectParameter &rhs) const;
    bool operator>(const EffectParameter &rhs) const;
    bool operator==(const EffectParameter &rhs) const;
    bool operator!=(const EffectParameter &rhs) const { return !operator==(rhs); }

private:
    QExplicitlySharedDataPointer<EffectParameterPrivate> d;
};

/// So that parameters can key a QHash: the id (mixed with the seed).
inline size_t qHash(const EffectParameter &param, size_t seed = 0) noexcept
{
    return size_t(uint(param.id())) ^ seed;
}
} // namespace Kelvox

Q_DECLARE_OPERATORS_FOR_FLAGS(Kelvox::EffectParameter::Hints)
Q_DECLARE_METATYPE(Kelvox::EffectParameter)

#endif
