// Files played through the library's public classes on the real plug-in:
// to the end with sound at the test sink, the transport (pause, seek,
// ticks, the prefinish mark, the warning before the end, positions), and
// a queue played gaplessly (counted sample by sample at the sink's
// monitor) and with a crossfade (both tones heard at once).
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

Q_DECLARE_METATYPE(TestMedia::Kind)

namespace
{

// Generous bounds for a loaded machine (and the sanitizer builds).
constexpr int kLoadTimeout = 20000;

std::unique_ptr<MediaObject> player(const QString &path)
{
    return std::unique_ptr<MediaObject>(createPlayer(MusicCategory, MediaSource(path)));
}

// A 16-bit PCM WAV file of `channels` interleaved channels.
bool writeWav(const QString &path, int rate, int channels, const std::vector<qint16> &samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(TestMedia::wavHeader(rate, channels, qint64(samples.size()) / channels));
    for (qint16 v : samples) {
        const quint16 le = qToLittleEndian(quint16(v));
        file.write(reinterpret_cast<const char *>(&le), 2);
    }
    return file.error() == QFileDevice::NoError;
}

// Between two counter files, a source in another layout than the sink's
// (48 kHz mono, resampled and spread over both channels by the mixer):
// a constant level, so that its frames carry left == right, unlike the
// counter's (v, -v). Exact seams put the next counter file's first frame
// exactly kBetweenFrames * 44100 / 48000 frames after the first one's last.
constexpr int kBetweenRate = 48000;
constexpr int kBetweenFrames = 28800; // 0.6 s
constexpr qint64 kBetweenHeard = qint64(kBetweenFrames) * TestMedia::kSeamRate / kBetweenRate;
constexpr qint16 kBetweenLevel = 8000;

// Where the counter frames of the queue counter file, the other layout's
// source, counter file lie in a recording.
struct MixedRun {
    qint64 lastOfFirst = -1; // recorded frame of the first file's last counter frame
    qint64 firstOfNext = -1; // recorded frame of the next file's first counter frame
    qint64 silentAfterFirst = 0; // silent frames right after the first file
    qint64 between = 0;      // frames of the other layout (left == right, not silent)
    QString fault;
    // The first fault lies well inside a source, away from the joins: the
    // device ran dry on a starved machine, which no join can help.
    bool insideSource = false;
};

// Frames from a join within which a fault counts as the join's.
constexpr qint64 kNearJoin = TestMedia::kSeamRate / 20;

MixedRun followMixedQueue(const std::vector<int16_t> &stereo)
{
    MixedRun run;
    const qint64 frames = qint64(stereo.size() / 2);
    auto l = [&stereo](qint64 f) { return stereo[size_t(2 * f)]; };
    auto r = [&stereo](qint64 f) { return stereo[size_t(2 * f + 1)]; };
    qint64 f = 0;
    while (f < frames && l(f) == 0 && r(f) == 0)
        ++f;
    if (f == frames) {
        run.fault = QStringLiteral("nothing heard");
        return run;
    }
    // The first counter file, frame after frame to its last one.
    qint64 j = qint64(l(f)) - 1;
    if (j < 0 || j >= TestMedia::kSeamRate / 20) {
        run.fault = QStringLiteral("the first sound (%1, %2) is not the first file's start").arg(l(f)).arg(r(f));
        return run;
    }
    for (; j < TestMedia::kSeamFrames; ++j, ++f) {
        if (f >= frames || l(f) != TestMedia::seamValue(j) || r(f) != -l(f)) {
            run.insideSource = j < TestMedia::kSeamFrames - kNearJoin;
            run.fault = QStringLiteral("recorded frame %1 carries (%2, %3) where counter frame %4 was due")
                                .arg(f)
                                .arg(f < frames ? l(f) : 0)
                                .arg(f < frames ? r(f) : 0)
                                .arg(j);
            return run;
        }
    }
    run.lastOfFirst = f - 1;
    while (f < frames && l(f) == 0 && r(f) == 0) {
        ++run.silentAfterFirst;
        ++f;
    }
    // The other layout's source, then the next counter file from its first frame.
    qint64 silentRun = 0;
    for (; f < frames; ++f) {
        if (l(f) == 0 && r(f) == 0) {
            ++silentRun;
            continue;
        }
        if (l(f) == r(f)) {
            if (silentRun > 0 && run.between >= kNearJoin)
                run.insideSource = true;
            silentRun = 0;
            ++run.between;
            continue;
        }
        break;
    }
    const qint64 next = TestMedia::kSeamFrames; // the second file's first counter index
    if (f >= frames || l(f) != TestMedia::seamValue(next) || r(f) != -l(f)) {
        run.fault = QStringLiteral("recorded frame %1 carries (%2, %3) where the next file's first counter frame "
                                   "was due")
                            .arg(f)
                            .arg(f < frames ? l(f) : 0)
                            .arg(f < frames ? r(f) : 0);
        return run;
    }
    run.firstOfNext = f;
    for (qint64 k = next; k < 2 * TestMedia::kSeamFrames; ++k, ++f) {
        if (f >= frames || l(f) != TestMedia::seamValue(k) || r(f) != -l(f)) {
            run.insideSource = k > next + kNearJoin;
            run.fault = QStringLiteral("recorded frame %1 breaks the next file's counter at %2").arg(f).arg(k);
            return run;
        }
    }
    return run;
}

// The states a media object went through, from its stateChanged signal.
class StateLog : public QObject
{
public:
    explicit StateLog(MediaObject *media)
    {
        connect(media, &MediaObject::stateChanged, this, [this](State now, State) { states << now; });
    }
    QList<State> states;
};

// The counter index at which the three joined counter files first break
// (a silent frame or a wrong one before the last frame); -1 when they run
// through.
qint64 firstBreak(const std::vector<int16_t> &stereo)
{
    const qint64 frames = qint64(stereo.size() / 2);
    qint64 f = 0;
    while (f < frames && stereo[size_t(2 * f)] == 0 && stereo[size_t(2 * f + 1)] == 0)
        ++f;
    if (f == frames)
        return 0;
    for (qint64 j = qint64(stereo[size_t(2 * f)]) - 1; j < 3 * TestMedia::kSeamFrames; ++j, ++f) {
        if (f >= frames || stereo[size_t(2 * f)] != TestMedia::seamValue(j) || stereo[size_t(2 * f + 1)] != -TestMedia::seamValue(j))
            return j;
    }
    return -1;
}

bool nearJoin(qint64 counterIndex)
{
    for (qint64 join : {qint64(0), qint64(TestMedia::kSeamFrames), qint64(2 * TestMedia::kSeamFrames)})
        if (qAbs(counterIndex - join) <= kNearJoin)
            return true;
    return false;
}

} // namespace

