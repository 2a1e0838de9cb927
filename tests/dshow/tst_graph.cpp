// The filter graph manager through its public interfaces: building,
// intelligent connect, states and pre-roll, events, seeking, abort.
#include <windows.h>
#include <dshow.h>

#include <QtTest>

#include <atomic>
#include <thread>

#include "com/classtable.h"
#include "filters/base/comref.h"
#include "graph/filterregistry.h"
#include "testfilters.h"

using kxds::Ref;
using namespace kxtest;

namespace {

// Render ends audio chains at a recording sink in these tests.
HRESULT createSink(REFIID riid, void **ppv)
{
    // The new sink starts with one reference, owned by this function. QueryInterface adds the
    // caller's, and Release then drops ours, so a sink that lacks the requested interface is
    // destroyed here and the caller gets just the error.
    auto *s = new RecordingSink(true, MEDIASUBTYPE_PCM);
    HRESULT hr = s->QueryInterface(riid, ppv);
    s->Release();
    return hr;
}
KXDS_REGISTER_CLASS(CLSID_KxRecordingSink, "Recording Sink", createSink);
// createSink makes a sink that takes only PCM, so rendering a source of another audio subtype has
// to put a transform in front of it.
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Audio, CLSID_KxRecordingSink, -100);

// A renderer that offers a clock of its own, as the audio renderer does.
class ClockSink final : public RecordingSink, public IReferenceClock
{
public:
    // The clock calls forward to a private system clock, so time runs normally while the interface
    // pointer is this object's own. clockChoice tells the clocks apart by that pointer.
    ClockSink()
    {
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                         reinterpret_cast<void **>(m_inner.out()));
    }
    // Both bases bring in the IUnknown methods. Sending all three to RecordingSink gives the
    // object one reference count and one QueryInterface, whichever base pointer a caller holds.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return RecordingSink::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return RecordingSink::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return RecordingSink::Release(); }
    // Returns the pointer without adding a reference, and null for any interface but the clock.
    void *queryInterface(REFIID riid) override
    {
        return riid == IID_IReferenceClock ? static_cast<IReferenceClock *>(this) : nullptr;
    }
    STDMETHODIMP GetTime(REFERENCE_TIME *t) override { return m_inner->GetTime(t); }
    STDMETHODIMP AdviseTime(REFERENCE_TIME b, REFERENCE_TIME s, HEVENT e, DWORD_PTR *c) override
    {
        return m_inner->AdviseTime(b, s, e, c);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME b, REFERENCE_TIME p, HSEMAPHORE e, DWORD_PTR *c) override
    {
        return m_inner->AdvisePeriodic(b, p, e, c);
    }
    STDMETHODIMP Unadvise(DWORD_PTR c) override { return m_inner->Unadvise(c); }

private:
    Ref<IReferenceClock> m_inner;
};

// The graph is made from its class id, so the tests reach it only through COM interfaces and never
// see its class.
Ref<IGraphBuilder> newGraph()
{
    Ref<IGraphBuilder> g;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void **>(g.out()));
    return g;
}

// Walks the graph's enumerator to its end and copies each name. The order is the enumerator's, so
// callers count the names or search them and do not rely on positions.
std::vector<std::u16string> filterNames(IGraphBuilder *g)
{
    std::vector<std::u16string> names;
    Ref<IEnumFilters> e;
    g->EnumFilters(e.out());
    IBaseFilter *f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO info;
        f->QueryFilterInfo(&info);
        // QueryFilterInfo hands out a counted graph pointer, null for a filter outside a graph.
        // Without this Release each listed filter would leak a reference and keep the graph alive.
        if (info.pGraph)
            info.pGraph->Release();
        names.emplace_back(info.achName);
        // Next also passes on a reference, which must go before f is overwritten on the next turn.
        f->Release();
    }
    return names;
}

// Half open, like the source's stop position: range(10, 25) gives 10 to 24, fifteen values. It is
// empty when from is not below to.
std::vector<int> range(int from, int to)
{
    std::vector<int> r;
    for (int i = from; i < to; ++i)
        r.push_back(i);
    return r;
}

// A graph of test filters, released in the right order.
struct Chain {
    // The graph must be declared first, since the members below are queried from it as they are
    // initialised. Destruction runs in reverse, so those interfaces are released before this
    // reference.
    Ref<IGraphBuilder> graph = newGraph();
    Ref<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
    Ref<IMediaEventEx> events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
    Ref<IMediaSeeking> seeking = graph.query<IMediaSeeking>(IID_IMediaSeeking);
    Ref<IMediaFilter> mediaFilter = graph.query<IMediaFilter>(IID_IMediaFilter);

