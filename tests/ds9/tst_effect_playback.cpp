// The effects as an application meets them: the library's public classes
// on the real plug-in, a real file decoded by FFmpeg, the private sound
// server's null sink, whose monitor tells what was heard. The effect list
// of the backend, an effect inserted into a playing path, its EffectWidget
// edited while the sound plays, and a fade of the volume fader followed at
// the sink along its curve.

#include "audiotest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/backendcapabilities.h>
#include <kelvox/effect.h>
#include <kelvox/effectparameter.h>
#include <kelvox/effectwidget.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>
#include <kelvox/volumefadereffect.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Kelvox;

Q_DECLARE_METATYPE(Kelvox::VolumeFaderEffect::FadeCurve)

namespace
{
constexpr int kLoadTimeout = 20000;
constexpr double kBlockSeconds = 0.02;

EffectDescription effectNamed(const QString &name)
{
    for (const EffectDescription &d : BackendCapabilities::availableAudioEffects())
        if (d.name() == name)
            return d;
    return EffectDescription();
}

EffectParameter parameterNamed(const Effect &effect, const QString &name)
{
    for (const EffectParameter &p : effect.parameters())
        if (p.name() == name)
            return p;
    return EffectParameter();
}

// The RMS of channel 0 of `frames` frames from `first` (full scale 1).
double levelAt(const std::vector<int16_t> &s, int channels, size_t first, size_t frames)
{
    if ((first + frames) * size_t(channels) > s.size() || frames == 0)
        return 0;
    return audiotest::rms(s.data() + first * size_t(channels), frames, channels, 0);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The median of the 20 ms block levels in [first, last).
double steadyBetween(const std::vector<int16_t> &s, int channels, int rate, size_t first, size_t last)
{
    const size_t block = size_t(rate * kBlockSeconds);
    std::vector<double> levels;
    for (size_t at = first; at + block <= last; at += block)
        levels.push_back(levelAt(s, channels, at, block));
    return median(levels);
}

// Removes the runs of at least `minimum` silent frames, which a sound
// server inserts when a loaded machine (a sanitizer build) lets a stream
// run dry: the fade then continues after the gap. `mark` (a frame index)
// is moved to the same sound in the result. Returns: the frames removed.
size_t removeDropouts(std::vector<int16_t> &s, int channels, size_t &mark, size_t minimum = 32)
{
    const size_t frames = s.size() / size_t(channels);
    std::vector<int16_t> kept;
    kept.reserve(s.size());
    size_t removed = 0, markRemoved = 0;
    for (size_t i = 0; i < frames;) {
        size_t run = 0;
        while (i + run < frames
               && std::all_of(s.begin() + std::ptrdiff_t((i + run) * size_t(channels)),
                              s.begin() + std::ptrdiff_t((i + run + 1) * size_t(channels)),
                              [](int16_t v) { return v == 0; }))
            ++run;
        if (run >= minimum) {
            removed += run;
            if (i < mark)
                markRemoved += std::min(run, mark - i);
        } else {
            kept.insert(kept.end(), s.begin() + std::ptrdiff_t(i * size_t(channels)),
                        s.begin() + std::ptrdiff_t((i + std::max<size_t>(run, 1)) * size_t(channels)));
        }
        i += std::max<size_t>(run, 1);
    }
    s.swap(kept);
    mark -= markRemoved;
    return removed;
}

double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// A media object playing the long tone to an audio output, through `path`.
struct Player
{
    MediaObject media;
    AudioOutput output{MusicCategory};
    Path path;

    Player()
    {
        media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::LongTone)));
        path = createPath(&media, &output);
    }
    ~Player() { media.stop(); }
    bool playing()
    {
        media.play();
        for (int waited = 0; media.state() != PlayingState && media.state() != ErrorState && waited < kLoadTimeout;
             waited += 10)
            QTest::qWait(10);
        if (media.state() != PlayingState)
            qWarning("not playing: state %d, %s", int(media.state()), qPrintable(media.errorString()));
        return media.state() == PlayingState;
    }
};
} // namespace

class tst_EffectPlayback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void availableEffects();
    void effectParametersThroughLibrary();
    void effectInserted_data();
    void effectInserted();
    void effectWidgetEditsWhilePlaying();
    void fadeHeardAlongCurve_data();
    void fadeHeardAlongCurve();

private:
    bool m_sound = false;
};

void tst_EffectPlayback::initTestCase()
{
    // Only the build tree's plug-ins, never an installed backend.
    QCoreApplication::setLibraryPaths({QStringLiteral(KELVOX_BUILD_PLUGIN_DIR)});
    m_sound = audiotest::soundServerAvailable();
    QVERIFY(!TestMedia::path(TestMedia::LongTone).isEmpty());
}

void tst_EffectPlayback::init()
{
    if (!m_sound && QByteArray(QTest::currentTestFunction()) != "availableEffects"
        && QByteArray(QTest::currentTestFunction()) != "effectParametersThroughLibrary")
        QSKIP("needs the private sound server of scripts/test-services.sh");
}

