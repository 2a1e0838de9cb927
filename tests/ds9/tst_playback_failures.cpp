// A queue with a source that cannot be played, through the library's
// public classes on the real plug-in and through kelvox-play: damaged and
// random files, and HTTP servers that answer 404, redirect in a loop, stall
// half way with the connection open, cut the transfer, or cannot send byte
// ranges for an M4A whose index follows its samples. The bad source ends
// in ErrorState with a text a user can read (after its
// currentSourceChanged), within a bound; the application then goes on with
// the next entry, which plays with sound. kelvox-play names the sources,
// plays the one after the bad one and exits 1. The M4A may instead play
// with sound; it may never "finish" without a sound.
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;
using PlaybackTest::HttpServer;

namespace
{

// The runtime's read time-out for this process (its own default is 20 s):
// a server that stalls half way is given up after it. The rows wait for
// that bound, so a short one keeps the test short.
constexpr const char *kReadTimeoutMs = "5000";
// The longest a bad source may take to fail.
constexpr int kFailBound = 45000;
constexpr int kEndBound = 30000;
constexpr double kGood2Hz = 880.0;
constexpr double kLongHz = 660.0;
constexpr int kM4aSeconds = 5;

enum class Bad { DamagedFile, RandomBytes, Http404, HttpRedirectLoop, HttpStall, HttpCut, M4aWithoutRanges };

const char *badName(Bad bad)
{
    switch (bad) {
    case Bad::DamagedFile: return "damaged file";
    case Bad::RandomBytes: return "random bytes";
    case Bad::Http404: return "http 404";
    case Bad::HttpRedirectLoop: return "http redirect loop";
    case Bad::HttpStall: return "http stall half way";
    case Bad::HttpCut: return "http transfer cut half way";
    case Bad::M4aWithoutRanges: return "m4a with its index at the end, server without ranges";
    }
    return "?";
}

// Seconds in which a tone was heard (20 ms blocks at a quarter of the
// generated amplitude).
double toneSeconds(const std::vector<int16_t> &samples, int channels, int rate, double hz)
{
    const std::vector<bool> present =
            PlaybackTest::tonePresence(samples, channels, rate, hz, TestMedia::kAmplitude / 4);
    return 0.02 * double(std::count(present.begin(), present.end(), true));
}

// A WAV, or an M4A with its index after the samples (the MP4 muxer's
// default) and larger than any I/O buffer on the way.
bool makeTone(const QString &path, double hz, int seconds)
{
    const bool aac = path.endsWith(QLatin1String(".m4a"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("aevalsrc=exprs=0.5*sin(2*PI*%1*t)|0.5*sin(2*PI*%1*t):s=48000:c=stereo:d=%2")
                          .arg(hz)
                          .arg(seconds),
                  QStringLiteral("-c:a"), aac ? QStringLiteral("aac") : QStringLiteral("pcm_s16le"),
                  QStringLiteral("-b:a"), QStringLiteral("256k"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

Q_DECLARE_METATYPE(Bad)

class tst_PlaybackFailures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void badEntryInQueue_data();
    void badEntryInQueue();
    void kelvoxPlay_data() { badEntryInQueue_data(); }
    void kelvoxPlay();

private:
    // The bad source of a row; `server` serves it when it is a URL.
    MediaSource makeBad(Bad bad, HttpServer *server);
    // The same for the current row of badEntryInQueue_data(). *isFirst: the bad
    // source starts the queue; *mayPlay: it may play after all (a file that
    // is read to its end when the server cannot seek).
    MediaSource makeRowBad(HttpServer *server, bool *isFirst, bool *mayPlay);
    static void reportTime(const char *what, qint64 ms);

    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
    QString m_good;
    QString m_good2;
    QString m_long; // a longer tone of its own pitch, for the servers that fail half way
    QString m_m4a;  // kM4aSeconds at the first tone's pitch
};

void tst_PlaybackFailures::initTestCase()
{
    // Before any media is opened; kelvox-play inherits it.
    qputenv("KELVOX_NETWORK_READ_TIMEOUT_MS", kReadTimeoutMs);
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    m_good = TestMedia::path(TestMedia::WavS16);
    QVERIFY(!m_good.isEmpty());
    for (TestMedia::Kind kind : {TestMedia::TruncatedMp4, TestMedia::RandomBytes})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
    m_good2 = m_dir.filePath(QStringLiteral("good2.wav"));
    QVERIFY(makeTone(m_good2, kGood2Hz, 2));
    m_long = m_dir.filePath(QStringLiteral("long.wav"));
    QVERIFY(makeTone(m_long, kLongHz, 8));
    m_m4a = m_dir.filePath(QStringLiteral("index-at-end.m4a"));
    QVERIFY(makeTone(m_m4a, TestMedia::kToneHz, kM4aSeconds));
    const QByteArray m4a = PlaybackTest::readFile(m_m4a);
    QVERIFY(m4a.size() > 128 * 1024 && m4a.indexOf("moov") > m4a.indexOf("mdat"));
}

void tst_PlaybackFailures::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

// How long each bad source took, for whoever tunes the bounds (set
// KELVOX_TEST_FAILURE_TIMES to see them).
void tst_PlaybackFailures::reportTime(const char *what, qint64 ms)
{
    if (qEnvironmentVariableIsSet("KELVOX_TEST_FAILURE_TIMES"))
        qWarning("%s: %s ended after %lld ms", QTest::currentDataTag(), what, ms);
}

MediaSource tst_PlaybackFailures::makeRowBad(HttpServer *server, bool *isFirst, bool *mayPlay)
{
    QFETCH(Bad, bad);
    QFETCH(bool, first);
    *isFirst = first;
    *mayPlay = bad == Bad::M4aWithoutRanges;
    return makeBad(bad, server);
}

MediaSource tst_PlaybackFailures::makeBad(Bad bad, HttpServer *server)
{
    HttpServer::Options options;
    QByteArray body = PlaybackTest::readFile(m_long);
    QByteArray mime = "audio/wav";
    QString path = QStringLiteral("/bad.wav");
    switch (bad) {
    case Bad::DamagedFile:
        return MediaSource(TestMedia::path(TestMedia::TruncatedMp4));
    case Bad::RandomBytes:
        return MediaSource(TestMedia::path(TestMedia::RandomBytes));
    case Bad::Http404:
        options.status = 404;
        break;
    case Bad::HttpRedirectLoop:
        options.redirectLoop = true;
        break;
    case Bad::HttpStall:
        // A plain server: nothing makes the reader look at the end first.
        options.ranges = false;
        options.stallAt = body.size() / 2;
        break;
    case Bad::HttpCut:
        options.ranges = false;
        options.cutAt = body.size() / 2;
        break;
    case Bad::M4aWithoutRanges:
        options.ranges = false;
        body = PlaybackTest::readFile(m_m4a);
        mime = "audio/mp4";
        path = QStringLiteral("/bad.m4a");
        break;
    }
    if (!server->start(body, mime, path, options))
        return MediaSource();
    return MediaSource(server->url());
}

void tst_PlaybackFailures::badEntryInQueue_data()
{
    QTest::addColumn<Bad>("bad");
    QTest::addColumn<bool>("first"); // the bad source starts the queue
    for (Bad bad : {Bad::DamagedFile, Bad::RandomBytes, Bad::Http404, Bad::HttpRedirectLoop, Bad::HttpStall,
                    Bad::HttpCut, Bad::M4aWithoutRanges}) {
        QTest::addRow("%s, in the middle", badName(bad)) << bad << false;
        QTest::addRow("%s, first", badName(bad)) << bad << true;
    }
}

void tst_PlaybackFailures::badEntryInQueue()
{
    HttpServer server;
    bool first = false;
    bool mayPlay = false;
    const MediaSource badSource = makeRowBad(&server, &first, &mayPlay);
    QVERIFY(badSource.type() != MediaSource::Invalid);
    const MediaSource good{m_good};
    const MediaSource good2{m_good2};

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));

    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, first ? badSource : good));
    QVERIFY(media);
    if (!first)
        media->enqueue(badSource);
    media->enqueue(good2);

