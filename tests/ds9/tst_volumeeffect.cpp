// The volume fader on real PCM: WAVE data read by the plug-in's stream
// reader and the runtime's demultiplexer, pushed through the fader's
// filter in the runtime's graph manager, captured at a sink. Checks the
// curves frame by frame where their shape is known (half-way a fade is
// 3, 6, 9 or 12 dB below its louder end), the 8- and 16-bit arithmetic,
// a fade over every PCM layout, the fade shared by the two graphs'
// filters, and a filter outliving its effect in a graph.

#include "toolkittest.h"
#include "tst_effect_graph.h"

#include "effect.h"
#include "volumeeffect.h"
#include "volumeeffectfilter.h"

#include <dmoreg.h>

#include <kelvox/effectinterface.h>
#include <kelvox/volumefaderinterface.h>

#include <QtCore/QMetaObject>

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

using namespace EffectTest;
using ToolkitTest::SamplePool;
using Kelvox::VolumeFaderEffect;

Q_DECLARE_METATYPE(VolumeFaderEffect::FadeCurve)

namespace
{
constexpr int kRate = 44100;
constexpr qint16 kLevel = 20000;

VolumeEffectFilter *volumeFilter(const Kelvox::DS9::VolumeEffect &effect, int index)
{
    return static_cast<VolumeEffectFilter *>(static_cast<QBaseFilter *>(effect.filter(index).data()));
}

// The class id of the runtime's DMO effect named `name`; GUID_NULL when none.
CLSID dmoNamed(const QString &name)
{
    ComPointer<IEnumDMO> effects;
    if (FAILED(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, 0, 0, nullptr, 0, nullptr, effects.pout())) || !effects)
        return GUID_NULL;
    CLSID clsid;
    WCHAR *text = nullptr;
    while (effects->Next(1, &clsid, &text, nullptr) == S_OK) {
        const bool found = QString::fromUtf16(reinterpret_cast<const char16_t *>(text)) == name;
        CoTaskMemFree(text);
        if (found)
            return clsid;
    }
    return GUID_NULL;
}

enum class Upstream { Demultiplexer, DmoEffect, Tee };

// A RIFF WAVE file around `pcm`: integer or float samples of `bits`, in a
// plain block, or in an extensible one with `validBits` when not 0.
QByteArray wavFileOf(int rate, int channels, int bits, int validBits, bool isFloat, const QByteArray &pcm)
{
    if (!validBits && !isFloat)
        return wavFile(rate, channels, bits, pcm);
    QByteArray out;
    auto u32 = [&out](quint32 v) { appendLe32(out, v); };
    auto u16 = [&out](quint16 v) { appendLe16(out, v); };
    const int block = channels * bits / 8;
    const bool extensible = validBits > 0;
    const quint32 fmtSize = extensible ? 40 : 18;
    out.append("RIFF", 4);
    u32(quint32(4 + 8 + fmtSize + 8 + pcm.size()));
    out.append("WAVEfmt ", 8);
    u32(fmtSize);
    u16(extensible ? 0xfffe : 3);
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * block));
    u16(quint16(block));
    u16(quint16(bits));
    u16(extensible ? 22 : 0);
    if (extensible) {
        u16(quint16(validBits));
        u32(channels == 2 ? 3 : 4); // front pair, or centre
        // The sub-format: the wave tag in the base GUID.
        u32(isFloat ? 3 : 1);
        u16(0x0000);
        u16(0x0010);
        out.append("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
    }
    out.append("data", 4);
    u32(quint32(pcm.size()));
    out.append(pcm);
    return out;
}

// Plays `wav` through the effect's filter `index`; the bytes at the sink.
QByteArray playThrough(Kelvox::DS9::VolumeEffect &effect, int index, const QByteArray &wav)
{
    PcmGraph graph(wav);
    if (!graph.isValid())
        return QByteArray();
    const HRESULT hr = graph.build({effect.filter(index).data()});
    if (hr != S_OK) {
        qWarning("cannot build the graph: 0x%08x", unsigned(hr));
        return QByteArray();
    }
    if (!graph.runToEnd())
        return QByteArray();
    return graph.sink()->data();
}
} // namespace

