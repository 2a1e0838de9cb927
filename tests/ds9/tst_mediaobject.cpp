// The backend media object playing real files (and an audio CD image)
// through the backend's own audio output on the private sound server.
#include "audiooutput.h"
#include "backend.h"
#include "mediagraph.h"
#include "mediaobject.h"
#include "testmedia.h"

#include <kelvox/mediasource.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using namespace Kelvox::DS9;

namespace Kelvox
{
namespace DS9
{
// The event tests further down build a ComPointer of this interface from a graph and post events
// through it, so its IID is tied to it here, in the backend's own namespace.
KELVOX_DS9_COM_INTERFACE(IMediaEventSink, IID_IMediaEventSink);
}
}

namespace
{
// A failure HRESULT is negative as a signed 32-bit number. The data tables widen it to qint64 and
// the tests cast it back to HRESULT, which keeps the same code.
const HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Upper limit in milliseconds for one wait. The waits end as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int kWait = 30000;

// These names become part of the log entries, such as "Playing<-Loading", and the tests compare
// those entries literally, so changing a name here means changing the expected strings as well.
const char *stateName(State state)
{
    switch (state) {
    case LoadingState:
        return "Loading";
    case StoppedState:
        return "Stopped";
    case PlayingState:
        return "Playing";
    case BufferingState:
        return "Buffering";
    case PausedState:
        return "Paused";
    case ErrorState:
        return "Error";
    }
    return "?";
}

// A media object with the backend's audio output attached, and a log of
// its signals in arrival order.
struct Player
{
    // The order of the first three members matters: the output is constructed with the backend's
    // address, and on destruction the object goes first, then the output it plays through, then
    // the backend.
    Backend backend;
    AudioOutput output{&backend, nullptr};
    MediaObject object;
    // Entries are "new<-old" for a state change, or "tick", "prefinish", "aboutToFinish",
    // "finished", "source" and "title N". Tests pick out the state changes by filtering on "<-",
    // so no other entry may contain that text.
    QStringList log;
    QList<qint64> ticks;
    QList<qint32> prefinish;
    // The signal carries no time, so its slot asks the object for the remaining time while the
    // signal is being delivered; read later, the value would already have moved on.
    QList<qint64> aboutToFinishRemaining;

    Player()
    {
        // Without an audio device the output keeps whatever it starts with, and the connection
        // below is still attempted.
        const QList<int> devices = backend.objectDescriptionIndexes(AudioOutputDeviceType);
        if (!devices.isEmpty())
            output.setOutputDevice(devices.first());
        // Full volume makes the later checks exact: a graph heard alone must then read 0 in
        // volumeOf, and anything lower comes from a fade.
        output.setVolume(1.0);
        object.adoptNode(&output);
        // The result is kept for initTestCase to check, because a QVERIFY in this constructor
        // would only leave the constructor and not the test. The signals are connected afterwards,
        // so the log starts with what the test itself does.
        connected = object.connectNodes(&object, &output);

        QObject::connect(&object, &MediaObject::stateChanged, [this](State now, State before) {
            log.append(QStringLiteral("%1<-%2").arg(QLatin1String(stateName(now)), QLatin1String(stateName(before))));
        });
        QObject::connect(&object, &MediaObject::tick, [this](qint64 time) {
            ticks.append(time);
            log.append(QStringLiteral("tick"));
        });
        QObject::connect(&object, &MediaObject::prefinishMarkReached, [this](qint32 remaining) {
            prefinish.append(remaining);
            log.append(QStringLiteral("prefinish"));
        });
        QObject::connect(&object, &MediaObject::aboutToFinish, [this] {
            aboutToFinishRemaining.append(object.remainingTime());
            log.append(QStringLiteral("aboutToFinish"));
        });
        QObject::connect(&object, &MediaObject::finished, [this] { log.append(QStringLiteral("finished")); });
        QObject::connect(&object, &MediaObject::currentSourceChanged,
                         [this](const MediaSource &) { log.append(QStringLiteral("source")); });
        QObject::connect(&object, &MediaObject::titleChanged,
                         [this](int title) { log.append(QStringLiteral("title %1").arg(title)); });
    }

    // Loads `source` and waits until it rests stopped. Returns: whether it did.
    bool load(const MediaSource &source)
    {
        // setSource enters LoadingState before it returns, so the wait below cannot be satisfied
        // by a StoppedState left over from the previous source. An error also ends the wait early,
        // and the second state check then turns it into false.
        object.setSource(source);
        return QTest::qWaitFor([&] { return object.state() == StoppedState || object.state() == ErrorState; },
                               kWait)
               && object.state() == StoppedState;
    }

    // Looks at the current state, not at the signals: it returns at once if the state already
    // holds, and may miss a state that comes and goes between two polls. Tests that care about
    // passing states read the log instead.
    bool waitFor(State state, int timeout = kWait)
    {
        return QTest::qWaitFor([&] { return object.state() == state; }, timeout);
    }

    bool connected = false;
};

// Reads the volume in DirectShow's unit, hundredths of a decibel: 0 is full volume and -10000 is
// silence.
LONG volumeOf(const Filter &filter)
{
    // Starts outside the valid range, so a filter without IBasicAudio equals neither full volume
    // nor silence.
    LONG volume = 1;
    const ComPointer<IBasicAudio> audio(filter);
    if (audio)
        audio->get_Volume(&volume);
    return volume;
}
} // namespace

