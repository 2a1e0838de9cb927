// EffectParameter as a value, and Effect / VolumeFaderEffect against the
// scripted backend: stored values reach a new backend object, and values
// survive a backend switch.

#include <QtTest/QtTest>

#include <cmath>

#include <kelvox/effect.h>
#include <kelvox/effectparameter.h>
#include <kelvox/volumefadereffect.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// All tests here share the one scripted backend, so descriptions and null classes set by one
// function stay in force for the next. A backend switch replaces the object behind control(), so c
// has to be fetched again after it.
class TestEffect : public QObject
{
    Q_OBJECT
    ScriptedBackendControl *c = nullptr;

    // Reading also empties the log, so each comparison covers just the calls made since the last
    // one. It asks control() instead of using c, and therefore reads the current backend even
    // while c is out of date.
    QStringList takeLog()
    {
        const QStringList log = control()->callLog();
        control()->clearCallLog();
        return log;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setLibraryPaths(BackendDir);
        c = control();
        QVERIFY(c);
        c->setDescriptions(EffectType, {3}, {{3, {{QStringLiteral("name"), QStringLiteral("echo")}}}});
    }

    void parameterValue()
    {
        const EffectParameter full(7, QStringLiteral("delay"), EffectParameter::LogarithmicHint, 250, 1, 2000, {},
                                   QStringLiteral("Echo delay"));
        QCOMPARE(full.id(), 7);
        QCOMPARE(full.name(), QStringLiteral("delay"));
        QCOMPARE(full.description(), QStringLiteral("Echo delay"));
        QCOMPARE(full.defaultValue(), QVariant(250)); // default comes before the range
        QCOMPARE(full.minimumValue(), QVariant(1));
        QCOMPARE(full.maximumValue(), QVariant(2000));
        QVERIFY(full.isLogarithmicControl());
        QCOMPARE(full.type(), int(QMetaType::Int));

        // The list of choices decides the type here: the default is the int 0, yet type() reports
        // QString.
        const EffectParameter choice(8, QStringLiteral("mode"), {}, 0, {}, {},
                                     {QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(!choice.isLogarithmicControl());
        QCOMPARE(choice.type(), int(QMetaType::QString)); // a choice is shown as texts

        // Identity is the id alone. This one shares id 7 with full but differs in name, hint and
        // default, and still has to be equal, hash alike and sort neither before nor after it.
        const EffectParameter sameId(7, QStringLiteral("other"), {}, 0.5);
        QVERIFY(sameId == full);
        QCOMPARE(qHash(sameId), qHash(full));
        QVERIFY(full < choice && choice > full && !(full < sameId));
        QCOMPARE(EffectParameter().id(), -1);

        QHash<EffectParameter, int> byParameter;
        byParameter[full] = 1;
        // Finds the entry stored under full, because the ids match, and overwrites its 1 with 2,
        // so the size stays 1.
        byParameter[sameId] = 2;
        QCOMPARE(byParameter.size(), 1);
    }

    void storedValuesReachBackendObject()
    {
        Effect effect(EffectDescription::fromIndex(3));
        QVERIFY(effect.isValid());
        QCOMPARE(effect.description().name(), QStringLiteral("echo"));
        const QList<EffectParameter> params = effect.parameters();
        QCOMPARE(params.size(), 2);
        c->clearCallLog();
        effect.setParameterValue(params.at(0), 4.0);
        QCOMPARE(effect.parameterValue(params.at(0)), QVariant(4.0));
        QCOMPARE(takeLog(), QStringList("Effect3.setParameterValue(1,4)"));

        // A backend switch: the value is read back and sent to the new
        // object, together with a null value for the parameter never set.
        QVERIFY(QMetaObject::invokeMethod(Factory::sender(), "kelvoxBackendChanged"));
        c = control();
        // The parameters are sent after the creation, in list order. The blank at the end of the
        // first entry precedes the object name, which is empty for this effect.
        QCOMPARE(takeLog(), QStringList({"create Effect(3) ", "Effect3.setParameterValue(1,4)",
                                         "Effect3.setParameterValue(2,null)"}));
        QCOMPARE(effect.parameterValue(params.at(0)), QVariant(4.0));
    }

    void volumeFader()
    {
        VolumeFaderEffect fader;
        fader.setObjectName(QStringLiteral("F"));
        c->clearCallLog();
        // Positive decibels mean attenuation: 10^(-6.0206 / 20) is about 0.5, the volume expected
        // below.
        fader.setVolumeDecibel(6.0206); // the first change creates the backend object
        QVERIFY(fader.isValid());
        QVERIFY(std::abs(fader.volume() - 0.5f) < 1e-4f);
        QVERIFY(std::abs(fader.volumeDecibel() - 6.0206) < 1e-3);
        // Both fades reach the backend as fadeTo() with a target volume and a time: 0 for fading
        // out, 1 for fading in.
        fader.fadeOut(500);
        fader.fadeIn(0);
        fader.setFadeCurve(VolumeFaderEffect::Fade9Decibel);
        QCOMPARE(fader.fadeCurve(), VolumeFaderEffect::Fade9Decibel);
        const QStringList log = takeLog();
        QCOMPARE(log.first(), QStringLiteral("create VolumeFaderEffect() F"));
        QVERIFY(log.contains(QStringLiteral("F.fadeTo(0,500)")));
        QVERIFY(log.contains(QStringLiteral("F.fadeTo(1,0)")));
        QVERIFY(log.contains(QStringLiteral("F.setFadeCurve(2)")));
        QCOMPARE(fader.property("fadeCurve").value<VolumeFaderEffect::FadeCurve>(), VolumeFaderEffect::Fade9Decibel);
    }

    void volumeDecibelEdges()
    {
        c->setNullClasses({1}); // no backend object: the stored values answer
        VolumeFaderEffect fader;
        QCOMPARE(fader.volumeDecibel(), 0.0);
        // Volume 1 is 0 dB, as checked above. For volume 0 the logarithm is minus infinity, and
        // the sign convention for attenuation turns that into plus infinity.
        fader.setVolume(0.0f);
        QVERIFY(std::isinf(fader.volumeDecibel()) && fader.volumeDecibel() > 0);
        c->setNullClasses({});
    }
};

QTEST_MAIN(TestEffect)
#include "tst_effect.moc"