    // Takes over the creation reference and drops it on return, so the graph's own reference is
    // what keeps the filter alive. The returned raw pointer is good while the filter stays in the
    // graph. A test that removes the filter must take its own Ref first.
    CounterSource *add(CounterSource *s, const char16_t *name)
    {
        Ref<IBaseFilter> f = Ref<IBaseFilter>::adopt(s);
        graph->AddFilter(f.get(), name);
        return s;
    }
    RecordingSink *add(RecordingSink *s, const char16_t *name)
    {
        Ref<IBaseFilter> f = Ref<IBaseFilter>::adopt(s);
        graph->AddFilter(f.get(), name);
        return s;
    }
    ~Chain()
    {
        // Stops streaming before the members are released, also when a failed check leaves the
        // test early. The test that makes a second graph gets the same for each Chain.
        if (control)
            control->Stop();
    }
    // All pending events (codes).
    std::vector<LONG> drain()
    {
        std::vector<LONG> codes;
        LONG code;
        LONG_PTR p1, p2;
        // A timeout of zero only polls, so the loop ends as soon as the queue is empty. Some
        // events carry strings or interfaces in their parameters, hence the FreeEventParams after
        // each one.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            codes.push_back(code);
            events->FreeEventParams(code, p1, p2);
        }
        return codes;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and renderFile once for each row of renderFile_data.
// Tests that need a graph build their own Chain, so no filters, events or positions carry over
// from one to the next.
class tst_Graph : public QObject
{
    Q_OBJECT

private slots:
    void addFilterNames();
    void removeFilterDisconnects();
    void removeFilterExLeavesConnected();
    void enumFiltersOutOfSync();
    void connectDirectErrors();
    void intelligentConnectInsertsTransform();
    void renderUsesDefaultRenderer();
    void renderFile_data();
    void renderFile();
    void abortEndsBlockedRender();

    void pauseWaitsForPreroll();
    void unconnectedRendererCompletesAtOnce();
    void completeAfterEveryRenderer();
    void cancelDefaultHandlingPassesEachComplete();
    void eventsPassThrough();
    void clockChoice();

    void seekWhileRunningFlushesAndRestarts();
    void seekWhilePaused();
    void stopPosition();
    void stopResumesWhereItStopped();
    void mediaPositionInSeconds();
    void errorTexts();
    void stopWhenReadyAndReconnect();
    void stateAndSeekRace();
};

void tst_Graph::addFilterNames()
{
    Chain c;
    Ref<IBaseFilter> a = Ref<IBaseFilter>::adopt(new RecordingSink);
    Ref<IBaseFilter> b = Ref<IBaseFilter>::adopt(new RecordingSink);
    Ref<IBaseFilter> d = Ref<IBaseFilter>::adopt(new RecordingSink);
    QCOMPARE(c.graph->AddFilter(a.get(), u"Sink"), S_OK);
    // A success code: the filter is in the graph, but under a changed name. The first "Sink" keeps
    // its name and this one becomes "Sink 0001", as read back below.
    QCOMPARE(c.graph->AddFilter(b.get(), u"Sink"), VFW_S_DUPLICATE_NAME);
    QCOMPARE(c.graph->AddFilter(d.get(), nullptr), S_OK);
    // The same filter cannot be added twice, even under a name that is still free.
    QCOMPARE(c.graph->AddFilter(a.get(), u"Again"), E_INVALIDARG);
    QCOMPARE(c.graph->AddFilter(nullptr, u"x"), E_POINTER);

    FILTER_INFO info;
    b->QueryFilterInfo(&info);
    QCOMPARE(QString::fromUtf16(info.achName), QStringLiteral("Sink 0001"));
    QVERIFY(info.pGraph);
    info.pGraph->Release();

    Ref<IBaseFilter> found;
    QCOMPARE(c.graph->FindFilterByName(u"Sink 0001", found.out()), S_OK);
    QVERIFY(found.get() == b.get());
    QCOMPARE(c.graph->FindFilterByName(u"Nothing", found.out()), VFW_E_NOT_FOUND);
    // The two refused calls added nothing, which leaves a, b and d.
    QCOMPARE(filterNames(c.graph.get()).size(), size_t(3));
}

void tst_Graph::removeFilterDisconnects()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(5), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    // This Ref adds a reference, unlike adopt. Without it RemoveFilter would drop the last one and
    // the checks on sink below would touch a destroyed object.
    Ref<IBaseFilter> keep(static_cast<IBaseFilter *>(sink));
    QCOMPARE(c.graph->ConnectDirect(src->output(), sink->input(), nullptr), S_OK);
    QCOMPARE(c.graph->RemoveFilter(keep.get()), S_OK);
    QVERIFY(!src->output()->isConnected());
    QVERIFY(!sink->input()->isConnected());
    FILTER_INFO info;
    keep->QueryFilterInfo(&info);
    QVERIFY(!info.pGraph);
    // A second removal is an error and not a silent success.
    QCOMPARE(c.graph->RemoveFilter(keep.get()), VFW_E_NOT_FOUND);
    // The graph released its reference: ours is the last.
    keep->AddRef();
    // Release returns the count left after the AddRef above is undone, so 1 stands for keep alone.
    QCOMPARE(keep->Release(), ULONG(1));
}

void tst_Graph::removeFilterExLeavesConnected()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(5), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    // Both filters leave the first graph before the second takes them, so these references are all
    // that keeps them alive in between.
    Ref<IBaseFilter> keepSink(static_cast<IBaseFilter *>(sink));
    Ref<IBaseFilter> keepSrc(static_cast<IBaseFilter *>(src));
    QCOMPARE(c.graph->ConnectDirect(src->output(), sink->input(), nullptr), S_OK);
    Ref<IGraphConfig> config = c.graph.query<IGraphConfig>(IID_IGraphConfig);
    QVERIFY(config);
    // The flag is what differs from RemoveFilter: the filter leaves the graph but its pins stay
    // connected, here to a source that is still in the old graph.
    QCOMPARE(config->RemoveFilterEx(keepSink.get(), REMFILTERF_LEAVECONNECTED), S_OK);
    QVERIFY(sink->input()->isConnected());
    QCOMPARE(filterNames(c.graph.get()).size(), size_t(1));

    // The chain moves to another graph intact.
    Chain other;
    // The source needs the flag too. A plain removal would break the connection that the new graph
    // is meant to play through.
    QCOMPARE(config->RemoveFilterEx(keepSrc.get(), REMFILTERF_LEAVECONNECTED), S_OK);
    other.graph->AddFilter(keepSrc.get(), u"src");
    other.graph->AddFilter(keepSink.get(), u"sink");
    // With no clock the sink does not wait for each sample's time, so the stream runs through as
    // fast as it can. Tests that only care about which samples arrive do this to stay quick.
    other.mediaFilter->SetSyncSource(nullptr);
    QVERIFY(SUCCEEDED(other.control->Run()));
    LONG code = 0;
    QCOMPARE(other.events->WaitForCompletion(5000, &code), S_OK);
    // The second graph never connected the pins itself, so all five counters arriving proves that
    // the old connection still works.
    QCOMPARE(counters(sink->samples()), range(0, 5));
    other.control->Stop();
    other.graph->RemoveFilter(keepSrc.get()); // breaks the connection (no cycle left)
}