// Every slot sets up its own objects, while the generated files in m_dir are made once and reused
// by later tests. A slot with a _data partner runs once for each row of its table.
class TestMediaObject : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void playWhileLoadingWaitsForTheGraph();
    void staleStateReportIsDropped();
    void failingSourceEndsInErrorState_data();
    void failingSourceEndsInErrorState();
    void errorTexts_data();
    void errorTexts();
    void ticksAtTheInterval();
    void prefinishMarkOnceAndAfterSeekingBack();
    void aboutToFinishBeforeTheEnd_data();
    void aboutToFinishBeforeTheEnd();
    void endOfTheLastSource_data();
    void endOfTheLastSource();
    void switchesToTheNextSource_data();
    void switchesToTheNextSource();
    void crossfadeSplitsTheVolume();
    void crossfadeOfShortSourcesInAQueue();
    void sinkConnectedWhilePlaying();
    void endOfAReplacedSourceIsDropped_data();
    void endOfAReplacedSourceIsDropped();
    void nextSourceWhileIdleSwitchesAtOnce_data();
    void nextSourceWhileIdleSwitchesAtOnce();
    void finishedSlotMayDeleteTheObject();
    void bufferingIsReportedAsAState();
    void titlesOfAnAudioCd_data();
    void titlesOfAnAudioCd();

private:
    // A sine of `seconds` seconds (48 kHz stereo PCM) made by the ffmpeg program.
    QString longWav(int seconds, int frequency = 440);
    // Returns the path of the table of contents, or an empty string if a file could not be opened
    // for writing.
    QString writeCdImage();

    // Removed with its contents when the test object is destroyed, so paths into it must not
    // outlive the run.
    QTemporaryDir m_dir;
};

void TestMediaObject::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Makes the file that most timing tests load before any of them runs. If the ffmpeg program is
    // missing, the failure shows here and Qt Test runs none of the tests, instead of each failing
    // in its own way.
    QVERIFY(!longWav(6).isEmpty());
    Player player;
    QVERIFY(player.connected);
}

QString TestMediaObject::longWav(int seconds, int frequency)
{
    // The name is the cache key: longWav(6) gives sine-6s-440.wav. A further parameter that
    // changes the sound has to go into the name too, or a file made with other settings would be
    // returned.
    const QString path = m_dir.filePath(QStringLiteral("sine-%1s-%2.wav").arg(seconds).arg(frequency));
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(frequency).arg(seconds),
                  QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                  path});
    // waitForFinished also returns false when the program could not be started, so a missing
    // ffmpeg and a failed run both end in the empty string.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QString();
    return path;
}

// Four tracks of one second each: sectors 0, 75, 150 and 225 of 300.
QString TestMediaObject::writeCdImage()
{
    // The table of contents is written after the sector data, so finding it means the data file
    // was written before it.
    const QString tocPath = m_dir.filePath(QStringLiteral("disc.toc"));
    if (QFile::exists(tocPath))
        return tocPath;
    // An audio CD holds 75 sectors of 2352 bytes per second, so 300 sectors are 4 seconds and
    // 705600 bytes.
    const int sectors = 300;
    QFile bin(m_dir.filePath(QStringLiteral("disc.bin")));
    if (!bin.open(QIODevice::WriteOnly))
        return QString();
    QByteArray sector(2352, Qt::Uninitialized);
    for (int s = 0; s < sectors; ++s) {
        // The mask keeps each byte between 0 and 63, so a 16-bit sample never exceeds 0x3f3f, or
        // 16191. For sector 2 and byte 1 the sum is 62 + 5 = 67, which is stored as 3.
        for (int i = 0; i < sector.size(); ++i)
            sector[i] = char((s * 31 + i * 5) & 0x3f);
        bin.write(sector);
    }
    bin.close();
    QFile toc(tocPath);
    if (!toc.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString();
    // The data file is named without a directory; both files lie side by side in m_dir.
    toc.write("FILE disc.bin\n");
    for (int i = 0; i < 4; ++i)
        toc.write(QStringLiteral("TRACK %1 AUDIO %2\n").arg(i + 1).arg(i * 75).toUtf8());
    // The last track has no successor to bound it; the lead-out at sector 300 ends it, 75 sectors
    // after its start at 225.
    toc.write(QStringLiteral("LEADOUT %1\n").arg(sectors).toUtf8());
    return tocPath;
}

// Loading is asynchronous, so a play() that comes before the graph exists has to be remembered and
// carried out when loading ends, without a detour through the stopped state.
void TestMediaObject::playWhileLoadingWaitsForTheGraph()
{
    Player player;
    player.object.setSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
    QCOMPARE(player.object.state(), LoadingState);
    player.object.play();
    QCOMPARE(player.object.state(), LoadingState);
    QVERIFY(player.waitFor(PlayingState));
    // Straight from loading to playing, once the worker saw the graph run.
    QCOMPARE(player.log.filter(QStringLiteral("<-")), QStringList{QStringLiteral("Playing<-Loading")});
    // The object's state is what it reported; this asks the graph itself, so the two cannot drift
    // apart unnoticed.
    QCOMPARE(player.object.currentGraph()->waitForState(), State_Running);

    player.object.stop();
    QVERIFY(player.waitFor(StoppedState));
    QCOMPARE(player.object.currentTime(), qint64(0));
}

// No event loop may run between play() and setSource() here. A wait in between would deliver the
// running graph's report in time, and the test would no longer see a late one.
void TestMediaObject::staleStateReportIsDropped()
{
    Player player;
    QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    player.log.clear();
    player.object.play();
    // The report of the running graph arrives while the next source loads.
    const MediaSource next(TestMedia::path(TestMedia::OggVorbis));
    player.object.setSource(next);
    QVERIFY(player.waitFor(StoppedState));
    // The object was still reported as stopped when the new source came, hence "Loading<-Stopped".
    // A late report taken for the new source would show up as an additional Playing entry.
    QCOMPARE(player.log.filter(QStringLiteral("<-")),
             (QStringList{QStringLiteral("Loading<-Stopped"), QStringLiteral("Stopped<-Loading")}));
    QVERIFY(player.object.source() == next);
}

void TestMediaObject::failingSourceEndsInErrorState_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("expected"); // 0: any failure
    QTest::newRow("missing file") << QStringLiteral("missing") << qint64(kFileNotFound);
    QTest::newRow("random bytes") << QStringLiteral("random") << qint64(0);
    QTest::newRow("dvd without a disc in a drive") << QStringLiteral("dvd") << qint64(0);
}