class tst_Playback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void playsToTheEnd_data();
    void playsToTheEnd();
    void metaData_data();
    void metaData();
    void pauseLosesNothing();
    void seek_data();
    void seek();
    void ticks();
    void endWarnings_data();
    void endWarnings();
    void replayFromFinished();
    void gaplessQueue_data();
    void gaplessQueue();
    void crossfadeQueue_data();
    void crossfadeQueue();

private:
    // Plays the three `parts` queued gaplessly once; the fault heard, or an
    // empty string. *insideSource: the fault lies inside a source, away
    // from the joins.
    QString playQueue(const QList<QString> &parts, bool otherLayout, bool busyGui, bool *insideSource);
    bool m_ready = false;
    QString m_why;
};

void tst_Playback::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    // Made once here, so that no test's bounded wait includes the ffmpeg run.
    const QList<TestMedia::Kind> more{TestMedia::SeamFlac,    TestMedia::LongTone,    TestMedia::FadeLow,
                                      TestMedia::FadeHigh,    TestMedia::FadeLongLow, TestMedia::FadeLongHigh,
                                      TestMedia::Mp4H264Aac};
    for (TestMedia::Kind kind : TestMedia::audioKinds() + TestMedia::seamKinds() + TestMedia::taggedKinds() + more)
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
    QVERIFY(!TestMedia::path(TestMedia::Silence).isEmpty());
}

void tst_Playback::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_Playback::playsToTheEnd_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    for (TestMedia::Kind kind : TestMedia::audioKinds())
        QTest::newRow(TestMedia::name(kind)) << kind;
    // Its picture has nowhere to go: the sound plays alone.
    QTest::newRow("mp4-h264-aac without a video widget") << TestMedia::Mp4H264Aac;
}