void tst_Graph::enumFiltersOutOfSync()
{
    Chain c;
    c.add(new RecordingSink, u"a");
    Ref<IEnumFilters> e;
    QCOMPARE(c.graph->EnumFilters(e.out()), S_OK);
    // Adding a filter makes the open enumerator stale. Next and Clone then fail until Reset brings
    // it up to date with the new list.
    c.add(new RecordingSink, u"b");
    IBaseFilter *f = nullptr;
    QCOMPARE(e->Next(1, &f, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    Ref<IEnumFilters> clone;
    QCOMPARE(e->Clone(clone.out()), VFW_E_ENUM_OUT_OF_SYNC);
    QCOMPARE(e->Reset(), S_OK);
    IBaseFilter *two[2] = {};
    ULONG n = 0;
    // After Reset the enumerator sees both filters, including the one added after it was created.
    // Each pointer in the array carries a reference of its own.
    QCOMPARE(e->Next(2, two, &n), S_OK);
    QCOMPARE(n, ULONG(2));
    two[0]->Release();
    two[1]->Release();
    QCOMPARE(e->Next(1, &f, nullptr), S_FALSE);
    QCOMPARE(e->Reset(), S_OK);
    // Skips the first of two filters. The clone copies that position, so its Next yields the
    // second filter and its following Skip(1) runs past the end with S_FALSE.
    QCOMPARE(e->Skip(1), S_OK);
    QCOMPARE(e->Clone(clone.out()), S_OK);
    QCOMPARE(clone->Next(1, &f, nullptr), S_OK);
    f->Release();
    QCOMPARE(clone->Skip(1), S_FALSE);
}

void tst_Graph::connectDirectErrors()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(5), u"src");
    // Never added to the graph, so this Ref is its only owner.
    Ref<IBaseFilter> outsider = Ref<IBaseFilter>::adopt(new RecordingSink);
    auto *outsiderSink = static_cast<RecordingSink *>(outsider.get());
    QCOMPARE(c.graph->ConnectDirect(src->output(), outsiderSink->input(), nullptr), VFW_E_NOT_IN_GRAPH);
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    // The output pin must come first. The pins are the right ones here and only their order is
    // wrong.
    QCOMPARE(c.graph->ConnectDirect(sink->input(), src->output(), nullptr), VFW_E_INVALID_DIRECTION);
    // Paused already counts as not stopped, so connecting is refused. The same call succeeds after
    // Stop, which shows that the state was the only obstacle.
    c.control->Pause();
    QCOMPARE(c.graph->ConnectDirect(src->output(), sink->input(), nullptr), VFW_E_NOT_STOPPED);
    c.control->Stop();
    QCOMPARE(c.graph->ConnectDirect(src->output(), sink->input(), nullptr), S_OK);
    // Disconnect while running is refused by the pins.
    c.mediaFilter->SetSyncSource(nullptr);
    c.control->Run();
    QCOMPARE(c.graph->Disconnect(src->output()), VFW_E_NOT_STOPPED);
}

void tst_Graph::intelligentConnectInsertsTransform()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(8, kCounterSubtype), u"src");
    RecordingSink *sink = c.add(new RecordingSink(true, MEDIASUBTYPE_PCM), u"sink");
    // The direct attempt has to fail first, otherwise the success of Connect would not show that a
    // transform was needed.
    QCOMPARE(c.graph->ConnectDirect(src->output(), sink->input(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    QCOMPARE(c.graph->Connect(src->output(), sink->input()), S_OK);
    std::vector<std::u16string> names = filterNames(c.graph.get());
    // Source, sink and the one filter that Connect put between them.
    QCOMPARE(names.size(), size_t(3));
    QVERIFY(std::find(names.begin(), names.end(), std::u16string(u"Test Transform")) != names.end());

    c.mediaFilter->SetSyncSource(nullptr);
    QVERIFY(SUCCEEDED(c.control->Run()));
    LONG code = 0;
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
    // The counters come through the transform complete and in order.
    QCOMPARE(counters(sink->samples()), range(0, 8));

    // Nothing registered turns PCM into IEEE float.
    Chain d;
    CounterSource *pcm = d.add(new CounterSource(8), u"src");
    RecordingSink *fl = d.add(new RecordingSink(true, MEDIASUBTYPE_IEEE_FLOAT), u"sink");
    // The two formats differ and no chain of registered filters joins them, so the search runs out
    // and must take back whatever it tried.
    QCOMPARE(d.graph->Connect(pcm->output(), fl->input()), VFW_E_CANNOT_CONNECT);
    QCOMPARE(filterNames(d.graph.get()).size(), size_t(2)); // nothing left behind
}

void tst_Graph::renderUsesDefaultRenderer()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(8, kCounterSubtype), u"src");
    QCOMPARE(c.graph->Render(src->output()), S_OK);
    // source -> transform -> default renderer (the recording sink).
    QCOMPARE(filterNames(c.graph.get()).size(), size_t(3));
    QCOMPARE(c.graph->Render(src->output()), VFW_E_ALREADY_CONNECTED);
    c.mediaFilter->SetSyncSource(nullptr);
    QVERIFY(SUCCEEDED(c.control->Run()));
    LONG code = 0;
    // The graph created this sink itself, so the test has no pointer to its samples. Reaching
    // completion is the proof that the chain plays.
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
}

