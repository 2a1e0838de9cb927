// The DMO effect node on the runtime's real DMOs: the parameter lists of
// the built-in effects and of installed LADSPA plug-ins as EffectParameter
// values, reading and writing values on both graph filters, a class that
// does not exist, and the effects in a running graph on real PCM (the
// plug-in's stream reader, the runtime's demultiplexer, the wrapper filter,
// a capturing sink), including a parameter changed while samples flow.

#include "tst_effect_graph.h"

#include "effect.h"

#include <dmoreg.h>
#include <medparam.h>

#include <kelvox/effectinterface.h>

#include <QtCore/QHash>

using namespace EffectTest;
using Kelvox::EffectParameter;

namespace
{
constexpr int kRate = 44100;

// The audio effects by name, from the runtime's enumeration.
QHash<QString, CLSID> effectClasses()
{
    QHash<QString, CLSID> result;
    ComPointer<IEnumDMO> effects;
    if (FAILED(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, 0, 0, nullptr, 0, nullptr, effects.pout())) || !effects)
        return result;
    CLSID clsid;
    WCHAR *name = nullptr;
    while (effects->Next(1, &clsid, &name, nullptr) == S_OK) {
        const QString key = QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
        CoTaskMemFree(name);
        if (!result.contains(key))
            result.insert(key, clsid);
    }
    return result;
}

EffectParameter parameterOf(const Kelvox::DS9::Effect &effect, const QString &name)
{
    for (const EffectParameter &p : effect.parameters())
        if (p.name() == name)
            return p;
    return EffectParameter();
}

// The value of parameter `id` on the node's filter `index`, read from the DMO.
float dmoValue(const Kelvox::DS9::Effect &effect, int index, int id)
{
    ComPointer<IMediaParams> params;
    effect.filter(index)->QueryInterface(IID_IMediaParams, params.voidOut());
    MP_DATA value = -12345;
    if (params)
        params->GetParam(DWORD(id), &value);
    return value;
}

// Deterministic white noise, 16-bit, at a quarter of full scale: no stretch
// repeats, so a delayed copy differs from the signal itself.
QByteArray noise16(int frames, int channels)
{
    quint32 state = 12345;
    return pcm16(frames, channels, [&state](int) {
        state = state * 1664525u + 1013904223u;
        return qint16(int(state >> 16) / 4 - 8192);
    });
}

typedef QList<QPair<QString, double>> Settings;

// Plays `pcm` (16-bit stereo at kRate) through `effect`'s filter 0.
QByteArray playThrough(Kelvox::DS9::Effect &effect, const QByteArray &pcm)
{
    PcmGraph graph(wavFile(kRate, 2, 16, pcm));
    if (!graph.isValid() || graph.build({effect.filter(0).data()}) != S_OK || !graph.runToEnd())
        return QByteArray();
    return graph.sink()->data();
}
} // namespace

Q_DECLARE_METATYPE(Settings)

class tst_Effect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parameterCounts_data();
    void parameterCounts();
    void parameters_data();
    void parameters();
    void values();
    void unknownClass();
    void processing_data();
    void processing();
    void parameterChangedWhilePlaying();

private:
    QHash<QString, CLSID> m_classes;
};

void tst_Effect::initTestCase()
{
    m_classes = effectClasses();
    QVERIFY(m_classes.size() >= 8);
    PcmGraph probe(wavFile(kRate, 2, 16, QByteArray(64, 0)));
    if (!probe.isValid())
        QSKIP("the runtime has no demultiplexer");
}

void tst_Effect::parameterCounts_data()
{
    QTest::addColumn<QString>("effect");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ladspa"); // installed from a package, may be missing
    QTest::newRow("chorus") << "Chorus" << 7 << false;
    QTest::newRow("compressor") << "Compressor" << 6 << false;
    QTest::newRow("distortion") << "Distortion" << 5 << false;
    QTest::newRow("echo") << "Echo" << 5 << false;
    QTest::newRow("flanger") << "Flanger" << 7 << false;
    QTest::newRow("gargle") << "Gargle" << 2 << false;
    QTest::newRow("parametric equaliser") << "Parametric Equalizer" << 3 << false;
    QTest::newRow("reverb") << "Reverb" << 4 << false;
    QTest::newRow("tap stereo echo") << "TAP Stereo Echo" << 10 << true;
    QTest::newRow("swh butterworth lowpass") << "GLAME Butterworth Lowpass" << 2 << true;
}

