// EffectWidget on the offscreen platform: the control chosen for each kind
// of parameter, and the value each writes back when the user changes it.

#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSpinBox>

#include <kelvox/effect.h>
#include <kelvox/effectwidget.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Each test finds a control through its label, operates it and reads the result back from the
// Effect, so the whole way from the widget to the stored parameter value is covered. Every test
// builds its own Effect and EffectWidget, so a value changed in one does not show up in another.
class TestEffectWidget : public QObject
{
    Q_OBJECT

    static QWidget *controlFor(EffectWidget &w, const QString &label)
    {
        // The label's buddy link leads to the control, so a control without a linked label counts
        // as missing. The null returned then passes through qobject_cast and is caught by the
        // QVERIFY in the calling test, as is a control of the wrong class.
        for (QLabel *l : w.findChildren<QLabel *>()) {
            if (l->text() == label)
                return l->buddy();
        }
        return nullptr;
    }
    // Looks the parameter up by id, not by its place in the list. An id that is not there gives a
    // default parameter, whose id is -1.
    static EffectParameter parameter(Effect &e, int id)
    {
        for (const EffectParameter &p : e.parameters()) {
            if (p.id() == id)
                return p;
        }
        return EffectParameter();
    }

private Q_SLOTS:
    void initTestCase()
    {
        setLibraryPaths(BackendDir);
        QVERIFY(control());
        control()->setDescriptions(EffectType, {4}, {{4, {{QStringLiteral("name"), QStringLiteral("kit")}}}});
    }

    void withoutParameters()
    {
        Effect noBackend(EffectDescription(), nullptr); // no such effect: no backend object
        EffectWidget w(&noBackend);
        QVERIFY(w.findChildren<QWidget *>().isEmpty());
    }

    void choiceByIndex()
    {
        Effect effect(EffectDescription::fromIndex(4));
        EffectWidget w(&effect);
        w.show();
        auto *combo = qobject_cast<QComboBox *>(controlFor(w, QStringLiteral("level")));
        QVERIFY(combo);
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), QStringLiteral("high"));
        // The user picks "low" from the list.
        QTest::keyClick(combo, Qt::Key_Up);
        const QVariant written = effect.parameterValue(parameter(effect, 1));
        // The type is checked before the value because the text "low" would also turn into 0 with
        // toInt(). The list starts at "high", index 1, and one step up has to write the index 0 as
        // an int.
        QCOMPARE(written.typeId(), int(QMetaType::Int));
        QCOMPARE(written.toInt(), 0);
    }

    void choiceByText()
    {
        Effect effect(EffectDescription::fromIndex(4));
        EffectWidget w(&effect);
        w.show();
        auto *combo = qobject_cast<QComboBox *>(controlFor(w, QStringLiteral("shape")));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("high"));
        QTest::keyClick(combo, Qt::Key_Up);
        const QVariant written = effect.parameterValue(parameter(effect, 2));
        // Same list and same key as in choiceByIndex(), but this parameter takes the chosen text
        // itself instead of its index.
        QCOMPARE(written.typeId(), int(QMetaType::QString));
        QCOMPARE(written.toString(), QStringLiteral("low"));
    }

    void toggle()
    {
        Effect effect(EffectDescription::fromIndex(4));
        EffectWidget w(&effect);
        w.show();
        auto *box = qobject_cast<QCheckBox *>(controlFor(w, QStringLiteral("bypass")));
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(effect.parameterValue(parameter(effect, 3)), QVariant(true));
        // The second key press shows that clearing the box is written back too, as false and not
        // as a null value.
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(effect.parameterValue(parameter(effect, 3)), QVariant(false));
    }

    void spinBoxes()
    {
        Effect effect(EffectDescription::fromIndex(4));
        EffectWidget w(&effect);
        w.show();
        auto *taps = qobject_cast<QSpinBox *>(controlFor(w, QStringLiteral("taps")));
        QVERIFY(taps);
        QCOMPARE(taps->minimum(), 0);
        QCOMPARE(taps->maximum(), 10);
        QCOMPARE(taps->value(), 5);
        taps->setFocus();
        // One step up from the 5 checked above gives 6, inside the range 0 to 10.
        QTest::keyClick(taps, Qt::Key_Up);
        QCOMPARE(effect.parameterValue(parameter(effect, 4)), QVariant(6));

        auto *mix = qobject_cast<QDoubleSpinBox *>(controlFor(w, QStringLiteral("mix")));
        QVERIFY(mix);
        QCOMPARE(mix->singleStep(), 0.05);
        QCOMPARE(mix->toolTip(), QStringLiteral("Share of the processed signal"));
        QTest::keyClick(mix, Qt::Key_Up);
        // One step of 0.05 up from 0.5. QCOMPARE compares doubles with a tolerance, so rounding in
        // the sum does not matter.
        QCOMPARE(effect.parameterValue(parameter(effect, 5)).toDouble(), 0.55);

        auto *free = qobject_cast<QDoubleSpinBox *>(controlFor(w, QStringLiteral("free")));
        QVERIFY(free);
        QCOMPARE(free->decimals(), 7);
        QCOMPARE(free->minimum(), -1e100);
        // A plain QDoubleSpinBox ends at 99.99 and would clamp the 12345.5 set below, so the
        // limits have to be widened before any value is set.
        QCOMPARE(free->maximum(), 1e100);
        QCOMPARE(free->value(), 0.0);
        // A value set from code has to be written back just like one typed by the user.
        free->setValue(12345.5);
        QCOMPARE(effect.parameterValue(parameter(effect, 6)), QVariant(12345.5));
    }
};

QTEST_MAIN(TestEffectWidget)
#include "tst_effectwidget.moc"