void tst_Graph::renderFile_data()
{
    QTest::addColumn<QString>("url");
    // Results travel as uint because failure codes have the top bit set and HRESULT is signed.
    // renderFile casts its own result the same way before comparing.
    QTest::addColumn<uint>("result");
    QTest::addColumn<int>("filters");
    // Two filters: the source and the default renderer. No transform is needed in this chain.
    QTest::newRow("registered scheme") << "kxcounter:12" << uint(S_OK) << 2;
    // The scheme is matched by exact case, so capitals give the same result as a scheme nobody
    // registered.
    QTest::newRow("scheme in capitals") << "KXCOUNTER:3" << uint(VFW_E_UNKNOWN_FILE_TYPE) << 0;
    // The scheme is known here but the source rejects the rest of the address. The caller sees the
    // same code as for an unknown scheme, and the source does not stay in the graph.
    QTest::newRow("bad address for the source") << "kxcounter:many" << uint(VFW_E_UNKNOWN_FILE_TYPE) << 0;
    QTest::newRow("unknown scheme") << "nosuchscheme://host/x" << uint(VFW_E_UNKNOWN_FILE_TYPE) << 0;
    // A plain path has no scheme to look up, so it fails with a different code from the rows
    // above.
    QTest::newRow("local file, no file source") << "/tmp/none.wav" << uint(VFW_E_CANNOT_LOAD_SOURCE_FILTER) << 0;
    QTest::newRow("empty") << "" << uint(E_INVALIDARG) << 0;
}

void tst_Graph::renderFile()
{
    QFETCH(QString, url);
    QFETCH(uint, result);
    QFETCH(int, filters);
    Chain c;
    // Must be a named variable: RenderFile reads the buffer behind c_str, which would dangle if
    // the string were gone before the call.
    std::u16string u = url.toStdU16String();
    HRESULT hr = c.graph->RenderFile(u.c_str(), nullptr);
    QCOMPARE(uint(hr), result);
    // Checked for failing rows as well, where it shows that nothing half built stays in the graph.
    QCOMPARE(int(filterNames(c.graph.get()).size()), filters);
    // Only the "kxcounter:12" row gets past this point, which is why the duration below can be
    // written as 12 samples.
    if (FAILED(hr))
        return;
    LONGLONG duration = 0;
    QCOMPARE(c.seeking->GetDuration(&duration), S_OK);
    // A sample lasts 10 ms, or 100,000 units of 100 ns, so twelve make 1,200,000.
    QCOMPARE(duration, 12 * kSampleDuration);
    c.mediaFilter->SetSyncSource(nullptr);
    QVERIFY(SUCCEEDED(c.control->Run()));
    LONG code = 0;
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
}

void tst_Graph::abortEndsBlockedRender()
{
    Chain c;
    // Written by the render thread and read by this one. done is set after result, and result is
    // read only after the join.
    std::atomic<HRESULT> result{S_OK};
    std::atomic<bool> done{false};
    std::thread render([&] {
        result = c.graph->RenderFile(u"kxblock:never", nullptr);
        done = true;
    });
    // Abort only once the source is stuck in Load (an Abort before an
    // operation starts is forgotten when it starts).
    QTRY_VERIFY_WITH_TIMEOUT(g_blockingSourceLoading.load(), 5000);
    // Leaves time for a Load that does not really block to return. Without the pause, the check
    // that the render is not done would prove little.
    QTest::qWait(20);
    QVERIFY(!done);
    QCOMPARE(c.graph->Abort(), S_OK);
    // RenderFile comes back only because Abort released the blocked source. If Abort had no
    // effect, the test would hang here.
    render.join();
    QCOMPARE(HRESULT(result), E_ABORT);
    QCOMPARE(filterNames(c.graph.get()).size(), size_t(0));
    // The abort ended that operation only.
    QCOMPARE(c.graph->ShouldOperationContinue(), S_OK);

    // An abort that comes just before an operation ends that one.
    g_blockingSourceLoading = false;
    // Nothing is running now, so the abort stays pending. The next RenderFile uses it up and
    // returns E_ABORT, and the one after that runs normally.
    QCOMPARE(c.graph->Abort(), S_OK);
    QCOMPARE(c.graph->RenderFile(u"kxcounter:5", nullptr), E_ABORT);
    QCOMPARE(c.graph->RenderFile(u"kxcounter:5", nullptr), S_OK);
}