void tst_Effect::parameterCounts()
{
    QFETCH(QString, effect);
    QFETCH(int, count);
    QFETCH(bool, ladspa);
    if (!m_classes.contains(effect)) {
        if (ladspa)
            QSKIP("the LADSPA plug-in is not installed");
        QFAIL("built-in effect missing");
    }
    Kelvox::DS9::Effect node(m_classes.value(effect), nullptr);
    const QList<EffectParameter> list = node.parameters();
    QCOMPARE(list.size(), count);
    // Ids are the DMO's indexes, in order; every parameter has a name.
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(list[i].id(), i);
        QVERIFY(!list[i].name().isEmpty());
        QVERIFY(list[i].description().isEmpty());
    }
}

void tst_Effect::parameters_data()
{
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("minimum");
    QTest::addColumn<QVariant>("maximum");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("logarithmic");

    const QVariant none;
    // Floats as doubles, with the DMO's range and neutral value.
    QTest::newRow("float") << "Echo" << "WetDryMix" << int(QMetaType::Double) << QVariant(50.0) << QVariant(0.0)
                           << QVariant(100.0) << QVariantList() << false;
    QTest::newRow("float around zero") << "Parametric Equalizer" << "Gain" << int(QMetaType::Double)
                                       << QVariant(0.0) << QVariant(-15.0) << QVariant(15.0) << QVariantList()
                                       << false;
    // Only the inverse-square curve: shown logarithmically.
    QTest::newRow("float over decades") << "Compressor" << "Attack" << int(QMetaType::Double) << QVariant(10.0)
                                        << QVariant(double(0.01f)) << QVariant(500.0) << QVariantList() << true;
    // Integers truncated to int, booleans without a range.
    QTest::newRow("int") << "Gargle" << "Rate" << int(QMetaType::Int) << QVariant(20) << QVariant(1)
                         << QVariant(1000) << QVariantList() << true;
    QTest::newRow("bool") << "Echo" << "PanDelay" << int(QMetaType::Bool) << QVariant(false) << none << none
                          << QVariantList() << false;
    // Enumerations: the value texts in block order, integer range; shown as texts.
    QTest::newRow("enum of two") << "Gargle" << "WaveShape" << int(QMetaType::QString) << QVariant(0)
                                 << QVariant(0) << QVariant(1) << QVariantList{u"Triangle"_qs, u"Square"_qs}
                                 << false;
    QTest::newRow("enum of five") << "Chorus" << "Phase" << int(QMetaType::QString) << QVariant(3) << QVariant(0)
                                  << QVariant(4)
                                  << QVariantList{u"-180"_qs, u"-90"_qs, u"0"_qs, u"90"_qs, u"180"_qs} << false;
    // LADSPA control ports.
    QTest::newRow("ladspa float") << "TAP Stereo Echo" << "L Delay [ms]" << int(QMetaType::Double)
                                  << QVariant(100.0) << QVariant(0.0) << QVariant(2000.0) << QVariantList() << false;
    QTest::newRow("ladspa toggle") << "TAP Stereo Echo" << "Swap Outputs" << int(QMetaType::Bool)
                                   << QVariant(false) << none << none << QVariantList() << false;
    // Bounds relative to the sample rate, at 44100 Hz before a stream is connected.
    QTest::newRow("ladspa logarithmic") << "GLAME Butterworth Lowpass" << "Cutoff Frequency (Hz)"
                                        << int(QMetaType::Double) << QVariant(double(float(0.000819036 * 44100)))
                                        << QVariant(double(float(0.0001 * 44100)))
                                        << QVariant(double(float(0.45 * 44100))) << QVariantList() << true;
}

void tst_Effect::parameters()
{
    QFETCH(QString, effect);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, minimum);
    QFETCH(QVariant, maximum);
    QFETCH(QVariantList, values);
    QFETCH(bool, logarithmic);
    if (!m_classes.contains(effect))
        QSKIP("effect not installed");

    Kelvox::DS9::Effect node(m_classes.value(effect), nullptr);
    const EffectParameter p = parameterOf(node, name);
    QCOMPARE(p.name(), name);
    QCOMPARE(p.type(), type);
    QCOMPARE(p.defaultValue().typeId(), defaultValue.typeId());
    // Float ranges come from single-precision DMO data.
    auto same = [](const QVariant &a, const QVariant &b) {
        if (a.typeId() != b.typeId())
            return false;
        if (a.typeId() == QMetaType::Double)
            return qAbs(a.toDouble() - b.toDouble()) <= 1e-3 * qMax(1.0, qAbs(b.toDouble()));
        return a == b;
    };
    QVERIFY2(same(p.defaultValue(), defaultValue), qPrintable(p.defaultValue().toString()));
    QVERIFY2(same(p.minimumValue(), minimum), qPrintable(p.minimumValue().toString()));
    QVERIFY2(same(p.maximumValue(), maximum), qPrintable(p.maximumValue().toString()));
    QCOMPARE(p.possibleValues(), values);
    QCOMPARE(p.isLogarithmicControl(), logarithmic);
}