void TestMediaObject::failingSourceEndsInErrorState()
{
    QFETCH(QString, kind);
    QFETCH(qint64, expected);
    MediaSource source;
    // The directory exists and only the file is missing, since no test creates gone.ogg.
    if (kind == QLatin1String("missing"))
        source = MediaSource(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.ogg"))));
    else if (kind == QLatin1String("random"))
        source = MediaSource(TestMedia::path(TestMedia::RandomBytes));
    else
        source = MediaSource(Dvd);

    Player player;
    // A good source is loaded first, so the failure has to replace a working graph and the log
    // begins from a known stopped state.
    QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    player.log.clear();
    player.object.setSource(source);
    QVERIFY(player.waitFor(ErrorState));
    // Compares the whole log, not just the state changes: a failed load must send no tick, no
    // source change and no finished signal either.
    QCOMPARE(player.log, (QStringList{QStringLiteral("Loading<-Stopped"), QStringLiteral("Error<-Loading")}));
    QCOMPARE(player.object.errorType(), FatalError);
    QVERIFY(!player.object.errorString().isEmpty());
    if (expected)
        QCOMPARE(player.object.errorString(), MediaObject::errorText(HRESULT(expected)));

    // Usable again: a new source starts over.
    player.log.clear();
    QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    QCOMPARE(player.log, (QStringList{QStringLiteral("Loading<-Error"), QStringLiteral("Stopped<-Loading")}));
    QCOMPARE(player.object.errorType(), NoError);
    QVERIFY(player.object.errorString().isEmpty());
}

// The expected dispatch number is the code's distance from 0x80040200: 0x8004FE21 - 0x80040200 =
// 0xFC21, which is 64545. The code of the last row lies outside that range and is printed in
// hexadecimal instead.
void TestMediaObject::errorTexts_data()
{
    QTest::addColumn<qint64>("hr");
    QTest::addColumn<QString>("text"); // empty: the system's own text
    QTest::newRow("system text") << qint64(E_FAIL) << QString();
    QTest::newRow("file not found") << qint64(kFileNotFound) << QString();
    // Codes without a system text fall back as the COM error class does.
    QTest::newRow("dispatch range") << qint64(HRESULT(0x8004FE21)) << QStringLiteral("IDispatch error #64545");
    QTest::newRow("unknown") << qint64(HRESULT(0x8123ABCD)) << QStringLiteral("Unknown error 0x8123ABCD");
}

void TestMediaObject::errorTexts()
{
    QFETCH(qint64, hr);
    QFETCH(QString, text);
    const QString result = MediaObject::errorText(HRESULT(hr));
    QVERIFY(!result.isEmpty());
    // Windows ends its message texts with a line break, which must be stripped before the text
    // reaches a user interface.
    QVERIFY(!result.endsWith(QLatin1Char('\n')) && !result.endsWith(QLatin1Char('\r')));
    // The system's wording is not fixed, so those rows only check that neither fallback text was
    // used.
    if (text.isEmpty())
        QVERIFY2(!result.startsWith(QLatin1String("Unknown error")) && !result.startsWith(QLatin1String("IDispatch")),
                 qPrintable(result));
    else
        QCOMPARE(result, text);

    // checkError keeps the state on success and records the text on failure.
    MediaObject object;
    QVERIFY(object.checkError(HRESULT(hr)));
    QCOMPARE(object.state(), ErrorState);
    QCOMPARE(object.errorString(), result);
    // S_FALSE is a success code although it is not zero. Success clears the error type and text
    // but leaves the object in ErrorState; in these tests it is loading a new source that leads
    // out of that state.
    QVERIFY(!object.checkError(S_FALSE));
    QCOMPARE(object.state(), ErrorState);
    QCOMPARE(object.errorType(), NoError);
    QVERIFY(object.errorString().isEmpty());
}

void TestMediaObject::ticksAtTheInterval()
{
    const int interval = 1000;
    Player player;
    player.object.setTickInterval(interval);
    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.ticks.size() >= 2, kWait);
    for (int i = 0; i < player.ticks.size(); ++i) {
        // Tick number i may come late but never before its multiple of the interval: the first
        // after 1000, the second after 2000.
        QVERIFY2(player.ticks.at(i) > (i + 1) * interval, qPrintable(QString::number(player.ticks.at(i))));
        // Integer division gives the interval a tick falls into: 1010 and 2005 become 1 and 2. Two
        // ticks within the same interval would give equal numbers and fail.
        if (i > 0)
            QVERIFY(player.ticks.at(i) / interval > player.ticks.at(i - 1) / interval);
    }

    // A seek reports the new position at once; the next tick is due after 3000.
    player.ticks.clear();
    // The tick comes from within seek(), so it is counted before any event is processed. The
    // following one is due at 3000 and not at 3500, because ticks follow multiples of the interval
    // on the media's time line, not the moment of the seek.
    player.object.seek(2500);
    QCOMPARE(player.ticks.size(), 1);
    QVERIFY2(qAbs(player.ticks.first() - 2500) < 100, qPrintable(QString::number(player.ticks.first())));
    QTRY_VERIFY_WITH_TIMEOUT(player.ticks.size() >= 2, kWait);
    QVERIFY2(player.ticks.at(1) > 3000, qPrintable(QString::number(player.ticks.at(1))));
    player.object.stop();
}