void tst_Graph::pauseWaitsForPreroll()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(20), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    src->setGate(false); // nothing arrives yet

    // S_FALSE means the change has begun but is not finished: the sink has no sample yet and the
    // closed gate makes sure it gets none.
    QCOMPARE(c.control->Pause(), S_FALSE);
    OAFilterState state = -1;
    // The state returned is already the target, Paused, and the return code says that it has not
    // been reached. Waiting 50 ms below changes nothing while the gate is shut.
    QCOMPARE(c.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    QCOMPARE(state, OAFilterState(State_Paused));
    QCOMPARE(c.control->GetState(50, &state), VFW_S_STATE_INTERMEDIATE);

    // Opens the gate from another thread, since this one is about to block in GetState. The delay
    // lets that wait begin before the sample comes.
    std::thread opener([src] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        src->setGate(true);
    });
    QCOMPARE(c.control->GetState(INFINITE, &state), S_OK); // waits for the first sample
    opener.join();
    QCOMPARE(state, OAFilterState(State_Paused));
    // Paused: the pre-roll sample is held, nothing rendered yet.
    QTest::qWait(50);
    // The sink records a sample when it renders it, not when it receives it, so a held pre-roll
    // sample does not show up here.
    QCOMPARE(sink->samples().size(), size_t(0));

    QCOMPARE(c.control->Run(), S_OK);
    QCOMPARE(c.control->GetState(0, &state), S_OK);
    QCOMPARE(state, OAFilterState(State_Running));
    QVERIFY(sink->waitForSamples(3, 5000));
    QCOMPARE(c.control->Stop(), S_OK);
    QCOMPARE(c.control->GetState(0, &state), S_OK);
    QCOMPARE(state, OAFilterState(State_Stopped));
}