Q_DECLARE_METATYPE(Upstream)

class tst_VolumeEffect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void interfaces();
    void fadeCurves_data();
    void fadeCurves();
    void zeroTimeFadeJumps();
    void newFadeReplacesRunningFade();
    void sampleArithmetic_data();
    void sampleArithmetic();
    void layoutsFaded_data();
    void layoutsFaded();
    void fadeSharedByBothFilters_data();
    void fadeSharedByBothFilters();
    void filterOutlivesEffect();
    void allocatorReducedToOneBuffer();
    void typeWithoutWaveFormatRejected();
    void seekingThroughFader_data();
    void seekingThroughFader();
};

void tst_VolumeEffect::initTestCase()
{
    PcmGraph probe(wavFile(kRate, 1, 16, QByteArray(64, 0)));
    if (!probe.isValid())
        QSKIP("the runtime has no demultiplexer");
}

void tst_VolumeEffect::interfaces()
{
    Kelvox::DS9::VolumeEffect effect(nullptr);
    QObject *object = &effect;
    auto *fader = qobject_cast<Kelvox::VolumeFaderInterface *>(object);
    auto *generic = qobject_cast<Kelvox::EffectInterface *>(object);
    QVERIFY(fader);
    QVERIFY(generic);
    QVERIFY(object->qt_metacast("Kelvox::DS9::VolumeEffect"));
    QVERIFY(object->qt_metacast("Kelvox::DS9::Effect"));
    // The filters have no parameter interfaces.
    QVERIFY(generic->parameters().isEmpty());
    QVERIFY(!generic->parameterValue(Kelvox::EffectParameter(0, QStringLiteral("x"), {}, 0.0)).isValid());

    QCOMPARE(fader->volume(), 1.0f);
    QCOMPARE(fader->fadeCurve(), VolumeFaderEffect::Fade3Decibel);
    QVERIFY(QMetaObject::invokeMethod(object, "setVolumePercentage", Q_ARG(int, 25)));
    QCOMPARE(fader->volume(), 0.25f);
    // Values that would make samples undefined are ignored.
    fader->setVolume(std::nanf(""));
    fader->fadeTo(std::numeric_limits<float>::infinity(), 100);
    QCOMPARE(fader->volume(), 0.25f);
    fader->setFadeCurve(VolumeFaderEffect::Fade12Decibel);
    QCOMPARE(fader->fadeCurve(), VolumeFaderEffect::Fade12Decibel);
    QVERIFY(effect.filter(0) && effect.filter(1) && effect.filter(0) != effect.filter(1));
}

void tst_VolumeEffect::fadeCurves_data()
{
    QTest::addColumn<VolumeFaderEffect::FadeCurve>("curve");
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("to");
    QTest::addColumn<double>("halfWay"); // factor at the middle frame of the fade

    // Half-way through, each curve is its name's number of decibels below
    // the louder end of the fade, whichever way it goes.
    const double db3 = std::sqrt(0.5), db6 = 0.5, db9 = std::pow(0.5, 1.5), db12 = 0.25;
    QTest::newRow("3 dB down") << VolumeFaderEffect::Fade3Decibel << 1.0f << 0.0f << db3;
    QTest::newRow("3 dB up") << VolumeFaderEffect::Fade3Decibel << 0.0f << 1.0f << db3;
    QTest::newRow("6 dB down") << VolumeFaderEffect::Fade6Decibel << 1.0f << 0.0f << db6;
    QTest::newRow("6 dB up") << VolumeFaderEffect::Fade6Decibel << 0.0f << 1.0f << db6;
    QTest::newRow("9 dB down") << VolumeFaderEffect::Fade9Decibel << 1.0f << 0.0f << db9;
    QTest::newRow("9 dB up") << VolumeFaderEffect::Fade9Decibel << 0.0f << 1.0f << db9;
    QTest::newRow("12 dB down") << VolumeFaderEffect::Fade12Decibel << 1.0f << 0.0f << db12;
    QTest::newRow("12 dB up") << VolumeFaderEffect::Fade12Decibel << 0.0f << 1.0f << db12;
    // Between two levels, half-way lies at start + (target - start) x shape(0.5).
    QTest::newRow("6 dB from 0.8 to 0.2") << VolumeFaderEffect::Fade6Decibel << 0.8f << 0.2f << 0.5;
    QTest::newRow("equal volumes") << VolumeFaderEffect::Fade3Decibel << 0.5f << 0.5f << 0.5;
}