void TestMediaObject::prefinishMarkOnceAndAfterSeekingBack()
{
    Player player;
    player.object.setPrefinishMark(3000);
    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.prefinish.size(), 1, kWait);
    // The mark is noticed a little after it was passed, so the remaining time is normally just
    // under 3000; the upper limit leaves 8 ms of tolerance.
    QVERIFY2(player.prefinish.first() > 0 && player.prefinish.first() < 3008,
             qPrintable(QString::number(player.prefinish.first())));

    // Leaves about 5000 ms to play, which is before the mark again, so passing it a second time
    // must report it a second time.
    player.object.seek(1000);
    QTRY_COMPARE_WITH_TIMEOUT(player.prefinish.size(), 2, kWait);
    QVERIFY(player.prefinish.last() < 3008);
    player.object.stop();
}

void TestMediaObject::aboutToFinishBeforeTheEnd_data()
{
    // The sign of the transition time chooses the kind: 0 is gapless, a negative value is a
    // crossfade of that length, a positive one a pause. The fade moves the threshold forward by
    // its own length: 2000 + 3000 = 5000.
    QTest::addColumn<int>("transition");
    QTest::addColumn<int>("threshold");
    QTest::newRow("gapless") << 0 << 2000;
    QTest::newRow("crossfade 3000") << -3000 << 5000;
}

void TestMediaObject::aboutToFinishBeforeTheEnd()
{
    QFETCH(int, transition);
    QFETCH(int, threshold);
    Player player;
    player.object.setTransitionTime(transition);
    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QVERIFY(player.waitFor(PausedState));
    // Once, from the timer, shortly after the threshold was passed; the
    // end of the media does not repeat it.
    QCOMPARE(player.aboutToFinishRemaining.size(), 1);
    const qint64 remaining = player.aboutToFinishRemaining.first();
    // Accepts 1000 to 2008 ms for the gapless row and 4000 to 5008 ms for the crossfade. A signal
    // sent only at the end of the media would fall below the lower limit.
    QVERIFY2(remaining < threshold + 8 && remaining > threshold - 1000, qPrintable(QString::number(remaining)));
    // A "finished" that never came gives index -1 and fails this check as well.
    QVERIFY(player.log.indexOf(QStringLiteral("aboutToFinish")) < player.log.indexOf(QStringLiteral("finished")));
}

void TestMediaObject::endOfTheLastSource_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("rests paused") << false;
    QTest::newRow("slot plays again") << true;
}

void TestMediaObject::endOfTheLastSource()
{
    QFETCH(bool, restart);
    Player player;
    QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    if (restart) {
        // The slot restarts playback while finished is still being delivered. Whatever the object
        // does after the signal must respect that, and must not pause the graph the slot has just
        // started.
        QObject::connect(&player.object, &MediaObject::finished, &player.object, [&player] {
            player.object.seek(0);
            player.object.play();
        });
    }
    QSignalSpy finished(&player.object, &MediaObject::finished);
    player.object.play();
    QVERIFY(finished.wait(kWait));
    if (!restart) {
        QVERIFY(player.waitFor(PausedState));
        // Checks that the graph really rests paused at the end, not only that the object says so.
        QCOMPARE(player.object.currentGraph()->waitForState(), State_Paused);
        QVERIFY2(player.object.remainingTime() <= 100, qPrintable(QString::number(player.object.remainingTime())));
        return;
    }
    // Playing from the start again, not paused.
    QTRY_VERIFY_WITH_TIMEOUT(player.object.currentTime() > 200, kWait);
    QCOMPARE(player.object.state(), PlayingState);
    // Even a short pause before the restart would be reported to the application, so the log is
    // searched as well as the final state checked.
    QVERIFY(!player.log.contains(QStringLiteral("Paused<-Playing")));
    QCOMPARE(finished.size(), 1);
    player.object.stop();
}

void TestMediaObject::switchesToTheNextSource_data()
{
    QTest::addColumn<int>("transition");
    QTest::newRow("gapless") << 0;
    QTest::newRow("pause of 500 ms") << 500;
}

