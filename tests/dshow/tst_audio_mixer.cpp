// The per-device mixer on the private sound server: what a renderer writes is
// what the test sink's monitor hears, in level, order and timing.
#include "audiotest.h"
#include "audiotestplayback.h"

#include "soundmixer.h"

#include <QtTest/QtTest>

#include <cmath>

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

std::vector<int16_t> constant(size_t frames, int16_t value)
{
    return std::vector<int16_t>(frames * 2, value);
}

// Frames of channel 0 equal to `value`.
size_t countValue(const std::vector<int16_t> &samples, int16_t value)
{
    size_t n = 0;
    for (size_t i = 0; i < samples.size(); i += 2)
        n += samples[i] == value;
    return n;
}

} // namespace

class tst_AudioMixer : public QObject
{
    Q_OBJECT

private:
    SoundDevice m_sink;
    PcmFormat m_deviceFormat; // the test sink's mixing format

private slots:
    void initTestCase()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("no private sound server (run through scripts/test.sh)");
        QVERIFY2(findSoundDevice(u"sink:kelvox_null", &m_sink), "the test sink is not listed");
        Playback probe;
        QCOMPARE(probe.open(m_sink, s16(44100, 2)), SoundError::None);
        m_deviceFormat = probe.input->deviceFormat();
        // 16-bit at the sink's own rate reaches it bit for bit; the tests that
        // count samples rely on that.
        QCOMPARE(m_deviceFormat.type, SampleType::S16);
        QCOMPARE(m_deviceFormat.rate, 44100);
        QCOMPARE(m_deviceFormat.channels, 2);
    }

    void level_data()
    {
        QTest::addColumn<long>("hundredthsOfDb");
        QTest::addColumn<bool>("defaultDevice");
        QTest::newRow("0 dB") << 0L << false;
        QTest::newRow("-6 dB") << -600L << false;
        QTest::newRow("-20 dB") << -2000L << false;
        QTest::newRow("-6 dB, default device") << -600L << true; // the test sink is the default
    }
    // A tone comes out at the level its volume says.
    void level()
    {
        QFETCH(long, hundredthsOfDb);
        QFETCH(bool, defaultDevice);
        SoundDevice device = m_sink;
        if (defaultDevice)
            QVERIFY(findSoundDevice(u"default", &device));
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Playback p;
        QCOMPARE(p.open(device, s16(44100, 2)), SoundError::None);
        p.input->setVolume(gainFromHundredthsOfDb(hundredthsOfDb));
        p.input->play();
        p.feed(audiotest::sine(44100 / 2, 44100, 2, 1000, 0.5));
        QVERIFY(p.waitEnded(5000));
        QVERIFY(p.waitPlayed(Second / 2, 5000));
        QTest::qWait(100);
        recorder.stop();
        size_t blocks = 0;
        const double level = audiotest::steadyLevel(recorder.samples(), 2, 44100, &blocks);
        QVERIFY2(blocks >= 40, qPrintable(QString::number(blocks)));
        const double expectedDb = 20 * std::log10(0.5 / std::sqrt(2.0)) + hundredthsOfDb / 100.0;
        const double gotDb = 20 * std::log10(level);
        QVERIFY2(std::abs(gotDb - expectedDb) < 0.2,
                 qPrintable(QStringLiteral("level %1 dBFS, expected %2").arg(gotDb).arg(expectedDb)));
    }

    void formats_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("sameLayout"); // level must be kept exactly
        QTest::newRow("u8 mono 22050") << int(SampleType::U8) << 22050 << 1 << false;
        QTest::newRow("s16 stereo 48000") << int(SampleType::S16) << 48000 << 2 << true;
        QTest::newRow("s24 stereo 44100") << int(SampleType::S24) << 44100 << 2 << true;
        QTest::newRow("s32 5.1 48000") << int(SampleType::S32) << 48000 << 6 << false;
        QTest::newRow("f32 stereo 96000") << int(SampleType::F32) << 96000 << 2 << true;
        QTest::newRow("f32 7.1 8000") << int(SampleType::F32) << 8000 << 8 << false;
    }
    // Every PCM layout a renderer accepts is converted to the device: the
    // tone keeps its pitch, and its level where the layout matches.
    void formats()
    {
        QFETCH(int, type);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(bool, sameLayout);
        PcmFormat f;
        f.type = SampleType(type);
        f.rate = rate;
        f.channels = channels;
        const size_t frames = size_t(rate) * 4 / 10;
        std::vector<uint8_t> bytes(frames * size_t(f.bytesPerFrame()));
        for (size_t i = 0; i < frames; ++i) {
            const double v = 0.5 * std::sin(2 * M_PI * 1000 * double(i) / rate);
            for (int c = 0; c < channels; ++c) {
                uint8_t *p = bytes.data() + (i * size_t(channels) + size_t(c)) * size_t(f.bytesPerSample());
                switch (f.type) {
                case SampleType::U8: *p = uint8_t(std::lround(128 + v * 127)); break;
                case SampleType::S16: { const int16_t s = int16_t(std::lround(v * 32767)); memcpy(p, &s, 2); break; }
                case SampleType::S24: {
                    const int32_t s = int32_t(std::lround(v * 8388607));
                    p[0] = uint8_t(s); p[1] = uint8_t(s >> 8); p[2] = uint8_t(s >> 16);
                    break;
                }
                case SampleType::S32: { const int32_t s = int32_t(std::lround(v * 2147483647.0)); memcpy(p, &s, 4); break; }
                case SampleType::F32: { const float s = float(v); memcpy(p, &s, 4); break; }
                }
            }
        }
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Playback p;
        QCOMPARE(p.open(m_sink, f), SoundError::None);
        p.input->play();
        p.feed(bytes);
        QVERIFY(p.waitEnded(5000));
        QVERIFY(p.waitPlayed(Second * 4 / 10 - Second / 100, 5000));
        QTest::qWait(100);
        recorder.stop();
        const auto samples = recorder.samples();
        const double hz = audiotest::frequency(samples, 2, 44100);
        QVERIFY2(std::abs(hz - 1000) < 5, qPrintable(QString::number(hz)));
        const double level = audiotest::steadyLevel(samples, 2, 44100);
        if (sameLayout)
            QVERIFY2(std::abs(20 * std::log10(level / (0.5 / std::sqrt(2.0)))) < 0.2, qPrintable(QString::number(level)));
        else
            QVERIFY2(level > 0.1, qPrintable(QString::number(level)));
    }

    void seam_data()
    {
        QTest::addColumn<bool>("preloaded");
        QTest::newRow("next input pre-rolled") << true;
        QTest::newRow("next input opened on completion") << false;
    }
    // The second input's first sample follows the first input's last one:
    // the counter runs on across the seam without a missing, doubled or
    // silent sample.
    void seam()
    {
        QFETCH(bool, preloaded);
#if defined(__SANITIZE_THREAD__)
        // Opening the next input only on completion leaves it the device
        // buffer (40 ms) to start in; under the thread sanitizer's slowdown
        // that is a measure of the sanitizer, not of the mixer. The other
        // builds run this row, and the pre-rolled row runs here too.
        if (!preloaded)
            QSKIP("timing-bound under the thread sanitizer");
#endif
        const size_t firstFrames = 44100 * 3 / 10, secondFrames = 44100 * 3 / 10;
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Playback a, b;
        QCOMPARE(a.open(m_sink, s16(44100, 2)), SoundError::None);
        if (preloaded) {
            QCOMPARE(b.open(m_sink, s16(44100, 2)), SoundError::None);
            b.feed(audiotest::counter(firstFrames, secondFrames));
        }
        a.input->play();
        a.feed(audiotest::counter(0, firstFrames));
        QVERIFY(a.waitEnded(5000));
        if (!preloaded) {
            QCOMPARE(b.open(m_sink, s16(44100, 2)), SoundError::None);
            b.feed(audiotest::counter(firstFrames, secondFrames));
        }
        b.input->play();
        QVERIFY(b.waitEnded(5000));
        QVERIFY(b.waitPlayed(Second * 3 / 10, 5000));
        QTest::qWait(100);
        recorder.stop();

        const auto rec = recorder.samples();
        const size_t frames = rec.size() / 2;
        size_t start = 0;
        while (start < frames && rec[2 * start] == 0)
            ++start;
        QVERIFY2(start < frames, "nothing was recorded");
        // The server may start a new stream by re-rendering the sink's
        // buffer, which its monitor does not hear again: the recording can
        // begin a few milliseconds into the sound. The seam is what counts.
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
    }

    void overlap_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<float>("firstGain");
        QTest::addColumn<int>("second");
        QTest::addColumn<float>("secondGain");
        QTest::addColumn<int>("sum");
        QTest::newRow("full volumes") << 1000 << 1.0f << 2000 << 1.0f << 3000;
        QTest::newRow("own volumes") << 1000 << 0.5f << 2000 << 0.25f << 1000;
        QTest::newRow("clipped, not wrapped") << 30000 << 1.0f << 30000 << 1.0f << 32767;
    }
    // Inputs overlapping in time are summed, each with its volume.
    void overlap()
    {
        QFETCH(int, first);
        QFETCH(float, firstGain);
        QFETCH(int, second);
        QFETCH(float, secondGain);
        QFETCH(int, sum);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Playback a, b;
        QCOMPARE(a.open(m_sink, s16(44100, 2)), SoundError::None);
        QCOMPARE(b.open(m_sink, s16(44100, 2)), SoundError::None);
        a.input->setVolume(firstGain);
        b.input->setVolume(secondGain);
        a.input->play();
        a.feed(constant(44100 * 6 / 10, int16_t(first)));
        QVERIFY(a.waitPlayed(Second / 5, 5000));
        b.input->play();
        b.feed(constant(44100 * 6 / 10, int16_t(second)));
        QVERIFY(b.waitEnded(5000));
        QVERIFY(b.waitPlayed(Second * 6 / 10, 5000));
        QTest::qWait(100);
        recorder.stop();
        const auto rec = recorder.samples();
        const int16_t alone = int16_t(std::lround(first * firstGain));
        const int16_t summed = int16_t(sum);
        // About 0.4 s of overlap, 0.2 s of the first alone; allow for the
        // few milliseconds either start may move.
        QVERIFY2(countValue(rec, summed) > 44100 * 3 / 10, qPrintable(QString::number(countValue(rec, summed))));
        QVERIFY2(countValue(rec, alone) > 44100 / 10, qPrintable(QString::number(countValue(rec, alone))));
    }

    // The clock follows the samples played: it starts at 0, never goes back,
    // keeps pace with what the monitor hears, and ends at the exact duration.
    void clock()
    {
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QTest::qWait(50);
        Playback p;
        QCOMPARE(p.open(m_sink, s16(44100, 2)), SoundError::None);
        QCOMPARE(p.input->playedTime(), int64_t(0));
        p.input->play();
        p.feed(audiotest::sine(44100, 44100, 2, 1000, 0.5));
        int64_t last = 0;
        std::vector<std::pair<int64_t, size_t>> points; // clock, frames recorded
        while (p.input->playedTime() < Second) {
            const int64_t t = p.input->playedTime();
            QVERIFY2(t >= last, "the clock went back");
            last = t;
            points.emplace_back(t, recorder.frames());
            QTest::qWait(10);
            QVERIFY(points.size() < 1000);
        }
        QCOMPARE(p.input->playedTime(), Second);
        QTest::qWait(100);
        QCOMPARE(p.input->playedTime(), Second);
        recorder.stop();
        // Where the tone starts in the recording, the clock was at 0; from
        // there, clock and recorded sound advance together.
        const auto rec = recorder.samples();
        size_t toneStart = 0;
        while (toneStart < rec.size() / 2 && rec[2 * toneStart] == 0 && rec[2 * toneStart + 2] == 0)
            ++toneStart;
        std::vector<double> deviations;
        for (const auto &pt : points) {
            if (pt.first < Second / 5 || pt.first > Second * 4 / 5)
                continue;
            const double heard = (double(pt.second) - double(toneStart)) / 44100.0;
            deviations.push_back(pt.first / double(Second) - heard);
        }
        QVERIFY(deviations.size() > 10);
        std::sort(deviations.begin(), deviations.end());
        const double median = deviations[deviations.size() / 2];
        // The monitor hears in 10 ms fragments and passes them on late; the
        // clock must still agree within a few fragments.
        QVERIFY2(std::abs(median) < 0.06, qPrintable(QStringLiteral("clock - heard = %1 s").arg(median)));
    }

    // Pausing and resuming loses nothing: the counter comes out complete, with
    // silence where the pause was, and the clock stands still meanwhile.
    void pauseResume()
    {
        const size_t frames = 44100 * 6 / 10;
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        // A silent input keeps the stream running, so that the server never
        // restarts it: a restart re-renders the sink's buffer, which its
        // monitor does not hear again, and the count would miss samples the
        // mixer did deliver.
        Playback carrier, p;
        QCOMPARE(carrier.open(m_sink, s16(44100, 2)), SoundError::None);
        carrier.input->play();
        carrier.feed(constant(44100 * 3, 0));
        QTest::qWait(100);
        QCOMPARE(p.open(m_sink, s16(44100, 2)), SoundError::None);
        p.input->play();
        p.feed(audiotest::counter(0, frames));
        QVERIFY(p.waitPlayed(Second / 5, 5000));
        p.input->pause();
        QTest::qWait(150); // what was in the device buffer plays out
        const int64_t paused = p.input->playedTime();
        QTest::qWait(250);
        QCOMPARE(p.input->playedTime(), paused);
        QVERIFY(paused < Second * 6 / 10);
        p.input->play();
        QVERIFY(p.waitEnded(5000));
        QVERIFY(p.waitPlayed(Second * 6 / 10, 5000));
        QTest::qWait(100);
        recorder.stop();
        const auto rec = recorder.samples();
        std::vector<int16_t> heard;
        size_t longestSilence = 0, silence = 0;
        bool started = false;
        for (size_t i = 0; i < rec.size(); i += 2) {
            if (rec[i] != 0) {
                heard.push_back(rec[i]);
                started = true;
                silence = 0;
            } else if (started && heard.size() < frames) {
                longestSilence = std::max(longestSilence, ++silence);
            }
        }
        QCOMPARE(heard.size(), frames);
        for (size_t j = 0; j < frames; ++j)
            if (heard[j] != audiotest::counterValue(j))
                QFAIL(qPrintable(QStringLiteral("sample %1 is %2").arg(j).arg(heard[j])));
        QVERIFY2(longestSilence > 44100 / 5, qPrintable(QString::number(longestSilence)));
    }

    // A program that exits the moment its last sample entered the mixer is
    // still heard to the end: the mixer drains at exit.
    void drainAtExit()
    {
        const size_t frames = 44100 / 5;
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QCOMPARE(audiotest::runProgram({QStringLiteral(KELVOX_AUDIOTEST_EXITPLAYER), QString::number(frames)}, {},
                                        nullptr, 20000),
                 0);
        QTest::qWait(100);
        recorder.stop();
        const auto rec = recorder.samples();
        size_t at = 0;
        while (at < rec.size() / 2 && rec[2 * at] == 0)
            ++at;
        QVERIFY2(at < rec.size() / 2, "nothing was heard");
        // The start may be a few milliseconds in (see seam); the end must be there.
        size_t j = size_t(rec[2 * at] - audiotest::counterValue(0));
        QVERIFY(j < 44100 / 20);
        for (; j < frames; ++j, ++at) {
            QVERIFY2(at < rec.size() / 2, qPrintable(QStringLiteral("cut off after %1 of %2 samples").arg(j).arg(frames)));
            if (rec[2 * at] != audiotest::counterValue(j))
                QFAIL(qPrintable(QStringLiteral("sample %1 is %2").arg(j).arg(rec[2 * at])));
        }
    }

    // A gain of 0 silences an input, balance attenuates one side only.
    void balance()
    {
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Playback p;
        QCOMPARE(p.open(m_sink, s16(44100, 2)), SoundError::None);
        p.input->setBalance(1.0f, 0.5f);
        p.input->play();
        p.feed(constant(44100 * 4 / 10, 4000));
        QVERIFY(p.waitEnded(5000));
        QVERIFY(p.waitPlayed(Second * 4 / 10, 5000));
        QTest::qWait(100);
        recorder.stop();
        const auto rec = recorder.samples();
        size_t both = 0;
        for (size_t i = 0; i < rec.size(); i += 2)
            both += rec[i] == 4000 && rec[i + 1] == 2000;
        QVERIFY2(both > 44100 * 3 / 10, qPrintable(QString::number(both)));
    }
};

QTEST_GUILESS_MAIN(tst_AudioMixer)
#include "tst_audio_mixer.moc"
