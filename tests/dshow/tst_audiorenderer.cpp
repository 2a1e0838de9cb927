// The audio renderer through a real filter graph on the private sound
// server: what the graph plays is what the test sink's monitor hears, in
// level, order and timing; the device category lists the server's sinks.
#include "tst_audiorenderer_pcmsource.cpp"

#include "audiorenderer/audiorenderer.h"
#include "audiotest.h"
#include "com/moniker.h"

#include <windows.h>
#include <dshow.h>
#include <kxdsaudio.h>
#include <oleauto.h>

#include <QtTest/QtTest>

#include <cmath>

using namespace kxds;
using kxtest::PcmSignal;
using kxtest::PcmSource;

namespace {

constexpr REFERENCE_TIME Second = 10000000;

// A graph of one PCM source and one audio renderer, connected.
struct TestGraph {
    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaEventEx> events;
    Ref<IBaseFilter> renderer;
    Ref<IBasicAudio> basicAudio;

    HRESULT build(const audio::SoundDevice &device, const PcmSignal &signal)
    {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      reinterpret_cast<void **>(graph.out()));
        if (FAILED(hr))
            return hr;
        control = graph.query<IMediaControl>(IID_IMediaControl);
        events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
        auto *source = new PcmSource(signal);
        Ref<IBaseFilter> src = Ref<IBaseFilter>::adopt(source);
        if (FAILED(hr = createAudioRenderer(device, renderer.out())))
            return hr;
        basicAudio = renderer.query<IBasicAudio>(IID_IBasicAudio);
        if (FAILED(hr = graph->AddFilter(src.get(), u"source")) || FAILED(hr = graph->AddFilter(renderer.get(), u"audio")))
            return hr;
        return graph->Connect(source->output(), firstPin(renderer.get()).get());
    }

    static Ref<IPin> firstPin(IBaseFilter *f)
    {
        Ref<IEnumPins> e;
        Ref<IPin> pin;
        if (SUCCEEDED(f->EnumPins(e.out())))
            e->Next(1, pin.out(), nullptr);
        return pin;
    }

    // Waits for `code`; returns its first parameter through *param.
    bool waitEvent(LONG wanted, int ms, LONG_PTR *param = nullptr)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, LONG(std::max<qint64>(1, deadline.remainingTime()))) != S_OK)
                continue;
            events->FreeEventParams(code, p1, p2);
            if (code == wanted) {
                if (param)
                    *param = p1;
                return true;
            }
        }
        return false;
    }
};

QString messageOf(HRESULT hr)
{
    WCHAR buffer[512] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                             buffer, 512, nullptr);
    return QString::fromUtf16(buffer, int(n)).trimmed();
}

PcmSignal counterSignal(size_t first, size_t frames)
{
    PcmSignal s;
    s.kind = PcmSignal::Counter;
    s.firstCounter = first;
    s.frames = frames;
    return s;
}

PcmSignal silence(size_t frames)
{
    PcmSignal s;
    s.amplitude = 0;
    s.frames = frames;
    return s;
}

// The pitch of channel 0: the median over 50 ms windows of the sound, so
// that a dropout (a loaded machine starving the server) does not count.
double medianFrequency(const std::vector<int16_t> &rec, int channels, int rate)
{
    const size_t window = size_t(rate / 20), frames = rec.size() / size_t(channels);
    std::vector<double> estimates;
    for (size_t at = 0; at + window <= frames; at += window) {
        size_t crossings = 0, first = 0, last = 0;
        for (size_t i = at + 1; i < at + window; ++i) {
            if (rec[(i - 1) * size_t(channels)] < 0 && rec[i * size_t(channels)] >= 0) {
                if (crossings++ == 0)
                    first = i;
                last = i;
            }
        }
        if (crossings > 2)
            estimates.push_back(double(crossings - 1) * rate / double(last - first));
    }
    if (estimates.empty())
        return 0;
    std::nth_element(estimates.begin(), estimates.begin() + std::ptrdiff_t(estimates.size() / 2), estimates.end());
    return estimates[estimates.size() / 2];
}

// The channel-0 samples from the first non-silent one on.
std::vector<int16_t> heardFromStart(const std::vector<int16_t> &rec)
{
    std::vector<int16_t> out;
    size_t i = 0;
    while (i < rec.size() && rec[i] == 0)
        i += 2;
    for (; i < rec.size(); i += 2)
        out.push_back(rec[i]);
    return out;
}

} // namespace

class tst_AudioRenderer : public QObject
{
    Q_OBJECT

private:
    audio::SoundDevice m_sink;

