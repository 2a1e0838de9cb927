// Succession started by the mixer itself: an input linked to a predecessor
// with startAfter() follows the predecessor's last frame directly, in the
// round that mixes it, without anybody calling its play(): alone on the
// device and beside another stream, whose rounds do not end where the
// predecessor's sound does. Counted sample by sample at the test sink's
// monitor.
#include "audiotest.h"
#include "audiotestplayback.h"
#include "soundmixer.h"

#include <QtTest/QtTest>

using namespace kxds::audio;
using audiotest::Playback;

namespace {

constexpr int64_t Second = 10000000; // 100 ns units

PcmFormat s16(int rate, int channels)
{
    PcmFormat f;
    f.type = SampleType::S16;
    f.rate = rate;
    f.channels = channels;
    return f;
}

} // namespace

class tst_AudioSuccession : public QObject
{
    Q_OBJECT

private:
    SoundDevice m_sink;

private slots:
    void initTestCase()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("no private sound server (run through scripts/test.sh)");
        QVERIFY2(findSoundDevice(u"sink:kelvox_null", &m_sink), "the test sink is not listed");
    }

    void followsTheLastFrame_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::newRow("alone on the device") << false;
        QTest::newRow("beside another stream") << true;
    }
    void followsTheLastFrame()
    {
        QFETCH(bool, beside);
        // An odd length, so that the predecessor's end falls inside a round.
        const size_t firstFrames = 44100 * 3 / 10 + 37, secondFrames = 44100 * 3 / 10;
        Playback carrier;
        if (beside) {
            QCOMPARE(carrier.open(m_sink, s16(44100, 2)), SoundError::None);
            carrier.input->play();
            carrier.feed(std::vector<int16_t>(size_t(44100) * 3 * 2, 0));
        }
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Playback a, b;
        QCOMPARE(a.open(m_sink, s16(44100, 2)), SoundError::None);
        QCOMPARE(b.open(m_sink, s16(44100, 2)), SoundError::None);
        b.feed(audiotest::counter(firstFrames, secondFrames));
        QVERIFY(b.input->startAfter(a.input.get()));
        QTRY_VERIFY_WITH_TIMEOUT(b.input->queuedTime() > 0, 5000);
        a.input->play();
        a.feed(audiotest::counter(0, firstFrames));
        // Nobody starts b: the mixer does, at a's end.
        QVERIFY(b.waitEnded(5000));
        QVERIFY(b.input->isPlaying());
        QVERIFY(b.waitPlayed(Second * 3 / 10, 5000));
        QTest::qWait(100);
        recorder.stop();

        const auto rec = recorder.samples();
        const size_t frames = rec.size() / 2;
        size_t start = 0;
        while (start < frames && rec[2 * start] == 0)
            ++start;
        QVERIFY2(start < frames, "nothing was recorded");
        // The monitor may miss the first milliseconds of a new stream (the
        // server re-renders the sink's buffer); the seam is what counts.
        const size_t first = size_t(rec[2 * start] - audiotest::counterValue(0));
        QVERIFY2(first < 44100 / 20, qPrintable(QString::number(first)));
        start -= first;
        QVERIFY(start + firstFrames + secondFrames <= frames);
        for (size_t j = first; j < firstFrames + secondFrames; ++j) {
            const int16_t got = rec[2 * (start + j)];
            if (got != audiotest::counterValue(j)) {
                size_t silent = 0;
                while (start + j + silent < frames && rec[2 * (start + j + silent)] == 0)
                    ++silent;
                QFAIL(qPrintable(QStringLiteral("sample %1 (seam at %2) is %3 instead of %4; %5 silent samples")
                                     .arg(j).arg(firstFrames).arg(got).arg(audiotest::counterValue(j)).arg(silent)));
            }
        }
        QCOMPARE(rec[2 * (start + firstFrames + secondFrames)], int16_t(0)); // nothing after the end
    }

    // Links that cannot hold are refused: an input that already played, an
    // input of another device, the input itself. An unlinked cued input
    // stays cued when another input ends.
    void refusedLinks()
    {
        Playback a, b, c, onNull;
        SoundDevice null;
        QVERIFY(findSoundDevice(u"null", &null));
        QCOMPARE(a.open(m_sink, s16(44100, 2)), SoundError::None);
        QCOMPARE(b.open(m_sink, s16(44100, 2)), SoundError::None);
        QCOMPARE(c.open(m_sink, s16(44100, 2)), SoundError::None);
        QCOMPARE(onNull.open(null, s16(44100, 2)), SoundError::None);
        QVERIFY(!b.input->startAfter(b.input.get()));
        QVERIFY(!onNull.input->startAfter(a.input.get()));
        c.feed(audiotest::counter(0, 4410));
        QTRY_VERIFY_WITH_TIMEOUT(c.input->queuedTime() > 0, 5000);
        a.input->play();
        a.feed(audiotest::counter(0, 4410));
        QVERIFY(a.waitEnded(5000));
        QVERIFY(!a.input->startAfter(b.input.get()));
        QTest::qWait(100);
        QVERIFY(!c.input->isPlaying());
        QVERIFY(c.input->queuedTime() > 0);
        QVERIFY(b.input->startAfter(nullptr));
    }
};

QTEST_MAIN(tst_AudioSuccession)
#include "tst_audio_succession.moc"