// The application's minimum: createPlayer(...)->play(), finished() at the
// end, the tone at its level at the sink, for as long as the file lasts.
void tst_Playback::playsToTheEnd()
{
    QFETCH(TestMedia::Kind, kind);
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));

    auto media = player(TestMedia::path(kind));
    StateLog log(media.get());
    QSignalSpy finished(media.get(), &MediaObject::finished);
    QSignalSpy totalTime(media.get(), &MediaObject::totalTimeChanged);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1 || media->state() == ErrorState, qPrintable(describe(*media)),
                              kLoadTimeout + 3 * TestMedia::kDurationMs);
    QCOMPARE(media->state() == ErrorState ? describe(*media) : QString(), QString());
    // The sink's buffer still plays out after the last sample went in.
    QTest::qWait(300);
    recorder.stop();

    QVERIFY2(qAbs(media->totalTime() - TestMedia::kDurationMs) <= 60, qPrintable(QString::number(media->totalTime())));
    QVERIFY(!totalTime.isEmpty());
    QVERIFY2(qAbs(media->currentTime() - media->totalTime()) <= 100,
             qPrintable(QStringLiteral("%1 of %2").arg(media->currentTime()).arg(media->totalTime())));
    QVERIFY2(log.states.contains(PlayingState), qPrintable(QString::number(log.states.size())));
    QVERIFY(!log.states.contains(ErrorState));
    // The end of the last source leaves the object paused at the end.
    QTRY_COMPARE_WITH_TIMEOUT(media->state(), PausedState, 5000);
    QCOMPARE(finished.count(), 1);

    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    // Left: the 440 Hz sine at amplitude 0.5, from 0.1 s to 0.9 s of the
    // sound (the video files click at 1 s; the lossy codecs stay well
    // within 1 dB).
    size_t start = 0;
    while (start < heard.size() / size_t(channels) && std::abs(heard[start * size_t(channels)]) <= 2)
        ++start;
    const double amplitude = PlaybackTest::toneAmplitude(heard, channels, rate, TestMedia::kToneHz,
                                                         start + size_t(rate) / 10, size_t(rate) * 8 / 10);
    QVERIFY2(qAbs(20 * std::log10(qMax(amplitude, 1e-6) / TestMedia::kAmplitude)) < 1.0,
             qPrintable(QStringLiteral("%1 from %2 ms; by 100 ms: ").arg(amplitude).arg(start * 1000 / size_t(rate))
                        + PlaybackTest::toneProfile(heard, channels, rate, TestMedia::kToneHz)));
    // All of it, once: the sound lasts as long as the file (the start may be
    // a few milliseconds into the sound, and codecs pad a little).
    const double seconds = double(PlaybackTest::audibleFrames(heard, channels)) / rate;
    QVERIFY2(qAbs(seconds - TestMedia::kDurationMs / 1000.0) < 0.1, qPrintable(QString::number(seconds)));
}

void tst_Playback::metaData_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    for (TestMedia::Kind kind : TestMedia::taggedKinds())
        QTest::newRow(TestMedia::name(kind)) << kind;
}

// The file's tags reach the application by the library's keys once the
// file is loaded, and the file still plays.
void tst_Playback::metaData()
{
    QFETCH(TestMedia::Kind, kind);
    auto media = player(TestMedia::path(kind));
    QSignalSpy changed(media.get(), &MediaObject::metaDataChanged);
    QSignalSpy finished(media.get(), &MediaObject::finished);
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == StoppedState, qPrintable(describe(*media)), kLoadTimeout);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(media->metaData(ArtistMetaData), QStringList{QString::fromUtf8(TestMedia::kTagArtist)});
    QCOMPARE(media->metaData(TitleMetaData), QStringList{QString::fromUtf8(TestMedia::kTagTitle)});
    QCOMPARE(media->metaData(DescriptionMetaData), QStringList{QString::fromUtf8(TestMedia::kTagComment)});
    QCOMPARE(media->metaData(QStringLiteral("COPYRIGHT")), QStringList{QString::fromUtf8(TestMedia::kTagCopyright)});
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1, qPrintable(describe(*media)), 10000);
    QVERIFY2(qAbs(media->totalTime() - TestMedia::kTaggedDurationMs) <= 60, qPrintable(QString::number(media->totalTime())));
}