void tst_VolumeEffect::fadeCurves()
{
    QFETCH(VolumeFaderEffect::FadeCurve, curve);
    QFETCH(float, from);
    QFETCH(float, to);
    QFETCH(double, halfWay);

    // 1000 ms at 44100 Hz: frames 0 .. 44099 on the curve, 44100 on at the target.
    const int fadeFrames = kRate;
    const int frames = fadeFrames + kRate / 4;
    Kelvox::DS9::VolumeEffect effect(nullptr);
    effect.setVolume(from);
    effect.setFadeCurve(curve);
    effect.fadeTo(to, 1000);
    QCOMPARE(effect.volume(), from); // the start volume until the fade ends

    const QVector<qint16> out =
        samples16(playThrough(effect, 0, wavFile(kRate, 2, 16, pcm16(frames, 2, [](int) { return kLevel; }))));
    QCOMPARE(out.size(), frames * 2);

    auto factorAt = [&out](int frame) { return double(out[frame * 2]) / kLevel; };
    const double tolerance = 2.0 / kLevel;
    const double expectedHalf = from + (to - from) * (from < to || from == to ? halfWay : 1.0 - halfWay);
    QVERIFY2(qAbs(factorAt(0) - from) <= tolerance, qPrintable(QString::number(factorAt(0))));
    QVERIFY2(qAbs(factorAt(fadeFrames / 2) - expectedHalf) <= tolerance,
             qPrintable(QStringLiteral("%1, expected %2").arg(factorAt(fadeFrames / 2)).arg(expectedHalf)));
    QVERIFY(qAbs(factorAt(fadeFrames) - to) <= tolerance);
    QVERIFY(qAbs(factorAt(frames - 1) - to) <= tolerance);
    QCOMPARE(effect.volume(), to);

    // Both channels of a frame get the same factor, and the volume moves
    // one way only.
    for (int i = 0; i < frames; ++i) {
        QCOMPARE(out[2 * i], out[2 * i + 1]);
        if (i > 0 && (from > to ? out[2 * i] > out[2 * i - 2] : out[2 * i] < out[2 * i - 2]))
            QFAIL(qPrintable(QStringLiteral("frame %1 goes the wrong way").arg(i)));
    }
}

void tst_VolumeEffect::zeroTimeFadeJumps()
{
    Kelvox::DS9::VolumeEffect effect(nullptr);
    effect.fadeTo(0.5f, 0);
    QCOMPARE(effect.volume(), 1.0f);
    const QVector<qint16> out =
        samples16(playThrough(effect, 0, wavFile(kRate, 1, 16, pcm16(100, 1, [](int) { return kLevel; }))));
    QCOMPARE(out.size(), 100);
    QCOMPARE(out.first(), qint16(kLevel / 2));
    QCOMPARE(out.last(), qint16(kLevel / 2));
    QCOMPARE(effect.volume(), 0.5f);
}