    // What the application sees, in order.
    QStringList seen;
    QElapsedTimer clock;
    qint64 badSince = -1, errorAt = -1;
    connect(media.get(), &MediaObject::currentSourceChanged, this, [&](const MediaSource &s) {
        seen << (s == badSource ? QStringLiteral("source bad") : s == good2 ? QStringLiteral("source good2")
                                                                           : QStringLiteral("source other"));
        if (s == badSource)
            badSince = clock.elapsed();
    });
    connect(media.get(), &MediaObject::stateChanged, this, [&](State s) {
        if (s == ErrorState) {
            seen << QStringLiteral("error");
            errorAt = clock.elapsed();
        }
    });
    QSignalSpy finished(media.get(), &MediaObject::finished);
    clock.start();
    if (first)
        badSince = 0;
    media->play();

    const bool ended = QTest::qWaitFor(
            [&] {
                return media->state() == ErrorState || finished.count() > 0
                        || (mayPlay && seen.contains(QStringLiteral("source good2")));
            },
            first ? kFailBound : kFailBound + kEndBound);
    QVERIFY2(ended, qPrintable(QStringLiteral("the bad source did not end: %1; seen: %2")
                                       .arg(describe(*media), seen.join(u", "))));
    QVERIFY2(finished.count() == 0,
             qPrintable(QStringLiteral("the queue finished at the bad source: ") + seen.join(u", ")));