// A pause in the middle drops and repeats nothing: the counter file is
// heard frame after frame to its last frame, with only silence between.
void tst_Playback::pauseLosesNothing()
{
    PlaybackTest::SilentCarrier carrier;
    QVERIFY(carrier.start());
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    auto media = player(TestMedia::path(TestMedia::SeamPart1));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState && media->currentTime() >= 400, qPrintable(describe(*media)),
                              kLoadTimeout);
    media->pause();
    QTRY_COMPARE_WITH_TIMEOUT(media->state(), PausedState, 5000);
    const qint64 held = media->currentTime();
    QTest::qWait(500);
    QVERIFY2(qAbs(media->currentTime() - held) <= 20,
             qPrintable(QStringLiteral("%1 after %2").arg(media->currentTime()).arg(held)));
    QVERIFY(held < 1000);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1, qPrintable(describe(*media)), 10000);
    QTest::qWait(300);
    recorder.stop();

    const std::vector<int16_t> heard = recorder.samples();
    const PlaybackTest::CounterRun run = PlaybackTest::followCounter(heard);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault + QStringLiteral("; heard: ") + PlaybackTest::counterRuns(heard)));
    QVERIFY2(run.firstValue >= 0 && run.firstValue < TestMedia::kSeamRate / 20, qPrintable(QString::number(run.firstValue)));
    QCOMPARE(run.lastValue, qint64(TestMedia::kSeamFrames - 1));
    // The pause itself is the silence inside.
    QVERIFY2(run.silentInside >= TestMedia::kSeamRate / 4, qPrintable(QString::number(run.silentInside)));
}

void tst_Playback::seek_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<bool>("whilePlaying");
    QTest::addColumn<qint64>("target");
    // PCM straight from the demultiplexer, and a decoder in between.
    for (TestMedia::Kind kind : {TestMedia::SeamPart1, TestMedia::SeamFlac}) {
        QTest::addRow("%s, paused, to the middle", TestMedia::name(kind)) << kind << false << qint64(600);
        QTest::addRow("%s, playing, forward", TestMedia::name(kind)) << kind << true << qint64(700);
        QTest::addRow("%s, playing, back to the start", TestMedia::name(kind)) << kind << true << qint64(0);
    }
}

// A seek moves the position and the sound: the first counter frame heard
// after it is the one at the target.
void tst_Playback::seek()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(bool, whilePlaying);
    QFETCH(qint64, target);
    PlaybackTest::SilentCarrier carrier;
    QVERIFY(carrier.start());
    auto media = player(TestMedia::path(kind));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    QSignalSpy ticks(media.get(), &MediaObject::tick);
    media->setTickInterval(100);
    const State settled = whilePlaying ? PlayingState : PausedState;
    if (whilePlaying)
        media->play();
    else
        media->pause();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == settled, qPrintable(describe(*media)), kLoadTimeout);
    QVERIFY(media->isSeekable());
    if (whilePlaying)
        QTRY_VERIFY_WITH_TIMEOUT(media->currentTime() >= 300, 5000);

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    ticks.clear();
    media->seek(target);
    // The position answers at once, and a tick tells the new position.
    QVERIFY2(qAbs(media->currentTime() - target) <= 50, qPrintable(QString::number(media->currentTime())));
    QVERIFY(!ticks.isEmpty());
    QVERIFY2(qAbs(ticks.first().at(0).toLongLong() - target) <= 50, qPrintable(ticks.first().at(0).toString()));
    QVERIFY2(qAbs(media->remainingTime() - (media->totalTime() - target)) <= 50,
             qPrintable(QString::number(media->remainingTime())));
    if (!whilePlaying) {
        QTest::qWait(200);
        QVERIFY2(qAbs(media->currentTime() - target) <= 20, qPrintable(QString::number(media->currentTime())));
        media->play();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1, qPrintable(describe(*media)), 10000);
    QTest::qWait(300);
    recorder.stop();

    // Frames still in the sink's buffer at the seek may come first; what
    // counts is the run that starts at the target and plays to the end.
    std::vector<int16_t> heard = recorder.samples();
    const QString runs = PlaybackTest::counterRuns(heard);
    const qint64 targetFrame = target * TestMedia::kSeamRate / 1000;
    // The counter the frames carry starts again every kSeamWrap frames: look
    // for the target's own count, and read the run's frames in the target's
    // stretch of the file.
    const qint64 wrapBase = targetFrame - targetFrame % TestMedia::kSeamWrap;
    const qint64 targetCount = targetFrame - wrapBase;
    size_t from = 0;
    for (size_t f = 0; f + 1 < heard.size() / 2; ++f) {
        const qint64 j = qint64(heard[2 * f]) - 1;
        if (j >= targetCount - TestMedia::kSeamRate / 100 && j <= targetCount + TestMedia::kSeamRate / 20
            && qint64(heard[2 * f + 2]) - 1 == j + 1) {
            from = f;
            break;
        }
    }
    heard.erase(heard.begin(), heard.begin() + qint64(2 * from));
    const PlaybackTest::CounterRun run = PlaybackTest::followCounter(heard);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault + QStringLiteral("; heard: ") + runs));
    const qint64 firstFrame = wrapBase + run.firstValue;
    // Sample-accurate seeking (what the sink still held at the seek may
    // overlap the start a little).
    QVERIFY2(firstFrame >= targetFrame && firstFrame < targetFrame + TestMedia::kSeamRate / 20,
             qPrintable(QStringLiteral("first frame %1 for a seek to frame %2; heard: %3")
                                .arg(firstFrame)
                                .arg(targetFrame)
                                .arg(runs)));
    QCOMPARE(wrapBase + run.lastValue, qint64(TestMedia::kSeamFrames - 1));
    QCOMPARE(run.silentInside, qint64(0));
}