void tst_EffectPlayback::availableEffects()
{
    const QList<EffectDescription> effects = BackendCapabilities::availableAudioEffects();
    QStringList names;
    for (const EffectDescription &d : effects) {
        QVERIFY(d.isValid());
        names << d.name();
    }
    // The runtime's own effects first, in their fixed order, then the
    // LADSPA plug-ins of the system (swh and tap are installed here).
    const QStringList builtins = {u"Chorus"_qs,  u"Compressor"_qs, u"Distortion"_qs,           u"Echo"_qs,
                                  u"Flanger"_qs, u"Gargle"_qs,     u"Parametric Equalizer"_qs, u"Reverb"_qs};
    QVERIFY2(names.mid(0, builtins.size()) == builtins, qPrintable(names.mid(0, 10).join(u", ")));
    if (!names.contains(u"TAP Stereo Echo"_qs) || !names.contains(u"GLAME Butterworth Lowpass"_qs))
        QSKIP("the tap and swh LADSPA plug-ins are not installed");
    QVERIFY(names.size() > builtins.size() + 2);
}

void tst_EffectPlayback::effectParametersThroughLibrary()
{
    // The front end's effect talks to the backend's DMO node.
    Effect echo(effectNamed(u"Echo"_qs));
    const QList<EffectParameter> parameters = echo.parameters();
    QCOMPARE(parameters.size(), 5);
    const EffectParameter delay = parameterNamed(echo, u"LeftDelay"_qs);
    QCOMPARE(delay.defaultValue(), QVariant(500.0));
    QCOMPARE(echo.parameterValue(delay), QVariant(500.0));
    echo.setParameterValue(delay, 125.0);
    QCOMPARE(echo.parameterValue(delay), QVariant(125.0));
}

void tst_EffectPlayback::effectInserted_data()
{
    QTest::addColumn<bool>("whilePlaying");
    // Before play the effect is connected to the placeholder source and
    // moved to the decoder when the file has been read.
    QTest::newRow("before play") << false;
    QTest::newRow("while playing") << true;
}

void tst_EffectPlayback::effectInserted()
{
    // An equaliser cutting 15 dB around the tone goes into the path: the
    // sink hears the tone about that much lower than without it, and it
    // keeps playing.
    QFETCH(bool, whilePlaying);
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    Player player;
    QVERIFY(player.path.isValid());
    Effect equaliser(effectNamed(u"Parametric Equalizer"_qs));
    equaliser.setParameterValue(parameterNamed(equaliser, u"Center"_qs), TestMedia::kToneHz);
    equaliser.setParameterValue(parameterNamed(equaliser, u"Bandwidth"_qs), 12.0);
    equaliser.setParameterValue(parameterNamed(equaliser, u"Gain"_qs), -15.0);

    if (!whilePlaying)
        QVERIFY(player.path.insertEffect(&equaliser));
    QVERIFY(player.playing());
    QTest::qWait(1500);
    const size_t inserted = recorder.frames();
    if (whilePlaying) {
        QVERIFY(player.path.insertEffect(&equaliser));
    }
    QCOMPARE(player.path.effects().size(), 1);
    QTest::qWait(2000);
    QCOMPARE(player.media.state(), PlayingState);
    recorder.stop();

    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    // Without the effect: the file's level (a sine's RMS), or what was
    // heard before the insertion.
    const double plain = whilePlaying ? steadyBetween(heard, channels, rate, inserted - size_t(rate * 0.7),
                                                      inserted - size_t(rate * 0.1))
                                      : TestMedia::kAmplitude / std::sqrt(2.0);
    const double with = steadyBetween(heard, channels, rate, inserted + size_t(rate * 1.2),
                                      inserted + size_t(rate * 1.8));
    QVERIFY2(plain > 0.2, qPrintable(QString::number(plain)));
    QVERIFY2(qAbs(dB(with / plain) + 15.0) < 2.0, qPrintable(QStringLiteral("%1 dB").arg(dB(with / plain))));
}

void tst_EffectPlayback::effectWidgetEditsWhilePlaying()
{
    // The equaliser sits on the tone at no gain; the user turns its gain
    // down in the effect's widget while the tone plays, and the sink hears
    // the tone drop by as much.
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    Player player;
    Effect equaliser(effectNamed(u"Parametric Equalizer"_qs));
    equaliser.setParameterValue(parameterNamed(equaliser, u"Center"_qs), TestMedia::kToneHz);
    equaliser.setParameterValue(parameterNamed(equaliser, u"Bandwidth"_qs), 12.0);
    QVERIFY(player.path.insertEffect(&equaliser));
    EffectWidget widget(&equaliser);
    widget.show();
    QDoubleSpinBox *gain = nullptr;
    for (QLabel *label : widget.findChildren<QLabel *>())
        if (label->text() == u"Gain"_qs)
            gain = qobject_cast<QDoubleSpinBox *>(label->buddy());
    QVERIFY(gain);
    QCOMPARE(gain->value(), 0.0);
    QVERIFY(player.playing());
    QTest::qWait(1500);

    // Typed over the old value and confirmed, as a user does.
    const size_t edited = recorder.frames();
    gain->setFocus();
    gain->selectAll();
    QTest::keyClicks(gain, u"-15"_qs);
    QTest::keyClick(gain, Qt::Key_Return);
    QCOMPARE(equaliser.parameterValue(parameterNamed(equaliser, u"Gain"_qs)).toDouble(), -15.0);
    QTest::qWait(1500);
    QCOMPARE(player.media.state(), PlayingState);
    recorder.stop();

    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    const double before = steadyBetween(heard, channels, rate, edited - size_t(rate * 0.7), edited - size_t(rate * 0.1));
    const double after = steadyBetween(heard, channels, rate, edited + size_t(rate * 0.8), edited + size_t(rate * 1.4));
    QVERIFY2(before > 0.2, qPrintable(QString::number(before)));
    QVERIFY2(qAbs(dB(after / before) + 15.0) < 2.0, qPrintable(QStringLiteral("%1 dB").arg(dB(after / before))));
}