// Follows one handover from start to end: the first aboutToFinish supplies the next source, the
// second supplies an invalid one, so playback must change once and then finish once.
void TestMediaObject::switchesToTheNextSource()
{
    QFETCH(int, transition);
    Player player;
    player.object.setTransitionTime(transition);
    const MediaSource next(TestMedia::path(TestMedia::OggVorbis));
    // As the library does: the next source is handed over on aboutToFinish,
    // and an invalid one when the queue is empty.
    bool handedOver = false;
    QObject::connect(&player.object, &MediaObject::aboutToFinish, &player.object, [&] {
        player.object.setNextSource(handedOver ? MediaSource() : next);
        handedOver = true;
    });
    qint64 previousRemaining = -1;
    // By the time of this signal the two graphs have swapped roles, so nextGraph() is the one that
    // played the previous source. Its position is read here because the graph may be unloaded soon
    // after.
    QObject::connect(&player.object, &MediaObject::currentSourceChanged, &player.object, [&] {
        MediaGraph *previous = player.object.nextGraph();
        previousRemaining = previous->absoluteDuration() - previous->absolutePosition();
    });

    QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    player.object.play();
    QVERIFY(player.waitFor(PlayingState));
    // Drops the entries from loading the first source; otherwise the check for "Loading" further
    // down would find those.
    player.log.clear();
    QTRY_VERIFY_WITH_TIMEOUT(player.log.contains(QStringLiteral("source")), kWait);
    QVERIFY(player.object.source() == next);
    // The previous source had played to its end (the position follows
    // the sound device's clock, a little behind the last sample).
    QVERIFY2(previousRemaining >= 0 && previousRemaining <= 100, qPrintable(QString::number(previousRemaining)));

    // The new source reports position 0 and plays on without loading.
    const int switchAt = player.log.indexOf(QStringLiteral("source"));
    QVERIFY(player.log.indexOf(QStringLiteral("tick"), switchAt) > switchAt);
    QVERIFY(!player.log.contains(QStringLiteral("finished")));
    QVERIFY(player.log.filter(QStringLiteral("Loading")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(player.object.currentTime() > 200, kWait);
    QCOMPARE(player.object.state(), PlayingState);
    // The switch must hand over a running graph, not one that is still about to start.
    QCOMPARE(player.object.currentGraph()->waitForState(), State_Running);
    // The new graph plays at the full volume.
    QCOMPARE(volumeOf(player.output.filter(player.object.currentGraph()->index())), LONG(0));

    // Its end is the end: nothing follows.
    QVERIFY2(player.waitFor(PausedState), qPrintable(player.log.join(QLatin1Char(' '))));
    // One finished signal for the two sources: the switch between them is not an end.
    QCOMPARE(player.log.count(QStringLiteral("finished")), 1);
}

void TestMediaObject::crossfadeSplitsTheVolume()
{
    Player player;
    // The new source plays for 10 seconds and announces its end with 5000 ms left, 5 seconds in
    // and so 2 seconds after the 3-second fade is over.
    player.object.setTransitionTime(-3000);
    // Long enough that its own aboutToFinish comes after the fade.
    const MediaSource next(longWav(10, 660));
    bool handedOver = false;
    QObject::connect(&player.object, &MediaObject::aboutToFinish, &player.object, [&] {
        player.object.setNextSource(handedOver ? MediaSource() : next);
        handedOver = true;
    });
    qint64 previousRemaining = -1;
    QObject::connect(&player.object, &MediaObject::currentSourceChanged, &player.object, [&] {
        MediaGraph *previous = player.object.nextGraph();
        previousRemaining = previous->absoluteDuration() - previous->absolutePosition();
    });

    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.log.contains(QStringLiteral("source")), kWait);
    // One crossfade length before the end of the previous source.
    QVERIFY2(previousRemaining > 2000 && previousRemaining < 3008, qPrintable(QString::number(previousRemaining)));
    const int current = player.object.currentGraph()->index();
    const Filter rising = player.output.filter(current);
    // The output has one filter for each of the two graphs, with index 0 or 1, so 1 - current is
    // always the graph that fades out.
    const Filter falling = player.output.filter(1 - current);

    // Half way both graphs are heard, neither at full volume.
    QTRY_VERIFY_WITH_TIMEOUT(player.object.currentTime() > 1200, kWait);
    // The fading source has to stay loaded until its last sample is heard; unloading it would
    // leave an invalid source here.
    QVERIFY2(player.object.nextGraph()->mediaSource().type() != MediaSource::Invalid, "previous source unloaded early");
    const LONG risingVolume = volumeOf(rising);
    const LONG fallingVolume = volumeOf(falling);
    // Both limits are exclusive: 0 would mean that the fade has not touched this graph, -10000
    // that it is silent. The shape of the curve in between is left open.
    QVERIFY2(risingVolume < 0 && risingVolume > -10000, qPrintable(QString::number(risingVolume)));
    QVERIFY2(fallingVolume < 0 && fallingVolume > -10000, qPrintable(QString::number(fallingVolume)));

    // The previous source ends and is unloaded; the new one has it all.
    QTRY_COMPARE_WITH_TIMEOUT(player.object.nextGraph()->mediaSource().type(), MediaSource::Invalid, kWait);
    // The fade must end exactly at full volume, without a remainder from its last step.
    QCOMPARE(volumeOf(rising), LONG(0));
    QCOMPARE(volumeOf(falling), LONG(-10000));
    QCOMPARE(player.object.state(), PlayingState);
    QVERIFY(!player.log.contains(QStringLiteral("finished")));
    player.object.stop();
}

void TestMediaObject::crossfadeOfShortSourcesInAQueue()
{
    // Sources of 6 s with a fade of 3 s, handed over on aboutToFinish as
    // the library's queue does: the following source arrives 1 s into the
    // new one, while the old one still fades out.
    Player player;
    player.object.setTransitionTime(-3000);
    // With the source loaded first this makes three sources, and therefore two switches and one
    // finished signal.
    const QList<MediaSource> queue{MediaSource(longWav(6, 660)), MediaSource(longWav(6, 880))};
    int handedOver = 0;
    QObject::connect(&player.object, &MediaObject::aboutToFinish, &player.object, [&] {
        player.object.setNextSource(handedOver < queue.size() ? queue.at(handedOver) : MediaSource());
        ++handedOver;
    });
    int switches = 0;
    QObject::connect(&player.object, &MediaObject::currentSourceChanged, &player.object, [&] { ++switches; });

    // Watched every few milliseconds: the current graph's volume while it
    // plays alone, and how far the fading source got before it went.
    LONG quietestAlone = 0;
    // Also serves as a flag: once it holds text, the fading source has left its graph and the
    // watch stops following it.
    QString fadingGone;
    MediaSource fading;
    qint64 fadingPosition = -1, fadingDuration = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &player.object, [&] {
        MediaObject &object = player.object;
        MediaGraph *next = object.nextGraph();
        // Covers the time between the handover and the first switch. The next source is waiting in
        // the other graph then, and the current one must not get quieter because of it; qMin keeps
        // the lowest volume seen.
        if (switches == 0 && handedOver > 0)
            quietestAlone = qMin(quietestAlone, volumeOf(player.output.filter(object.currentGraph()->index())));
        // Just after the first switch the next graph still holds the source that fades out. It is
        // remembered once, so the third source cannot take its place when it is loaded into the
        // same graph.
        if (switches == 1 && fading.type() == MediaSource::Invalid)
            fading = next->mediaSource();
        // While the source is still there its position is refreshed at each timeout; when it has
        // been replaced or unloaded, the last values seen remain and show how far it got.
        if (fading.type() != MediaSource::Invalid && fadingGone.isEmpty()) {
            if (next->mediaSource() == fading) {
                fadingPosition = next->absolutePosition();
                fadingDuration = next->absoluteDuration();
            } else {
                fadingGone = QStringLiteral("%1 of %2 ms").arg(fadingPosition).arg(fadingDuration);
            }
        }
    });
    // Started before loading, since the conditions in the slot keep it idle until a source has
    // been handed over. A long interval would make the last position seen too old for the 150 ms
    // limit below.
    watch.start(5);

    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QTRY_VERIFY_WITH_TIMEOUT(switches == 1, kWait);
    // Alone before the switch: full volume, also once the next source waits.
    QCOMPARE(quietestAlone, LONG(0));
    // Three sources of 6 seconds with two overlaps of 3 seconds play for about 12 seconds in all;
    // the longer limit leaves room for slow machines.
    QVERIFY2(player.waitFor(PausedState, 4 * kWait), qPrintable(player.log.join(QLatin1Char(' '))));
    QCOMPARE(switches, 2);
    QCOMPARE(player.log.count(QStringLiteral("finished")), 1);
    QVERIFY(player.object.source() == queue.last());
    // The first source faded out to its end although the third was handed
    // over during the fade (the position follows the device's clock).
    QVERIFY2(!fadingGone.isEmpty(), "the fading source was never unloaded");
    // The duration starts at -1, so this also fails if the fading source was never measured.
    QVERIFY2(fadingDuration > 0 && fadingDuration - fadingPosition <= 150, qPrintable(fadingGone));
}