void tst_Graph::unconnectedRendererCompletesAtOnce()
{
    Chain c;
    c.add(new RecordingSink, u"alone");
    // S_OK at once, where pauseWaitsForPreroll gets S_FALSE: no sample can reach an unconnected
    // sink, so it must not hold up the graph.
    QCOMPARE(c.control->Pause(), S_OK); // nothing to wait for
    OAFilterState state;
    QCOMPARE(c.control->GetState(0, &state), S_OK);
    QCOMPARE(c.control->Run(), S_OK);
    LONG code = 0;
    // The sink also counts as finished as soon as the graph runs. Otherwise one stray renderer
    // would keep the graph from ever completing.
    QCOMPARE(c.events->WaitForCompletion(2000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
}

void tst_Graph::completeAfterEveryRenderer()
{
    Chain c;
    CounterSource *shortSrc = c.add(new CounterSource(3), u"short");
    CounterSource *longSrc = c.add(new CounterSource(10), u"long");
    RecordingSink *a = c.add(new RecordingSink(true), u"a");
    RecordingSink *b = c.add(new RecordingSink(false), u"b"); // a renderer by its pins only
    c.add(new RecordingSink(true), u"unconnected"); // completes at once
    c.graph->ConnectDirect(shortSrc->output(), a->input(), nullptr);
    c.graph->ConnectDirect(longSrc->output(), b->input(), nullptr);
    c.mediaFilter->SetSyncSource(nullptr);

    // Holds back the source of b, so that a and the unconnected sink finish while b is certain not
    // to have.
    longSrc->setGate(false);
    QCOMPARE(c.control->Run(), S_OK);
    QVERIFY(a->waitForEndOfStream(5000));
    LONG code = 0;
    LONG_PTR p1, p2;
    // Two of three renderers are done: no EC_COMPLETE yet.
    while (c.events->GetEvent(&code, &p1, &p2, 100) == S_OK)
        QVERIFY(code != EC_COMPLETE);
    // The wait ran out: E_ABORT here means that the 50 ms passed without completion.
    QCOMPARE(c.events->WaitForCompletion(50, &code), E_ABORT);
    longSrc->setGate(true);
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
    QCOMPARE(code, LONG(EC_COMPLETE));
    std::vector<LONG> codes = c.drain();
    // WaitForCompletion leaves the event in the queue, so drain still finds it. A count of one
    // shows that three finished renderers were merged into a single event.
    QCOMPARE(std::count(codes.begin(), codes.end(), LONG(EC_COMPLETE)), 1);
}

void tst_Graph::cancelDefaultHandlingPassesEachComplete()
{
    Chain c;
    CounterSource *s1 = c.add(new CounterSource(3), u"s1");
    CounterSource *s2 = c.add(new CounterSource(3), u"s2");
    RecordingSink *a = c.add(new RecordingSink, u"a");
    RecordingSink *b = c.add(new RecordingSink, u"b");
    c.graph->ConnectDirect(s1->output(), a->input(), nullptr);
    c.graph->ConnectDirect(s2->output(), b->input(), nullptr);
    c.mediaFilter->SetSyncSource(nullptr);
    // Turns off the merging that completeAfterEveryRenderer relies on, so the application gets
    // each renderer's own EC_COMPLETE.
    QCOMPARE(c.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    QCOMPARE(c.control->Run(), S_OK);
    QVERIFY(a->waitForEndOfStream(5000) && b->waitForEndOfStream(5000));
    // The sinks may note the end of the stream before their events reach the queue. Draining at
    // once could miss one.
    QTest::qWait(50);
    std::vector<LONG> codes = c.drain();
    QCOMPARE(std::count(codes.begin(), codes.end(), LONG(EC_COMPLETE)), 2);
}

void tst_Graph::eventsPassThrough()
{
    Chain c;
    Ref<IMediaEventSink> sink = c.graph.query<IMediaEventSink>(IID_IMediaEventSink);
    QVERIFY(sink);
    OAEVENT handle = 0;
    QCOMPARE(c.events->GetEventHandle(&handle), S_OK);
    // A timeout of zero only reads the handle's state. It is signalled while events are queued, so
    // it starts out unsignalled.
    QCOMPARE(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_TIMEOUT));
    sink->Notify(EC_BUFFERING_DATA, TRUE, 0);
    sink->Notify(EC_LENGTH_CHANGED, 0, 0);
    // MAKELONG puts 320 in the low word and 240 in the high word of one parameter. LOWORD takes
    // the 320 back out below.
    sink->Notify(EC_VIDEO_SIZE_CHANGED, MAKELONG(320, 240), 0);
    QCOMPARE(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_OBJECT_0));
    LONG code;
    LONG_PTR p1, p2;
    // Events come out in the order they were sent. These three carry plain numbers, so their
    // parameters need no freeing.
    QCOMPARE(c.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    QCOMPARE(code, LONG(EC_BUFFERING_DATA));
    QCOMPARE(p1, LONG_PTR(TRUE));
    QCOMPARE(c.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    QCOMPARE(code, LONG(EC_LENGTH_CHANGED));
    QCOMPARE(c.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    QCOMPARE(code, LONG(EC_VIDEO_SIZE_CHANGED));
    QCOMPARE(LOWORD(p1), WORD(320));
    QCOMPARE(c.events->GetEvent(&code, &p1, &p2, 10), E_ABORT);
    // Taking the last event out reset the handle. If it stayed signalled, an application waiting
    // on it would wake for an empty queue.
    QCOMPARE(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_TIMEOUT));

    // No notification: nothing is queued.
    QCOMPARE(c.events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
    sink->Notify(EC_LENGTH_CHANGED, 0, 0);
    QCOMPARE(c.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    QCOMPARE(c.events->SetNotifyFlags(0x10), E_INVALIDARG);
}

void tst_Graph::clockChoice()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(5), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    // Without a clock-providing filter: the system clock, for every filter.
    Ref<IReferenceClock> clock;
    QCOMPARE(c.mediaFilter->GetSyncSource(clock.out()), S_OK);
    QVERIFY(clock);
    Ref<IReferenceClock> sinkClock;
    // Asks the sink itself, which shows that the graph handed its clock on and did not merely keep
    // it.
    static_cast<IBaseFilter *>(sink)->GetSyncSource(sinkClock.out());
    QVERIFY(sinkClock.get() == clock.get());

    // A renderer with a clock of its own comes: its clock wins from the
    // next pause on, for every filter.
    auto *clockSink = new ClockSink;
    Ref<IBaseFilter> cs = Ref<IBaseFilter>::adopt(static_cast<IBaseFilter *>(static_cast<RecordingSink *>(clockSink)));
    // Added without Chain::add so that cs keeps the object alive after its removal. The comparison
    // with the old clock pointer further down then cannot match a new object at a reused address.
    c.graph->AddFilter(cs.get(), u"clock sink");
    c.control->Pause();
    QCOMPARE(c.mediaFilter->GetSyncSource(clock.out()), S_OK);
    // The cast matters: the clock interface is a second base of ClockSink and has a different
    // address from its filter side.
    QVERIFY(clock.get() == static_cast<IReferenceClock *>(clockSink));
    static_cast<IBaseFilter *>(src)->GetSyncSource(sinkClock.out());
    QVERIFY(sinkClock.get() == clock.get());
    c.control->Stop();
    c.graph->RemoveFilter(cs.get()); // the provider leaves: back to the system clock
    // The choice is made again on this pause, now without the provider.
    c.control->Pause();
    c.mediaFilter->GetSyncSource(clock.out());
    QVERIFY(clock && clock.get() != static_cast<IReferenceClock *>(clockSink));
    c.control->Stop();
    clock.reset();
    sinkClock.reset();

    // No clock: filters get none.
    QCOMPARE(c.mediaFilter->SetSyncSource(nullptr), S_OK);
    QCOMPARE(c.mediaFilter->GetSyncSource(clock.out()), S_OK);
    QVERIFY(!clock);
    static_cast<IBaseFilter *>(sink)->GetSyncSource(sinkClock.out());
    QVERIFY(!sinkClock);
    c.control->Pause();
    // The clock may change only while the graph is stopped, even if the new value equals the old
    // one.
    QCOMPARE(c.mediaFilter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
}

void tst_Graph::seekWhileRunningFlushesAndRestarts()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(100), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    QCOMPARE(c.control->Run(), S_OK); // on the system clock: 10 ms a sample
    QVERIFY(sink->waitForSamples(3, 5000));

    // Sample 60 of 100, or 0.6 s into a stream of 1 s. Playing in real time keeps the first pass
    // well short of it when the seek comes.
    LONGLONG target = 60 * kSampleDuration;
    QCOMPARE(c.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
             S_OK);
    OAFilterState state;
    QCOMPARE(c.control->GetState(0, &state), S_OK);
    QCOMPARE(state, OAFilterState(State_Running));
    // Read after the seek, so the five further samples awaited below belong to the new position.
    size_t before = sink->samples().size();
    QVERIFY(sink->waitForSamples(before + 5, 5000));
    QVERIFY(sink->flushes() >= 1);
    std::vector<REFERENCE_TIME> segments = sink->segments();
    QCOMPARE(segments.back(), target);

    // After the seek: 60, 61, ... with stream times from zero again and a
    // discontinuity on the first.
    std::vector<RecordingSink::Sample> all = sink->samples();
    // The recording still holds samples from before the seek. They have low counters, so the first
    // one at 60 or above marks the new segment.
    auto first = std::find_if(all.begin(), all.end(), [](const RecordingSink::Sample &s) { return s.counter >= 60; });
    QVERIFY(first != all.end());
    QCOMPARE(first->counter, 60);
    QCOMPARE(first->start, REFERENCE_TIME(0));
    QVERIFY(first->discontinuity);
    // The samples after the seek must follow without gap or repeat: the third, for example, has to
    // be 62.
    for (auto it = first; it != all.end(); ++it)
        QCOMPARE(it->counter, 60 + int(it - first));

    LONGLONG pos = 0;
    QCOMPARE(c.seeking->GetCurrentPosition(&pos), S_OK);
    // Only a range can be checked, since the clock keeps running while the position is read.
    QVERIFY2(pos >= target && pos <= 100 * kSampleDuration, QByteArray::number(qint64(pos)));
}

void tst_Graph::seekWhilePaused()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(100), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    c.control->Pause();
    OAFilterState state;
    // Waits for the first pre-roll to finish, so the seek meets a graph that already holds sample
    // 0.
    QCOMPARE(c.control->GetState(5000, &state), S_OK);
    LONGLONG target = 30 * kSampleDuration;
    QCOMPARE(c.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
             S_OK);
    // Pre-rolls again on the new position.
    QCOMPARE(c.control->GetState(5000, &state), S_OK);
    LONGLONG pos = 0;
    c.seeking->GetCurrentPosition(&pos);
    // Time stands still while paused, so the position is exactly the target.
    QCOMPARE(pos, target);
    c.control->Run();
    QVERIFY(sink->waitForSamples(1, 5000));
    // A first counter of 0 would mean that the old pre-roll sample survived the seek.
    QCOMPARE(sink->samples().front().counter, 30);
}

void tst_Graph::stopPosition()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(100), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    c.mediaFilter->SetSyncSource(nullptr);
    // Set while stopped and used by the next Run. The stop position is exclusive: 10 to 24 are
    // played, fifteen samples, and the stream then ends as if the source had run out.
    LONGLONG start = 10 * kSampleDuration, stop = 25 * kSampleDuration;
    QCOMPARE(c.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
             S_OK);
    LONGLONG readStop = 0;
    QCOMPARE(c.seeking->GetStopPosition(&readStop), S_OK);
    QCOMPARE(readStop, stop);
    QCOMPARE(c.control->Run(), S_OK);
    LONG code = 0;
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
    QCOMPARE(counters(sink->samples()), range(10, 25));
    QCOMPARE(sink->endOfStreams(), 1);

    LONGLONG bad = 0;
    // The flags ask for a new current position but the pointer is null. The call must refuse this
    // before it reads through it.
    QCOMPARE(c.seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, &bad, 0), E_POINTER);
    GUID format;
    QCOMPARE(c.seeking->GetTimeFormat(&format), S_OK);
    QVERIFY(format == TIME_FORMAT_MEDIA_TIME);
    QCOMPARE(c.seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
}

void tst_Graph::stopResumesWhereItStopped()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(100), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    c.control->Run();
    // The clock stays on here. Without one the source could run to its end before Stop, and there
    // would be no middle position to resume from.
    QVERIFY(sink->waitForSamples(5, 5000));
    c.control->Stop();
    LONGLONG pos = 0;
    QCOMPARE(c.seeking->GetCurrentPosition(&pos), S_OK);
    QVERIFY(pos > 0);
    // Drops the first pass, so that front() below is the first sample after the restart.
    sink->clear();
    c.control->Run();
    QVERIFY(sink->waitForSamples(1, 5000));
    // The source resumes with the sample that contains the position. A position of 530,000, for
    // example, gives 530,000 / 100,000 = 5.
    QCOMPARE(sink->samples().front().counter, int(pos / kSampleDuration));
}

void tst_Graph::mediaPositionInSeconds()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(100), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    Ref<IMediaPosition> mp = c.graph.query<IMediaPosition>(IID_IMediaPosition);
    QVERIFY(mp);
    REFTIME d = 0;
    QCOMPARE(mp->get_Duration(&d), S_OK);
    // 100 samples of 10 ms are one second. The same graph offers this interface in seconds beside
    // IMediaSeeking in 100 ns units.
    QCOMPARE(d, 1.0);
    QCOMPARE(mp->put_CurrentPosition(0.5), S_OK);
    REFTIME cur = 0;
    QCOMPARE(mp->get_CurrentPosition(&cur), S_OK);
    QCOMPARE(cur, 0.5);
    LONG can = 0;
    QCOMPARE(mp->CanSeekBackward(&can), S_OK);
    // OATRUE is -1, not 1, as Automation booleans require.
    QCOMPARE(can, LONG(OATRUE));
    QCOMPARE(mp->put_StopTime(0.6), S_OK);
    c.mediaFilter->SetSyncSource(nullptr);
    c.control->Run();
    LONG code = 0;
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
    // From 0.5 s to 0.6 s with the stop exclusive: samples 50 to 59.
    QCOMPARE(counters(sink->samples()), range(50, 60));
}

