// The sound server goes away under an audio renderer in a real graph, and
// comes back at the same address: the graph hears of it once, with the
// HRESULT of a lost server, whether the streaming thread was blocked
// writing into a playing input or into a paused one; Stop and the
// renderer's destruction return; and the next run connects afresh and is
// heard at the new server's monitor. A server gone before the graph runs
// fails the run and posts the same event, so that a player that does not
// read Run's result learns of it too.
//
// The server is the test's own (a socket in a temporary directory), killed
// by its PID; the shared test server is not touched.
#include "tst_audiorenderer_pcmsource.cpp"

#include "audiorenderer/audiorenderer.h"
#include "audiotest.h"
#include "sounddevices.h"

#include <windows.h>
#include <dshow.h>

#include <QtTest/QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace kxds;
using kxtest::PcmSignal;
using kxtest::PcmSource;

namespace {

struct TestGraph {
    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaEventEx> events;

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
        Ref<IBaseFilter> renderer;
        if (FAILED(hr = createAudioRenderer(device, renderer.out())))
            return hr;
        if (FAILED(hr = graph->AddFilter(src.get(), u"source")) || FAILED(hr = graph->AddFilter(renderer.get(), u"audio")))
            return hr;
        Ref<IEnumPins> e;
        Ref<IPin> pin;
        if (SUCCEEDED(renderer->EnumPins(e.out())))
            e->Next(1, pin.out(), nullptr);
        return graph->Connect(source->output(), pin.get());
    }

    // The aborts that arrive within `ms` (waiting no longer once one came
    // and `settleMs` passed without another); their first parameters.
    // *firstMs: when the first came, on `since`.
    std::vector<HRESULT> aborts(int ms, int settleMs, const QElapsedTimer *since = nullptr, qint64 *firstMs = nullptr)
    {
        std::vector<HRESULT> out;
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            const LONG wait = out.empty() ? LONG(std::max<qint64>(1, deadline.remainingTime())) : settleMs;
            if (events->GetEvent(&code, &p1, &p2, wait) != S_OK) {
                if (!out.empty())
                    break;
                continue;
            }
            events->FreeEventParams(code, p1, p2);
            if (code == EC_ERRORABORT) {
                if (out.empty() && since && firstMs)
                    *firstMs = since->elapsed();
                out.push_back(HRESULT(p1));
            }
        }
        return out;
    }
};

// Runs `fn` on a thread of its own. Returns: whether it returned within
// `ms` (a call that hangs is left behind; the test has failed then).
bool returnsWithin(int ms, std::function<void()> fn)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([fn = std::move(fn), done] {
        fn();
        *done = true;
    }).detach();
    return QTest::qWaitFor([&] { return done->load(); }, ms);
}

PcmSignal longSine()
{
    PcmSignal s;
    s.frames = 44100 * 30;
    s.amplitude = 0.5;
    return s;
}

// Runs the graph on the (restarted) server and checks that its monitor
// hears the sine. Returns: empty, or the fault.
QString heardAfterRestart(TestGraph &g, const std::string &address)
{
    // Run first: a player presses play as soon as the server is back.
    const HRESULT hr = g.control->Run();
    if (FAILED(hr))
        return QStringLiteral("Run after the restart: 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
    // The run's end is its own, not that of a run before it (of a start
    // that failed, for one): the signal lasts 30 s.
    LONG code = 0;
    if (g.events->WaitForCompletion(100, &code) != E_ABORT)
        return QStringLiteral("the run ended at once, with event %1").arg(code);
    audiotest::MonitorRecorder recorder;
    if (!recorder.start(address))
        return QStringLiteral("cannot record: ") + recorder.errorString();
    QTest::qWait(900);
    recorder.stop();
    g.control->Stop();
    const double level = audiotest::steadyLevel(recorder.samples(), recorder.channels(), recorder.rate());
    // A sine at 0.5 of full scale has an RMS of 0.35.
    if (level < 0.25)
        return QStringLiteral("the restarted server's monitor heard a level of %1").arg(level);
    return QString();
}

} // namespace