void TestMediaObject::sinkConnectedWhilePlaying()
{
    // The graph has run, so the placeholder is gone: a new sink goes to the
    // decoder (as the backend's connection change does it: stop, connect,
    // restore the state), in both graphs, and plays on.
    Player player;
    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QVERIFY(player.waitFor(PlayingState));
    QTRY_VERIFY_WITH_TIMEOUT(player.object.currentTime() > 300, kWait);

    AudioOutput second(&player.backend, nullptr);
    const QList<int> devices = player.backend.objectDescriptionIndexes(AudioOutputDeviceType);
    if (!devices.isEmpty())
        second.setOutputDevice(devices.first());
    // Connections are changed on a stopped graph, so the stop must be complete before the new
    // output is connected.
    player.object.stopAndWait();
    player.object.adoptNode(&second);
    QVERIFY(player.object.connectNodes(&player.object, &second));
    player.object.play();
    QVERIFY(player.waitFor(PlayingState));
    QCOMPARE(player.object.currentGraph()->waitForState(), State_Running);
    // Both graphs must have received the new sink. If only the current one had, the gap would not
    // be heard until the next source played in the other graph.
    for (const Filter &filter : {second.filter(0), second.filter(1)}) {
        const QList<InputPin> inputs = BackendNode::pinsOf(filter, PINDIR_INPUT);
        QVERIFY(!inputs.isEmpty());
        ComPointer<IPin> peer;
        QCOMPARE(inputs.first()->ConnectedTo(peer.pout()), S_OK);
    }
    const qint64 before = player.object.currentTime();
    QTRY_VERIFY_WITH_TIMEOUT(player.object.currentTime() > before + 300, kWait);
    // The second output was declared after the player and is destroyed before it, so the
    // connection is taken down while both still exist.
    QVERIFY(player.object.disconnectNodes(&player.object, &second));
    player.object.stop();
}