// Ticks at the interval with the position of their moment; after a seek
// the next one is due at the next multiple of the interval.
void tst_Playback::ticks()
{
    auto media = player(TestMedia::path(TestMedia::LongTone));
    media->setTickInterval(500);
    QCOMPARE(media->tickInterval(), 500);
    QList<qint64> ticks;
    QObject receiver; // goes first, taking the connections to the locals above with it
    connect(media.get(), &MediaObject::tick, &receiver, [&ticks](qint64 t) { ticks << t; });
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(ticks.size() >= 4, qPrintable(describe(*media)), kLoadTimeout + 5000);
    for (int i = 0; i < 4; ++i) {
        // Each tick comes in the first timer round after a multiple of the
        // interval: one tick per interval, none skipped, none doubled.
        QVERIFY2(ticks[i] >= (i + 1) * 500 && ticks[i] < (i + 1) * 500 + 250,
                 qPrintable(QStringLiteral("tick %1 at %2").arg(i).arg(ticks[i])));
    }
    ticks.clear();
    media->seek(10200);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 5000);
    QVERIFY2(qAbs(ticks[0] - 10200) <= 50, qPrintable(QString::number(ticks[0])));
    QVERIFY2(ticks[1] >= 10500 && ticks[1] < 10750, qPrintable(QString::number(ticks[1])));

    // Interval 0: no ticks while playing.
    media->setTickInterval(0);
    QTest::qWait(50);
    ticks.clear();
    QTest::qWait(1200);
    QVERIFY2(ticks.isEmpty(), qPrintable(QString::number(ticks.value(0))));
    QCOMPARE(media->state(), PlayingState);
    QVERIFY2(qAbs(media->totalTime() - TestMedia::kLongDurationMs) <= 60, qPrintable(QString::number(media->totalTime())));
}

void tst_Playback::endWarnings_data()
{
    QTest::addColumn<qint32>("prefinishMark");
    QTest::addColumn<qint32>("transitionTime");
    QTest::addColumn<qint64>("warningAt"); // remaining time at aboutToFinish
    QTest::newRow("prefinish 1000, gapless") << 1000 << 0 << qint64(2000);
    // A pause between sources shortens the warning by its length.
    QTest::newRow("prefinish 3000, pause of 500 between sources") << 3000 << 500 << qint64(1500);
    QTest::newRow("no prefinish mark, crossfade 3000") << 0 << -3000 << qint64(5000);
}

// prefinishMarkReached with the time left, once; aboutToFinish the
// preload time (plus a crossfade's length) before the end, once; a seek
// back before them arms both again.
void tst_Playback::endWarnings()
{
    QFETCH(qint32, prefinishMark);
    QFETCH(qint32, transitionTime);
    QFETCH(qint64, warningAt);
    auto media = player(TestMedia::path(TestMedia::FadeLow));
    media->setPrefinishMark(prefinishMark);
    media->setTransitionTime(transitionTime);
    QCOMPARE(media->prefinishMark(), prefinishMark);
    QCOMPARE(media->transitionTime(), transitionTime);
    QList<qint32> marks;
    QList<qint64> warnings; // remaining time at each aboutToFinish
    QSignalSpy finished(media.get(), &MediaObject::finished);
    QObject receiver; // goes first, taking the connections to the locals above with it
    connect(media.get(), &MediaObject::prefinishMarkReached, &receiver, [&marks](qint32 left) { marks << left; });
    MediaObject *m = media.get();
    connect(m, &MediaObject::aboutToFinish, &receiver, [&warnings, m] { warnings << m->remainingTime(); });

    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState, qPrintable(describe(*media)), kLoadTimeout);
    const qint64 total = media->totalTime();
    QVERIFY2(qAbs(total - TestMedia::kFadeDurationMs) <= 60, qPrintable(QString::number(total)));
    // Before both thresholds, to save the time the first seconds take.
    const qint64 before = total - qMax<qint64>(warningAt, prefinishMark) - 700;
    for (int round = 0; round < 2; ++round) {
        media->seek(before);
        QTRY_VERIFY2_WITH_TIMEOUT(warnings.size() == round + 1 && (prefinishMark == 0 || marks.size() == round + 1),
                                  qPrintable(QStringLiteral("%1 warnings, %2 marks").arg(warnings.size()).arg(marks.size())),
                                  5000);
        QVERIFY2(warnings.last() <= warningAt + 8 && warnings.last() > warningAt - 300,
                 qPrintable(QString::number(warnings.last())));
        if (prefinishMark)
            QVERIFY2(marks.last() <= prefinishMark + 8 && marks.last() > prefinishMark - 300,
                     qPrintable(QString::number(marks.last())));
        if (round == 0) {
            // Not again before the end, unless a seek arms it.
            QTest::qWait(300);
            QCOMPARE(warnings.size(), 1);
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1, qPrintable(describe(*media)), 10000);
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(marks.size(), prefinishMark ? 2 : 0);
}

