// The renderer base's pre-roll order in a real graph: the first sample
// after a pause is taken by the subclass before the pause counts as
// complete, and is rendered only after Run, at its time on the graph
// clock; samples that arrive while running never count as pre-roll.
#include <windows.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "testfilters.h"

using namespace kxds;
using namespace kxtest;

namespace {

DEFINE_GUID(CLSID_KxOrderSink, 0x6b780201, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);

const FilterDescription kOrderSink = {
    u"Order Sink", CLSID_KxOrderSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {}}},
};

// Records when the base hands it samples: prerolled() (slow on purpose,
// so an early completion of the pause shows) and render(), with how far
// before its due time on the clock each sample was rendered.
class OrderSink final : public RendererFilter
{
public:
    struct Rendered
    {
        REFERENCE_TIME start;
        REFERENCE_TIME early; // due - now at render; > 0 means too soon
    };

    OrderSink()
        : RendererFilter(kOrderSink)
    {
    }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override { return mt ? S_OK : E_POINTER; }

    int prerolls() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_prerolls;
    }
    bool prerollDone() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_prerollDone;
    }
    std::vector<Rendered> rendered() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_rendered;
    }
    bool waitForRendered(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_rendered.size() >= count; });
    }

protected:
    void prerolled(IMediaSample *) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_prerolls;
            m_prerollDone = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::lock_guard<std::mutex> lock(m_lock);
        m_prerollDone = true;
    }
    HRESULT render(IMediaSample *sample) override
    {
        Rendered r{};
        REFERENCE_TIME stop = 0, now = 0;
        sample->GetTime(&r.start, &stop);
        Ref<IReferenceClock> c = clock();
        if (c)
            c->GetTime(&now);
        r.early = c ? startTime() + r.start - now : 0;
        std::lock_guard<std::mutex> lock(m_lock);
        m_rendered.push_back(r);
        m_changed.notify_all();
        return S_OK;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    // guarded by m_lock:
    int m_prerolls = 0;
    bool m_prerollDone = false;
    std::vector<Rendered> m_rendered;
};

template<class T>
Ref<T> query(IUnknown *u, REFIID iid)
{
    Ref<T> r;
    u->QueryInterface(iid, reinterpret_cast<void **>(r.out()));
    return r;
}

struct Graph
{
    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaSeeking> seeking;
    CounterSource *source = nullptr; // owned by the graph
    OrderSink *sink = nullptr;       // owned by the graph

    explicit Graph(int samples)
    {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void **>(graph.out()));
        source = new CounterSource(samples);
        sink = new OrderSink;
        graph->AddFilter(source, u"source");
        graph->AddFilter(sink, u"sink");
        source->Release();
        sink->Release();
        graph->ConnectDirect(source->output(), sink->input(), nullptr);
        control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        seeking = query<IMediaSeeking>(graph.get(), IID_IMediaSeeking);
    }
    ~Graph()
    {
        if (control)
            control->Stop();
    }
};

} // namespace

class tst_Renderer : public QObject
{
    Q_OBJECT

private slots:
    void prerollOrder_data();
    void prerollOrder();
};

void tst_Renderer::prerollOrder_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("prerolls"); // prerolled() calls expected in all
    QTest::newRow("pause, then run") << "pause-run" << 1;
    QTest::newRow("seek while paused pre-rolls again") << "pause-seek-run" << 2;
    QTest::newRow("run from stopped, pause, run") << "run-pause-run" << 0;
}

void tst_Renderer::prerollOrder()
{
    QFETCH(QString, scenario);
    QFETCH(int, prerolls);
    Graph g(30); // 300 ms of 10 ms samples
    QVERIFY(g.control && g.seeking);
    OAFilterState state = -1;

    if (scenario.startsWith("pause")) {
        g.source->setGate(false);
        QCOMPARE(g.control->Pause(), S_FALSE);
        QCOMPARE(g.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
        g.source->setGate(true);
        // Completes only once the subclass has taken the first sample.
        QCOMPARE(g.control->GetState(INFINITE, &state), S_OK);
        QCOMPARE(state, OAFilterState(State_Paused));
        QCOMPARE(g.sink->prerolls(), 1);
        QVERIFY(g.sink->prerollDone());
        if (scenario == "pause-seek-run") {
            LONGLONG at = 100 * 10000;
            QCOMPARE(g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning),
                     S_OK);
            QCOMPARE(g.control->GetState(INFINITE, &state), S_OK);
            QCOMPARE(g.sink->prerolls(), 2);
            QVERIFY(g.sink->prerollDone());
        }
        QTest::qWait(50);
        QVERIFY2(g.sink->rendered().empty(), "a sample was rendered before Run");
        QCOMPARE(g.control->Run(), S_OK);
    } else {
        // Nothing arrives until the graph runs: the samples never pre-roll.
        g.source->setGate(false);
        QCOMPARE(g.control->Run(), S_OK);
        g.source->setGate(true);
        QVERIFY(g.sink->waitForRendered(3, 5000));
        QCOMPARE(g.control->Pause(), S_OK);
        const size_t before = g.sink->rendered().size();
        QTest::qWait(100);
        // At most the sample already past its wait finishes rendering.
        QVERIFY(g.sink->rendered().size() <= before + 1);
        QCOMPARE(g.control->Run(), S_OK);
    }
    QVERIFY(g.sink->waitForRendered(5, 5000));
    g.control->Stop();

    QCOMPARE(g.sink->prerolls(), prerolls);
    for (const OrderSink::Rendered &r : g.sink->rendered()) {
        const QByteArray what = "sample at " + QByteArray::number(r.start / 10000) + " ms rendered "
                                + QByteArray::number(r.early / 10000.0) + " ms early";
        // The clock and the wait both count in 100 ns units; no rounding
        // slack is needed for "not before".
        QVERIFY2(r.early <= 0, what.constData());
    }
}

QTEST_GUILESS_MAIN(tst_Renderer)
#include "tst_renderer.moc"
