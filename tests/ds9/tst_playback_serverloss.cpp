// The sound server goes away under a player, through the library's public
// classes on the real plug-in: the media object ends in ErrorState with
// the runtime's sentence, its position stands, and once the server is back
// at the same address a later play() connects afresh and is heard there.
// kelvox-play, run as a user runs it, exits with a failure.
//
// The test starts a sound server of its own (in a temporary directory,
// with its own socket) and kills that one by its PID; the shared test
// server is never touched. PULSE_SERVER points at the own server before
// the first library object, so the default device is the one that dies.
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

// How long a test waits for the error. The loss must be reported within
// 2 s; the test prints what it measured.
constexpr int kErrorWait = 5000;
const QString kLostText = QStringLiteral("the connection to the sound server was lost");

// The test's own server, at an address that stays the same across its
// restarts.
audiotest::PrivateSoundServer *s_server = nullptr;

// Starts it (again) with a sink as the shared server's: kelvox-play finds
// it by its description, the recorder hears its monitor by default.
bool startServer()
{
    return s_server->start(QStringLiteral("kelvox_null"), QStringLiteral("Kelvox-Null-Sink"));
}

} // namespace

class tst_PlaybackServerLoss : public QObject
{
    Q_OBJECT
public:
    tst_PlaybackServerLoss();

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lostWhilePlaying_data();
    void lostWhilePlaying();
    void goneBeforePlay();
    void playerProgramExits_data();
    void playerProgramExits();

private:
    // Waits for ErrorState with the lost-connection sentence.
    // Returns: empty, or the fault; *ms gets the time from `since`.
    static QString waitForLoss(MediaObject *media, const QElapsedTimer &since, qint64 *ms);
    // Starts the server again, plays, and checks the sound at its monitor.
    static QString playsAfterRestart(MediaObject *media);

    bool m_ready = false;
    QString m_why;
};

tst_PlaybackServerLoss::tst_PlaybackServerLoss()
{
    // Before the first library object: the runtime connects to the server
    // the environment names.
    static audiotest::PrivateSoundServer server;
    s_server = &server;
    qputenv("PULSE_SERVER", server.address().c_str());
}

void tst_PlaybackServerLoss::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        QSKIP("pulseaudio is not installed");
    QVERIFY(startServer());
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(!TestMedia::path(TestMedia::LongTone).isEmpty());
}

void tst_PlaybackServerLoss::init()
{
    if (!m_ready)
        QSKIP(qPrintable(m_why));
    QVERIFY(startServer());
}

void tst_PlaybackServerLoss::cleanupTestCase()
{
    s_server->kill();
}

QString tst_PlaybackServerLoss::waitForLoss(MediaObject *media, const QElapsedTimer &since, qint64 *ms)
{
    if (!QTest::qWaitFor([&] { return media->state() == ErrorState; }, kErrorWait))
        return QStringLiteral("no error %1 ms after the loss: %2 at %3 ms")
                .arg(kErrorWait)
                .arg(describe(*media))
                .arg(media->currentTime());
    *ms = since.elapsed();
    if (!media->errorString().contains(kLostText, Qt::CaseInsensitive))
        return QStringLiteral("not the lost-connection text: ") + describe(*media);
    if (media->errorType() == NoError)
        return QStringLiteral("ErrorState without an error type: ") + describe(*media);
    return QString();
}

QString tst_PlaybackServerLoss::playsAfterRestart(MediaObject *media)
{
    if (!startServer())
        return QStringLiteral("the server did not start again");
    // play() first: a user presses it as soon as the server is back.
    media->play();
    audiotest::MonitorRecorder recorder;
    if (!recorder.start(s_server->address()))
        return QStringLiteral("cannot record the monitor: ") + recorder.errorString();
    // It starts in ErrorState: only playing ends the wait.
    if (!QTest::qWaitFor([&] { return media->state() == PlayingState; }, 20000))
        return QStringLiteral("does not play again: ") + describe(*media);
    const qint64 from = media->currentTime();
    QTest::qWait(1500);
    recorder.stop();
    const qint64 to = media->currentTime();
    if (media->state() != PlayingState)
        return QStringLiteral("stopped playing again: ") + describe(*media);
    if (to - from < 800)
        return QStringLiteral("the position moved from %1 to %2 ms in 1.5 s").arg(from).arg(to);
    const std::vector<int16_t> samples = recorder.samples();
    const size_t frames = samples.size() / size_t(recorder.channels());
    const double amplitude = PlaybackTest::toneAmplitude(samples, recorder.channels(), recorder.rate(),
                                                         TestMedia::kToneHz, frames / 3, frames / 3);
    if (amplitude < TestMedia::kAmplitude / 2)
        return QStringLiteral("the restarted server's monitor heard the tone at %1: %2")
                .arg(amplitude)
                .arg(PlaybackTest::toneProfile(samples, recorder.channels(), recorder.rate(), TestMedia::kToneHz));
    return QString();
}