// A slot on finished() that starts over keeps the object playing: the end
// of the last source pauses it only when nobody acted on finished().
void tst_Playback::replayFromFinished()
{
    auto media = player(TestMedia::path(TestMedia::SeamPart1));
    MediaObject *m = media.get();
    int rounds = 0;
    QObject receiver; // goes first, taking the connections to the locals above with it
    connect(m, &MediaObject::finished, &receiver, [m, &rounds] {
        if (++rounds == 1) {
            m->seek(0);
            m->play();
        }
    });
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(rounds == 1, qPrintable(describe(*media)), kLoadTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(media->state() == PlayingState && media->currentTime() >= 200, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rounds, 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(media->state(), PausedState, 5000);
}

void tst_Playback::gaplessQueue_data()
{
    QTest::addColumn<bool>("carrier");
    QTest::addColumn<bool>("otherLayout");
    QTest::addColumn<bool>("busyGui");
    QTest::newRow("the only player") << false << false << false;
    QTest::newRow("the only player, the GUI thread busy at each join") << false << false << true;
    QTest::newRow("beside a player of silence") << true << false << false;
    QTest::newRow("beside a player of silence, the GUI thread busy at each join") << true << false << true;
    QTest::newRow("48 kHz mono between") << false << true << false;
    QTest::newRow("48 kHz mono between, the GUI thread busy at each join") << false << true << true;
    QTest::newRow("beside a player of silence, 48 kHz mono between, the GUI thread busy") << true << true << true;
}

// Three files in a queue with no transition time: at the sink the counter
// runs through both joins without a missing, doubled or silent frame, also
// beside another stream (the sound engine starts each successor at its
// predecessor's last frame, whatever the GUI thread does), and when the
// middle source has another rate and channel count than the sink.
void tst_Playback::gaplessQueue()
{
    QFETCH(bool, carrier);
    QFETCH(bool, otherLayout);
    QFETCH(bool, busyGui);
    QList<QString> parts;
    for (TestMedia::Kind kind : TestMedia::seamKinds())
        parts << TestMedia::path(kind);
    QTemporaryDir dir;
    if (otherLayout) {
        QVERIFY(dir.isValid());
        const QString between = dir.filePath(QStringLiteral("between-48k-mono.wav"));
        QVERIFY(writeWav(between, kBetweenRate, 1, std::vector<qint16>(size_t(kBetweenFrames), kBetweenLevel)));
        parts = {parts[0], between, parts[1]};
    }
    PlaybackTest::SilentCarrier silence;
    if (carrier)
        QVERIFY(silence.start());
    // A starved machine may let the device run dry in the middle of a
    // source, which no join can help (the sound server itself did not
    // run); such a run is played again, a fault at a join never is.
    for (int attempt = 1;; ++attempt) {
        bool insideSource = false;
        const QString fault = playQueue(parts, otherLayout, busyGui, &insideSource);
        if (fault.isEmpty())
            return;
        if (!insideSource || attempt == 3)
            QFAIL(qPrintable(fault));
        qWarning("gapless queue: the device ran dry inside a source on a starved machine; again (%s)",
                 qPrintable(fault.left(200)));
    }
}

QString tst_Playback::playQueue(const QList<QString> &parts, bool otherLayout, bool busyGui, bool *insideSource)
{
    audiotest::MonitorRecorder recorder;
    if (!recorder.start())
        return recorder.errorString();
    auto media = player(parts[0]);
    media->setTransitionTime(0);
    media->enqueue({MediaSource(parts[1]), MediaSource(parts[2])});
    QList<MediaSource> switched;
    QObject receiver; // goes first, taking the connections to the locals above with it
    connect(media.get(), &MediaObject::currentSourceChanged, &receiver,
            [&switched](const MediaSource &source) { switched << source; });
    StateLog log(media.get());
    QSignalSpy finished(media.get(), &MediaObject::finished);
    // A machine under load: the GUI thread does something else for 250 ms
    // from just before each source's end, so it handles that end (and
    // runs the next graph) long after the device buffer would have run dry.
    QTimer busy;
    int stalledAt = -1;
    if (busyGui) {
        connect(&busy, &QTimer::timeout, &receiver, [&] {
            const qint64 total = media->totalTime();
            if (stalledAt == int(switched.size()) || total <= 0 || media->currentTime() < total - 60)
                return;
            stalledAt = int(switched.size());
            QThread::msleep(250);
        });
        busy.start(5);
    }
    media->play();
    const bool ended = QTest::qWaitFor([&] { return finished.count() == 1 || media->state() == ErrorState; },
                                       kLoadTimeout + 10000);
    busy.stop();
    QTest::qWait(300);
    recorder.stop();
    const std::vector<int16_t> heard = recorder.samples();
    if (!ended || media->state() == ErrorState)
        return describe(*media) + QStringLiteral(", %1 switches, at %2 ms; heard: ").arg(switched.size()).arg(media->currentTime())
               + PlaybackTest::counterRuns(heard);
    if (switched.size() != 2 || switched[0].fileName() != parts[1] || switched[1].fileName() != parts[2])
        return QStringLiteral("%1 switches to the sources in the wrong order").arg(switched.size());
    // The switch plays on: no loading in between.
    if (log.states.count(LoadingState) != 0 || !media->queue().isEmpty())
        return QStringLiteral("loading between the sources, or a queue left");

    if (otherLayout) {
        const MixedRun mixed = followMixedQueue(heard);
        *insideSource = mixed.insideSource;
        if (!mixed.fault.isEmpty())
            return mixed.fault + QStringLiteral("; heard: ") + PlaybackTest::counterRuns(heard);
        // Gap (positive) or overlap (negative) of both joins together, and
        // nothing silent before the other layout's first frame.
        const qint64 error = mixed.firstOfNext - mixed.lastOfFirst - 1 - kBetweenHeard;
        if (error != 0 || mixed.silentAfterFirst != 0)
            return QStringLiteral("joins off by %1 frames, %2 silent after the first file, %3 frames between")
                .arg(error)
                .arg(mixed.silentAfterFirst)
                .arg(mixed.between);
        return {};
    }

    const qint64 broken = firstBreak(heard);
    *insideSource = broken >= 0 && !nearJoin(broken);
    const PlaybackTest::CounterRun run = PlaybackTest::followCounter(heard);
    if (!run.fault.isEmpty())
        return run.fault + QStringLiteral("; heard: ") + PlaybackTest::counterRuns(heard);
    // The server may start a new stream a few ms into its sound (see
    // SilentCarrier); the joins are what counts.
    if (run.firstValue < 0 || run.firstValue >= TestMedia::kSeamRate / 20)
        return QStringLiteral("the first counter frame heard is %1").arg(run.firstValue);
    if (run.lastValue != 3 * TestMedia::kSeamFrames - 1)
        return QStringLiteral("the last counter frame heard is %1").arg(run.lastValue);
    if (run.silentInside != 0)
        return QStringLiteral("%1 silent frames inside; heard: ").arg(run.silentInside) + PlaybackTest::counterRuns(heard);
    return {};
}

void tst_Playback::crossfadeQueue_data()
{
    QTest::addColumn<TestMedia::Kind>("first");
    QTest::addColumn<TestMedia::Kind>("second");
    QTest::addColumn<int>("durationMs");
    QTest::newRow("sources of 10 s") << TestMedia::FadeLongLow << TestMedia::FadeLongHigh
                                     << TestMedia::kFadeLongDurationMs;
    // Shorter than the warning time plus two crossfades: the second
    // source's own warning comes while the first still fades out.
    QTest::newRow("sources of 6 s") << TestMedia::FadeLow << TestMedia::FadeHigh << TestMedia::kFadeDurationMs;
}

// A crossfade of 3 s: the warning 5 s before the end, the first source at
// full level until the switch, the second rising while the first fades,
// both heard together, then the second alone at full level to its end.
void tst_Playback::crossfadeQueue()
{
    QFETCH(TestMedia::Kind, first);
    QFETCH(TestMedia::Kind, second);
    QFETCH(int, durationMs);
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    auto media = player(TestMedia::path(first));
    media->setTransitionTime(-3000);
    media->enqueue(MediaSource(TestMedia::path(second)));
    MediaObject *m = media.get();
    QList<qint64> warnings;
    QObject receiver; // goes first, taking the connections to the locals above with it
    connect(m, &MediaObject::aboutToFinish, &receiver, [&warnings, m] { warnings << m->remainingTime(); });
    QSignalSpy switched(m, &MediaObject::currentSourceChanged);
    QSignalSpy finished(m, &MediaObject::finished);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1 || media->state() == ErrorState, qPrintable(describe(*media)),
                              kLoadTimeout + 2 * durationMs);
    QCOMPARE(media->state() == ErrorState ? describe(*media) : QString(), QString());
    QTest::qWait(300);
    recorder.stop();

    QCOMPARE(switched.count(), 1);
    QVERIFY(!warnings.isEmpty());
    QVERIFY2(warnings.first() <= 5008 && warnings.first() > 4700, qPrintable(QString::number(warnings.first())));

    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    // 0.4 at full volume; 0.02 is the fade's share at about -26 dB.
    const std::vector<bool> low = PlaybackTest::tonePresence(heard, channels, rate, TestMedia::kFadeLowHz, 0.02);
    const std::vector<bool> high = PlaybackTest::tonePresence(heard, channels, rate, TestMedia::kFadeHighHz, 0.02);
    int lowFirst = -1, lowLast = -1, highFirst = -1, highLast = -1, both = 0;
    for (int b = 0; b < int(low.size()); ++b) {
        if (low[b]) {
            lowLast = b;
            if (lowFirst < 0)
                lowFirst = b;
        }
        if (high[b]) {
            highLast = b;
            if (highFirst < 0)
                highFirst = b;
        }
        both += low[b] && high[b];
    }
    const auto ms = [](int blocks) { return QString::number(blocks * 20); };
    const size_t quarter = size_t(rate) / 4;
    const auto amplitude = [&](double hz, size_t at) {
        return PlaybackTest::toneAmplitude(heard, channels, rate, hz, at, quarter);
    };
    QString figures = QStringLiteral("low heard %1..%2 ms, high %3..%4 ms, both for %5 ms; levels by 250 ms (low/high):")
                              .arg(ms(lowFirst), ms(lowLast), ms(highFirst), ms(highLast), ms(both));
    for (size_t at = size_t(qMax(lowFirst, 0)) * size_t(rate) / 50; at + quarter <= heard.size() / size_t(channels);
         at += quarter)
        figures += QStringLiteral(" %1/%2")
                           .arg(amplitude(TestMedia::kFadeLowHz, at), 0, 'f', 3)
                           .arg(amplitude(TestMedia::kFadeHighHz, at), 0, 'f', 3);
    QVERIFY2(lowFirst >= 0 && highFirst >= 0, qPrintable(figures));
    // The second source starts about 3 s before the first ends, and they
    // overlap while the fade's shares are both above -26 dB.
    QVERIFY2(highFirst > lowFirst && highFirst < lowLast, qPrintable(figures));
    QVERIFY2(both * 20 >= 1500 && both * 20 <= 3300, qPrintable(figures));
    QVERIFY2(highLast > lowLast, qPrintable(figures));
    // First file alone, overlap, second file alone.
    const int span = (highLast - lowFirst + 1) * 20;
    QVERIFY2(qAbs(span - (2 * durationMs - 3000)) < 400, qPrintable(figures));
    // Full level for the first source until the second comes in, and for
    // the second once the first is gone.
    const auto fullLevel = [](double a) { return qAbs(20 * std::log10(qMax(a, 1e-6) / TestMedia::kFadeAmplitude)) < 1.0; };
    const auto frameOf = [rate](int block) { return size_t(block) * size_t(rate) / 50; };
    for (size_t at = frameOf(lowFirst) + quarter; at + 2 * quarter < frameOf(highFirst); at += quarter)
        QVERIFY2(fullLevel(amplitude(TestMedia::kFadeLowHz, at)),
                 qPrintable(QStringLiteral("the first source at %1 ms: ").arg(at * 1000 / size_t(rate)) + figures));
    for (size_t at = frameOf(lowLast + 1) + quarter; at + 2 * quarter < frameOf(highLast); at += quarter)
        QVERIFY2(fullLevel(amplitude(TestMedia::kFadeHighHz, at)),
                 qPrintable(QStringLiteral("the second source at %1 ms: ").arg(at * 1000 / size_t(rate)) + figures));
}

QTEST_MAIN(tst_Playback)
#include "tst_playback.moc"
