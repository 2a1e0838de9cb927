#ifndef KELVOX_EFFECTWIDGET_H
#define KELVOX_EFFECTWIDGET_H

#include <QtWidgets/QWidget>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>

namespace Kelvox
{
class Effect;
class EffectWidgetPrivate;

/**
 * @brief A ready-made editor for the parameters of an Effect.
 *
 * One row per parameter: a label and a control chosen by the parameter's
 * type, range and possible values (combo box, check box, spin box, double
 * spin box). Every change is written back to the effect at once. The
 * controls are built once, from the parameters the effect has at
 * construction. Thread: the GUI thread.
 */
class KELVOX_EXPORT EffectWidget : public QWidget
{
    Q_OBJECT
    K_DECLARE_PRIVATE(EffectWidget)
public:
    /// Ownership: the effect stays the caller's and must outlive the widget.
    explicit EffectWidget(Effect *effect, QWidget *parent = nullptr);
    /// The effect is left as it is.
    ~EffectWidget() override;

protected:
    /// The private part; for the library.
    EffectWidgetPrivate *const k_ptr;

private:
    Q_PRIVATE_SLOT(k_func(), void _k_setToggleParameter(bool checked))
    Q_PRIVATE_SLOT(k_func(), void _k_setIntParameter(int value))
    Q_PRIVATE_SLOT(k_func(), void _k_setDoubleParameter(double value))
    Q_PRIVATE_SLOT(k_func(), void _k_setStringParameter(const QString &))
};
} // namespace Kelvox

#endif
