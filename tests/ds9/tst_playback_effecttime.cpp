// Time through effects, as an application meets it: a media object whose
// audio path holds the volume fader, a DMO effect or both, inserted before
// play or while playing, keeps its length, stays seekable (a seek slider
// on it is enabled), seeks to where it is told, and the sink then hears
// the file from there on to its end.
//
// The file's tone steps up by kStepHz every second, so a stretch of what
// the null sink's monitor heard tells which second of the file it is.
#include "audiotest.h"
#include "playbacktest.h"

#include <kelvox/audiooutput.h>
#include <kelvox/backendcapabilities.h>
#include <kelvox/effect.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>
#include <kelvox/seekslider.h>
#include <kelvox/volumefadereffect.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QSlider>

#include <memory>
#include <vector>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

constexpr int kSteps = 8;             // seconds of the file, one tone each
constexpr double kBaseHz = 400.0;     // the tone of second 0
constexpr double kStepHz = 200.0;     // added every second
constexpr int kLengthMs = kSteps * 1000;
constexpr int kSeekTargetMs = 5500;   // half a second of second 5 follows
constexpr int kLoadTimeout = 20000;
constexpr int kEndTimeout = 20000;

enum class EffectKind { Fader, Equaliser };

double stepHz(int step)
{
    return kBaseHz + kStepHz * step;
}

EffectDescription equaliserDescription()
{
    for (const EffectDescription &d : BackendCapabilities::availableAudioEffects())
        if (d.name() == u"Parametric Equalizer"_qs)
            return d;
    return EffectDescription();
}

// Which second of the file each 20 ms block of a recording holds: the
// step whose tone is the strongest there, -1 where none is clearly heard.
std::vector<int> stepsHeard(const std::vector<int16_t> &samples, int channels, int rate)
{
    const size_t block = size_t(rate / 50);
    std::vector<int> steps;
    for (size_t at = 0; (at + block) * size_t(channels) <= samples.size(); at += block) {
        int best = -1;
        double bestAmplitude = 0.1; // the file's tone is 0.4
        for (int step = 0; step < kSteps; ++step) {
            const double a = PlaybackTest::toneAmplitude(samples, channels, rate, stepHz(step), at, block);
            if (a > bestAmplitude)
                best = step, bestAmplitude = a;
        }
        steps.push_back(best);
    }
    return steps;
}

// "0x12 -1x3 5x25 ..." (step x blocks), for failure messages.
QString runs(const std::vector<int> &steps, size_t from)
{
    QStringList parts;
    for (size_t i = from; i < steps.size();) {
        size_t j = i;
        while (j < steps.size() && steps[j] == steps[i])
            ++j;
        parts << QStringLiteral("%1x%2").arg(steps[i]).arg(j - i);
        i = j;
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(QList<EffectKind>)

class tst_PlaybackEffectTime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void timeThroughEffects_data();
    void timeThroughEffects();

private:
    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
    QString m_file;
};

void tst_PlaybackEffectTime::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("steps.ogg"));
    // Decoded by FFmpeg's Vorbis decoder, so a decoder sits between the
    // demultiplexer and the effects, as with most files.
    const QString expression = QStringLiteral("0.4*sin(2*PI*(%1+%2*floor(t))*t)").arg(kBaseHz).arg(kStepHz);
    const int code = audiotest::runProgram(
            {QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
             QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc=exprs=%1|%1:s=44100:c=stereo:d=%2").arg(expression).arg(kSteps),
             QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("6"), m_file},
            {}, nullptr, 60000);
    QCOMPARE(code, 0);
}

void tst_PlaybackEffectTime::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackEffectTime::timeThroughEffects_data()
{
    QTest::addColumn<QList<EffectKind>>("chain"); // source to sink
    QTest::addColumn<bool>("whilePlaying");       // inserted into the playing path
    const EffectKind F = EffectKind::Fader, E = EffectKind::Equaliser;
    QTest::newRow("volume fader") << QList<EffectKind>{F} << false;
    QTest::newRow("dmo equaliser") << QList<EffectKind>{E} << false;
    QTest::newRow("equaliser then fader") << QList<EffectKind>{E, F} << false;
    QTest::newRow("fader then equaliser") << QList<EffectKind>{F, E} << false;
    QTest::newRow("fader inserted while playing") << QList<EffectKind>{F} << true;
    QTest::newRow("equaliser and fader inserted while playing") << QList<EffectKind>{E, F} << true;
}