    if (media->state() == ErrorState) {
        // The error is the bad source's: the last source the application
        // was told of (currentSource() itself may already name the queued
        // successor, which the library takes as the next source when the
        // bad one was about to finish).
        const QStringList before = seen.mid(0, seen.indexOf(QStringLiteral("error")));
        QVERIFY2(!before.contains(QStringLiteral("source good2")), qPrintable(seen.join(u", ")));
        if (!first)
            QVERIFY2(before.contains(QStringLiteral("source bad")), qPrintable(seen.join(u", ")));
        QVERIFY(media->currentSource() == badSource || media->currentSource() == good2);
        QVERIFY2(PlaybackTest::isReadableError(media->errorString()), qPrintable(describe(*media)));
        QVERIFY2(media->errorType() != NoError, qPrintable(describe(*media)));
        reportTime("error", (errorAt < 0 ? clock.elapsed() : errorAt) - badSince);
        // The application goes on with the next entry of the queue.
        QList<MediaSource> rest = media->queue();
        if (!rest.isEmpty() && rest.first() == badSource)
            rest.removeFirst();
        QVERIFY2(!rest.isEmpty() && rest.first() == good2, qPrintable(QString::number(rest.size())));
        media->setCurrentSource(rest.takeFirst());
        media->setQueue(rest);
        media->play();
    } else {
        QVERIFY2(mayPlay, qPrintable(describe(*media)));
        reportTime("playing (switched to good2)", clock.elapsed() - badSince);
    }

    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; }, kEndBound),
             qPrintable(QStringLiteral("good2 did not end: ") + describe(*media)));
    QVERIFY2(media->state() != ErrorState, qPrintable(QStringLiteral("good2 failed: ") + describe(*media)));
    QCOMPARE(media->currentSource(), good2);
    QTest::qWait(300);
    recorder.stop();

    const std::vector<int16_t> samples = recorder.samples();
    const double heard2 = toneSeconds(samples, recorder.channels(), recorder.rate(), kGood2Hz);
    QVERIFY2(heard2 > 1.5, qPrintable(QStringLiteral("good2 gave %1 s of its tone; %2")
                                              .arg(heard2)
                                              .arg(PlaybackTest::toneProfile(samples, recorder.channels(),
                                                                             recorder.rate(), kGood2Hz))));
    // The first good source's tone, and the M4A's when it played (the same
    // pitch): a source that "played" without sound would be missing here.
    const double heard = toneSeconds(samples, recorder.channels(), recorder.rate(), TestMedia::kToneHz);
    const double expected = (first ? 0.0 : 2.0) + (media->errorType() == NoError && mayPlay ? kM4aSeconds : 0.0);
    QVERIFY2(heard > expected - 0.5,
             qPrintable(QStringLiteral("%1 s of the %2 Hz tone heard, %3 s expected; %4")
                                .arg(heard)
                                .arg(TestMedia::kToneHz)
                                .arg(expected)
                                .arg(seen.join(u", "))));
}

