// The sound engine on a machine without sound: the null device plays in real
// time with no server, and the input's state rules (back-pressure, flush,
// close, end of stream, bad formats) hold on it.
#include "audiotest.h"
#include "audiotestplayback.h"

#include "soundmixer.h"

#include <QtTest/QtTest>

#include <chrono>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kxds::audio;
using audiotest::Playback;

namespace {

constexpr int64_t Second = 10000000;

PcmFormat s16(int rate, int channels)
{
    PcmFormat f;
    f.type = SampleType::S16;
    f.rate = rate;
    f.channels = channels;
    return f;
}

} // namespace

class tst_AudioNull : public QObject
{
    Q_OBJECT

private slots:
    // With no server the list is the null device, and the default device
    // fails with a reason a user understands.
    void noServer()
    {
        const auto devices = enumerateSoundDevices();
        QCOMPARE(devices.size(), size_t(1));
        QCOMPARE(devices.front().kind, SoundDevice::Kind::Null);
        SoundDevice def;
        def.kind = SoundDevice::Kind::Default;
        def.id = u"default";
        Playback p;
        QCOMPARE(p.open(def, s16(44100, 2)), SoundError::NoServer);
        QVERIFY(!soundErrorString(SoundError::NoServer).isEmpty());
    }

    // A server that accepts the connection and then never answers costs one
    // connection time-out, not a hang.
    void hungServer()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = (dir.path() + QStringLiteral("/native")).toLocal8Bit();
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QCOMPARE(listen(fd, 4), 0); // never accepted
        const std::string address = "unix:" + path.toStdString();
        const auto devices = enumerateSoundDevices(address);
        QCOMPARE(devices.size(), size_t(1));
        QCOMPARE(devices.front().kind, SoundDevice::Kind::Null);
        SoundDevice def;
        def.kind = SoundDevice::Kind::Default;
        def.id = u"default";
        def.server = address;
        Playback p;
        QCOMPARE(p.open(def, s16(44100, 2)), SoundError::NoServer);
        ::close(fd);
    }

    // The null device takes sound in real time: writing half a second takes
    // about half a second, the clock ends at the exact duration, the end of
    // stream is reported.
    void playsInRealTime()
    {
        Playback p;
        QCOMPARE(p.open(nullSoundDevice(), s16(22050, 1)), SoundError::None);
        QCOMPARE(p.input->deviceFormat().rate, 48000);
        const auto started = std::chrono::steady_clock::now();
        p.input->play();
        p.feed(audiotest::sine(22050 / 2, 22050, 1, 440, 0.5));
        int64_t last = 0;
        while (p.input->playedTime() < Second / 2) {
            const int64_t t = p.input->playedTime();
            QVERIFY(t >= last);
            last = t;
            QTest::qWait(5);
            QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
        }
        QVERIFY(p.waitEnded(5000));
        // Paced by the clock, not by how fast the writer is (lower bound
        // only: a loaded machine may be slower, never faster).
        QVERIFY(std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(400));
        QTest::qWait(50);
        QCOMPARE(p.input->playedTime(), Second / 2);
    }

    void interrupt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        QTest::newRow("flush") << QStringLiteral("flush") << int(MixerInput::WriteResult::Flushing);
        QTest::newRow("close") << QStringLiteral("close") << int(MixerInput::WriteResult::Closed);
        QTest::newRow("shutdown at exit") << QStringLiteral("shutdown") << int(MixerInput::WriteResult::Closed);
    }
    // A writer blocked by back-pressure (the input is paused and its queue
    // full) is released by the state change that ends its work.
    void interrupt()
    {
        QFETCH(QString, how);
        QFETCH(int, expected);
        Playback p;
        QCOMPARE(p.open(nullSoundDevice(), s16(48000, 2)), SoundError::None);
        p.feed(audiotest::sine(48000 * 2, 48000, 2, 440, 0.5)); // paused: blocks
        QVERIFY(!p.waitWriterDone(300));
        QVERIFY(p.input->queuedTime() > Second / 10);
        if (how == QLatin1String("flush"))
            p.input->beginFlush();
        else if (how == QLatin1String("close"))
            p.input->close();
        else
            shutdownSoundMixers();
        QVERIFY(p.waitWriterDone(5000));
        QCOMPARE(int(p.lastWrite()), expected);
        QCOMPARE(p.input->queuedTime(), int64_t(0));
        if (how == QLatin1String("flush")) {
            const auto more = audiotest::sine(480, 48000, 2, 440, 0.5);
            QCOMPARE(p.input->write(more.data(), 480), MixerInput::WriteResult::Flushing);
            p.input->endFlush();
            QCOMPARE(p.input->write(more.data(), 480), MixerInput::WriteResult::Queued);
        }
    }

    // End of stream: reported once the queue has entered the mix while the
    // input plays, also when it is empty; writes after it are refused; a
    // flush clears it.
    void endOfStream()
    {
        Playback p;
        QCOMPARE(p.open(nullSoundDevice(), s16(48000, 2)), SoundError::None);
        p.input->endOfStream();
        QVERIFY(!p.waitEnded(100)); // paused: not yet
        p.input->play();
        QVERIFY(p.waitEnded(2000));
        const auto samples = audiotest::sine(480, 48000, 2, 440, 0.5);
        QCOMPARE(p.input->write(samples.data(), 480), MixerInput::WriteResult::EndOfStream);
        p.input->beginFlush();
        p.input->endFlush();
        QCOMPARE(p.input->write(samples.data(), 480), MixerInput::WriteResult::Queued);
    }

    void badFormat_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("no channels") << 44100 << 0;
        QTest::newRow("nine channels") << 44100 << 9;
        QTest::newRow("rate 0") << 0 << 2;
        QTest::newRow("negative rate") << -44100 << 2;
    }
    void badFormat()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        Playback p;
        QCOMPARE(p.open(nullSoundDevice(), s16(rate, channels)), SoundError::UnsupportedFormat);
        QVERIFY(!p.input);
    }

    // Two inputs of one device share its timeline: the second one's clock
    // starts where the first one's sound ended.
    void successionOnNullDevice()
    {
        Playback a, b;
        QCOMPARE(a.open(nullSoundDevice(), s16(48000, 2)), SoundError::None);
        a.input->play();
        a.feed(audiotest::sine(48000 / 5, 48000, 2, 440, 0.5));
        QVERIFY(a.waitEnded(5000));
        QCOMPARE(b.open(nullSoundDevice(), s16(48000, 2)), SoundError::None);
        b.input->play();
        b.feed(audiotest::sine(48000 / 5, 48000, 2, 440, 0.5));
        QVERIFY(b.waitEnded(5000));
        QVERIFY(b.waitPlayed(Second / 5, 5000));
        QVERIFY(a.input->playedTime() == Second / 5);
    }
};

QTEST_GUILESS_MAIN(tst_AudioNull)
#include "tst_audio_null.moc"