void tst_Graph::errorTexts()
{
    // The failures Render and RenderFile return explain themselves.
    for (HRESULT hr : {VFW_E_CANNOT_RENDER, VFW_E_CANNOT_CONNECT, VFW_E_NOT_IN_GRAPH, VFW_E_UNKNOWN_FILE_TYPE,
                       VFW_E_CANNOT_LOAD_SOURCE_FILTER, VFW_E_NOT_STOPPED}) {
        WCHAR text[MAX_ERROR_TEXT_LEN];
        DWORD n = AMGetErrorTextW(hr, text, MAX_ERROR_TEXT_LEN);
        QVERIFY2(n > 10, QByteArray::number(quint32(hr), 16));
        // The returned length leaves out the terminating null.
        QCOMPARE(size_t(n), std::char_traits<char16_t>::length(text));
    }
    WCHAR small[4];
    // A buffer too small for the whole text gives 0 and not a shortened text. A null buffer and an
    // unknown code also give 0.
    QCOMPARE(AMGetErrorTextW(VFW_E_CANNOT_RENDER, small, 4), DWORD(0));
    QCOMPARE(AMGetErrorTextW(VFW_E_CANNOT_RENDER, nullptr, 4), DWORD(0));
    WCHAR text[MAX_ERROR_TEXT_LEN];
    QCOMPARE(AMGetErrorTextW(HRESULT(0x8004FFFE), text, MAX_ERROR_TEXT_LEN), DWORD(0));
}