void tst_VolumeEffect::newFadeReplacesRunningFade()
{
    // A linear fade from 1 to 0 over 1 s is turned round while the graph
    // runs: the new fade, to 1 over 0.5 s, starts from the level reached,
    // not from the old fade's start, so the sound does not jump.
    Kelvox::DS9::VolumeEffect effect(nullptr);
    effect.setFadeCurve(VolumeFaderEffect::Fade6Decibel);
    effect.fadeTo(0.0f, 1000);

    PcmGraph graph(wavFile(kRate, 1, 16, pcm16(kRate, 1, [](int) { return kLevel; })));
    QVERIFY(graph.isValid());
    QCOMPARE(graph.build({effect.filter(0).data()}), S_OK);
    graph.sink()->holdAfter(2);
    QCOMPARE(graph.run(), S_OK);
    QVERIFY(graph.sink()->waitUntilHeld(10000));
    const int turn = graph.sink()->data().size() / 2; // frames faded before the turn
    QVERIFY(turn > 0 && turn < kRate / 2);
    QCOMPARE(effect.volume(), 1.0f); // the start volume while the fade runs
    effect.fadeTo(0.0f, 0);          // replaced before any frame is processed
    effect.fadeTo(1.0f, 500);
    graph.sink()->openGate();
    QVERIFY(graph.waitForEnd());

    const QVector<qint16> out = samples16(graph.sink()->data());
    QCOMPARE(out.size(), kRate);
    const double reached = 1.0 - double(turn - 1) / kRate;
    QVERIFY(qAbs(out[turn - 1] - kLevel * reached) <= 2);
    // The new fade's first frame is at the level reached, and its middle
    // half-way from there to 1.
    QVERIFY2(qAbs(out[turn] - kLevel * reached) <= 2, qPrintable(QString::number(out[turn])));
    const int middle = turn + kRate / 4;
    QVERIFY(qAbs(out[middle] - kLevel * (reached + (1.0 - reached) / 2)) <= 2);
    QCOMPARE(out.last(), kLevel);
    QCOMPARE(effect.volume(), 1.0f);
}

void tst_VolumeEffect::sampleArithmetic_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<float>("volume");
    QTest::addColumn<QVector<int>>("in");
    QTest::addColumn<QVector<int>>("expected");

    // 16-bit signed: truncated toward zero.
    QTest::newRow("16-bit half") << 16 << 0.5f << QVector<int>{-32768, 1001, -1001, 32767, 0, 1}
                                 << QVector<int>{-16384, 500, -500, 16383, 0, 0};
    QTest::newRow("16-bit unity") << 16 << 1.0f << QVector<int>{-32768, 32767, 12345}
                                  << QVector<int>{-32768, 32767, 12345};
    QTest::newRow("16-bit silent") << 16 << 0.0f << QVector<int>{-32768, 32767} << QVector<int>{0, 0};
    // Above unity, loud samples clip instead of wrapping to the other sign.
    QTest::newRow("16-bit double") << 16 << 2.0f << QVector<int>{30000, -30000, 1000}
                                   << QVector<int>{32767, -32768, 2000};
    // 8-bit unsigned around 128.
    QTest::newRow("8-bit half") << 8 << 0.5f << QVector<int>{128, 255, 0, 129, 127}
                                << QVector<int>{128, 191, 64, 128, 128};
    QTest::newRow("8-bit silent") << 8 << 0.0f << QVector<int>{255, 0, 128} << QVector<int>{128, 128, 128};
    QTest::newRow("8-bit double") << 8 << 2.0f << QVector<int>{255, 0, 160} << QVector<int>{255, 0, 192};
}