void tst_Effect::values()
{
    Kelvox::DS9::Effect node(m_classes.value(u"Gargle"_qs), nullptr);
    QObject *object = &node;
    Kelvox::EffectInterface *iface = qobject_cast<Kelvox::EffectInterface *>(object);
    QVERIFY(iface);
    QVERIFY(object->qt_metacast("Kelvox::DS9::Effect"));
    const EffectParameter rate = parameterOf(node, u"Rate"_qs);
    const EffectParameter shape = parameterOf(node, u"WaveShape"_qs);

    // Values come back as doubles, whatever the parameter's type.
    QCOMPARE(iface->parameterValue(rate), QVariant(20.0));
    QCOMPARE(iface->parameterValue(shape), QVariant(0.0));

    // A value reaches the filters of both graphs.
    iface->setParameterValue(rate, 250);
    iface->setParameterValue(shape, 1);
    QCOMPARE(dmoValue(node, 0, rate.id()), 250.0f);
    QCOMPARE(dmoValue(node, 1, rate.id()), 250.0f);
    QCOMPARE(dmoValue(node, 1, shape.id()), 1.0f);
    QCOMPARE(iface->parameterValue(rate), QVariant(250.0));

    // A null value ("never set") changes nothing; the DMO refuses values out of range.
    iface->setParameterValue(rate, QVariant());
    QCOMPARE(iface->parameterValue(rate), QVariant(250.0));
    iface->setParameterValue(rate, 5000.0);
    QCOMPARE(iface->parameterValue(rate), QVariant(250.0));
    QCOMPARE(dmoValue(node, 1, rate.id()), 250.0f);

    // An id the DMO does not have has no value.
    QVERIFY(!iface->parameterValue(EffectParameter(7, u"none"_qs, {}, 0.0)).isValid());
}