void tst_PlaybackFailures::kelvoxPlay()
{
#ifndef KELVOX_PLAY_PROGRAM
    QSKIP("kelvox-play is not built (examples are off)");
#else
    HttpServer server;
    bool first = false;
    bool mayPlay = false;
    const MediaSource badSource = makeRowBad(&server, &first, &mayPlay);
    QVERIFY(badSource.type() != MediaSource::Invalid);
    const QString badArg =
            badSource.type() == MediaSource::Url ? badSource.url().toString() : badSource.fileName();

    QStringList args{QStringLiteral("--no-video")};
    if (!first)
        args << m_good;
    args << badArg << m_good2;

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    QProcess player;
    player.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    player.start(QStringLiteral(KELVOX_PLAY_PROGRAM), args);
    QVERIFY(player.waitForStarted(10000));
    const int bound = kFailBound + 3 * kEndBound;
    const bool exited = player.waitForFinished(bound);
    if (!exited) {
        player.kill();
        player.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(player.readAll());
    QVERIFY2(exited, qPrintable(QStringLiteral("kelvox-play did not exit within %1 ms:\n%2").arg(bound).arg(output)));
    reportTime("kelvox-play", clock.elapsed());
    QTest::qWait(300);
    recorder.stop();

    const QString badName = QFileInfo(badArg).fileName();
    const QString good2Name = QFileInfo(m_good2).fileName();
    const bool failed = output.contains(QStringLiteral("cannot play "));
    QVERIFY2(player.exitStatus() == QProcess::NormalExit, qPrintable(output));
    if (failed || !mayPlay) {
        QVERIFY2(player.exitCode() == 1, qPrintable(output));
        // The error names the bad source, and the player goes on with the next.
        const qsizetype error = output.indexOf(QStringLiteral("cannot play "));
        const qsizetype named = output.indexOf(badName + QStringLiteral(": "), error);
        QVERIFY2(error >= 0 && named > error && named < output.indexOf(QLatin1Char('\n'), error), qPrintable(output));
        QVERIFY2(output.indexOf(QStringLiteral("source: ") + good2Name, error) > error, qPrintable(output));
    } else {
        QVERIFY2(player.exitCode() == 0, qPrintable(output));
    }
    QVERIFY2(output.contains(QStringLiteral("source: ") + good2Name), qPrintable(output));

    const std::vector<int16_t> samples = recorder.samples();
    const double heard2 = toneSeconds(samples, recorder.channels(), recorder.rate(), kGood2Hz);
    QVERIFY2(heard2 > 1.5, qPrintable(QStringLiteral("good2 gave %1 s of its tone:\n%2").arg(heard2).arg(output)));
    const double heard = toneSeconds(samples, recorder.channels(), recorder.rate(), TestMedia::kToneHz);
    const double expected = (first ? 0.0 : 2.0) + (!failed && mayPlay ? kM4aSeconds : 0.0);
    QVERIFY2(heard > expected - 0.5,
             qPrintable(QStringLiteral("%1 s of the first tone heard, %2 s expected:\n%3")
                                .arg(heard)
                                .arg(expected)
                                .arg(output)));
#endif
}

QTEST_MAIN(tst_PlaybackFailures)
#include "tst_playback_failures.moc"