void tst_VolumeEffect::sampleArithmetic()
{
    QFETCH(int, bits);
    QFETCH(float, volume);
    QFETCH(QVector<int>, in);
    QFETCH(QVector<int>, expected);

    // The pattern repeated, so that it spans many samples of the stream.
    const int repeats = 2000;
    QByteArray pcm;
    for (int r = 0; r < repeats; ++r) {
        for (int v : qAsConst(in)) {
            if (bits == 8) {
                pcm.append(char(quint8(v)));
            } else {
                const qint16 s = qToLittleEndian(qint16(v));
                pcm.append(reinterpret_cast<const char *>(&s), 2);
            }
        }
    }
    Kelvox::DS9::VolumeEffect effect(nullptr);
    effect.setVolume(volume);
    const QByteArray out = playThrough(effect, 0, wavFile(8000, 1, bits, pcm));
    QCOMPARE(out.size(), pcm.size());
    for (int i = 0; i < in.size() * repeats; ++i) {
        const int got = bits == 8 ? int(quint8(out[i])) : int(qFromLittleEndian<qint16>(out.constData() + 2 * i));
        if (got != expected[i % in.size()])
            QFAIL(qPrintable(QStringLiteral("sample %1 (%2): %3, expected %4")
                                 .arg(i).arg(in[i % in.size()]).arg(got).arg(expected[i % in.size()])));
    }
}

void tst_VolumeEffect::layoutsFaded_data()
{
    QTest::addColumn<int>("bits");       // container size
    QTest::addColumn<int>("validBits");  // for the extensible block; 0: a plain block
    QTest::addColumn<bool>("isFloat");
    QTest::addColumn<float>("startVolume");

    // Every layout the runtime hands on as it is: the plain tags, and the
    // extensible block a demultiplexer writes for more than 16 bits.
    QTest::newRow("u8") << 8 << 0 << false << 1.0f;
    QTest::newRow("s16") << 16 << 0 << false << 1.0f;
    QTest::newRow("s24") << 24 << 0 << false << 1.0f;
    QTest::newRow("s24 extensible") << 24 << 24 << false << 1.0f;
    QTest::newRow("s32") << 32 << 0 << false << 1.0f;
    QTest::newRow("s32 extensible") << 32 << 32 << false << 1.0f;
    QTest::newRow("f32") << 32 << 0 << true << 1.0f;
    QTest::newRow("f32 extensible") << 32 << 32 << true << 1.0f;
    // Above unity integer samples clip at their range; float ones do not.
    QTest::newRow("s24 from 2") << 24 << 0 << false << 2.0f;
    QTest::newRow("s32 from 2") << 32 << 0 << false << 2.0f;
    QTest::newRow("f32 from 2") << 32 << 0 << true << 2.0f;
}