void tst_PlaybackEffectTime::timeThroughEffects()
{
    QFETCH(QList<EffectKind>, chain);
    QFETCH(bool, whilePlaying);
    QVERIFY2(equaliserDescription().isValid(), "the backend offers no equaliser");

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    // An idle null sink renders seconds ahead of play; the monitor must
    // hear the seek when it happens.
    QVERIFY(audiotest::settleSinkLatency());

    MediaObject media;
    AudioOutput output(MusicCategory);
    Path path = createPath(&media, &output);
    QVERIFY(path.isValid());
    std::vector<std::unique_ptr<Effect>> effects;
    for (EffectKind kind : chain) {
        if (kind == EffectKind::Fader)
            effects.emplace_back(new VolumeFaderEffect);
        else
            effects.emplace_back(new Effect(equaliserDescription()));
    }
    auto insertAll = [&] {
        for (const auto &effect : effects)
            if (!path.insertEffect(effect.get()))
                return false;
        return true;
    };
    if (!whilePlaying)
        QVERIFY(insertAll());

    SeekSlider slider;
    slider.setMediaObject(&media);
    QSlider *bar = slider.findChild<QSlider *>();
    QVERIFY(bar);
    QSignalSpy finished(&media, &MediaObject::finished);

    // The length is known as soon as the file is loaded, before play.
    media.setCurrentSource(MediaSource(m_file));
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == StoppedState, qPrintable(describe(media)), kLoadTimeout);
    QVERIFY2(qAbs(media.totalTime() - kLengthMs) <= 50, qPrintable(QString::number(media.totalTime())));
    QVERIFY(media.isSeekable());

    media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == PlayingState && media.currentTime() >= 300, qPrintable(describe(media)),
                              kLoadTimeout);
    if (whilePlaying) {
        QVERIFY(insertAll());
        QTest::qWait(500);
        QCOMPARE(media.state(), PlayingState);
    }
    QCOMPARE(path.effects().size(), chain.size());
    QVERIFY2(qAbs(media.totalTime() - kLengthMs) <= 50, qPrintable(QString::number(media.totalTime())));
    QVERIFY(media.isSeekable());
    QVERIFY(bar->isEnabled());
    QCOMPARE(bar->maximum(), int(media.totalTime()));
    QTest::qWait(700);
    const qint64 before = media.currentTime();
    QVERIFY2(before > 300 && before < 4000, qPrintable(QString::number(before)));

    const size_t seekedAt = recorder.frames();
    media.seek(kSeekTargetMs);
    QTRY_VERIFY2_WITH_TIMEOUT(media.currentTime() >= kSeekTargetMs, qPrintable(QString::number(media.currentTime())),
                              5000);
    const qint64 after = media.currentTime();
    QVERIFY2(after < kSeekTargetMs + 700, qPrintable(QString::number(after)));
    QCOMPARE(media.state(), PlayingState);

    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media.state() == ErrorState; }, kEndTimeout),
             qPrintable(describe(media)));
    // The end of the last source leaves the object paused at the end.
    QCOMPARE(media.state(), PausedState);
    QCOMPARE(finished.count(), 1);
    QVERIFY2(qAbs(media.currentTime() - kLengthMs) <= 100, qPrintable(QString::number(media.currentTime())));
    QTest::qWait(300);
    recorder.stop();

    // From the first block of the seek's target on, the file plays on from
    // there: second 5 for about half a second, then 6 and 7 to the end, and
    // nothing from before the seek comes back.
    const std::vector<int16_t> heard = recorder.samples();
    const std::vector<int> steps = stepsHeard(heard, recorder.channels(), recorder.rate());
    const size_t seekBlock = seekedAt / size_t(recorder.rate() / 50);
    size_t first = seekBlock;
    while (first < steps.size() && steps[first] < 5)
        ++first;
    const QString profile = QStringLiteral("heard from the seek on: ") + runs(steps, seekBlock);
    QVERIFY2(first < steps.size() && steps[first] == 5, qPrintable(profile));
    QVERIFY2(first - seekBlock < 50, qPrintable(profile)); // within a second of the call
    int last = 5;
    int fives = 0;
    bool sawEnd = false;
    for (size_t i = first; i < steps.size(); ++i) {
        if (steps[i] < 0)
            continue;
        QVERIFY2(steps[i] >= last, qPrintable(profile));
        last = steps[i];
        fives += steps[i] == 5;
        sawEnd = sawEnd || steps[i] == kSteps - 1;
    }
    QVERIFY2(sawEnd, qPrintable(profile));
    QVERIFY2(qAbs(fives * 20 - (6000 - kSeekTargetMs)) <= 200, qPrintable(profile));
}

QTEST_MAIN(tst_PlaybackEffectTime)
#include "tst_playback_effecttime.moc"
