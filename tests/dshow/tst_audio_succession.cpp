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

    // One measured succession; returns what went wrong, or nothing. Sets
    // *starved when the device ran dry while sound was due and the fault
    // is not at the seam.
    QString playSuccession(bool beside, bool *starved)
    {
        // Both inputs hold all their sound before anything plays, so that
        // only the mixer and the server run against the clock. An odd
        // length, so that the predecessor's end falls inside a round.
        const size_t firstFrames = 44100 * 15 / 100 + 37, secondFrames = 44100 * 15 / 100;
        Playback carrier;
        if (beside) {
            if (carrier.open(m_sink, s16(44100, 2)) != SoundError::None)
                return QStringLiteral("the carrier does not open");
            carrier.input->play();
            carrier.feed(std::vector<int16_t>(size_t(44100) * 3 * 2, 0));
        }
        audiotest::MonitorRecorder recorder;
        if (!recorder.start())
            return recorder.errorString();
        Playback a, b;
        if (a.open(m_sink, s16(44100, 2)) != SoundError::None || b.open(m_sink, s16(44100, 2)) != SoundError::None)
            return QStringLiteral("the inputs do not open");
        b.feed(audiotest::counter(firstFrames, secondFrames));
        if (!b.input->startAfter(a.input.get()))
            return QStringLiteral("startAfter() refused a cued input");
        a.feed(audiotest::counter(0, firstFrames));
        if (!a.waitWriterDone(5000) || !b.waitWriterDone(5000))
            return QStringLiteral("the inputs do not take their sound");
        if (beside && !carrier.waitPlayed(Second / 10, 5000))
            return QStringLiteral("the carrier does not play");
        const int64_t dropoutsBefore = a.input->deviceDropouts();
        a.input->play();
        // Nobody starts b: the mixer does, at a's end.
        if (!b.waitEnded(5000) || !b.input->isPlaying())
            return QStringLiteral("the successor did not start");
        // Its owner learns that the mixer, not play(), started it.
        if (!b.input->startedBySuccession() || a.input->startedBySuccession())
            return QStringLiteral("startedBySuccession() does not tell who started the inputs");
        if (!b.waitPlayed(Second / 10, 5000))
            return QStringLiteral("the successor does not play");
        // Before b's own end, which is a dropout too when it is alone.
        const bool droppedOut = a.input->deviceDropouts() > dropoutsBefore;
        QTest::qWait(200);
        recorder.stop();

        const auto rec = recorder.samples();
        const size_t frames = rec.size() / 2;
        size_t start = 0;
        while (start < frames && rec[2 * start] == 0)
            ++start;
        if (start == frames)
            return QStringLiteral("nothing was recorded");
        // The monitor may miss the first milliseconds of a new stream (the
        // server re-renders the sink's buffer); the seam is what counts.
        const size_t first = size_t(rec[2 * start] - audiotest::counterValue(0));
        if (first >= 44100 / 20)
            return QStringLiteral("the recording starts at frame %1").arg(first);
        start -= first;
        if (start + firstFrames + secondFrames > frames)
            return QStringLiteral("the recording is short");
        for (size_t j = first; j < firstFrames + secondFrames; ++j) {
            const int16_t got = rec[2 * (start + j)];
            if (got != audiotest::counterValue(j)) {
                size_t silent = 0;
                while (start + j + silent < frames && rec[2 * (start + j + silent)] == 0)
                    ++silent;
                *starved = droppedOut && j != firstFrames;
                return QStringLiteral("sample %1 (seam at %2) is %3 instead of %4; %5 silent samples")
                    .arg(j).arg(firstFrames).arg(got).arg(audiotest::counterValue(j)).arg(silent);
            }
        }
        if (rec[2 * (start + firstFrames + secondFrames)] != 0)
            return QStringLiteral("sound after the end");
        return {};
    }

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
        // A loaded machine (a sanitizer build, a CI runner) can starve the
        // mixing thread until the server runs dry: that dropout is the
        // machine's, not the seam's, and the server tells of it. A run
        // with a dropout away from the seam is measured again.
        for (int attempt = 1;; ++attempt) {
            bool starved = false;
            const QString failure = playSuccession(beside, &starved);
            if (failure.isEmpty())
                return;
            if (!starved || attempt == 3)
                QFAIL(qPrintable(failure));
            qWarning("attempt %d starved (%s); measuring again", attempt, qPrintable(failure));
        }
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