void tst_VolumeEffect::layoutsFaded()
{
    // A linear fade to silence over 100 ms at 8 kHz on a constant at 0.6
    // of full scale (negative on the right): frame i is scaled by the
    // fade's factor at i / 800, as 16-bit samples are, truncated toward
    // zero and clipped for integers, and silent from frame 800 on.
    QFETCH(int, bits);
    QFETCH(int, validBits);
    QFETCH(bool, isFloat);
    QFETCH(float, startVolume);
    constexpr int rate = 8000, channels = 2, fadeFrames = 800, frames = 1200;
    const int bytes = bits / 8;
    const double max = isFloat ? 1.0 : bits == 8 ? 127.0 : std::ldexp(1.0, bits - 1) - 1.0;
    const double level = isFloat ? 0.6 : std::round(0.6 * max);

    auto encode = [&](double v, char *p) {
        if (isFloat) {
            const float f = qToLittleEndian(float(v));
            std::memcpy(p, &f, 4);
        } else if (bits == 8) {
            p[0] = char(quint8(int(v) + 128));
        } else {
            const qint64 i = qint64(v);
            for (int b = 0; b < bytes; ++b)
                p[b] = char(quint8(i >> (8 * b)));
        }
    };
    auto decode = [&](const char *p) -> double {
        if (isFloat) {
            float f;
            std::memcpy(&f, p, 4);
            return double(qFromLittleEndian(f));
        }
        if (bits == 8)
            return double(int(quint8(p[0])) - 128);
        qint64 i = 0;
        for (int b = 0; b < bytes; ++b)
            i |= qint64(quint8(p[b])) << (8 * b);
        if (i & (qint64(1) << (bits - 1)))
            i -= qint64(1) << bits; // sign
        return double(i);
    };

    QByteArray pcm(frames * channels * bytes, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        encode(level, pcm.data() + (i * channels) * bytes);
        encode(-level, pcm.data() + (i * channels + 1) * bytes);
    }
    Kelvox::DS9::VolumeEffect effect(nullptr);
    effect.setVolume(startVolume);
    effect.setFadeCurve(VolumeFaderEffect::Fade6Decibel);
    effect.fadeTo(0.0f, 100);
    const QByteArray out = playThrough(effect, 0, wavFileOf(rate, channels, bits, validBits, isFloat, pcm));
    QCOMPARE(out.size(), pcm.size());

    // One step of the integer format (a float's rounding for float).
    const double step = isFloat ? 1e-6 : 1.0;
    const double low = isFloat ? -1e30 : bits == 8 ? -128.0 : -max - 1.0;
    const double high = isFloat ? 1e30 : max;
    for (int i = 0; i < frames; ++i) {
        const float factor = i < fadeFrames ? float(startVolume - startVolume * double(i) / fadeFrames) : 0.0f;
        for (int c = 0; c < channels; ++c) {
            const double in = c == 0 ? level : -level;
            double expected = in * double(factor);
            if (!isFloat)
                expected = std::trunc(std::clamp(expected, low, high));
            const double got = decode(out.constData() + (i * channels + c) * bytes);
            if (std::fabs(got - expected) > step)
                QFAIL(qPrintable(QStringLiteral("frame %1 channel %2: %3, expected %4 (factor %5)")
                                     .arg(i).arg(c).arg(got).arg(expected).arg(factor)));
        }
    }
    QCOMPARE(effect.volume(), 0.0f);
}

void tst_VolumeEffect::fadeSharedByBothFilters_data()
{
    QTest::addColumn<int>("secondRate");
    QTest::addColumn<double>("secondFirstFactor");
    QTest::addColumn<float>("volumeAfter");
    // The same rate: the second graph's first frame is half-way.
    QTest::newRow("same rate") << kRate << 0.5 << 1.0f;
    // A lower rate makes the fade 8000 frames long: the 22050 frames
    // already counted are past its end, so it ends at once.
    QTest::newRow("lower rate") << 8000 << 0.0 << 0.0f;
}

void tst_VolumeEffect::fadeSharedByBothFilters()
{
    // Half the fade plays in graph 0, the rest in graph 1: the second
    // graph's first frame continues the first graph's fade.
    QFETCH(int, secondRate);
    QFETCH(double, secondFirstFactor);
    QFETCH(float, volumeAfter);
    Kelvox::DS9::VolumeEffect effect(nullptr);
    effect.setFadeCurve(VolumeFaderEffect::Fade6Decibel);
    effect.fadeTo(0.0f, 1000);
    auto constant = [](int) { return kLevel; };
    const QVector<qint16> first =
        samples16(playThrough(effect, 0, wavFile(kRate, 1, 16, pcm16(kRate / 2, 1, constant))));
    QCOMPARE(first.size(), kRate / 2);
    QCOMPARE(effect.volume(), 1.0f);
    const QVector<qint16> second =
        samples16(playThrough(effect, 1, wavFile(secondRate, 1, 16, pcm16(secondRate / 2, 1, constant))));
    QCOMPARE(second.size(), secondRate / 2);
    QCOMPARE(second.first(), qint16(kLevel * secondFirstFactor));
    QVERIFY(second.last() <= second.first());
    QCOMPARE(effect.volume(), volumeAfter); // frame 44100 not reached at the same rate
}