class tst_AudioRendererServerLoss : public QObject
{
    Q_OBJECT

private:
    // At an address that stays the same across restarts.
    audiotest::PrivateSoundServer m_server;
    audio::SoundDevice m_device;

    // With a sink as the shared server's, whose monitor the recorder hears
    // by default.
    bool startServer() { return m_server.start(QStringLiteral("kelvox_null"), QStringLiteral("Kelvox-Null-Sink")); }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed");
        QVERIFY(startServer());
        const std::vector<audio::SoundDevice> devices = audio::enumerateSoundDevices(m_server.address());
        QVERIFY(devices.size() > 1);
        m_device = devices.front();
        QCOMPARE(m_device.kind, audio::SoundDevice::Kind::Default);
    }

    void init() { QVERIFY(startServer()); }

    // The device's mixer outlives the graphs; it hears the server go and
    // says so from its thread. That must happen while the test still runs,
    // not while the process tears down the logging it would write to.
    void cleanupTestCase()
    {
        m_server.kill();
        QTest::qWait(500);
    }

    void loss_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("release"); // the graph goes without a Stop
        QTest::newRow("running, writer blocked; Stop") << false << false;
        QTest::newRow("paused, writer blocked; Stop") << true << false;
        QTest::newRow("running; graph released") << false << true;
        QTest::newRow("paused; graph released") << true << true;
    }
    void loss()
    {
        QFETCH(bool, paused);
        QFETCH(bool, release);
        auto g = std::make_unique<TestGraph>();
        QCOMPARE(g->build(m_device, longSine()), S_OK);
        if (paused) {
            QVERIFY(SUCCEEDED(g->control->Pause()));
            OAFilterState state = State_Stopped;
            QCOMPARE(g->control->GetState(10000, &state), S_OK);
            QCOMPARE(state, OAFilterState(State_Paused));
        } else {
            QVERIFY(SUCCEEDED(g->control->Run()));
        }
        // The source is faster than the sound: by now its thread waits for
        // room in the input's queue.
        QTest::qWait(400);

        QElapsedTimer since;
        since.start();
        m_server.kill();
        qint64 ms = -1;
        const std::vector<HRESULT> aborts = g->aborts(5000, 500, &since, &ms);
        QVERIFY2(!aborts.empty(), "no EC_ERRORABORT within 5 s");
        qInfo("the loss was reported after %lld ms", ms);
        QCOMPARE(aborts.size(), size_t(1));
        QCOMPARE(aborts.front(), KXDS_E_AUDIO_SERVER_LOST);

        TestGraph *graph = g.get();
        if (release) {
            QVERIFY2(returnsWithin(5000, [moved = g.release()] { delete moved; }), "releasing the graph hangs");
        } else {
            QVERIFY2(returnsWithin(5000, [graph] { graph->control->Stop(); }), "Stop hangs");
        }

        QVERIFY(startServer());
        if (release) {
            g = std::make_unique<TestGraph>();
            QCOMPARE(g->build(m_device, longSine()), S_OK);
        }
        const QString heard = heardAfterRestart(*g, m_server.address());
        QVERIFY2(heard.isEmpty(), qPrintable(heard));
    }

    // No server when the graph starts: Run fails and the graph's events say
    // why, once; the server back, the next Run plays at once.
    void goneBeforeRun()
    {
        TestGraph g;
        QCOMPARE(g.build(m_device, longSine()), S_OK);
        m_server.kill();
        QCOMPARE(g.control->Run(), KXDS_E_AUDIO_NO_SERVER);
        const std::vector<HRESULT> aborts = g.aborts(2000, 300);
        QCOMPARE(aborts.size(), size_t(1));
        QCOMPARE(aborts.front(), KXDS_E_AUDIO_NO_SERVER);

        QVERIFY(startServer());
        const QString heard = heardAfterRestart(g, m_server.address());
        QVERIFY2(heard.isEmpty(), qPrintable(heard));
    }
};

QTEST_GUILESS_MAIN(tst_AudioRendererServerLoss)
#include "tst_audiorenderer_serverloss.moc"