void tst_PlaybackServerLoss::lostWhilePlaying_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("killed while playing") << false;
    QTest::newRow("killed while paused, then play()") << true;
}

void tst_PlaybackServerLoss::lostWhilePlaying()
{
    QFETCH(bool, paused);
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(TestMedia::path(TestMedia::LongTone))));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState && media->currentTime() >= 500,
                              qPrintable(describe(*media)), 20000);
    if (paused) {
        media->pause();
        QTRY_COMPARE_WITH_TIMEOUT(media->state(), PausedState, 10000);
        QTest::qWait(200);
    }

    QElapsedTimer since;
    since.start();
    s_server->kill();
    if (paused)
        media->play();
    qint64 ms = -1;
    const QString fault = waitForLoss(media.get(), since, &ms);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    qInfo("the loss was reported after %lld ms", ms);

    // The position stands; nothing runs on to an end never heard.
    const qint64 at = media->currentTime();
    QTest::qWait(700);
    QCOMPARE(media->state(), ErrorState);
    QVERIFY2(media->currentTime() <= at, qPrintable(QStringLiteral("%1 -> %2").arg(at).arg(media->currentTime())));
    QCOMPARE(finished.count(), 0);

    const QString again = playsAfterRestart(media.get());
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

// A player set up while the server ran, and the server gone before its
// play(): a readable error at once; once the server is back, the same
// object plays on it.
void tst_PlaybackServerLoss::goneBeforePlay()
{
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(TestMedia::path(TestMedia::LongTone))));
    QTRY_COMPARE_WITH_TIMEOUT(media->state(), StoppedState, 20000);
    s_server->kill();
    QTest::qWait(300);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == ErrorState, qPrintable(describe(*media)), kErrorWait);
    QVERIFY2(PlaybackTest::isReadableError(media->errorString()), qPrintable(describe(*media)));
    QTest::qWait(300);
    QCOMPARE(media->state(), ErrorState);

    const QString again = playsAfterRestart(media.get());
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

// kelvox-play on a server that is killed under it, on the default device
// and on the server's sink by name: it says why and exits 1, instead of
// running on to the end, going on unheard on the null device, or hanging.
void tst_PlaybackServerLoss::playerProgramExits_data()
{
    QTest::addColumn<QStringList>("deviceOptions");
    QTest::newRow("default device") << QStringList();
    QTest::newRow("sink by name") << QStringList{QStringLiteral("--device"), QStringLiteral("Kelvox-Null-Sink")};
}

void tst_PlaybackServerLoss::playerProgramExits()
{
    QFETCH(QStringList, deviceOptions);
    QVERIFY(startServer()); // each row on a server of its own
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(s_server->address()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&player, &QProcess::readyRead, this, [&] { output += player.readAll(); });
    player.start(QStringLiteral(KELVOX_PLAY_PROGRAM),
                 QStringList{QStringLiteral("--no-video")} + deviceOptions
                     + QStringList{TestMedia::path(TestMedia::LongTone)});
    QVERIFY(player.waitForStarted(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("position: 00:01"), output.constData(), 20000);

    QElapsedTimer since;
    since.start();
    s_server->kill();
    const bool ended = QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 10000);
    const qint64 ms = since.elapsed();
    if (!ended) {
        player.kill();
        player.waitForFinished();
    }
    output += player.readAll();
    QVERIFY2(ended, qPrintable(QStringLiteral("still running 10 s after the loss:\n") + QString::fromLocal8Bit(output)));
    qInfo("kelvox-play exited %lld ms after the loss", ms);
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QVERIFY2(player.exitCode() == 1, output.constData());
    QVERIFY2(QString::fromLocal8Bit(output).contains(kLostText, Qt::CaseInsensitive), output.constData());
}

QTEST_MAIN(tst_PlaybackServerLoss)
#include "tst_playback_serverloss.moc"
