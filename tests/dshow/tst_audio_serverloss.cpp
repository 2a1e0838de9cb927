// A sound server that goes away, or a device removed, in the middle of
// playback: the input fails with a reason, the writer is released, nothing
// hangs or crashes, and the null device keeps working. The test kills a
// server of its own, never the one the other tests use.
#include "audiotest.h"
#include "audiotestplayback.h"

#include "soundmixer.h"

#include <QtTest/QtTest>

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

class tst_AudioServerLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed");
    }

    void loss_data()
    {
        QTest::addColumn<bool>("killServer");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("reopen");
        QTest::newRow("server killed") << true << int(SoundError::ServerLost) << int(SoundError::NoServer);
        QTest::newRow("sink removed") << false << int(SoundError::DeviceLost) << int(SoundError::DeviceNotFound);
    }
    void loss()
    {
        QFETCH(bool, killServer);
        QFETCH(int, expected);
        QFETCH(int, reopen);
        audiotest::PrivateSoundServer server;
        QVERIFY(server.start(QStringLiteral("loss_sink")));
        SoundDevice device;
        QVERIFY(findSoundDevice(u"sink:loss_sink", &device, server.address()));

        Playback p;
        QCOMPARE(p.open(device, s16(44100, 2)), SoundError::None);
        p.input->play();
        p.feed(audiotest::sine(44100 * 10, 44100, 2, 440, 0.3));
        QVERIFY(p.waitPlayed(Second / 5, 5000));
        if (killServer)
            server.kill();
        else
            QCOMPARE(server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}), 0);

        QVERIFY(p.waitError(5000));
        QCOMPARE(int(p.error()), expected);
        QCOMPARE(int(p.input->error()), expected);
        QVERIFY(!soundErrorString(SoundError(expected)).isEmpty());
        QVERIFY(p.waitWriterDone(5000));
        QCOMPARE(p.lastWrite(), MixerInput::WriteResult::Failed);
        // The clock stands still; it does not run on into sound never played.
        const int64_t at = p.input->playedTime();
        QTest::qWait(100);
        QCOMPARE(p.input->playedTime(), at);
        QVERIFY(at < 10 * Second);

        Playback again;
        QCOMPARE(int(again.open(device, s16(44100, 2))), reopen);

        // Sound on the null device is not affected.
        Playback null;
        QCOMPARE(null.open(nullSoundDevice(), s16(44100, 2)), SoundError::None);
        null.input->play();
        null.feed(audiotest::sine(44100 / 10, 44100, 2, 440, 0.3));
        QVERIFY(null.waitEnded(5000));
        QVERIFY(null.waitPlayed(Second / 10, 5000));
    }
};

QTEST_GUILESS_MAIN(tst_AudioServerLoss)
#include "tst_audio_serverloss.moc"