void tst_Graph::stopWhenReadyAndReconnect()
{
    Chain c;
    CounterSource *src = c.add(new CounterSource(10), u"src");
    RecordingSink *sink = c.add(new RecordingSink, u"sink");
    c.graph->ConnectDirect(src->output(), sink->input(), nullptr);
    // Breaks the connection and makes it again between the same two pins, so both must be
    // connected afterwards.
    QCOMPARE(c.graph->Reconnect(src->output()), S_OK);
    QVERIFY(src->output()->isConnected() && sink->input()->isConnected());
    // Pauses, waits until the graph has cued and then stops. The state alone would look the same
    // after a plain Stop, hence the check on delivered samples below.
    QCOMPARE(c.control->StopWhenReady(), S_OK);
    OAFilterState state;
    QCOMPARE(c.control->GetState(0, &state), S_OK);
    QCOMPARE(state, OAFilterState(State_Stopped));
    QVERIFY(src->delivered() >= 1); // it cued before stopping
    Ref<IBaseFilter> other = Ref<IBaseFilter>::adopt(new RecordingSink);
    QCOMPARE(c.graph->Reconnect(static_cast<RecordingSink *>(other.get())->input()), VFW_E_NOT_CONNECTED);
}

void tst_Graph::stateAndSeekRace()
{
    // Two application threads drive one graph (source -> tee -> two sinks)
    // while its streaming threads run: no deadlock, no race (the thread
    // sanitizer watches), and the graph still plays to the end afterwards.
    Chain c;
    CounterSource *src = c.add(new CounterSource(200), u"src");
    Ref<IBaseFilter> tee;
    CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void **>(tee.out()));
    c.graph->AddFilter(tee.get(), u"tee");
    RecordingSink *a = c.add(new RecordingSink, u"a");
    RecordingSink *b = c.add(new RecordingSink, u"b");
    Ref<IEnumPins> e;
    tee->EnumPins(e.out());
    Ref<IPin> teeIn, teeOut1;
    // The tee lists its input first and then its one free output, so two calls to Next fetch both.
    e->Next(1, teeIn.out(), nullptr);
    e->Next(1, teeOut1.out(), nullptr);
    QCOMPARE(c.graph->ConnectDirect(src->output(), teeIn.get(), nullptr), S_OK);
    QCOMPARE(c.graph->ConnectDirect(teeOut1.get(), a->input(), nullptr), S_OK);
    Ref<IPin> teeOut2;
    // The tee offers a further output once the existing one is connected, so this pin can only be
    // found now. FindPin avoids the enumerator opened before the pins changed.
    tee->FindPin(u"Output2", teeOut2.out());
    QCOMPARE(c.graph->ConnectDirect(teeOut2.get(), b->input(), nullptr), S_OK);

    std::atomic<bool> stop{false};
    std::thread seeker([&] {
        int i = 0;
        while (!stop) {
            // Targets run from 0 to 149 and start over, which leaves at least 51 of the 200
            // samples, about half a second, before the end.
            LONGLONG pos = LONGLONG(i++ % 150) * kSampleDuration;
            // Results are ignored here and in the loop below. Which call wins is a matter of
            // timing, and the test asks only that none hangs or corrupts the graph.
            c.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            LONGLONG cur;
            c.seeking->GetCurrentPosition(&cur);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 60; ++i) {
        // Sixty turns make twenty rounds of run, pause and stop, each meeting the seeker at a
        // different moment.
        switch (i % 3) {
        case 0:
            c.control->Run();
            break;
        case 1:
            c.control->Pause();
            break;
        default:
            c.control->Stop();
            break;
        }
        OAFilterState state;
        // Waits at most 10 ms, so a transition may still be unfinished when the next command
        // comes. That overlap is wanted.
        c.control->GetState(10, &state);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    // The lambda refers to c and stop by reference, so the thread must be gone before they are.
    // Joining also makes sure that no late seek undoes the one below.
    seeker.join();
    c.control->Stop();

    // Ten samples before the end, so the closing check is short and still needs both branches of
    // the tee to work.
    LONGLONG start = 190 * kSampleDuration;
    QCOMPARE(c.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
             S_OK);
    // Cleared after the stop and before the next Run, so that only samples from the final pass are
    // compared.
    a->clear();
    b->clear();
    c.mediaFilter->SetSyncSource(nullptr);
    QCOMPARE(c.control->Run(), S_OK);
    LONG code = 0;
    QCOMPARE(c.events->WaitForCompletion(5000, &code), S_OK);
    QCOMPARE(counters(a->samples()), range(190, 200));
    QCOMPARE(counters(b->samples()), range(190, 200));
}

// Defines main, which runs the slots of tst_Graph. The moc output is included below because the
// class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(tst_Graph)
#include "tst_graph.moc"
