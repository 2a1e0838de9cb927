// The runtime's player (examples/dshow-play) as a user runs it: real files
// made by the ffmpeg program, the sound on the null device, the video in a
// window on Xvfb when the test services provide a display (Qt's offscreen
// platform otherwise). Checks the exit status and what it says.
#include <QtTest>

#include "testmedia.h"

namespace {

// Runs the player program as a child process and judges it from the outside, by its exit status
// and by the text it prints. Each data row gives a media kind, the options, whether a display is
// offered, the expected status, and the texts that must or must not appear. plays() gets the file,
// passes the row to play() and checks the returned Run. The child's display settings are rebuilt
// for each run, so those of the calling session do not decide the result.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run play(const QStringList &args, bool display)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With display false nothing is put back, so the child finds no display even when the tests
    // run inside a desktop session.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("KELVOX_DSHOW_NO_VMR9"));
    if (display) {
        const QString x = qEnvironmentVariable("KELVOX_TEST_DISPLAY");
        if (x.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.insert(QStringLiteral("DISPLAY"), x);
    }
    // Both output streams are searched for texts later, so debug lines must not add matches of
    // their own.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kelvox.*.debug=false"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVOX_DSHOW_PLAY), args);
    Run r;
    // A false result means the time ran out or the program did not start. The Run then keeps its
    // status of -1 and empty texts; the second wait lets the killed process end before QProcess is
    // destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // An exit code means something only after a normal exit. A crash becomes -2, and as the rows
    // expect 0 or 1, neither it nor -1 can pass.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

class TestVideoPlayer : public QObject
{
    Q_OBJECT

private slots:
    void plays_data();
    void plays();
};

void TestVideoPlayer::plays_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("says");    // in the output
    QTest::addColumn<QStringList>("notSays"); // nowhere in the output

    const QStringList null{QStringLiteral("--device"), QStringLiteral("Null audio device")};
    // The text includes the picture size, so a window reported with other dimensions fails the
    // row.
    const QString window = QStringLiteral("video: %1x%2 in a window")
                               .arg(TestMedia::kVideoWidth)
                               .arg(TestMedia::kVideoHeight);
    const QString complete = QStringLiteral("event EC_COMPLETE");
    QTest::newRow("video in a window") << int(TestMedia::Mp4H264Aac) << null << true << 0
                                       << QStringList{window, complete, QStringLiteral("Video Mixing Renderer 9")}
                                       << QStringList{};
    QTest::newRow("seek, no clock") << int(TestMedia::WebmVp9Opus)
                                    << null + QStringList{QStringLiteral("--seek"), QStringLiteral("1"),
                                                          QStringLiteral("--no-clock")}
                                    << true << 0
                                    << QStringList{window, QStringLiteral("seek to 1.00 s: ok"), complete}
                                    << QStringList{};
    QTest::newRow("no display: no window") << int(TestMedia::Mp4H264Aac) << null << false << 0
                                           << QStringList{complete} << QStringList{QStringLiteral("in a window")};
    QTest::newRow("--no-video") << int(TestMedia::Mp4H264Aac) << null + QStringList{QStringLiteral("--no-video")}
                                << true << 0 << QStringList{complete}
                                << QStringList{QStringLiteral("in a window"), QStringLiteral("Video Mixing")};
    QTest::newRow("sound only: no window") << int(TestMedia::OggVorbis) << null << true << 0
                                           << QStringList{complete, QStringLiteral("Null audio device")}
                                           << QStringList{QStringLiteral("in a window"),
                                                          QStringLiteral("Video Mixing")};
    // Bytes that are no media must end in status 1 and a message, without a window being reported
    // first.
    QTest::newRow("damaged file") << int(TestMedia::RandomBytes) << null << true << 1
                                  << QStringList{QStringLiteral("cannot play")}
                                  << QStringList{QStringLiteral("in a window")};
    QTest::newRow("no such device") << int(TestMedia::Mp4H264Aac)
                                    << QStringList{QStringLiteral("--device"), QStringLiteral("No Such Device")}
                                    << true << 1 << QStringList{QStringLiteral("no audio device is called")}
                                    << QStringList{QStringLiteral("in a window")};
}

void TestVideoPlayer::plays()
{
    QFETCH(int, kind);
    QFETCH(QStringList, options);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QStringList, says);
    QFETCH(QStringList, notSays);
    const QString file = TestMedia::path(TestMedia::Kind(kind));
    QVERIFY(!file.isEmpty());

    const Run r = play(QStringList{file} + options, display);
    // Joining the streams lets a text come from either one; the order between the two is lost.
    const QString all = r.out + r.err;
    QVERIFY2(r.status == status, qPrintable(QStringLiteral("exit %1:\n%2").arg(r.status).arg(all)));
    for (const QString &s : says)
        QVERIFY2(all.contains(s), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(s, all)));
    for (const QString &s : notSays)
        QVERIFY2(!all.contains(s), qPrintable(QStringLiteral("\"%1\" in:\n%2").arg(s, all)));
}

// The test process needs no GUI application of its own, since windows are opened by the child
// alone.
QTEST_GUILESS_MAIN(TestVideoPlayer)
#include "tst_video_player.moc"