void tst_VolumeEffect::filterOutlivesEffect()
{
    // The graph keeps the filter after its effect is deleted: the audio
    // passes unchanged instead of reaching a deleted object.
    const QByteArray pcm = pcm16(4000, 1, [](int i) { return qint16(i * 3); });
    PcmGraph graph(wavFile(8000, 1, 16, pcm));
    QVERIFY(graph.isValid());
    {
        Kelvox::DS9::VolumeEffect effect(nullptr);
        effect.setVolume(0.0f);
        QCOMPARE(graph.build({effect.filter(0).data()}), S_OK);
    }
    QVERIFY(graph.runToEnd());
    QVERIFY(graph.sink()->data() == pcm);
}

void tst_VolumeEffect::allocatorReducedToOneBuffer()
{
    Kelvox::DS9::VolumeEffect effect(nullptr);
    VolumeMemInputPin *input = volumeFilter(effect, 0)->inputPin();
    ComPointer<IMemAllocator> allocator;
    QCOMPARE(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              allocator.voidOut()),
             S_OK);
    ALLOCATOR_PROPERTIES wanted = {4, 8192, 1, 0}, actual = {};
    QCOMPARE(allocator->SetProperties(&wanted, &actual), S_OK);
    QCOMPARE(input->NotifyAllocator(allocator.data(), FALSE), S_OK);
    QCOMPARE(allocator->GetProperties(&actual), S_OK);
    QCOMPARE(actual.cBuffers, 1L);
    QCOMPARE(actual.cbBuffer, 8192L);
    QVERIFY(input->memoryAllocator() == allocator.data());
}

void tst_VolumeEffect::typeWithoutWaveFormatRejected()
{
    // Upstream offers PCM without a format block: the fader could never
    // scale it, so the connection is refused rather than made silent.
    class Source : public QBaseFilter
    {
    public:
        Source() : QBaseFilter(CLSID_EffectTestSink)
        {
            AM_MEDIA_TYPE pcm = defaultMediaType();
            pcm.majortype = MEDIATYPE_Audio;
            pcm.subtype = MEDIASUBTYPE_PCM;
            m_output = new QPin(this, PINDIR_OUTPUT, QVector<AM_MEDIA_TYPE>() << pcm);
        }
        QPin *m_output; // owned by the base
    };
    Kelvox::DS9::VolumeEffect effect(nullptr);
    VolumeEffectFilter *filter = volumeFilter(effect, 0);
    {
        ComPointer<IGraphBuilder> graph;
        QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.voidOut()),
                 S_OK);
        Filter source = Filter::adopt(new Source);
        graph->AddFilter(source.data(), u"Source");
        graph->AddFilter(filter, u"Fader");
        QVERIFY(FAILED(graph->ConnectDirect(static_cast<Source *>(static_cast<QBaseFilter *>(source.data()))->m_output,
                                            filter->inputPin(), nullptr)));
        QVERIFY(!filter->inputPin()->connected());
        graph->RemoveFilter(filter);
    }

    // A sample reaching a filter whose output has no WAVEFORMATEX type is refused.
    SamplePool pool;
    QVERIFY(pool.isValid());
    ComPointer<IMediaSample> sample = pool.sample(QByteArray(16, 'x'));
    QTest::ignoreMessage(QtWarningMsg,
                         "VolumeEffectFilter::processSample: the mediatype format should be FORMAT_WaveFormatEx");
    QCOMPARE(filter->processSample(sample.data()), VFW_E_INVALIDMEDIATYPE);
}

void tst_VolumeEffect::seekingThroughFader_data()
{
    QTest::addColumn<Upstream>("upstream"); // what feeds the fader
    QTest::newRow("the demultiplexer") << Upstream::Demultiplexer;
    QTest::newRow("a dmo effect") << Upstream::DmoEffect;
    QTest::newRow("a tee") << Upstream::Tee;
}

