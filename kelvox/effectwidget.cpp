/*
 * Builds one labelled control per effect parameter and sends the user's changes to the effect.
 * autogenerateUi() runs once from the constructor; it chooses each control from the parameter's
 * type, possible values and range, connects its change signal to a typed slot and records the
 * control in a hash. The slots all end in write(), which looks up the signalling control in that
 * hash to find the parameter to set.
 */
#include "effectwidget.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSpinBox>

#include "effect.h"
#include "effectparameter.h"

namespace Kelvox
{
class EffectWidgetPrivate
{
    K_DECLARE_PUBLIC(EffectWidget)
public:
    EffectWidgetPrivate(EffectWidget *widget, Effect *e)
        : q_ptr(widget)
        , effect(e)
    {
    }

    void autogenerateUi();
    // Relies on sender(), so it works only inside a slot that a control's signal has started;
    // called outside a signal, it finds no control and does nothing.
    void write(const QVariant &value)
    {
        K_Q(EffectWidget);
        QObject *control = q->sender();
        const auto it = parameterForObject.constFind(control);
        if (it == parameterForObject.constEnd() || !effect)
            return; // not one of ours
        effect->setParameterValue(it.value(), value);
    }

    // These slots differ only in argument type, which becomes the type of the QVariant the effect
    // receives.
    void _k_setToggleParameter(bool checked) { write(QVariant(checked)); }
    void _k_setIntParameter(int value) { write(QVariant(value)); }
    void _k_setDoubleParameter(double value) { write(QVariant(value)); }
    void _k_setStringParameter(const QString &value) { write(QVariant(value)); }

    EffectWidget *q_ptr;
    // Becomes null when the effect is deleted, after which write() drops changes.
    QPointer<Effect> effect; // not owned
    QHash<QObject *, EffectParameter> parameterForObject;
};

EffectWidget::EffectWidget(Effect *effect, QWidget *parent)
    : QWidget(parent)
    , k_ptr(new EffectWidgetPrivate(this, effect))
{
    k_ptr->autogenerateUi();
}

EffectWidget::~EffectWidget()
{
    delete k_ptr;
}

void EffectWidgetPrivate::autogenerateUi()
{
    K_Q(EffectWidget);
    auto *mainLayout = new QVBoxLayout(q);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    if (!effect)
        return;
    const QList<EffectParameter> parameters = effect->parameters();
    for (const EffectParameter &para : parameters) {
        const QVariant value = effect->parameterValue(para);
        auto *row = new QHBoxLayout;
        mainLayout->addLayout(row);

        auto *label = new QLabel(q);
        row->addWidget(label);
        label->setText(para.name());
        label->setToolTip(para.description());

        QWidget *control = nullptr;
        const int type = para.type();
        // With the entries "Low", "Mid", "High" and the value 2, "High" is selected, and choosing
        // "Low" writes 0.
        if (type == QMetaType::QString && value.typeId() == QMetaType::Int) {
            // A choice whose value is the index of the entry.
            auto *cb = new QComboBox(q);
            control = cb;
            const QVariantList values = para.possibleValues();
            for (const QVariant &item : values)
                cb->addItem(item.toString());
            cb->setCurrentIndex(value.toInt());
            // Connected only after filling and selecting: the first addItem() makes entry 0
            // current, which would otherwise signal a change the user did not make.
            QObject::connect(cb, SIGNAL(currentIndexChanged(int)), q, SLOT(_k_setIntParameter(int)));
        } else if (type == QMetaType::QString) {
            // A choice whose value is the entry itself, written as its text.
            auto *cb = new QComboBox(q);
            control = cb;
            const QVariantList values = para.possibleValues();
            for (const QVariant &item : values) {
                cb->addItem(item.toString());
                // The entry just added has the index count() - 1; if several equal the value, the
                // last one wins.
                if (item == value)
                    cb->setCurrentIndex(cb->count() - 1);
            }
            QObject::connect(cb, SIGNAL(currentTextChanged(QString)), q, SLOT(_k_setStringParameter(QString)));
        } else if (type == QMetaType::Bool) {
            auto *cb = new QCheckBox(q);
            control = cb;
            cb->setChecked(value.toBool());
            QObject::connect(cb, SIGNAL(toggled(bool)), q, SLOT(_k_setToggleParameter(bool)));
        } else if (para.minimumValue().isValid() && para.maximumValue().isValid()) {
            if (type == QMetaType::Int) {
                auto *sb = new QSpinBox(q);
                control = sb;
                // The range comes first, because setValue() clamps to it: 500 would become 99
                // under the default range of 0 to 99.
                sb->setRange(para.minimumValue().toInt(), para.maximumValue().toInt());
                sb->setValue(value.toInt());
                QObject::connect(sb, SIGNAL(valueChanged(int)), q, SLOT(_k_setIntParameter(int)));
            } else {
                auto *sb = new QDoubleSpinBox(q);
                control = sb;
                const double min = para.minimumValue().toDouble();
                const double max = para.maximumValue().toDouble();
                sb->setRange(min, max);
                sb->setValue(value.toDouble());
                // Twenty steps cross the range: -12 to 12 gives a step of 1.2.
                sb->setSingleStep((max - min) / 20);
                QObject::connect(sb, SIGNAL(valueChanged(double)), q, SLOT(_k_setDoubleParameter(double)));
            }
        } else {
            // Taken when either bound is missing. The wide range and seven decimals replace the
            // defaults of 0 to 99.99 with two decimals.
            auto *sb = new QDoubleSpinBox(q);
            control = sb;
            sb->setDecimals(7);
            sb->setRange(-1e100, 1e100);
            QObject::connect(sb, SIGNAL(valueChanged(double)), q, SLOT(_k_setDoubleParameter(double)));
        }
        control->setToolTip(para.description());
        label->setBuddy(control);
        row->addWidget(control);
        parameterForObject.insert(control, para);
    }
}
} // namespace Kelvox

#include "moc_effectwidget.cpp"