void tst_Effect::unknownClass()
{
    // A class that is no DMO: two filters without pins or parameters, and
    // no path can be built through them.
    const CLSID bogus = {0x0badc0de, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    Kelvox::DS9::Effect node(bogus, nullptr);
    QVERIFY(node.filter(0) && node.filter(1));
    QVERIFY(node.parameters().isEmpty());
    QVERIFY(!node.parameterValue(EffectParameter(0, u"x"_qs, {}, 0.0)).isValid());
    node.setParameterValue(EffectParameter(0, u"x"_qs, {}, 0.0), 1.0);
    PcmGraph graph(wavFile(kRate, 2, 16, noise16(1000, 2)));
    QVERIFY(graph.isValid());
    QVERIFY(FAILED(graph.build({node.filter(0).data()})));
}

enum class Check { Identical, Gated, Echo, Changed, Quarter };
Q_DECLARE_METATYPE(Check)

void tst_Effect::processing_data()
{
    QTest::addColumn<QString>("effect");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Check>("check");

    // Neutral settings leave 16-bit PCM bit for bit as it was.
    QTest::newRow("echo dry") << "Echo" << Settings{{u"WetDryMix"_qs, 0}} << Check::Identical;
    QTest::newRow("equaliser neutral") << "Parametric Equalizer" << Settings{} << Check::Identical;
    // Gargle with a square wave switches the sound on and off.
    QTest::newRow("gargle square") << "Gargle" << Settings{{u"Rate"_qs, 25}, {u"WaveShape"_qs, 1}} << Check::Gated;
    // An echo brings a burst back after the delay.
    QTest::newRow("echo") << "Echo"
                          << Settings{{u"WetDryMix"_qs, 50}, {u"Feedback"_qs, 0}, {u"LeftDelay"_qs, 200},
                                      {u"RightDelay"_qs, 200}}
                          << Check::Echo;
    QTest::newRow("distortion") << "Distortion" << Settings{{u"Edge"_qs, 100}, {u"Gain"_qs, 0}} << Check::Changed;
    QTest::newRow("flanger") << "Flanger" << Settings{} << Check::Changed;
    QTest::newRow("reverb") << "Reverb" << Settings{} << Check::Changed;
    // A LADSPA plug-in through the same node.
    QTest::newRow("ladspa amplifier") << "Stereo Amplifier" << Settings{{u"Gain"_qs, 0.25}} << Check::Quarter;
}

void tst_Effect::processing()
{
    QFETCH(QString, effect);
    QFETCH(Settings, settings);
    QFETCH(Check, check);

    if (!m_classes.contains(effect))
        QSKIP("effect not installed");
    Kelvox::DS9::Effect node(m_classes.value(effect), nullptr);
    for (const auto &setting : settings) {
        const EffectParameter p = parameterOf(node, setting.first);
        QCOMPARE(p.name(), setting.first);
        node.setParameterValue(p, setting.second);
        QCOMPARE(node.parameterValue(p).toDouble(), setting.second);
    }

    const int frames = kRate; // 1 s
    const int burst = kRate / 20; // 50 ms
    const QByteArray in = check == Check::Echo
        ? noise16(burst, 2) + QByteArray((frames - burst) * 4, 0)
        : tone16(frames, 2, kRate, 1000.0, 0.5);
    const QByteArray outBytes = playThrough(node, in);
    QCOMPARE(outBytes.size(), in.size());
    const QVector<qint16> out = samples16(outBytes), input = samples16(in);
    const int ms = kRate / 1000 * 2; // samples (both channels) per millisecond

    switch (check) {
    case Check::Identical:
        QVERIFY(outBytes == in);
        break;
    case Check::Quarter:
        for (int i = 0; i < out.size(); ++i) {
            if (qAbs(out[i] - input[i] / 4.0) > 1.0)
                QFAIL(qPrintable(QStringLiteral("sample %1: %2 from %3").arg(i).arg(out[i]).arg(input[i])));
        }
        break;
    case Check::Changed: {
        double difference = 0;
        for (int i = 0; i < out.size(); ++i)
            difference += qAbs(out[i] - input[i]);
        QVERIFY2(difference / out.size() > 100, qPrintable(QString::number(difference / out.size())));
        break;
    }
    case Check::Gated: {
        // 20 ms on, 20 ms off: of the 5 ms windows about half are silent
        // and about half at full level.
        const double full = rms(input, 0, input.size());
        int silent = 0, loud = 0, windows = 0;
        for (int at = 0; at + 5 * ms <= out.size(); at += 5 * ms, ++windows) {
            const double level = rms(out, at, at + 5 * ms);
            silent += level < 0.05 * full;
            loud += level > 0.9 * full;
        }
        QVERIFY2(silent > windows / 4 && loud > windows / 4,
                 qPrintable(QStringLiteral("%1 silent, %2 loud of %3").arg(silent).arg(loud).arg(windows)));
        break;
    }
    case Check::Echo: {
        const double original = rms(input, 0, burst * 2);
        QVERIFY(rms(out, 100 * ms, 150 * ms) < 0.01 * original);
        QVERIFY2(rms(out, 200 * ms, 250 * ms) > 0.2 * original,
                 qPrintable(QString::number(rms(out, 200 * ms, 250 * ms) / original)));
        QVERIFY(rms(out, 300 * ms, 1000 * ms) < 0.01 * original); // no feedback
        break;
    }
    }
}

void tst_Effect::parameterChangedWhilePlaying()
{
    // Echo, dry: the stream passes unchanged until the graph is held at
    // the sink; then the mix goes fully wet. Every sample after the change
    // is the delayed signal, every one before it the input itself.
    Kelvox::DS9::Effect node(m_classes.value(u"Echo"_qs), nullptr);
    const EffectParameter mix = parameterOf(node, u"WetDryMix"_qs);
    node.setParameterValue(mix, 0.0);
    const QByteArray in = noise16(kRate, 2);
    PcmGraph graph(wavFile(kRate, 2, 16, in));
    QVERIFY(graph.isValid());
    QCOMPARE(graph.build({node.filter(0).data()}), S_OK);
    graph.sink()->holdAfter(2);
    QCOMPARE(graph.run(), S_OK);
    QVERIFY(graph.sink()->waitUntilHeld(10000));
    const int before = graph.sink()->data().size();
    QVERIFY(before > 0 && before < in.size());
    node.setParameterValue(mix, 100.0);
    QCOMPARE(dmoValue(node, 0, mix.id()), 100.0f);
    graph.sink()->openGate();
    QVERIFY(graph.waitForEnd());

    const QByteArray out = graph.sink()->data();
    QCOMPARE(out.size(), in.size());
    QVERIFY(out.left(before) == in.left(before));
    const QVector<qint16> o = samples16(out.mid(before)), i = samples16(in.mid(before));
    int equal = 0;
    for (int k = 0; k < o.size(); ++k)
        equal += o[k] == i[k];
    QVERIFY2(equal < o.size() / 100, qPrintable(QString::number(equal)));
}

QTEST_GUILESS_MAIN(tst_Effect)
#include "tst_effect.moc"