void TestMediaObject::endOfAReplacedSourceIsDropped_data()
{
    QTest::addColumn<bool>("afterLoadBegan");
    QTest::newRow("queued before the new load") << false;
    QTest::newRow("arriving while the new source loads") << true;
}

void TestMediaObject::endOfAReplacedSourceIsDropped()
{
    // A source that failed or ended reports its end just before (or while)
    // the application loads the next one; that end is not the new source's.
    QFETCH(bool, afterLoadBegan);
    Player player;
    QVERIFY(player.load(MediaSource(longWav(6))));
    player.object.play();
    QVERIFY(player.waitFor(PlayingState));
    // Posts events into the graph as its own filters would, which lets the test place the end of
    // the media at a chosen moment.
    ComPointer<IMediaEventSink> events(player.object.currentGraph()->graph());
    const MediaSource next(longWav(6, 660));
    // Only queued: no event loop runs before setSource(), so the old source's end is still waiting
    // when the new load begins.
    if (!afterLoadBegan)
        QCOMPARE(events->Notify(EC_COMPLETE, S_OK, 0), S_OK);
    player.object.setSource(next);
    if (afterLoadBegan) {
        // Here the load is already under way, and processEvents() delivers the event at once
        // instead of leaving the moment to the event loop.
        QCOMPARE(events->Notify(EC_COMPLETE, S_OK, 0), S_OK);
        player.object.currentGraph()->processEvents();
    }
    player.object.play();
    QVERIFY(player.waitFor(PlayingState));
    // The new source has to be really playing before the log is checked, so that a wrongly
    // accepted end has had time to show.
    QTRY_VERIFY_WITH_TIMEOUT(player.object.currentTime() > 400, kWait);
    QVERIFY2(!player.log.contains(QStringLiteral("finished")), qPrintable(player.log.join(QLatin1Char(' '))));
    QCOMPARE(player.object.state(), PlayingState);
    QVERIFY(player.object.source() == next);
    player.object.stop();
}

void TestMediaObject::nextSourceWhileIdleSwitchesAtOnce_data()
{
    QTest::addColumn<bool>("fromError");
    QTest::newRow("stopped") << false;
    QTest::newRow("error") << true;
}

void TestMediaObject::nextSourceWhileIdleSwitchesAtOnce()
{
    QFETCH(bool, fromError);
    Player player;
    if (fromError) {
        player.object.setSource(MediaSource(TestMedia::path(TestMedia::RandomBytes)));
        QVERIFY(player.waitFor(ErrorState));
    } else {
        QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    }
    // Remembered before the switch, because this is the graph that must become the current one.
    MediaGraph *idle = player.object.nextGraph();
    player.log.clear();
    const MediaSource next(TestMedia::path(TestMedia::OggVorbis));
    player.object.setNextSource(next);
    // The switch is reported from within setNextSource(), before any state change. value() returns
    // an empty string for an empty log, so a missing signal fails the comparison rather than the
    // list access.
    QCOMPARE(player.log.value(0), QStringLiteral("source"));
    QCOMPARE(player.object.currentGraph(), idle);
    QVERIFY(player.object.source() == next);
    // The switch asks for playback; it starts once the source has loaded.
    QVERIFY(player.waitFor(PlayingState));
    // Coming from an error, the successful load must also have cleared the old error.
    QCOMPARE(player.object.errorType(), NoError);
    QCOMPARE(volumeOf(player.output.filter(idle->index())), LONG(0));
    player.object.stop();
}

void TestMediaObject::finishedSlotMayDeleteTheObject()
{
    Backend backend;
    AudioOutput output(&backend, nullptr);
    const QList<int> devices = backend.objectDescriptionIndexes(AudioOutputDeviceType);
    QVERIFY(!devices.isEmpty());
    QVERIFY(output.setOutputDevice(devices.first()));
    // The QPointer becomes null when the object is destroyed, which is what the wait below looks
    // for. The finished slot is the one that deletes it.
    QPointer<MediaObject> object = new MediaObject;
    object->adoptNode(&output);
    QVERIFY(object->connectNodes(object, &output));
    // Deletes the sender while its own signal is being delivered. Code in the media object that
    // emits finished must therefore not touch its members afterwards without first checking that
    // the object still exists.
    QObject::connect(object, &MediaObject::finished, object, [&object] { delete object.data(); });
    object->setSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
    object->play();
    QTRY_VERIFY_WITH_TIMEOUT(!object, kWait);
    // The node is free for another media object.
    QVERIFY(!output.mediaObject());
    MediaObject another;
    another.adoptNode(&output);
    QVERIFY(another.connectNodes(&another, &output));
}