    // Plays `signal` through a graph and waits for EC_COMPLETE.
    void play(const PcmSignal &signal, LONG volume, audiotest::MonitorRecorder &recorder)
    {
        TestGraph g;
        QCOMPARE(g.build(m_sink, signal), S_OK);
        QCOMPARE(g.basicAudio->put_Volume(volume), S_OK);
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(g.control->Run()));
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150); // the last mixed sound reaches the monitor
        recorder.stop();
        QCOMPARE(g.control->Stop(), S_OK);
    }

private slots:
    void initTestCase()
    {
        if (!audiotest::soundServerAvailable())
            QSKIP("no private sound server (run through scripts/test.sh)");
        QVERIFY2(audio::findSoundDevice(u"sink:kelvox_null", &m_sink), "the test sink is not listed");
    }

    // Every accepted layout plays the tone at its level and pitch, and the
    // volume scales it as IBasicAudio says (hundredths of a decibel).
    void playsTone_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<bool>("extensible");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("volume");
        QTest::newRow("s16 at 0 dB") << 16 << false << false << 44100 << 2 << 0;
        QTest::newRow("s16 at -6 dB") << 16 << false << false << 44100 << 2 << -600;
        QTest::newRow("s16 at -20 dB") << 16 << false << false << 44100 << 2 << -2000;
        QTest::newRow("u8") << 8 << false << false << 44100 << 2 << 0;
        QTest::newRow("s24") << 24 << false << false << 44100 << 2 << 0;
        QTest::newRow("s32 extensible") << 32 << false << true << 44100 << 2 << 0;
        QTest::newRow("f32") << 32 << true << false << 44100 << 2 << -600;
        QTest::newRow("f32 extensible mono 48k") << 32 << true << true << 48000 << 1 << 0;
        // The same tone on every channel of 5.1 and 7.1: the downmix keeps
        // its level instead of adding the centre and surrounds on top.
        QTest::newRow("s16 extensible 5.1") << 16 << false << true << 48000 << 6 << 0;
        QTest::newRow("f32 extensible 7.1") << 32 << true << true << 44100 << 8 << 0;
    }
    void playsTone()
    {
        QFETCH(int, bits);
        QFETCH(bool, isFloat);
        QFETCH(bool, extensible);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, volume);
        PcmSignal s;
        s.bits = bits;
        s.isFloat = isFloat;
        s.extensible = extensible;
        s.rate = rate;
        s.channels = channels;
        s.frames = size_t(rate) * 4 / 10;
        s.amplitude = 0.5;
        audiotest::MonitorRecorder recorder;
        play(s, volume, recorder);
        const double level = audiotest::steadyLevel(recorder.samples(), 2, 44100);
        // A mono stream plays on both sides of the stereo sink at its own level.
        const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, volume / 2000.0);
        const double db = 20 * std::log10(level / expected);
        QVERIFY2(std::fabs(db) < 0.5, qPrintable(QStringLiteral("level %1, expected %2 (%3 dB off)")
                                                     .arg(level).arg(expected).arg(db)));
        const double hz = medianFrequency(recorder.samples(), 2, 44100);
        QVERIFY2(std::fabs(hz - 440) < 5, qPrintable(QString::number(hz)));
    }

    // Balance attenuates the other side by its amount; the full value
    // silences it.
    void balance_data()
    {
        QTest::addColumn<int>("balance");
        QTest::addColumn<double>("leftGain");
        QTest::addColumn<double>("rightGain");
        QTest::newRow("right -6 dB") << -600 << 1.0 << std::pow(10.0, -0.3);
        QTest::newRow("left -20 dB") << 2000 << 0.1 << 1.0;
        QTest::newRow("left only") << -10000 << 1.0 << 0.0;
    }
    void balance()
    {
        QFETCH(int, balance);
        QFETCH(double, leftGain);
        QFETCH(double, rightGain);
        PcmSignal s;
        s.frames = 44100 * 4 / 10;
        TestGraph g;
        QCOMPARE(g.build(m_sink, s), S_OK);
        QCOMPARE(g.basicAudio->put_Balance(balance), S_OK);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(g.control->Run()));
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();
        const auto rec = recorder.samples();
        std::vector<int16_t> left, right;
        for (size_t i = 0; i + 1 < rec.size(); i += 2) {
            left.push_back(rec[i]);
            right.push_back(rec[i + 1]);
        }
        const double full = 0.5 / std::sqrt(2.0);
        for (auto side : {std::make_pair(&left, leftGain), std::make_pair(&right, rightGain)}) {
            const double level = audiotest::steadyLevel(*side.first, 1, 44100);
            if (side.second == 0) {
                QVERIFY2(level < 0.001, qPrintable(QString::number(level)));
                continue;
            }
            const double db = 20 * std::log10(level / (full * side.second));
            QVERIFY2(std::fabs(db) < 0.5, qPrintable(QStringLiteral("level %1, expected %2").arg(level)
                                                         .arg(full * side.second)));
        }
        g.control->Stop();
    }

    // Two graphs one after the other, the second started on the first's
    // EC_COMPLETE: the counter runs on across the seam without a missing,
    // doubled or silent sample.
    void seam()
    {
        const size_t firstFrames = 44100 * 4 / 10, secondFrames = 44100 * 3 / 10;
        TestGraph a, b;
        QCOMPARE(a.build(m_sink, counterSignal(0, firstFrames)), S_OK);
        QCOMPARE(b.build(m_sink, counterSignal(firstFrames, secondFrames)), S_OK);
        // The next source is loaded (pre-rolled) while the first plays.
        QVERIFY(SUCCEEDED(b.control->Pause()));
        OAFilterState st;
        QCOMPARE(b.control->GetState(5000, &st), S_OK);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(a.control->Run()));
        QVERIFY(a.waitEvent(EC_COMPLETE, 10000));
        QVERIFY(SUCCEEDED(b.control->Run()));
        QVERIFY(b.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();

        const std::vector<int16_t> heard = heardFromStart(recorder.samples());
        QVERIFY2(!heard.empty(), "nothing was recorded");
        // The monitor may miss the first milliseconds of a new stream (the
        // server re-renders the sink's buffer); the seam is what counts.
        const size_t first = size_t(heard[0] - audiotest::counterValue(0));
        QVERIFY2(first < 44100 / 20, qPrintable(QString::number(first)));
        QVERIFY(heard.size() > firstFrames + secondFrames - first);
        for (size_t j = first; j < firstFrames + secondFrames; ++j) {
            const int16_t got = heard[j - first];
            if (got != audiotest::counterValue(j))
                QFAIL(qPrintable(QStringLiteral("sample %1 (seam at %2) is %3 instead of %4")
                                     .arg(j).arg(firstFrames).arg(got).arg(audiotest::counterValue(j))));
        }
        QCOMPARE(heard[firstFrames + secondFrames - first], int16_t(0)); // nothing after the end
        a.control->Stop();
        b.control->Stop();
    }

    // A renderer linked to its predecessor (the plug-in's next graph,
    // paused) is started by the sound engine at the predecessor's last
    // frame, however late its graph runs; the graph's position then counts
    // from that start. A seek of the predecessor breaks the link: the
    // successor waits for its Run, as without a link.
    void linkedSuccessor_data()
    {
        QTest::addColumn<bool>("seekFirst");
        QTest::newRow("run 300 ms after the predecessor's end") << false;
        QTest::newRow("the predecessor sought after the link") << true;
    }
    void linkedSuccessor()
    {
        QFETCH(bool, seekFirst);
        const size_t firstFrames = 44100 * 4 / 10, secondFrames = 44100;
        // Silence beside them keeps the device's stream running, so that a
        // late start shows as silence at the monitor.
        TestGraph carrier, a, b;
        QCOMPARE(carrier.build(m_sink, silence(44100 * 4)), S_OK);
        QVERIFY(SUCCEEDED(carrier.control->Run()));
        QCOMPARE(a.build(m_sink, counterSignal(0, firstFrames)), S_OK);
        QCOMPARE(b.build(m_sink, counterSignal(firstFrames, secondFrames)), S_OK);
        Ref<IKxdsAudioSuccession> link = b.renderer.query<IKxdsAudioSuccession>(IID_IKxdsAudioSuccession);
        QVERIFY(link);
        // Nothing open to follow yet.
        QCOMPARE(link->SetPredecessor(a.renderer.get()), S_FALSE);
        QVERIFY(SUCCEEDED(a.control->Pause()));
        QVERIFY(SUCCEEDED(b.control->Pause()));
        OAFilterState st;
        QCOMPARE(b.control->GetState(5000, &st), S_OK);
        QCOMPARE(link->SetPredecessor(a.renderer.get()), S_OK);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(a.control->Run()));
        if (seekFirst) {
            QTest::qWait(100);
            Ref<IMediaSeeking> seeking = a.graph.query<IMediaSeeking>(IID_IMediaSeeking);
            LONGLONG target = Second / 10;
            QCOMPARE(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                     S_OK);
        }
        QVERIFY(a.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(300);
        REFERENCE_TIME startTime = -1;
        const HRESULT started = link->GetSuccessionStart(&startTime);
        QVERIFY(SUCCEEDED(b.control->Run()));
        QTest::qWait(50);
        Ref<IMediaSeeking> bSeeking = b.graph.query<IMediaSeeking>(IID_IMediaSeeking);
        LONGLONG position = 0;
        QCOMPARE(bSeeking->GetCurrentPosition(&position), S_OK);
        const size_t recordedAtPosition = recorder.frames();
        QVERIFY(b.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();
        a.control->Stop();
        b.control->Stop();
        carrier.control->Stop();

        const std::vector<int16_t> rec = recorder.samples();
        // Where the successor's first frame was heard.
        size_t seamAt = SIZE_MAX;
        for (size_t i = 0; i < rec.size() / 2; ++i) {
            if (rec[2 * i] == audiotest::counterValue(firstFrames)) {
                seamAt = i;
                break;
            }
        }
        QVERIFY2(seamAt != SIZE_MAX && seamAt > 0, "the successor's first frame was not heard");
        const int16_t before = rec[2 * (seamAt - 1)];
        if (seekFirst) {
            // The link went with the seek: the successor started at its
            // Run, after the predecessor had ended and gone silent.
            QCOMPARE(started, S_FALSE);
            QCOMPARE(before, int16_t(0));
            QVERIFY2(position < 3 * Second / 10, qPrintable(QString::number(position)));
            return;
        }
        QCOMPARE(started, S_OK);
        QCOMPARE(startTime, REFERENCE_TIME(0));
        // Exact seam: the predecessor's last frame right before.
        QCOMPARE(before, audiotest::counterValue(firstFrames - 1));
        for (size_t k = 0; k < secondFrames; ++k) {
            const size_t i = seamAt + k;
            if (i >= rec.size() / 2 || rec[2 * i] != audiotest::counterValue(firstFrames + k))
                QFAIL(qPrintable(QStringLiteral("successor frame %1 was not heard in place").arg(k)));
        }
        // The position is what had been heard of the successor (the
        // monitor hears in fragments of about 10 ms and a little late).
        const double heardMs = (double(recordedAtPosition) - double(seamAt)) * 1000.0 / 44100;
        const double positionMs = double(position) / 10000.0;
        QVERIFY2(positionMs > 250 && std::fabs(positionMs - heardMs) < 40,
                 qPrintable(QStringLiteral("position %1 ms, %2 ms heard").arg(positionMs).arg(heardMs)));
    }

    // What a link refuses: a filter that is no audio renderer, itself, a
    // renderer of another device, and a renderer that has already run.
    void linkRefusals()
    {
        TestGraph a, b, onNull;
        audio::SoundDevice null;
        QVERIFY(audio::findSoundDevice(u"null", &null));
        QCOMPARE(a.build(m_sink, counterSignal(0, 44100)), S_OK);
        QCOMPARE(b.build(m_sink, counterSignal(0, 44100)), S_OK);
        QCOMPARE(onNull.build(null, counterSignal(0, 44100)), S_OK);
        Ref<IKxdsAudioSuccession> link = b.renderer.query<IKxdsAudioSuccession>(IID_IKxdsAudioSuccession);
        Ref<IKxdsAudioSuccession> nullLink = onNull.renderer.query<IKxdsAudioSuccession>(IID_IKxdsAudioSuccession);
        QVERIFY(link && nullLink);
        QCOMPARE(link->SetPredecessor(a.graph.get()), E_NOINTERFACE);
        QCOMPARE(link->SetPredecessor(b.renderer.get()), VFW_E_WRONG_STATE);
        QVERIFY(SUCCEEDED(a.control->Pause()));
        QVERIFY(SUCCEEDED(onNull.control->Pause()));
        OAFilterState st;
        QCOMPARE(onNull.control->GetState(5000, &st), S_OK);
        QCOMPARE(nullLink->SetPredecessor(a.renderer.get()), S_FALSE);
        QVERIFY(SUCCEEDED(b.control->Run()));
        QCOMPARE(link->SetPredecessor(a.renderer.get()), VFW_E_WRONG_STATE);
        QCOMPARE(link->SetPredecessor(nullptr), S_OK);
        QCOMPARE(link->GetSuccessionStart(nullptr), S_FALSE);
        a.control->Stop();
        b.control->Stop();
        onNull.control->Stop();
    }

    // Without a successor waiting on the device, the graph completes when
    // its last sample is heard, not when it entered the mix a device buffer
    // earlier: an application that goes on at the end (a finished() that
    // quits, or plays something else) does not cut the end off or talk over
    // it. The renderer's clock, which follows the sound heard, has reached
    // the end of the sound at completion.
    void completesWhenHeard()
    {
        const size_t frames = 44100 * 3 / 10;
        TestGraph g;
        QCOMPARE(g.build(m_sink, counterSignal(0, frames)), S_OK);
        QVERIFY(SUCCEEDED(g.control->Pause()));
        OAFilterState st;
        QCOMPARE(g.control->GetState(5000, &st), S_OK);
        Ref<IMediaFilter> mf = g.graph.query<IMediaFilter>(IID_IMediaFilter);
        Ref<IReferenceClock> clock;
        QCOMPARE(mf->GetSyncSource(clock.out()), S_OK);
        QVERIFY(clock);
        QVERIFY(SUCCEEDED(g.control->Run()));
        // Until the first sound the clock answers the run's start time.
        REFERENCE_TIME start = 0, end = 0;
        clock->GetTime(&start);
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        clock->GetTime(&end);
        const double endMs = double(frames) * 1000.0 / 44100;
        const double atMs = double(end - start) / 10000.0;
        QVERIFY2(atMs >= endMs - 5, qPrintable(QStringLiteral("completed at %1 ms of %2 ms").arg(atMs).arg(endMs)));
        g.control->Stop();
    }

    // Two graphs playing at the same time are summed, each with its volume.
    void overlap_data()
    {
        QTest::addColumn<int>("volumeB");
        QTest::newRow("both at 0 dB") << 0;
        QTest::newRow("second at -6 dB") << -600;
    }
    void overlap()
    {
        QFETCH(int, volumeB);
        // Two sines of different pitch: the sum's power is the sum of
        // their powers, which a missing input or a wrong gain changes.
        PcmSignal a, b;
        a.frequency = 440;
        a.amplitude = 0.3;
        a.frames = 44100;
        b.frequency = 660;
        b.amplitude = 0.3;
        b.frames = 44100;
        TestGraph ga, gb;
        QCOMPARE(ga.build(m_sink, a), S_OK);
        QCOMPARE(gb.build(m_sink, b), S_OK);
        QCOMPARE(gb.basicAudio->put_Volume(volumeB), S_OK);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(ga.control->Run()));
        QVERIFY(SUCCEEDED(gb.control->Run()));
        QVERIFY(ga.waitEvent(EC_COMPLETE, 10000));
        QVERIFY(gb.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();
        // Uncorrelated sines: the powers add.
        const double gb2 = std::pow(10.0, volumeB / 2000.0);
        const double expected = std::sqrt(0.3 * 0.3 / 2 + 0.3 * 0.3 * gb2 * gb2 / 2);
        const double level = audiotest::steadyLevel(recorder.samples(), 2, 44100);
        const double db = 20 * std::log10(level / expected);
        QVERIFY2(std::fabs(db) < 0.5, qPrintable(QStringLiteral("level %1, expected %2").arg(level).arg(expected)));
        ga.control->Stop();
        gb.control->Stop();
    }

    // The graph picks the renderer's clock; it is monotonic and advances
    // with the sound the sink receives, also when the device's stream stood
    // without sound for a while before (a graph paused before it runs): the
    // server's time ran on meanwhile, by up to a few seconds, and the clock
    // must not follow it, nor stand still later where it is caught up.
    void clockFollowsSound_data()
    {
        QTest::addColumn<int>("pausedMs");
        QTest::addColumn<int>("windowMs"); // measured from 400 ms after the run
        QTest::newRow("run at once") << 0 << 1000;
        QTest::newRow("run after half a second paused") << 500 << 3000;
    }
    void clockFollowsSound()
    {
        QFETCH(int, pausedMs);
        QFETCH(int, windowMs);
        PcmSignal s;
        s.frames = size_t(44100) * size_t(windowMs + 1000) / 1000;
        s.amplitude = 0.2;
        TestGraph g;
        QCOMPARE(g.build(m_sink, s), S_OK);
        QVERIFY(SUCCEEDED(g.control->Pause()));
        OAFilterState st;
        QCOMPARE(g.control->GetState(5000, &st), S_OK);
        Ref<IMediaFilter> mf = g.graph.query<IMediaFilter>(IID_IMediaFilter);
        Ref<IReferenceClock> clock;
        QCOMPARE(mf->GetSyncSource(clock.out()), S_OK);
        QVERIFY(clock);
        QVERIFY(sameObject(clock.get(), g.renderer.get()));
        QTest::qWait(pausedMs);

        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(g.control->Run()));
        QTest::qWait(400);
        REFERENCE_TIME c0 = 0, c1 = 0, last = 0;
        clock->GetTime(&c0);
        const size_t f0 = recorder.frames();
        last = c0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < windowMs) {
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            QVERIFY(now >= last);
            last = now;
            QTest::qWait(5);
        }
        clock->GetTime(&c1);
        const size_t f1 = recorder.frames();
        recorder.stop();
        const double clockMs = double(c1 - c0) / 10000.0;
        const double soundMs = double(f1 - f0) * 1000.0 / 44100;
        // The monitor hears in fragments of about 10 ms.
        QVERIFY2(std::fabs(clockMs - soundMs) < 30, qPrintable(QStringLiteral("clock %1 ms, sound %2 ms")
                                                                   .arg(clockMs).arg(soundMs)));
        // After the sound ended the clock runs on by itself.
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(300);
        REFERENCE_TIME a = 0, b = 0;
        clock->GetTime(&a);
        QTest::qWait(200);
        clock->GetTime(&b);
        QVERIFY2(b - a > Second / 10, qPrintable(QString::number(b - a)));
        g.control->Stop();
    }

    // Pausing and resuming loses nothing and adds a silence where the
    // pause was; a silent second graph keeps the server's stream running
    // (a restart would make the monitor miss sound, see the mixer tests).
    void pauseResume()
    {
        const size_t frames = 44100 * 6 / 10;
        TestGraph carrier, g;
        QCOMPARE(carrier.build(m_sink, silence(44100 * 4)), S_OK);
        QCOMPARE(g.build(m_sink, counterSignal(0, frames)), S_OK);
        QVERIFY(SUCCEEDED(carrier.control->Run()));
        QTest::qWait(100);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(g.control->Run()));
        QTest::qWait(250);
        QVERIFY(SUCCEEDED(g.control->Pause()));
        QTest::qWait(400);
        QVERIFY(SUCCEEDED(g.control->Run()));
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();
        const auto rec = recorder.samples();
        std::vector<int16_t> heard;
        size_t longestSilence = 0, silent = 0;
        for (size_t i = 0; i < rec.size(); i += 2) {
            if (rec[i] != 0) {
                heard.push_back(rec[i]);
                silent = 0;
            } else if (!heard.empty() && heard.size() < frames) {
                longestSilence = std::max(longestSilence, ++silent);
            }
        }
        for (size_t j = 0; j < std::min(frames, heard.size()); ++j)
            if (heard[j] != audiotest::counterValue(j))
                QFAIL(qPrintable(QStringLiteral("sample %1 is %2").arg(j).arg(heard[j])));
        QVERIFY2(heard.size() == frames, qPrintable(QStringLiteral("%1 of %2 samples heard").arg(heard.size()).arg(frames)));
        QVERIFY2(longestSilence > 44100 / 4, qPrintable(QString::number(longestSilence)));
        g.control->Stop();
        carrier.control->Stop();
    }

    // A stream that changes from 16-bit to float in the middle plays on
    // without a lost, doubled or silent sample at the change.
    void formatChange()
    {
        const size_t frames = 44100 * 6 / 10;
        PcmSignal s = counterSignal(0, frames);
        s.floatFrom = frames / 2;
        TestGraph carrier, g;
        QCOMPARE(carrier.build(m_sink, silence(44100 * 3)), S_OK);
        QCOMPARE(g.build(m_sink, s), S_OK);
        QVERIFY(SUCCEEDED(carrier.control->Run()));
        QTest::qWait(100);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(g.control->Run()));
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();
        std::vector<int16_t> heard = heardFromStart(recorder.samples());
        while (!heard.empty() && heard.back() == 0)
            heard.pop_back();
        QCOMPARE(heard.size(), frames);
        for (size_t j = 0; j < frames; ++j)
            if (heard[j] != audiotest::counterValue(j))
                QFAIL(qPrintable(QStringLiteral("sample %1 (change at %2) is %3").arg(j).arg(frames / 2).arg(heard[j])));
        g.control->Stop();
        carrier.control->Stop();
    }

    // A seek while playing flushes what was queued and plays on from the
    // new position to the end.
    void seekWhilePlaying()
    {
        const size_t frames = 44100;
        TestGraph carrier, g;
        QCOMPARE(carrier.build(m_sink, silence(44100 * 4)), S_OK);
        QCOMPARE(g.build(m_sink, counterSignal(0, frames)), S_OK);
        QVERIFY(SUCCEEDED(carrier.control->Run()));
        QTest::qWait(100);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QVERIFY(SUCCEEDED(g.control->Run()));
        QTest::qWait(150);
        Ref<IMediaSeeking> seeking = g.graph.query<IMediaSeeking>(IID_IMediaSeeking);
        LONGLONG target = Second * 7 / 10;
        QCOMPARE(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                 S_OK);
        QVERIFY(g.waitEvent(EC_COMPLETE, 10000));
        QTest::qWait(150);
        recorder.stop();
        // The tail from the target on arrives whole and in order, and is
        // the last thing heard.
        std::vector<int16_t> heard = heardFromStart(recorder.samples());
        while (!heard.empty() && heard.back() == 0)
            heard.pop_back();
        const size_t tail = frames - frames * 7 / 10;
        QVERIFY(heard.size() >= tail);
        for (size_t k = 0; k < tail; ++k) {
            const size_t j = frames - tail + k;
            const int16_t got = heard[heard.size() - tail + k];
            if (got != audiotest::counterValue(j))
                QFAIL(qPrintable(QStringLiteral("sample %1 is %2").arg(j).arg(got)));
        }
        // The renderer passes seeking upstream.
        Ref<IMediaSeeking> rs = g.renderer.query<IMediaSeeking>(IID_IMediaSeeking);
        QVERIFY(rs);
        LONGLONG duration = 0;
        QCOMPARE(rs->GetDuration(&duration), S_OK);
        QCOMPARE(duration, LONGLONG(Second));
        g.control->Stop();
        carrier.control->Stop();
    }

    // The category lists the default device, the test server's sink by
    // its description and the null device, with monikers that stay equal.
    void deviceCategory()
    {
        auto list = [] {
            std::vector<Ref<IMoniker>> monikers;
            Ref<ICreateDevEnum> devEnum;
            CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             reinterpret_cast<void **>(devEnum.out()));
            Ref<IEnumMoniker> e;
            if (devEnum && devEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, e.out(), 0) == S_OK) {
                Ref<IMoniker> m;
                while (e->Next(1, m.out(), nullptr) == S_OK)
                    monikers.push_back(m);
            }
            return monikers;
        };
        const auto first = list(), second = list();
        QVERIFY(first.size() >= 3);
        QCOMPARE(first.size(), second.size());
        QStringList names;
        for (size_t i = 0; i < first.size(); ++i) {
            QCOMPARE(first[i]->IsEqual(second[i].get()), S_OK);
            const QString display = QString::fromStdU16String(monikerDisplayName(first[i].get()));
            QVERIFY2(display.startsWith(QLatin1String("@device:")), qPrintable(display));
            // What follows the first backslash is the name a user reads,
            // and the same as the property bag's.
            const QString name = display.mid(display.indexOf(QLatin1Char('\\')) + 1);
            Ref<IPropertyBag> bag;
            QCOMPARE(first[i]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(bag.out())),
                     S_OK);
            VARIANT v;
            VariantInit(&v);
            QCOMPARE(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
            QCOMPARE(QString::fromUtf16(v.bstrVal), name);
            VariantClear(&v);
            names << name;
        }
        QCOMPARE(first[0]->IsEqual(first[1].get()), S_FALSE);
        QCOMPARE(names.first(), QStringLiteral("Default audio device"));
        QCOMPARE(names.last(), QStringLiteral("Null audio device"));
        QVERIFY2(names.contains(QStringLiteral("Kelvox-Null-Sink")), qPrintable(names.join(QLatin1String(", "))));

        // A bound renderer plays on the device it names.
        const int index = int(names.indexOf(QStringLiteral("Kelvox-Null-Sink")));
        Ref<IBaseFilter> f;
        QCOMPARE(first[size_t(index)]->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                    reinterpret_cast<void **>(f.out())),
                 S_OK);
        CLSID clsid;
        QCOMPARE(f->GetClassID(&clsid), S_OK);
        QVERIFY(clsid == CLSID_DSoundRender);
        Ref<IAMFilterMiscFlags> flags = f.query<IAMFilterMiscFlags>(IID_IAMFilterMiscFlags);
        QVERIFY(flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER));
    }

    // The interface contract: ranges, read-back, accepted formats, and a
    // renderer that costs nothing until it pauses.
    void interfaceContract()
    {
        Ref<IBaseFilter> f;
        QCOMPARE(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(f.out())),
                 S_OK);
        Ref<IBasicAudio> ba = f.query<IBasicAudio>(IID_IBasicAudio);
        QVERIFY(ba);
        LONG v = 1;
        QCOMPARE(ba->get_Volume(&v), S_OK);
        QCOMPARE(v, LONG(0));
        QCOMPARE(ba->put_Volume(-2500), S_OK);
        QCOMPARE(ba->get_Volume(&v), S_OK);
        QCOMPARE(v, LONG(-2500));
        QCOMPARE(ba->put_Volume(1), E_INVALIDARG);
        QCOMPARE(ba->put_Volume(-10001), E_INVALIDARG);
        QCOMPARE(ba->put_Balance(10001), E_INVALIDARG);
        QCOMPARE(ba->put_Balance(-3000), S_OK);
        QCOMPARE(ba->get_Balance(&v), S_OK);
        QCOMPARE(v, LONG(-3000));
        QCOMPARE(ba->get_Volume(nullptr), E_POINTER);
        // Nothing upstream: seeking is not available.
        Ref<IMediaSeeking> seeking = f.query<IMediaSeeking>(IID_IMediaSeeking);
        LONGLONG d;
        QCOMPARE(seeking->GetDuration(&d), E_NOTIMPL);

        Ref<IPin> pin = TestGraph::firstPin(f.get());
        auto accepts = [&](WORD tag, int bits, int channels, int blockAlign, const GUID &sub = GUID_NULL,
                           WORD validBits = 0) {
            WAVEFORMATEXTENSIBLE ext{};
            ext.Format.wFormatTag = tag;
            ext.Format.nChannels = WORD(channels);
            ext.Format.nSamplesPerSec = 44100;
            ext.Format.wBitsPerSample = WORD(bits);
            ext.Format.nBlockAlign = WORD(blockAlign);
            ext.Format.nAvgBytesPerSec = DWORD(blockAlign) * 44100;
            ULONG size = sizeof(WAVEFORMATEX);
            if (tag == WAVE_FORMAT_EXTENSIBLE) {
                ext.Format.cbSize = 22;
                ext.Samples.wValidBitsPerSample = validBits ? validBits : WORD(bits);
                ext.SubFormat = sub;
                size = sizeof(ext);
            }
            MediaType mt(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &ext, size);
            return pin->QueryAccept(mt.ptr()) == S_OK;
        };
        QVERIFY(accepts(WAVE_FORMAT_PCM, 16, 2, 4));
        QVERIFY(accepts(WAVE_FORMAT_PCM, 24, 6, 18));
        QVERIFY(accepts(WAVE_FORMAT_EXTENSIBLE, 32, 2, 8, KSDATAFORMAT_SUBTYPE_PCM, 24));
        QVERIFY(accepts(WAVE_FORMAT_EXTENSIBLE, 32, 2, 8, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
        QVERIFY(!accepts(WAVE_FORMAT_PCM, 16, 2, 3));                  // block alignment
        QVERIFY(!accepts(WAVE_FORMAT_IEEE_FLOAT, 16, 2, 4));           // half floats
        QVERIFY(!accepts(WAVE_FORMAT_MPEGLAYER3, 0, 2, 1));            // compressed
        QVERIFY(!accepts(WAVE_FORMAT_PCM, 16, 9, 18));                 // channels
        QVERIFY(!accepts(WAVE_FORMAT_EXTENSIBLE, 16, 2, 4, KSDATAFORMAT_SUBTYPE_ALAW));
        MediaType video(MEDIATYPE_Video, MEDIASUBTYPE_PCM);
        QCOMPARE(pin->QueryAccept(video.ptr()), S_FALSE);
    }

    // The server going away mid-play ends in an error event whose text
    // says what happened; nothing hangs and the graph stops normally.
    void serverLoss()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed");
        audiotest::PrivateSoundServer server;
        QVERIFY(server.start(QStringLiteral("loss_sink")));
        audio::SoundDevice device;
        QVERIFY(audio::findSoundDevice(u"sink:loss_sink", &device, server.address()));
        PcmSignal s;
        s.frames = 44100 * 20;
        TestGraph g;
        QCOMPARE(g.build(device, s), S_OK);
        QVERIFY(SUCCEEDED(g.control->Run()));
        QTest::qWait(300);
        server.kill();
        LONG_PTR hr = 0;
        QVERIFY(g.waitEvent(EC_ERRORABORT, 10000, &hr));
        QCOMPARE(HRESULT(hr), KXDS_E_AUDIO_SERVER_LOST);
        QVERIFY2(messageOf(HRESULT(hr)).contains(QLatin1String("sound server")), qPrintable(messageOf(HRESULT(hr))));
        QElapsedTimer t;
        t.start();
        QCOMPARE(g.control->Stop(), S_OK);
        QVERIFY(t.elapsed() < 3000);
        // A new run finds no server and says so.
        QCOMPARE(g.control->Run(), KXDS_E_AUDIO_NO_SERVER);
        QVERIFY(!messageOf(KXDS_E_AUDIO_NO_SERVER).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_AudioRenderer)
#include "tst_audiorenderer.moc"