void tst_VolumeEffect::seekingThroughFader()
{
    // The graph manager asks the fader's output pin for seeking, whatever
    // sits between it and the demultiplexer: length, position, stop, rate
    // and capabilities come from the demultiplexer, and a seek through the
    // fader while the stream runs flushes the chain, so the sink gets the
    // file from the new position on and nothing from before it.
    QFETCH(Upstream, upstream);
    constexpr int rate = 32000;
    constexpr int frames = 2 * rate; // 2 s, each frame's value its own
    const auto value = [](int i) { return qint16(i - 32000); };
    PcmGraph graph(wavFile(rate, 1, 16, pcm16(frames, 1, value)));
    QVERIFY(graph.isValid());

    Kelvox::DS9::VolumeEffect effect(nullptr);
    std::unique_ptr<Kelvox::DS9::Effect> dmo;
    Filter tee;
    QList<IBaseFilter *> chain;
    if (upstream == Upstream::DmoEffect) {
        const CLSID equaliser = dmoNamed(QStringLiteral("Parametric Equalizer")); // gain 0: bit-exact
        QVERIFY(equaliser != GUID_NULL);
        dmo.reset(new Kelvox::DS9::Effect(equaliser, nullptr));
        chain << dmo->filter(0).data();
    } else if (upstream == Upstream::Tee) {
        QCOMPARE(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.voidOut()), S_OK);
        chain << tee.data();
    }
    chain << effect.filter(0).data();
    QCOMPARE(graph.build(chain), S_OK);

    ComPointer<IMediaSeeking> seeking(volumeFilter(effect, 0)->outputPin());
    ComPointer<IMediaPosition> position(volumeFilter(effect, 0)->outputPin());
    QVERIFY(seeking);
    QVERIFY(position);
    const LONGLONG length = 2 * 10000000LL;
    LONGLONG duration = 0, stop = 0;
    QCOMPARE(seeking->GetDuration(&duration), S_OK);
    QCOMPARE(duration, length);
    QCOMPARE(seeking->GetStopPosition(&stop), S_OK);
    QCOMPARE(stop, length);
    DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    QCOMPARE(seeking->CheckCapabilities(&capabilities), S_OK);
    QCOMPARE(seeking->SetRate(1.0), S_OK);
    double speed = 0;
    QCOMPARE(seeking->GetRate(&speed), S_OK);
    QCOMPARE(speed, 1.0);
    // In seconds, over the demultiplexer's IMediaSeeking (it has no
    // IMediaPosition of its own).
    REFTIME seconds = 0;
    QCOMPARE(position->get_Duration(&seconds), S_OK);
    QCOMPARE(seconds, 2.0);
    LONG canSeek = OAFALSE;
    QCOMPARE(position->CanSeekBackward(&canSeek), S_OK);
    QCOMPARE(canSeek, LONG(OATRUE));

    // Held at the sink inside the second sample; the seek's flush cannot
    // finish before the held sample is let go.
    graph.sink()->holdAfter(2);
    QCOMPARE(graph.run(), S_OK);
    QVERIFY(graph.sink()->waitUntilHeld(10000));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        graph.sink()->openGate();
    });
    LONGLONG target = length / 2;
    const HRESULT seeked = seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning);
    release.join();
    QCOMPARE(seeked, S_OK);
    QVERIFY(graph.waitForEnd());
    LONGLONG current = 0;
    QCOMPARE(seeking->GetCurrentPosition(&current), S_OK);
    QVERIFY2(current >= length / 2, qPrintable(QString::number(current)));

    // The frames from the start up to where the seek caught the stream,
    // then the second half, every frame of it, in order.
    const QVector<qint16> out = samples16(graph.sink()->data());
    int seam = 0;
    while (seam < out.size() && out[seam] == value(seam))
        ++seam;
    QVERIFY2(seam > 0 && seam < frames / 2, qPrintable(QString::number(seam)));
    QCOMPARE(out.size() - seam, frames / 2);
    for (int i = seam; i < out.size(); ++i)
        QVERIFY2(out[i] == value(frames / 2 + i - seam),
                 qPrintable(QStringLiteral("frame %1 after the seek: %2").arg(i - seam).arg(out[i])));
}

QTEST_GUILESS_MAIN(tst_VolumeEffect)
#include "tst_volumeeffect.moc"