void tst_EffectPlayback::fadeHeardAlongCurve_data()
{
    QTest::addColumn<VolumeFaderEffect::FadeCurve>("curve");
    QTest::addColumn<double>("target");
    QTest::newRow("6 dB to a quarter") << VolumeFaderEffect::Fade6Decibel << 0.25;
    QTest::newRow("3 dB to a quarter") << VolumeFaderEffect::Fade3Decibel << 0.25;
    QTest::newRow("12 dB to a tenth") << VolumeFaderEffect::Fade12Decibel << 0.1;
}

void tst_EffectPlayback::fadeHeardAlongCurve()
{
    QFETCH(VolumeFaderEffect::FadeCurve, curve);
    QFETCH(double, target);
    const int fadeMs = 2000;

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    Player player;
    VolumeFaderEffect fader;
    QVERIFY(player.path.insertEffect(&fader));
    QVERIFY(player.playing());
    QTest::qWait(1500);
    fader.setFadeCurve(curve);
    const size_t calledAt = recorder.frames();
    fader.fadeTo(float(target), fadeMs);
    QTest::qWait(fadeMs + 1500);
    QCOMPARE(player.media.state(), PlayingState);
    QCOMPARE(fader.volume(), float(target));
    recorder.stop();

    std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    size_t called = calledAt;
    const size_t dropped = removeDropouts(heard, channels, called);
    const double steady =
        steadyBetween(heard, channels, rate, called - size_t(rate * 0.7), called - size_t(rate * 0.1));
    QVERIFY2(steady > 0.2, qPrintable(QString::number(steady)));

    // The curve, fading down from 1 (the fader's own shapes).
    std::function<double(double)> shape;
    switch (curve) {
    case VolumeFaderEffect::Fade6Decibel:
        shape = [](double p) { return p; };
        break;
    case VolumeFaderEffect::Fade12Decibel:
        shape = [](double p) { return 1.0 - (1.0 - p) * (1.0 - p); };
        break;
    default:
        shape = [](double p) { return 1.0 - std::sqrt(1.0 - p); };
        break;
    }
    auto factor = [&](double seconds) {
        const double p = seconds / (fadeMs / 1000.0);
        return p <= 0 ? 1.0 : p >= 1 ? target : 1.0 + (target - 1.0) * shape(p);
    };

    // Where the fade starts in the recording depends on how much sound the
    // server holds ahead; the one free parameter is that offset. Over the
    // fade and half a second after it, each 20 ms block must be within
    // 0.5 dB of the curve (the expected level of a block is the RMS of the
    // curve over its frames).
    const size_t block = size_t(rate * kBlockSeconds);
    const size_t span = size_t(rate * (fadeMs / 1000.0 + 0.5));
    auto worstError = [&](size_t start) {
        double worst = 0;
        for (size_t at = 0; at + block <= span; at += block) {
            double sum = 0;
            for (size_t i = 0; i < block; i += 4) {
                const double f = factor(double(at + i) / rate);
                sum += f * f;
            }
            const double expected = steady * std::sqrt(sum / double((block + 3) / 4));
            const double measured = levelAt(heard, channels, start + at, block);
            if (measured <= 0)
                return 1e9;
            worst = std::max(worst, qAbs(dB(measured / expected)));
        }
        return worst;
    };
    size_t best = called;
    double bestError = 1e9;
    const size_t from = called - size_t(rate * 0.1), to = called + size_t(rate * 1.0);
    for (size_t start = from; start < to; start += size_t(rate / 100)) {
        const double e = worstError(start);
        if (e < bestError)
            bestError = e, best = start;
    }
    for (size_t start = best - size_t(rate / 100); start < best + size_t(rate / 100); start += size_t(rate / 2000)) {
        const double e = worstError(start);
        if (e < bestError)
            bestError = e, best = start;
    }
    qInfo("fade start %.1f ms after the call, worst block %.3f dB off the curve, "
          "%zu silent frames (the start included) left out",
          (double(best) - double(called)) * 1000.0 / rate, bestError, dropped);
    QVERIFY2(bestError < 0.5, qPrintable(QStringLiteral("%1 dB").arg(bestError)));
}

QTEST_MAIN(tst_EffectPlayback)
#include "tst_effect_playback.moc"
