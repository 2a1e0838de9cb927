#ifndef KELVOX_EFFECTPARAMETER_H
#define KELVOX_EFFECTPARAMETER_H

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class EffectParameterPrivate;

/**
 * @brief Description of one parameter of an effect, built by the backend.
 *
 * Get them from Effect::parameters(). A value type shared between copies
 * that never changes after construction. The backend identifies a
 * parameter by its id, and so do the comparisons. The kind of control
 * follows from type(): a bool is a check box, a number a slider between
 * minimumValue() and maximumValue(), a parameter with possibleValues() a
 * list to choose from.
 */
class KELVOX_EXPORT EffectParameter
{
public:
    /// Hints for the control that sets the parameter.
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
    /// Drops this copy.
    ~EffectParameter();
    /// Another copy of the same parameter.
    EffectParameter(const EffectParameter &rhs);
    /// Makes this a copy of `rhs`.
    EffectParameter &operator=(const EffectParameter &rhs);

    /// The backend's id of the parameter; -1 for the placeholder.
    int id() const;
    /// The parameter's name for the user.
    QString name() const;
    /// A longer text for the user (a tooltip); may be empty.
    QString description() const;
    /// Whether LogarithmicHint is set.
    bool isLogarithmicControl() const;
    /**
     * Returns: the meta-type id of the default value; QMetaType::QString for
     * a parameter with possible values (a choice is shown as a list of texts).
     */
    int type() const;
    /// The smallest value; a null QVariant when the parameter has no range.
    QVariant minimumValue() const;
    /// The largest value; a null QVariant when the parameter has no range.
    QVariant maximumValue() const;
    /// The value the effect starts with.
    QVariant defaultValue() const;
    /// The values to choose from; empty unless the parameter is a choice.
    QVariantList possibleValues() const;

    // Identity is the id alone.
    /// Orders by id.
    bool operator<(const EffectParameter &rhs) const;
    /// Orders by id.
    bool operator>(const EffectParameter &rhs) const;
    /// Whether the ids are equal.
    bool operator==(const EffectParameter &rhs) const;
    /// Whether the ids differ.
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
