// Media that none of the player's outputs can render, through the
// library's public classes on the real plug-in: a video-only file played
// with only an AudioOutput (a music player), an audio-only file with only a
// VideoWidget. Such a source still takes its length: totalTime() is known,
// ticks come, aboutToFinish comes once near the end, finished() at the end,
// and a queue moves on to the next source in time. The command-line player
// without video window ends on a video-only file too.
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>
#include <kelvox/videowidget.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

constexpr int kLengthMs = 4000;
// aboutToFinish is due 2 s before the end; earlier than this means the end
// was not known.
constexpr int kAboutToFinishEarliestMs = kLengthMs - 2500;
// Slack on the lengths measured against the wall clock: loading, the
// state round trip to the worker thread, the 16 ms timer.
constexpr int kSlackMs = 400;
constexpr int kEndBoundMs = 20000;

enum class Sink { AudioOnly, VideoOnly };

} // namespace

Q_DECLARE_METATYPE(Sink)
Q_DECLARE_METATYPE(TestMedia::Kind)

class tst_PlaybackNoRenderer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void playsForItsLength_data();
    void playsForItsLength();
    void commandLinePlayerEnds();

private:
    // Makes `name` in the temporary directory with the ffmpeg program.
    QString generate(const QString &name, const QStringList &arguments);

    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
    QString m_videoOnly, m_audioOnlyMp3, m_audioOnlyWav;
};

QString tst_PlaybackNoRenderer::generate(const QString &name, const QStringList &arguments)
{
    const QString path = m_dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")}
                         + arguments + QStringList{path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed for %s: %s", qPrintable(name), ffmpeg.readAllStandardError().constData());
        return QString();
    }
    return path;
}

void tst_PlaybackNoRenderer::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    const QString seconds = QString::number(kLengthMs / 1000);
    m_videoOnly = generate(QStringLiteral("video-only.avi"),
                           {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc=d=%1:s=320x240:r=25").arg(seconds), QStringLiteral("-c:v"),
                            QStringLiteral("mpeg4")});
    m_audioOnlyMp3 = generate(QStringLiteral("audio-only.mp3"),
                              {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=f=440:d=%1:r=44100").arg(seconds), QStringLiteral("-c:a"),
                               QStringLiteral("libmp3lame")});
    m_audioOnlyWav = generate(QStringLiteral("audio-only.wav"),
                              {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=f=440:d=%1:r=44100").arg(seconds), QStringLiteral("-c:a"),
                               QStringLiteral("pcm_s16le")});
    QVERIFY(!m_videoOnly.isEmpty() && !m_audioOnlyMp3.isEmpty() && !m_audioOnlyWav.isEmpty());
    for (TestMedia::Kind kind : {TestMedia::WavS16, TestMedia::Mp3})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
}

void tst_PlaybackNoRenderer::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackNoRenderer::playsForItsLength_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Sink>("sink");
    QTest::addColumn<TestMedia::Kind>("next"); // queued after it, kDurationMs long
    // The demultiplexer feeds a video decoder whose output goes nowhere.
    QTest::newRow("video-only avi, audio output only") << m_videoOnly << Sink::AudioOnly << TestMedia::WavS16;
    // An audio decoder whose output goes nowhere.
    QTest::newRow("audio-only mp3, video widget only") << m_audioOnlyMp3 << Sink::VideoOnly << TestMedia::Mp3;
    // PCM leaves the demultiplexer as it is: no decoder at all.
    QTest::newRow("audio-only wav, video widget only") << m_audioOnlyWav << Sink::VideoOnly << TestMedia::WavS16;
}