void TestMediaObject::bufferingIsReportedAsAState()
{
    Player player;
    QVERIFY(player.load(MediaSource(TestMedia::path(TestMedia::WavS16))));
    player.log.clear();
    // One event sink for each graph, so that an event can be sent to the wrong one on purpose.
    ComPointer<IMediaEventSink> current(player.object.currentGraph()->graph());
    ComPointer<IMediaEventSink> next(player.object.nextGraph()->graph());

    // The next graph's buffering is not the object's.
    QCOMPARE(next->Notify(EC_BUFFERING_DATA, 1, 0), S_OK);
    // For this event 1 means that buffering begins and 0 that it ends. The other graph was
    // notified first, so if its event were accepted the log would not hold exactly this one entry.
    QCOMPARE(current->Notify(EC_BUFFERING_DATA, 1, 0), S_OK);
    QTRY_COMPARE(player.log.size(), 1);
    QCOMPARE(player.log, QStringList{QStringLiteral("Buffering<-Stopped")});
    QCOMPARE(player.object.state(), BufferingState);

    QCOMPARE(current->Notify(EC_BUFFERING_DATA, 0, 0), S_OK);
    QTRY_COMPARE(player.log.size(), 2);
    // At the end of buffering the signal names the underlying state twice. A slot cannot recognise
    // the end of buffering by an old state of BufferingState.
    QCOMPARE(player.log.last(), QStringLiteral("Stopped<-Stopped"));
    QCOMPARE(player.object.state(), StoppedState);
}

void TestMediaObject::titlesOfAnAudioCd_data()
{
    QTest::addColumn<bool>("autoplay");
    QTest::newRow("autoplay off") << false;
    QTest::newRow("autoplay on") << true;
}

void TestMediaObject::titlesOfAnAudioCd()
{
    QFETCH(bool, autoplay);
    const QString toc = writeCdImage();
    QVERIFY(!toc.isEmpty());
    // Has to be set before the CD source is loaded, so that the drive is backed by the image.
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(toc));

    Player player;
    // Connected before loading, because the number of titles is announced during the load.
    QSignalSpy counts(&player.object, &MediaObject::availableTitlesChanged);
    QSignalSpy lengths(&player.object, &MediaObject::totalTimeChanged);
    QVERIFY(player.object.hasInterface(AddonInterface::TitleInterface));
    QVERIFY(!player.object.hasInterface(AddonInterface::ChapterInterface));
    QVERIFY(player.load(MediaSource(Cd)));
    QCOMPARE(player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::availableTitles), QVariant(4));
    QCOMPARE(counts.last().first().toInt(), 4);
    // Titles count from 0, so the four tracks are titles 0 to 3 and title 1 is the second track.
    QCOMPARE(player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::title), QVariant(0));
    // The total time is that of the current title, 75 sectors or 1000 ms, not the 4000 ms of the
    // disc; 1 ms is allowed for rounding.
    QVERIFY(qAbs(player.object.totalTime() - 1000) <= 1);

    player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::setAutoplayTitles, {autoplay});
    QCOMPARE(player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::autoplayTitles),
             QVariant(autoplay));
    lengths.clear();
    // Takes effect before the call returns: the title signal and one change of length are checked
    // without running the event loop.
    player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::setTitle, {1});
    QCOMPARE(player.log.last(), QStringLiteral("title 1"));
    QCOMPARE(lengths.size(), 1);
    // Time counts from the start of the title, so this is 0 although the graph stands at 1000 ms
    // of the disc.
    QCOMPARE(player.object.currentTime(), qint64(0));
    QVERIFY(qAbs(player.object.totalTime() - 1000) <= 1);

    player.ticks.clear();
    player.object.play();
    if (!autoplay) {
        // The graph stops at the start of title 2: the end of this title.
        QVERIFY(player.waitFor(PausedState));
        QVERIFY(player.log.contains(QStringLiteral("finished")));
        // The position has reached the first sector of title 2, but without autoplay the title
        // stays the one that was played.
        QCOMPARE(player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::title), QVariant(1));
        QVERIFY2(qAbs(player.object.currentGraph()->absolutePosition() - 2000) <= 20,
                 qPrintable(QString::number(player.object.currentGraph()->absolutePosition())));

        lengths.clear();
        player.object.interfaceCall(AddonInterface::TitleInterface, AddonInterface::setTitle, {2});
        QCOMPARE(player.log.last(), QStringLiteral("title 2"));
        QCOMPARE(lengths.size(), 1);
        // At the start of title 2. Slowed down (sanitizers), the runtime
        // reports a paused graph's position after a seek a little past the
        // target, as if the pre-rolled samples had been played.
        const qint64 position = player.object.currentTime();
        QVERIFY2(position >= 0 && position < 300, qPrintable(QString::number(position)));
        // The object's time may be a little past 0, but the graph must not stand before 2000 ms,
        // where the end of title 1 would be heard.
        QVERIFY(player.object.currentGraph()->absolutePosition() >= 2000);
        QVERIFY(qAbs(player.object.totalTime() - 1000) <= 1);
        return;
    }
    // Title 2 follows without stopping, its time counted from its start.
    QTRY_VERIFY_WITH_TIMEOUT(player.log.contains(QStringLiteral("title 2")), kWait);
    const int at = player.log.indexOf(QStringLiteral("title 2"));
    // The title is announced first and the tick follows directly, so a slot that shows the time
    // already knows which title it belongs to.
    QCOMPARE(player.log.value(at + 1), QStringLiteral("tick"));
    // Counted from the start of the disc this would be at least 2000, so a small value shows that
    // the time restarted with the title.
    QVERIFY2(player.ticks.last() < 200, qPrintable(QString::number(player.ticks.last())));
    QCOMPARE(player.object.state(), PlayingState);
    QVERIFY(!player.log.contains(QStringLiteral("finished")));
    player.object.stop();
}

QTEST_MAIN(TestMediaObject)
#include "tst_mediaobject.moc"
