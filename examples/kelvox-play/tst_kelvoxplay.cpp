// The players as a user runs them: kelvox-play with files, options and bad
// input, on the private sound server's test sink (its monitor recorded to
// check that the sound and its volume arrive) and without any sound
// server; kelvox-player on Qt's offscreen platform.
#include "audiotest.h"
#include "testmedia.h"

#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <cmath>

namespace
{
// What one child process left behind. exitCode stays -1 unless the process ended normally, so a
// failed start, a crash and a timeout all miss the codes 0, 1 and 2 that the tests expect.
struct Run {
    int exitCode = -1;
    QString output; // standard output and standard error, interleaved
};

// Runs a program to its end and blocks until then. Each environment entry is NAME=value laid over
// the test's own environment; an empty value removes the variable instead of setting it empty.
Run run(const QString &program, const QStringList &args, const QStringList &environment = {}, int timeoutMs = 60000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &e : environment) {
        const QString name = e.section(QLatin1Char('='), 0, 0);
        // Takes all after the first equals sign, so a value may hold more of them.
        const QString value = e.section(QLatin1Char('='), 1);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p.setProcessEnvironment(env);
    // Merged, so that a test finds a message whichever stream it went to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait reaps the killed process; its output so far is kept for the failure
        // message.
        p.kill();
        p.waitForFinished();
        r.output = QString::fromLocal8Bit(p.readAll()) + QStringLiteral("\n(killed: timed out)");
        return r;
    }
    r.output = QString::fromLocal8Bit(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Media named in a row: "@wav" and the like become generated files.
QStringList resolve(const QStringList &args)
{
    QStringList out;
    for (const QString &a : args) {
        if (a == QLatin1String("@wav"))
            out << TestMedia::path(TestMedia::WavS16);
        else if (a == QLatin1String("@ogg"))
            out << TestMedia::path(TestMedia::OggVorbis);
        else if (a == QLatin1String("@random"))
            out << TestMedia::path(TestMedia::RandomBytes);
        else if (a == QLatin1String("@text"))
            out << TestMedia::path(TestMedia::TextFile);
        else if (a == QLatin1String("@empty"))
            out << TestMedia::path(TestMedia::ZeroLength);
        else
            out << a;
    }
    return out;
}

const QString kPlay = QStringLiteral(KELVOX_PLAY_PROGRAM);
const QString kPlayer = QStringLiteral(KELVOX_PLAYER_PROGRAM);
} // namespace

// Judges the programs from outside, by exit code, output and recorded sound. Tests that need the
// sound server skip themselves when it is absent.
class tst_KelvoxPlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failure here makes Qt Test skip all the tests, so a wrong program path is reported once
    // rather than in every row.
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(kPlay));
        QVERIFY(QFileInfo::exists(kPlayer));
    }

    // Exit codes in the rows: 0 when all went well, 1 when a medium or the device failed, 2 when
    // an option's value was refused.
    void play_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected"); // each must be in the output
        QTest::addColumn<QStringList>("environment");

        const QStringList none;
        QTest::newRow("sample") << none << 0
                                << QStringList{"no file given", "source: kelvox-sample", "state: playing"} << none;
        // The variable replaces the whole candidate list, so with a missing file samplePath() has
        // to write its own WAV file, whose name starts with kelvox-play-sample-.
        QTest::newRow("sample written at run time")
            << none << 0 << QStringList{"kelvox-play-sample-", "state: playing"}
            << QStringList{"KELVOX_PLAY_SAMPLE=/nonexistent/kelvox-sample.ogg"};
        QTest::newRow("queue") << QStringList{"@wav", "@ogg"} << 0
                               << QStringList{"[1/2] source:", "[2/2] source:", "state: playing"} << none;
        QTest::newRow("crossfade") << QStringList{"--crossfade", "500", "@ogg", "@wav"} << 0
                                   << QStringList{"[2/2] source:"} << none;
        QTest::newRow("seek") << QStringList{"--seek", "1", "@wav"} << 0 << QStringList{"seek: 00:01"} << none;
        QTest::newRow("device by name") << QStringList{"--device", "Kelvox-Null-Sink", "@wav"} << 0
                                        << QStringList{"output: Kelvox-Null-Sink"} << none;
        QTest::newRow("quiet") << QStringList{"--quiet", "@wav"} << 0 << none << none;
        QTest::newRow("random bytes") << QStringList{"@random"} << 1 << QStringList{"error: "} << none;
        QTest::newRow("text file") << QStringList{"@text"} << 1 << QStringList{"error: "} << none;
        QTest::newRow("empty file") << QStringList{"@empty"} << 1 << QStringList{"error: "} << none;
        QTest::newRow("missing file") << QStringList{"/nonexistent/kelvox.ogg"} << 1 << QStringList{"no such file"}
                                      << none;
        // A bad file does not stop the queue: the second one still plays, yet the exit code stays
        // 1.
        QTest::newRow("bad then good") << QStringList{"@random", "@wav"} << 1
                                       << QStringList{"error: ", "[2/2] source:", "state: playing",
                                                      "1 of 2 could not be played"}
                                       << none;
        QTest::newRow("unknown device") << QStringList{"--device", "no such device", "@wav"} << 1
                                        << QStringList{"no audio device is called"} << none;
        QTest::newRow("bad volume") << QStringList{"--volume", "loud", "@wav"} << 2 << QStringList{"--volume"} << none;
        QTest::newRow("bad crossfade") << QStringList{"--crossfade", "-5", "@wav"} << 2 << QStringList{"--crossfade"}
                                       << none;
    }

    void play()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, environment);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        const Run r = run(kPlay, resolve(args), environment);
        QVERIFY2(r.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(r.exitCode).arg(r.output)));
        // Each text may stand anywhere in the output; their order is not checked.
        for (const QString &e : expected)
            QVERIFY2(r.output.contains(e), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(e, r.output)));
    }

    void listDevices()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        const Run r = run(kPlay, {QStringLiteral("--list-devices")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.output.contains(QLatin1String("Kelvox-Null-Sink")), qPrintable(r.output));
        QVERIFY2(r.output.contains(QLatin1String("Null audio device")), qPrintable(r.output));
        // The null device is listed even with a server running, so its name alone does not tell
        // the two cases apart.
        QVERIFY2(!r.output.contains(QLatin1String("no sound server")), qPrintable(r.output));
    }

    // No sound server at all: the sound goes to the null device, on its
    // own clock, and the player says so.
    void withoutSoundServer()
    {
        // PULSE_SERVER and PULSE_RUNTIME_PATH point nowhere, and the empty KELVOX_TEST_PULSE is
        // removed by run(). No skip is needed here, as the test wants no server.
        const QStringList env{QStringLiteral("PULSE_SERVER=unix:/nonexistent/kelvox-no-server"),
                              QStringLiteral("KELVOX_TEST_PULSE="), QStringLiteral("PULSE_RUNTIME_PATH=/nonexistent")};
        const Run list = run(kPlay, {QStringLiteral("--list-devices")}, env);
        QCOMPARE(list.exitCode, 0);
        QVERIFY2(list.output.contains(QLatin1String("Null audio device")), qPrintable(list.output));
        const Run r = run(kPlay, {TestMedia::path(TestMedia::WavS16)}, env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QVERIFY2(r.output.contains(QLatin1String("playing on the Null audio device")), qPrintable(r.output));
        QVERIFY2(r.output.contains(QLatin1String("state: playing")), qPrintable(r.output));
    }

    // The sound arrives at the sink, at the level the volume asks for: the
    // library sends volume^(1/0.67) to the backend, whose renderer gets
    // (1 + ln(10)/20 * ln x - 1) * 10000 hundredths of a decibel.
    void soundAndVolume_data()
    {
        QTest::addColumn<double>("volume");
        QTest::newRow("full") << 1.0;
        QTest::newRow("half") << 0.5;
        QTest::newRow("a tenth") << 0.1;
    }

    void soundAndVolume()
    {
        QFETCH(double, volume);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        // Recording starts before the player does, so that the beginning of the sound is not lost.
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        const Run r = run(kPlay, {QStringLiteral("--device"), QStringLiteral("Kelvox-Null-Sink"),
                                  QStringLiteral("--volume"), QString::number(volume),
                                  TestMedia::path(TestMedia::WavS16)});
        // Leaves time for sound still on its way to the monitor after the player has ended.
        QTest::qWait(200);
        recorder.stop();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        const auto rec = recorder.samples();
        size_t blocks = 0;
        // blocks receives the number of steady blocks found; the check for more than 100 rejects a
        // recording too short or silent to give a level worth comparing.
        const double level = audiotest::steadyLevel(rec, recorder.channels(), recorder.rate(), &blocks);
        // The left channel is a 440 Hz sine at 0.5: RMS 0.5/sqrt(2).
        QVERIFY2(blocks > 100, qPrintable(QStringLiteral("%1 steady blocks").arg(blocks)));
        // For volume 0.5, x is about 0.355 and its logarithm about -1.035; the next line cuts
        // -1191.07 to -1191 hundredths, a gain of -11.91 dB, and the expected RMS becomes 0.3536 *
        // 0.2538, about 0.0897. For volume 1 the gain is 0 and 0.3536 is expected.
        const double x = std::pow(volume, 1.0 / 0.67);
        const double gainDb = std::trunc(0.11512925464970228 * std::log(x) * 10000.0) / 100.0;
        const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, gainDb / 20.0);
        // Compared as a ratio in decibels, so the tolerance is equally strict for loud and quiet
        // rows: 1 dB allows about 11 percent below and 12 percent above.
        const double deviationDb = 20.0 * std::log10(level / expected);
        QVERIFY2(std::abs(deviationDb) < 1.0,
                 qPrintable(QStringLiteral("level %1, expected %2 (%3 dB off)").arg(level).arg(expected).arg(deviationDb)));
        // The level alone could come from some other sound; the pitch must lie between 435 and 445
        // Hz.
        QVERIFY(std::abs(audiotest::frequency(rec, recorder.channels(), recorder.rate()) - 440.0) < 5.0);
    }

    void window_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("sample") << QStringList{} << 0;
        QTest::newRow("ogg") << QStringList{"@ogg"} << 0;
        QTest::newRow("random bytes") << QStringList{"@random"} << 1;
    }

    void window()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        if (!audiotest::soundServerAvailable())
            QSKIP("needs the private sound server (scripts/test-services.sh)");
        // --quit-at-end lets the player end by itself; one that stays open is killed after the
        // default 60 seconds and gives -1. The offscreen platform needs no display.
        const Run r = run(kPlayer, resolve(args) << QStringLiteral("--quit-at-end"),
                          {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        QVERIFY2(r.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(r.exitCode).arg(r.output)));
    }
};

// The windows live in the child processes, so the test itself needs no GUI application.
QTEST_GUILESS_MAIN(tst_KelvoxPlay)
#include "tst_kelvoxplay.moc"