void tst_PlaybackNoRenderer::playsForItsLength()
{
    QFETCH(QString, file);
    QFETCH(Sink, sink);
    QFETCH(TestMedia::Kind, next);

    MediaObject media;
    std::unique_ptr<AudioOutput> audio;
    std::unique_ptr<VideoWidget> video;
    Path path;
    if (sink == Sink::AudioOnly) {
        audio = std::make_unique<AudioOutput>(MusicCategory);
        path = createPath(&media, audio.get());
    } else {
        video = std::make_unique<VideoWidget>();
        path = createPath(&media, video.get());
    }
    QVERIFY(path.isValid());
    media.setTickInterval(250);

    const MediaSource second(TestMedia::path(next));
    QElapsedTimer clock;
    qint64 aboutToFinishAt = -1, switchedAt = -1, finishedAt = -1;
    int aboutToFinish = 0;
    QList<qint64> ticks; // of the first source
    connect(&media, &MediaObject::aboutToFinish, this, [&] {
        if (++aboutToFinish == 1) {
            aboutToFinishAt = clock.elapsed();
            media.enqueue(second);
        }
    });
    connect(&media, &MediaObject::currentSourceChanged, this, [&](const MediaSource &s) {
        if (s == second && switchedAt < 0)
            switchedAt = clock.elapsed();
    });
    connect(&media, &MediaObject::tick, this, [&](qint64 t) {
        if (switchedAt < 0)
            ticks.append(t);
    });
    QSignalSpy finished(&media, &MediaObject::finished);
    connect(&media, &MediaObject::finished, this, [&] { finishedAt = clock.elapsed(); });

    media.setCurrentSource(MediaSource(file));
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == StoppedState, qPrintable(describe(media)), kEndBoundMs);
    QVERIFY2(qAbs(media.totalTime() - kLengthMs) <= 100,
             qPrintable(QStringLiteral("totalTime %1 ms of a %2 ms file").arg(media.totalTime()).arg(kLengthMs)));

    clock.start();
    media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == PlayingState, qPrintable(describe(media)), kEndBoundMs);
    QVERIFY2(qAbs(media.totalTime() - kLengthMs) <= 100, qPrintable(QString::number(media.totalTime())));

    const int total = kLengthMs + TestMedia::kDurationMs;
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media.state() == ErrorState; }, total + kEndBoundMs),
             qPrintable(QStringLiteral("no end after %1 ms: %2, at %3 of %4 ms, aboutToFinish %5 times")
                                .arg(total + kEndBoundMs)
                                .arg(describe(media))
                                .arg(media.currentTime())
                                .arg(media.totalTime())
                                .arg(aboutToFinish)));
    QCOMPARE(media.errorType(), NoError);

    // The first source's own timing.
    QVERIFY2(aboutToFinishAt >= kAboutToFinishEarliestMs,
             qPrintable(QStringLiteral("aboutToFinish after %1 ms of a %2 ms file").arg(aboutToFinishAt).arg(kLengthMs)));
    QVERIFY2(ticks.size() >= 3, qPrintable(QStringLiteral("%1 ticks").arg(ticks.size())));
    for (int i = 1; i < ticks.size(); ++i)
        QVERIFY2(ticks[i] > ticks[i - 1] && ticks[i] <= kLengthMs + 100, qPrintable(QString::number(ticks[i])));
    QVERIFY2(switchedAt >= kLengthMs - kSlackMs,
             qPrintable(QStringLiteral("switched to the next source after %1 ms of a %2 ms file")
                                .arg(switchedAt)
                                .arg(kLengthMs)));
    // The queued source played its length after the switch.
    QVERIFY2(finishedAt - switchedAt >= TestMedia::kDurationMs - kSlackMs,
             qPrintable(QStringLiteral("the next source ended %1 ms after the switch").arg(finishedAt - switchedAt)));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(aboutToFinish, 2); // once per source
    QCOMPARE(media.currentSource(), second);
}

void tst_PlaybackNoRenderer::commandLinePlayerEnds()
{
#ifndef KELVOX_PLAY_PROGRAM
    QSKIP("the examples are not built");
#else
    QProcess player;
    player.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    player.start(QStringLiteral(KELVOX_PLAY_PROGRAM),
                 {QStringLiteral("--no-video"), QStringLiteral("--quiet"), m_videoOnly});
    QVERIFY2(player.waitForStarted(10000), qPrintable(player.errorString()));
    const bool ended = player.waitForFinished(kLengthMs + kEndBoundMs);
    const qint64 took = clock.elapsed();
    if (!ended) {
        player.kill();
        player.waitForFinished(5000);
    }
    const QByteArray output = player.readAll();
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms: %2").arg(took).arg(QString::fromLocal8Bit(output))));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QVERIFY2(player.exitCode() == 0, output.constData());
    QVERIFY2(took >= kLengthMs - kSlackMs,
             qPrintable(QStringLiteral("ended after %1 ms of a %2 ms file").arg(took).arg(kLengthMs)));
#endif
}

QTEST_MAIN(tst_PlaybackNoRenderer)
#include "tst_playback_norenderer.moc"
