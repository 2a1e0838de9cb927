/*
 * Builds filter graphs by search, moves all filters together through stop, pause and run, and
 * gives the application one clock, one seeking interface and one event queue. Building adds to
 * m_filters; pausing picks a clock and cues the filters, running hands them a common start time,
 * and stopping seeks the sources back to where playback stood. Without a clock the source gives
 * the position, otherwise it is m_seekBase plus stream time. m_opLock serialises building and
 * state changes, while events and Abort have locks of their own, so streaming threads and an
 * aborting thread get through during a long operation.
 */
#include "filtergraph.h"

#include <windows.h>
#include <control.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../com/classtable.h"
#include "../filters/advisescheduler.h"
#include "../filters/base/comref.h"
#include "../filters/mediatype.h"
#include "../filters/systemclock.h"
#include "filterregistry.h"

// Debug lines (each filter added) on request only: a normal run
// prints nothing below warnings.
Q_LOGGING_CATEGORY(lcGraph, "kelvox.runtime.graph", QtWarningMsg)

namespace kxds {

namespace {

// Run starts the stream this far in the future, so every filter has
// received its start time before the first sample is due.
constexpr REFERENCE_TIME kRunOffset = 100000; // 10 ms
// Bounds the search for a path: connectIntelligent inserts filters at depths 0 to 5, so at most
// six in a row, and at depth 6 it only tries a direct connection. Without a bound, filters that
// convert back and forth could be chained without end.
constexpr int kMaxChainLength = 6;
// The end of a graph that plays its media's timeline itself is timed on
// the graph clock, which need not follow the machine's; the wait looks at
// it at least this often.
constexpr std::chrono::milliseconds kTimelinePoll{100};

std::u16string toU16(LPCWSTR s)
{
    return s ? std::u16string(s) : std::u16string();
}

QString qs(const std::u16string &s)
{
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// QueryPinInfo hands back pFilter with a reference of its own, which adopt takes over. The result
// is empty for a null pin, for one that fails to answer and for one that names no filter.
Ref<IBaseFilter> filterOfPin(IPin *pin)
{
    PIN_INFO info;
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return {};
    return Ref<IBaseFilter>::adopt(info.pFilter);
}

// A pin that fails to answer counts as an input, since d then keeps its initial value.
PIN_DIRECTION directionOf(IPin *pin)
{
    PIN_DIRECTION d = PINDIR_INPUT;
    pin->QueryDirection(&d);
    return d;
}

// Collects the pins before the caller looks at the first one. Callers connect and disconnect
// inside their loops, and a filter may add or drop pins when that happens, which would upset a
// live enumerator.
std::vector<Ref<IPin>> pinsOf(IBaseFilter *filter)
{
    std::vector<Ref<IPin>> result;
    Ref<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.out())) || !e)
        return result;
    IPin *pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK)
        result.push_back(Ref<IPin>::adopt(pin));
    return result;
}

// Empty when the pin is not connected, which the building code uses as its test for a free pin.
Ref<IPin> peerOf(IPin *pin)
{
    Ref<IPin> p;
    if (FAILED(pin->ConnectedTo(p.out())))
        return {};
    return p;
}

// The IMediaSeeking that answers for the stream leaving `outPin`: the pin's
// own, or the first found upstream of its filter (a tee or decoder output
// passes the question on).
Ref<IMediaSeeking> seekingUpstreamOf(IPin *outPin, int depth = 0)
{
    // Depth counts the filters passed on the way up, 0 to 12 here. The limit also ends the walk
    // should the connections ever form a loop.
    if (!outPin || depth > kMaxChainLength * 2)
        return {};
    Ref<IMediaSeeking> s;
    if (SUCCEEDED(outPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(s.out()))) && s)
        return s;
    Ref<IBaseFilter> f = filterOfPin(outPin);
    if (!f)
        return {};
    // The question goes to whatever feeds each connected input, in pin order, and the first branch
    // that answers wins.
    for (const Ref<IPin> &pin : pinsOf(f.get())) {
        if (directionOf(pin.get()) != PINDIR_INPUT)
            continue;
        if (Ref<IPin> peer = peerOf(pin.get()))
            if (Ref<IMediaSeeking> found = seekingUpstreamOf(peer.get(), depth + 1))
                return found;
    }
    return {};
}

// A filter counts by its own flag or, failing that, by its shape: at least one input and no
// output. A filter without pins is therefore no renderer. The answer decides which clock is
// preferred, how many completions are expected and where the search for seeking starts.
bool isRenderer(IBaseFilter *filter)
{
    Ref<IAMFilterMiscFlags> flags;
    if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void **>(flags.out()))) && flags
        && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER))
        return true;
    bool inputs = false, outputs = false;
    for (const Ref<IPin> &p : pinsOf(filter)) {
        if (directionOf(p.get()) == PINDIR_INPUT)
            inputs = true;
        else
            outputs = true;
    }
    return inputs && !outputs;
}

// The (major, sub) pairs an output pin offers.
std::vector<MediaType> typesOf(IPin *pin)
{
    std::vector<MediaType> result;
    Ref<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.out())) || !e)
        return result;
    AM_MEDIA_TYPE *mt = nullptr;
    while (e->Next(1, &mt, nullptr) == S_OK) {
        // The wrapper holds its own copy, so the type that the enumerator handed out can be freed
        // right away.
        result.emplace_back(*mt);
        deleteMediaType(mt);
    }
    return result;
}

struct Event {
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
};

class FilterGraph;

// Enumerates a snapshot of the graph's filters; out of sync once a filter
// was added or removed.
class EnumFiltersImpl final : public IEnumFilters
{
public:
    // `version` points into the graph, so `graph` must be that same object. `snapshotVersion` must
    // be the version that `filters` was taken at, or a later change could go unnoticed.
    EnumFiltersImpl(IUnknown *graph, const std::atomic<int> *version, std::vector<Ref<IBaseFilter>> filters,
                    size_t index, int snapshotVersion)
        : m_graph(graph)
        , m_version(version)
        , m_filters(std::move(filters))
        , m_index(index)
        , m_snapshotVersion(snapshotVersion)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumFilters)
            return handOut(static_cast<IEnumFilters *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    KXDS_IMPLEMENT_REFCOUNT(EnumFiltersImpl)

    STDMETHODIMP Next(ULONG count, IBaseFilter **filters, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Next and Clone make the same test. Once the graph has changed, only Reset makes this
        // enumerator usable again.
        if (m_snapshotVersion != m_version->load())
            return VFW_E_ENUM_OUT_OF_SYNC;
        // A count past the end is cut to the end: at index 1 of 3 filters, skipping 5 leaves the
        // index at 3.
        m_index = std::min(m_index + count, m_filters.size());
        return m_index == m_filters.size() ? S_FALSE : S_OK;
    }
    STDMETHODIMP Reset() override;
    // The copy takes over the snapshot and its version as well as the position, so it goes out of
    // sync at the same change as this one.
    STDMETHODIMP Clone(IEnumFilters **enumerator) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_snapshotVersion != m_version->load())
            return VFW_E_ENUM_OUT_OF_SYNC;
        if (!enumerator)
            return E_POINTER;
        *enumerator = new EnumFiltersImpl(m_graph.get(), m_version, m_filters, m_index, m_snapshotVersion);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
    const Ref<IUnknown> m_graph; // keeps m_version alive
    const std::atomic<int> *const m_version;
    std::mutex m_lock;
    // guarded by m_lock:
    std::vector<Ref<IBaseFilter>> m_filters;
    // The next filter to hand out; equal to the size of m_filters at the end.
    size_t m_index;
    // The value of *m_version that belongs to m_filters.
    int m_snapshotVersion;
};

// Each base interface brings an IUnknown part of its own, so code that needs a plain pointer to
// the graph must cast to one definite base. Methods with Locked in their name expect m_opLock to
// be held. The event, abort and timeline clock locks may be taken while m_opLock is held, but
// never the other way round, or two threads could block each other.
class FilterGraph final : public IFilterGraph2,
                          public IGraphConfig,
                          public IMediaControl,
                          public IMediaFilter,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IMediaEventEx,
                          public IMediaEventSink
{
public:
    FilterGraph() = default;
    ~FilterGraph();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    KXDS_IMPLEMENT_REFCOUNT(FilterGraph)

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter *filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter *filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters **enumerator) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter **filter) override;
    STDMETHODIMP ConnectDirect(IPin *out, IPin *in, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP Reconnect(IPin *pin) override;
    STDMETHODIMP Disconnect(IPin *pin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    // IGraphBuilder
    STDMETHODIMP Connect(IPin *out, IPin *in) override;
    STDMETHODIMP Render(IPin *out) override;
    STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR playList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter **filter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR file) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;
    // IFilterGraph2
    STDMETHODIMP AddSourceFilterForMoniker(IMoniker *, IBindCtx *, LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ReconnectEx(IPin *pin, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP RenderEx(IPin *out, DWORD flags, DWORD *context) override;

    // IGraphConfig
    STDMETHODIMP Reconnect(IPin *, IPin *, const AM_MEDIA_TYPE *, IBaseFilter *, HANDLE, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Reconfigure(IGraphConfigCallback *, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP AddFilterToCache(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumCacheFilter(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilterFromCache(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP GetStartTime(REFERENCE_TIME *start) override;
    STDMETHODIMP PushThroughData(IPin *, IPinConnection *, HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP SetFilterFlags(IBaseFilter *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetFilterFlags(IBaseFilter *, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilterEx(IBaseFilter *filter, DWORD flags) override;

    // IDispatch (shared by IMediaControl, IMediaPosition, IMediaEventEx)
    STDMETHODIMP GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    // IMediaControl (Stop and Pause also serve IMediaFilter)
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState *state) override;
    STDMETHODIMP RenderFile(BSTR fileName) override { return RenderFile(fileName, nullptr); }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch **) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch **) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch **) override { return E_NOTIMPL; }
    STDMETHODIMP StopWhenReady() override;

    // IMediaFilter
    STDMETHODIMP GetClassID(CLSID *clsid) override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *format) override;
    STDMETHODIMP QueryPreferredFormat(GUID *format) override;
    STDMETHODIMP GetTimeFormat(GUID *format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override;
    STDMETHODIMP SetTimeFormat(const GUID *format) override;
    STDMETHODIMP GetDuration(LONGLONG *duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                   const GUID *sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override;

    // IMediaPosition
    STDMETHODIMP get_Duration(REFTIME *length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME *time) override;
    STDMETHODIMP get_StopTime(REFTIME *time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME *time) override;
    STDMETHODIMP put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    STDMETHODIMP put_Rate(double rate) override { return SetRate(rate); }
    STDMETHODIMP get_Rate(double *rate) override { return GetRate(rate); }
    STDMETHODIMP CanSeekForward(LONG *canSeek) override;
    STDMETHODIMP CanSeekBackward(LONG *canSeek) override;

    // IMediaEvent(Ex)
    STDMETHODIMP GetEventHandle(OAEVENT *event) override;
    STDMETHODIMP GetEvent(LONG *code, LONG_PTR *p1, LONG_PTR *p2, LONG msTimeout) override;
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG *code) override;
    STDMETHODIMP CancelDefaultHandling(LONG code) override;
    STDMETHODIMP RestoreDefaultHandling(LONG code) override;
    STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instance) override;
    STDMETHODIMP SetNotifyFlags(LONG flags) override;
    STDMETHODIMP GetNotifyFlags(LONG *flags) override;

    // IMediaEventSink
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override;

    int filterVersion() const { return m_filterVersion.load(); }
    std::vector<Ref<IBaseFilter>> filterSnapshot() const;

private:
    // AddFilter takes the reference and removeFilter gives it back. The name is unique within the
    // graph, which FindFilterByName relies on.
    struct Entry {
        IBaseFilter *filter; // owned reference
        std::u16string name;
    };

    bool contains(IBaseFilter *filter) const;
    HRESULT removeFilter(IBaseFilter *filter, bool disconnect);
    bool nameTaken(const std::u16string &name) const;
    std::vector<Ref<IBaseFilter>> orderedFilters() const;
    void chooseClock();
    void distributeClock();
    HRESULT pauseLocked();
    HRESULT runLocked(REFERENCE_TIME start);
    HRESULT stopLocked();
    REFERENCE_TIME clockNow() const;
    REFERENCE_TIME streamTimeLocked() const;
    std::vector<Ref<IMediaSeeking>> rendererSeekers() const;
    std::vector<Ref<IMediaSeeking>> timelineSeekers() const;
    std::vector<Ref<IMediaSeeking>> seekers() const;
    void armTimelineEnd();
    void disarmTimelineEnd(bool newSegment);
    REFERENCE_TIME timelineClockNow() const;
    LONGLONG currentPositionLocked();
    void resetCompletion(int expectedRenderers);
    void queueEvent(const Event &e);

    HRESULT connectIntelligent(IPin *out, IPin *in, int depth);
    HRESULT renderPin(IPin *out, int depth, bool existingRenderersOnly);
    HRESULT connectToNewFilter(IPin *out, REFCLSID clsid, const char16_t *name, Ref<IBaseFilter> *added);
    HRESULT renderOutputs(IBaseFilter *filter, int depth);
    HRESULT addSource(LPCWSTR url, LPCWSTR name, Ref<IBaseFilter> *source);
    class Operation;
    friend class Operation;

    std::atomic<ULONG> m_refs{1};

    mutable std::recursive_mutex m_opLock;
    // guarded by m_opLock:
    std::vector<Entry> m_filters; // newest first, as the platform enumerates
    std::atomic<FILTER_STATE> m_state{State_Stopped}; // also read without the lock
    // Null either before a choice was made or because the application asked for no clock;
    // m_clockChosen tells the two apart.
    IReferenceClock *m_clock = nullptr; // owned reference
    bool m_clockChosen = false;
    // True while the clock is the one given to SetSyncSource, null included. Filters that come or
    // go then cause no new choice.
    bool m_clockFromApp = false;
    bool m_graphChanged = false; // filters added or removed since the clock was chosen
    // The clock time at which stream time is 0. After a resume it lies in the past.
    REFERENCE_TIME m_start = 0;
    // The stream time to go on from while the graph does not run; 0 after a stop or a seek.
    REFERENCE_TIME m_pausedStreamTime = 0;
    LONGLONG m_seekBase = 0; // media position at stream time 0
    DWORD_PTR m_logFile = 0;
    // Goes up with each filter added or removed. Enumerators keep a pointer to it to notice that
    // their snapshot is old.
    std::atomic<int> m_filterVersion{0};

    // Abort: not under m_opLock, so another thread can abort.
    std::atomic<bool> m_abort{false};
    std::mutex m_abortLock;
    // guarded by m_abortLock: the graph's filters that can abort a slow
    // step of their own (a source loading, a demultiplexer probing while
    // it connects), with the filter they belong to.
    std::vector<std::pair<IBaseFilter *, Ref<IAMOpenProgress>>> m_abortTargets;

    mutable std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    // guarded by m_eventLock:
    std::deque<Event> m_events;
    HANDLE m_eventHandle = nullptr; // owned; manual reset, set while m_events is not empty
    OAHWND m_notifyWindow = 0;
    LONG m_notifyMessage = 0;
    LONG_PTR m_notifyInstance = 0;
    LONG m_notifyFlags = 0;
    std::set<LONG> m_defaultHandlingCancelled;
    // How many EC_COMPLETE reports are needed before the application gets its one; runLocked sets
    // it.
    int m_expectedRenderers = 0;
    // The p2 values of the reports so far, as a set, so a renderer that reports twice counts once.
    std::set<LONG_PTR> m_completedRenderers;
    // Reports with no filter in p2. They cannot be told apart, so each one counts.
    LONG_PTR m_anonymousCompletes = 0;
    // Limits the combined EC_COMPLETE to one until resetCompletion clears it for a new run or
    // segment.
    bool m_completeDelivered = false;
    LONG m_completionCode = 0; // EC_COMPLETE/EC_ERRORABORT/EC_USERABORT once reached

    // A run in which no renderer plays the media: the graph times the
    // media's end itself (armTimelineEnd).
    bool m_timeline = false; // guarded by m_opLock
    DWORD_PTR m_timelineAdvise = 0; // guarded by m_opLock; the pending end, 0: none
    // Set by the advise thread when the end fired; cleared under m_opLock
    // (with the advise cancelled) when a new segment starts.
    std::atomic<bool> m_timelineDone{false};
    mutable std::mutex m_timelineClockLock; // a leaf: held only to copy the reference
    Ref<IReferenceClock> m_timelineClock; // guarded by m_timelineClockLock; the clock the end is timed on
    // Last, so it goes first: its destructor joins the advise thread, whose
    // callbacks use the members above.
    AdviseScheduler m_timelineEnd{[this] { return timelineClockNow(); }, kTimelinePoll};
};

// With one filter left, a request for two hands out that one and returns S_FALSE. `fetched` may be
// null only for a count of at most 1, since a caller could not tell otherwise how many references
// it now owns.
STDMETHODIMP EnumFiltersImpl::Next(ULONG count, IBaseFilter **filters, ULONG *fetched)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_snapshotVersion != m_version->load())
        return VFW_E_ENUM_OUT_OF_SYNC;
    if (!filters)
        return E_POINTER;
    if (!fetched && count > 1)
        return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && m_index < m_filters.size()) {
        filters[n] = m_filters[m_index++].get();
        filters[n]->AddRef();
        ++n;
    }
    if (fetched)
        *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP EnumFiltersImpl::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // m_graph is the graph's IFilterGraph2 part (see QueryInterface).
    auto *graph = static_cast<FilterGraph *>(static_cast<IFilterGraph2 *>(m_graph.get()));
    // The version is read before the list. If a filter comes or goes in between, the newer list
    // carries the older version and the next call reports out of sync; the other way round, an old
    // list would pass as current.
    m_snapshotVersion = m_version->load();
    m_filters = graph->filterSnapshot();
    m_index = 0;
    return S_OK;
}

// ---------------------------------------------------------------------------

FilterGraph::~FilterGraph()
{
    // Stopping comes first, while all filters are still present and connected, so that they stop
    // in downstream order.
    stopLocked();
    // Each pass removes the front entry, so the loop ends. The filters may outlive the graph, and
    // removeFilter makes them let go of its clock and of the graph pointer they got from
    // JoinFilterGraph.
    while (!m_filters.empty())
        removeFilter(m_filters.front().filter, true);
    if (m_clock)
        m_clock->Release();
    if (m_eventHandle)
        CloseHandle(m_eventHandle);
}

STDMETHODIMP FilterGraph::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // IUnknown identity is the IFilterGraph2 part (EnumFiltersImpl relies
    // on it).
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
        return handOut(static_cast<IFilterGraph2 *>(this), ppv);
    if (riid == IID_IGraphConfig)
        return handOut(static_cast<IGraphConfig *>(this), ppv);
    if (riid == IID_IMediaControl || riid == IID_IDispatch)
        return handOut(static_cast<IMediaControl *>(this), ppv);
    if (riid == IID_IMediaFilter || riid == IID_IPersist)
        return handOut(static_cast<IMediaFilter *>(this), ppv);
    if (riid == IID_IMediaSeeking)
        return handOut(static_cast<IMediaSeeking *>(this), ppv);
    if (riid == IID_IMediaPosition)
        return handOut(static_cast<IMediaPosition *>(this), ppv);
    if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
        return handOut(static_cast<IMediaEventEx *>(this), ppv);
    if (riid == IID_IMediaEventSink)
        return handOut(static_cast<IMediaEventSink *>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Holds a reference on each filter, so the caller can go on after the lock is released, as
// GetState does while it waits.
std::vector<Ref<IBaseFilter>> FilterGraph::filterSnapshot() const
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IBaseFilter>> result;
    for (const Entry &e : m_filters)
        result.emplace_back(e.filter);
    return result;
}

bool FilterGraph::contains(IBaseFilter *filter) const
{
    for (const Entry &e : m_filters)
        if (e.filter == filter)
            return true;
    return false;
}

bool FilterGraph::nameTaken(const std::u16string &name) const
{
    for (const Entry &e : m_filters)
        if (e.name == name)
            return true;
    return false;
}

// ---- building ------------------------------------------------------------

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter *filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (contains(filter))
        return E_INVALIDARG; // already in this graph
    // A missing or empty name becomes "Filter", and a taken one gets a number: next to "Filter"
    // come "Filter 0001" and then "Filter 0002". The filter is added all the same, and
    // VFW_S_DUPLICATE_NAME tells the caller that the name was changed.
    std::u16string base = name && *name ? std::u16string(name) : std::u16string(u"Filter");
    std::u16string unique = base;
    HRESULT result = S_OK;
    for (int i = 1; nameTaken(unique); ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), " %04d", i);
        unique = base;
        for (const char *c = suffix; *c; ++c)
            unique.push_back(char16_t(*c));
        result = VFW_S_DUPLICATE_NAME;
    }
    // The filter may refuse to join. It is asked before anything is recorded, so a refusal leaves
    // the graph as it was.
    HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2 *>(this), unique.c_str());
    if (FAILED(hr))
        return hr;
    filter->AddRef();
    m_filters.insert(m_filters.begin(), Entry{filter, unique});
    // From here on Abort can reach a slow step of this filter, such as the Load that addSource
    // calls next.
    if (Ref<IAMOpenProgress> p = Ref<IBaseFilter>(filter).query<IAMOpenProgress>(IID_IAMOpenProgress)) {
        std::lock_guard<std::mutex> abortLock(m_abortLock);
        m_abortTargets.emplace_back(filter, p);
    }
    ++m_filterVersion;
    m_graphChanged = true;
    // A clock that is already chosen goes to the newcomer at once; m_graphChanged makes the next
    // start from stop choose again.
    if (m_clockChosen)
        filter->SetSyncSource(m_clock);
    qCDebug(lcGraph) << "added filter" << qs(unique);
    return result;
}

// Undoes AddFilter; outside the destructor m_opLock must be held. With `disconnect` false the pins
// stay connected, so a filter of the graph may then have a peer outside it. The graph's reference
// is released last, because the filter is still called up to that point.
HRESULT FilterGraph::removeFilter(IBaseFilter *filter, bool disconnect)
{
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry &e) { return e.filter == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    if (m_state != State_Stopped)
        filter->Stop();
    if (disconnect) {
        for (const Ref<IPin> &pin : pinsOf(filter)) {
            if (Ref<IPin> peer = peerOf(pin.get())) {
                // Each pin keeps its own half of the connection, so both have to be told.
                peer->Disconnect();
                pin->Disconnect();
            }
        }
    }
    m_filters.erase(it);
    ++m_filterVersion;
    m_graphChanged = true;
    {
        std::lock_guard<std::mutex> abortLock(m_abortLock);
        m_abortTargets.erase(std::remove_if(m_abortTargets.begin(), m_abortTargets.end(),
                                            [filter](const auto &t) { return t.first == filter; }),
                             m_abortTargets.end());
    }
    // A filter out of the graph keeps no clock: a clock-providing filter
    // would otherwise hold a reference on itself.
    filter->SetSyncSource(nullptr);
    // A removed clock provider no longer drives the graph; the others
    // drop it now and get the next choice at the next pause.
    if (m_clock && !m_clockFromApp && sameObject(m_clock, filter)) {
        m_clock->Release();
        m_clock = nullptr;
        m_clockChosen = false;
        distributeClock();
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter *filter)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    return removeFilter(filter, true);
}

STDMETHODIMP FilterGraph::RemoveFilterEx(IBaseFilter *filter, DWORD flags)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    return removeFilter(filter, !(flags & REMFILTERF_LEAVECONNECTED));
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    *enumerator = new EnumFiltersImpl(static_cast<IFilterGraph2 *>(this), &m_filterVersion, filterSnapshot(), 0,
                                      m_filterVersion.load());
    return S_OK;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter **filter)
{
    if (!filter || !name)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    *filter = nullptr;
    for (const Entry &e : m_filters) {
        if (e.name == name) {
            e.filter->AddRef();
            *filter = e.filter;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// Connects just these two pins and never puts a converter between them. A pin without a filter
// fails the graph test as well, since AddFilter lets no null filter in.
STDMETHODIMP FilterGraph::ConnectDirect(IPin *out, IPin *in, const AM_MEDIA_TYPE *mt)
{
    if (!out || !in)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    Ref<IBaseFilter> fo = filterOfPin(out), fi = filterOfPin(in);
    if (!contains(fo.get()) || !contains(fi.get()))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (directionOf(out) != PINDIR_OUTPUT || directionOf(in) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return out->Connect(in, mt);
}

// Breaks one side only; the caller has to disconnect the other pin too.
STDMETHODIMP FilterGraph::Disconnect(IPin *pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    return pin->Disconnect();
}

// Takes either end of a connection and makes it anew with `mt`, or with a negotiated type when
// `mt` is null. If that is refused the old type is tried, so S_OK can also mean that the old
// connection is back. If both fail, the pins stay disconnected.
STDMETHODIMP FilterGraph::ReconnectEx(IPin *pin, const AM_MEDIA_TYPE *mt)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    Ref<IPin> peer = peerOf(pin);
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    IPin *out = directionOf(pin) == PINDIR_OUTPUT ? pin : peer.get();
    IPin *in = out == pin ? peer.get() : pin;
    // Must be read before the pins are disconnected, as it belongs to the connection.
    MediaType old;
    out->ConnectionMediaType(old.ptr());
    out->Disconnect();
    in->Disconnect();
    HRESULT hr = out->Connect(in, mt);
    if (FAILED(hr) && !old.isNull())
        hr = out->Connect(in, old.ptr());
    return hr;
}

STDMETHODIMP FilterGraph::Reconnect(IPin *pin)
{
    return ReconnectEx(pin, nullptr);
}

// An Abort ends the operation that runs when it comes, or the next one
// when none runs (a caller may abort just before its render starts); the
// flag clears when that operation returns.
class FilterGraph::Operation
{
public:
    explicit Operation(FilterGraph *g)
        : m_graph(g)
    {
    }
    // Callers declare the Operation after their lock guard, so this runs while m_opLock is still
    // held. An operation waiting for the lock thus starts with a clear flag unless a further Abort
    // comes.
    ~Operation() { m_graph->m_abort = false; }

private:
    FilterGraph *m_graph;
};


// Adds a new instance of `clsid` to the graph and connects `out` to the first free input that
// accepts. On failure the filter is out of the graph again and `added` is untouched.
// VFW_E_CANNOT_CONNECT says that the filter could be made but took no connection, a difference
// renderPin relies on.
HRESULT FilterGraph::connectToNewFilter(IPin *out, REFCLSID clsid, const char16_t *name, Ref<IBaseFilter> *added)
{
    Ref<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(filter.out()));
    if (FAILED(hr) || !filter)
        return FAILED(hr) ? hr : E_FAIL;
    hr = AddFilter(filter.get(), name);
    if (FAILED(hr))
        return hr;
    for (const Ref<IPin> &pin : pinsOf(filter.get())) {
        if (directionOf(pin.get()) != PINDIR_INPUT || peerOf(pin.get()))
            continue;
        if (SUCCEEDED(out->Connect(pin.get(), nullptr))) {
            *added = filter;
            return S_OK;
        }
    }
    removeFilter(filter.get(), true);
    return VFW_E_CANNOT_CONNECT;
}

// Searches depth first for a chain from `out` to `in`: directly at first, then through each
// registered filter that accepts an offered type, going on from that filter's outputs. A branch
// that leads nowhere removes its filter, which also frees `out` for the next candidate. On success
// the whole chain stays in the graph.
HRESULT FilterGraph::connectIntelligent(IPin *out, IPin *in, int depth)
{
    if (m_abort)
        return E_ABORT;
    if (SUCCEEDED(out->Connect(in, nullptr)))
        return S_OK;
    if (depth >= kMaxChainLength)
        return VFW_E_CANNOT_CONNECT;
    // A filter may accept several of the offered types, but is tried only once at this level.
    std::set<std::string> tried;
    for (const MediaType &mt : typesOf(out)) {
        for (const FilterRegistration &r : filtersAccepting(mt.get().majortype, mt.get().subtype)) {
            // A renderer ends the stream, so it cannot lead on to `in`.
            if (r.isRenderer)
                continue;
            // The raw bytes of the CLSID serve as the key, because a GUID has no ordering that
            // std::set could use.
            std::string key(reinterpret_cast<const char *>(&r.clsid), sizeof(CLSID));
            if (!tried.insert(key).second)
                continue;
            Ref<IBaseFilter> added;
            if (FAILED(connectToNewFilter(out, r.clsid, r.name, &added))) {
                // A filter that gave up because of Abort must end the whole
                // operation, not send the search on to the next candidate.
                if (m_abort)
                    return E_ABORT;
                continue;
            }
            for (const Ref<IPin> &next : pinsOf(added.get())) {
                if (directionOf(next.get()) != PINDIR_OUTPUT)
                    continue;
                if (SUCCEEDED(connectIntelligent(next.get(), in, depth + 1)))
                    return S_OK;
            }
            // Disconnects `out` as well. After an abort the nested calls return at once, so each
            // level takes out its own filter here before E_ABORT goes up.
            removeFilter(added.get(), true);
            if (m_abort)
                return E_ABORT;
        }
    }
    return VFW_E_CANNOT_CONNECT;
}

STDMETHODIMP FilterGraph::Connect(IPin *out, IPin *in)
{
    if (!out || !in)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    Operation operation(this);
    Ref<IBaseFilter> fo = filterOfPin(out), fi = filterOfPin(in);
    if (!contains(fo.get()) || !contains(fi.get()))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (directionOf(out) != PINDIR_OUTPUT || directionOf(in) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    if (peerOf(out) || peerOf(in))
        return VFW_E_ALREADY_CONNECTED;
    return connectIntelligent(out, in, 0);
}

// Renders every unconnected output of `filter`. S_OK all, VFW_S_PARTIAL_RENDER
// some, the last failure none (S_OK for a filter without outputs).
HRESULT FilterGraph::renderOutputs(IBaseFilter *filter, int depth)
{
    // Three free outputs of which two could be rendered give VFW_S_PARTIAL_RENDER. Outputs that
    // are already connected are not counted. For a renderer both counts stay 0, and the S_OK that
    // follows ends the recursion.
    int outputs = 0, rendered = 0;
    HRESULT last = VFW_E_CANNOT_RENDER;
    for (const Ref<IPin> &pin : pinsOf(filter)) {
        if (directionOf(pin.get()) != PINDIR_OUTPUT || peerOf(pin.get()))
            continue;
        ++outputs;
        HRESULT hr = renderPin(pin.get(), depth, false);
        // An abort is not just one more failed output: the remaining ones must not be tried.
        if (hr == E_ABORT)
            return hr;
        if (SUCCEEDED(hr))
            ++rendered;
        else
            last = hr;
    }
    if (outputs == 0 || rendered == outputs)
        return S_OK;
    return rendered ? VFW_S_PARTIAL_RENDER : last;
}

// Leads the stream of `out` to a renderer in three stages: filters already in the graph, then a
// new default renderer, then other registered filters, whose outputs are rendered in turn through
// renderOutputs. The two functions call each other, and `depth` grows by one with each filter
// passed. VFW_S_PARTIAL_RENDER from further down counts as success.
HRESULT FilterGraph::renderPin(IPin *out, int depth, bool existingRenderersOnly)
{
    if (m_abort)
        return E_ABORT;
    if (peerOf(out))
        return VFW_E_ALREADY_CONNECTED;
    Ref<IBaseFilter> self = filterOfPin(out);

    // Filters already in the graph with a free input come first.
    for (const Ref<IBaseFilter> &f : filterSnapshot()) {
        // The pin's own filter is left out, or its output could be led back into its own input.
        if (f.get() == self.get() || (existingRenderersOnly && !isRenderer(f.get())))
            continue;
        for (const Ref<IPin> &pin : pinsOf(f.get())) {
            if (directionOf(pin.get()) != PINDIR_INPUT || peerOf(pin.get()))
                continue;
            if (SUCCEEDED(out->Connect(pin.get(), nullptr))) {
                // The connection is kept only if the stream also gets on from there. A renderer
                // has no outputs and passes at once.
                HRESULT hr = renderOutputs(f.get(), depth + 1);
                if (SUCCEEDED(hr))
                    return hr;
                // This filter was in the graph before, so it is only disconnected, not removed
                // like the ones added below.
                out->Disconnect();
                pin->Disconnect();
            }
        }
    }
    if (existingRenderersOnly)
        return VFW_E_CANNOT_RENDER;
    // The limit concerns only the adding of filters; those already present were tried above at any
    // depth.
    if (depth >= kMaxChainLength)
        return VFW_E_CANNOT_RENDER;

    std::vector<MediaType> types = typesOf(out);
    // A pin that offers no type gets one blank entry, so that the loops below still run once.
    if (types.empty())
        types.emplace_back();
    // Shared by both loops below: a default renderer that has failed is not tried a second time by
    // merit.
    std::set<std::string> tried;
    HRESULT last = VFW_E_CANNOT_RENDER;
    // The default renderer of each offered major type; a lower one stands
    // in only for a renderer that cannot be made (not for one that refuses
    // the type: that needs a converter in front, tried below).
    for (const MediaType &mt : types) {
        for (const CLSID &clsid : defaultRenderers(mt.get().majortype)) {
            std::string key(reinterpret_cast<const char *>(&clsid), sizeof(CLSID));
            if (!tried.insert(key).second)
                continue;
            Ref<IBaseFilter> added;
            std::u16string name;
            // Looks up the registered name for the new filter; a class without an entry is added
            // as "Renderer".
            for (const FilterRegistration &r : registeredFilters())
                if (r.clsid == clsid)
                    name = r.name;
            // The outputs need no further search here, because a renderer ends the stream.
            if (SUCCEEDED(last = connectToNewFilter(out, clsid, name.empty() ? u"Renderer" : name.c_str(), &added)))
                return S_OK;
            if (m_abort)
                return E_ABORT;
            // The renderer could be made but refused the connection: go on to the next type rather
            // than to a lower renderer. Any other failure lets the next renderer in the list have
            // a turn.
            if (last == VFW_E_CANNOT_CONNECT)
                break;
        }
    }
    // Then registered filters by merit.
    for (const MediaType &mt : types) {
        for (const FilterRegistration &r : filtersAccepting(mt.get().majortype, mt.get().subtype)) {
            std::string key(reinterpret_cast<const char *>(&r.clsid), sizeof(CLSID));
            if (!tried.insert(key).second)
                continue;
            Ref<IBaseFilter> added;
            HRESULT hr = connectToNewFilter(out, r.clsid, r.name, &added);
            if (FAILED(hr)) {
                if (m_abort)
                    return E_ABORT;
                continue;
            }
            // The new filter stays only if at least one of its free outputs can be rendered or it
            // has none. Otherwise it is taken out again, which frees `out` for the next candidate.
            hr = renderOutputs(added.get(), depth + 1);
            if (SUCCEEDED(hr))
                return hr;
            last = hr;
            removeFilter(added.get(), true);
            if (m_abort)
                return E_ABORT;
        }
    }
    // The failures of single candidates become one common code. An abort keeps its own, so that
    // renderOutputs further up stops as well.
    return last == E_ABORT ? E_ABORT : VFW_E_CANNOT_RENDER;
}

STDMETHODIMP FilterGraph::Render(IPin *out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    Operation operation(this);
    if (!contains(filterOfPin(out).get()))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (directionOf(out) != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    return renderPin(out, 0, false);
}

STDMETHODIMP FilterGraph::RenderEx(IPin *out, DWORD flags, DWORD *context)
{
    if (!out)
        return E_POINTER;
    if (context)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    Operation operation(this);
    if (!contains(filterOfPin(out).get()))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // With the flag set, `out` itself is tried only against renderers that are already in the
    // graph.
    return renderPin(out, 0, (flags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0);
}

// Creates and loads a source for `url`, going through the sources registered for its scheme until
// one succeeds. A class that cannot be made or has no IFileSourceFilter is passed over before it
// joins the graph; one that fails to load is removed again. The failure returned is that of the
// last load, or VFW_E_CANNOT_LOAD_SOURCE_FILTER when none got that far.
HRESULT FilterGraph::addSource(LPCWSTR url, LPCWSTR name, Ref<IBaseFilter> *source)
{
    std::u16string u = toU16(url);
    if (u.empty())
        return E_INVALIDARG;
    // The scheme: letters, digits, '+', '-', '.' before a ':' (a plain
    // path has none).
    std::u16string scheme = u"file";
    size_t colon = u.find(u':');
    // A colon at index 1 belongs to a drive letter, so "C:\clip.avi" keeps the scheme "file". A
    // text that starts with "HTTP:" has it at index 4 and gives "http".
    if (colon != std::u16string::npos && colon > 1) {
        bool ok = true;
        for (size_t i = 0; i < colon; ++i) {
            char16_t c = u[i];
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+'
                  || c == u'-' || c == u'.'))
                ok = false;
        }
        if (ok) {
            scheme = u.substr(0, colon);
            // Lower case, so that the lookup does not depend on how the scheme was typed.
            for (char16_t &c : scheme)
                if (c >= u'A' && c <= u'Z')
                    c = char16_t(c - u'A' + u'a');
        }
    }
    std::vector<SourceRegistration> sources = sourcesForScheme(scheme);
    if (sources.empty()) {
        qCWarning(lcGraph) << "no source filter for the scheme" << qs(scheme);
        return scheme == u"file" ? VFW_E_CANNOT_LOAD_SOURCE_FILTER : VFW_E_UNKNOWN_FILE_TYPE;
    }
    HRESULT last = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    for (const SourceRegistration &s : sources) {
        Ref<IBaseFilter> filter;
        HRESULT hr = CoCreateInstance(s.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void **>(filter.out()));
        if (FAILED(hr))
            continue;
        Ref<IFileSourceFilter> fs = filter.query<IFileSourceFilter>(IID_IFileSourceFilter);
        if (!fs)
            continue;
        // Added before Load, so that Abort finds the filter among m_abortTargets while it is
        // loading.
        hr = AddFilter(filter.get(), name ? name : u.c_str());
        if (FAILED(hr))
            return hr;
        // An Abort that came before skips the load. One that comes during the load wins over its
        // result, even over a success, and the filter is removed again.
        hr = m_abort ? E_ABORT : fs->Load(u.c_str(), nullptr);
        if (m_abort)
            hr = E_ABORT;
        if (SUCCEEDED(hr)) {
            *source = filter;
            return S_OK;
        }
        removeFilter(filter.get(), true);
        if (hr == E_ABORT)
            return hr;
        last = hr;
    }
    return last;
}

// Adds and loads a source but renders nothing. The caller gets a reference of its own beside the
// one the graph holds, or null on failure.
STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter **filter)
{
    if (!fileName || !filter)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    Operation operation(this);
    Ref<IBaseFilter> source;
    HRESULT hr = addSource(fileName, filterName, &source);
    if (SUCCEEDED(hr))
        *filter = source.detach();
    return hr;
}

STDMETHODIMP FilterGraph::RenderFile(LPCWSTR file, LPCWSTR)
{
    if (!file)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    Operation operation(this);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    Ref<IBaseFilter> source;
    HRESULT hr = addSource(file, nullptr, &source);
    if (FAILED(hr))
        return hr;
    // VFW_S_PARTIAL_RENDER passes as success, so a file of which only the sound can be played
    // stays in the graph.
    hr = renderOutputs(source.get(), 0);
    if (FAILED(hr)) {
        qCWarning(lcGraph) << "could not render" << qs(toU16(file)) << Qt::hex << quint32(hr);
        // Leave nothing half-built behind: remove what this call added.
        removeFilter(source.get(), true);
    }
    return hr;
}

STDMETHODIMP FilterGraph::SetLogFile(DWORD_PTR file)
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    m_logFile = file;
    return S_OK;
}

STDMETHODIMP FilterGraph::Abort()
{
    // The flag goes up before the targets are copied. A source that joins too late for the copy
    // then finds the flag set before its Load, and one that joined earlier is in the copy, so
    // neither slips through.
    m_abort = true;
    std::vector<Ref<IAMOpenProgress>> targets;
    {
        std::lock_guard<std::mutex> lock(m_abortLock);
        for (const auto &t : m_abortTargets)
            targets.push_back(t.second);
    }
    // Called without any graph lock: the aborted operation holds the
    // operation lock while it waits for the filter.
    for (const Ref<IAMOpenProgress> &p : targets)
        p->AbortOperation();
    return S_OK;
}

// Lets a lengthy step ask whether it should give up. It takes no lock, so it answers while an
// operation holds m_opLock.
STDMETHODIMP FilterGraph::ShouldOperationContinue()
{
    return m_abort ? S_FALSE : S_OK;
}

STDMETHODIMP FilterGraph::GetStartTime(REFERENCE_TIME *start)
{
    if (!start)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    // Outside a run m_start is only a leftover from the last one.
    if (m_state != State_Running)
        return VFW_E_WRONG_STATE;
    *start = m_start;
    return S_OK;
}

// ---- states ----------------------------------------------------------------

// Downstream filters before upstream ones, so renderers change state
// first and sources last.
std::vector<Ref<IBaseFilter>> FilterGraph::orderedFilters() const
{
    std::vector<Ref<IBaseFilter>> all = filterSnapshot();
    std::vector<Ref<IBaseFilter>> result;
    std::set<IBaseFilter *> visited;
    // Records a filter after everything it feeds: a source, a decoder and a renderer in a row come
    // out as renderer, decoder, source. `visited` keeps a filter that is reached by two branches
    // from appearing twice, and ends the walk if connections form a loop.
    std::function<void(IBaseFilter *)> visit = [&](IBaseFilter *f) {
        if (!visited.insert(f).second)
            return;
        for (const Ref<IPin> &pin : pinsOf(f)) {
            if (directionOf(pin.get()) != PINDIR_OUTPUT)
                continue;
            if (Ref<IPin> peer = peerOf(pin.get())) {
                Ref<IBaseFilter> down = filterOfPin(peer.get());
                // Follows only filters of this graph; the peer may belong to one that
                // RemoveFilterEx took out with its pins left connected.
                for (const Ref<IBaseFilter> &g : all)
                    if (g.get() == down.get())
                        visit(g.get());
            }
        }
        result.emplace_back(f);
    };
    for (const Ref<IBaseFilter> &f : all)
        visit(f.get());
    return result;
}

// Does nothing while a choice stands; callers clear m_clockChosen to get a new one. m_filters has
// the newest filter first, so among several candidates in the same pass the one added last wins.
void FilterGraph::chooseClock()
{
    if (m_clockChosen)
        return;
    Ref<IReferenceClock> chosen;
    // A renderer's clock (the audio renderer follows the sound it plays),
    // then any filter's, then the system clock.
    for (int pass = 0; pass < 2 && !chosen; ++pass) {
        for (const Entry &e : m_filters) {
            if (pass == 0 && !isRenderer(e.filter))
                continue;
            Ref<IReferenceClock> c;
            if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void **>(c.out()))) && c) {
                chosen = c;
                break;
            }
        }
    }
    if (!chosen)
        createSystemClock(chosen.out());
    if (m_clock)
        m_clock->Release();
    m_clock = chosen.detach();
    m_clockChosen = true;
    m_graphChanged = false;
    distributeClock();
}

// A null m_clock is passed on too, and tells the filters that there is no clock to wait for.
void FilterGraph::distributeClock()
{
    for (const Entry &e : m_filters)
        e.filter->SetSyncSource(m_clock);
}

REFERENCE_TIME FilterGraph::clockNow() const
{
    REFERENCE_TIME now = 0;
    if (m_clock)
        m_clock->GetTime(&now);
    return now;
}

REFERENCE_TIME FilterGraph::streamTimeLocked() const
{
    // Cut to 0 for the short time before the start is reached: with m_start at 5,100,000 and the
    // clock at 5,000,000 the difference would be -100,000. When the graph does not run, the value
    // kept by the last pause applies.
    if (m_state == State_Running && m_clock)
        return std::max<REFERENCE_TIME>(0, clockNow() - m_start);
    return m_pausedStreamTime;
}

// Forgets the reports of an earlier run or segment, which would otherwise count towards the end of
// the new one.
void FilterGraph::resetCompletion(int expectedRenderers)
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_expectedRenderers = expectedRenderers;
    m_completedRenderers.clear();
    m_anonymousCompletes = 0;
    m_completeDelivered = false;
    m_completionCode = 0;
}

// Serves both the start from stop, where the filters get cued, and the pause of a running graph.
// S_FALSE means that at least one filter is still cueing. If one filter fails, all are stopped, so
// that none is left in a state different from the graph's.
HRESULT FilterGraph::pauseLocked()
{
    const FILTER_STATE old = m_state;
    if (old == State_Stopped) {
        // A filter that came since the last choice may bring a better
        // clock (an audio renderer).
        if (m_graphChanged && !m_clockFromApp)
            m_clockChosen = false;
        chooseClock();
        m_pausedStreamTime = 0;
        // A new start: the end of an earlier one (also of one whose start
        // failed, which left the graph stopped without a Stop) is not this
        // run's end.
        resetCompletion(0);
        disarmTimelineEnd(true);
        // Without a renderer nothing streams: the media continues from
        // where its upstream filters stand, which may have been sought
        // directly.
        if (rendererSeekers().empty()) {
            std::vector<Ref<IMediaSeeking>> s = timelineSeekers();
            LONGLONG current = 0;
            if (!s.empty() && SUCCEEDED(s.front()->GetCurrentPosition(&current)))
                m_seekBase = current;
        }
    } else if (old == State_Running) {
        // Must come before m_state changes, because streamTimeLocked reads the clock only while
        // the state is running.
        m_pausedStreamTime = streamTimeLocked();
        disarmTimelineEnd(false);
    }
    bool intermediate = false;
    for (const Ref<IBaseFilter> &f : orderedFilters()) {
        HRESULT hr = f->Pause();
        if (FAILED(hr)) {
            qCWarning(lcGraph) << "a filter failed to pause" << Qt::hex << quint32(hr);
            for (const Ref<IBaseFilter> &g : orderedFilters())
                g->Stop();
            m_state = State_Stopped;
            return hr;
        }
        if (hr == S_FALSE)
            intermediate = true;
    }
    const bool wasRunning = m_state == State_Running;
    m_state = State_Paused;
    if (wasRunning) {
        // Wakes WaitForCompletion. As the lock is taken after m_state has changed, a waiter either
        // has yet to test the state or is already asleep, so the wake-up cannot fall in between
        // and get lost.
        std::lock_guard<std::mutex> events(m_eventLock);
        m_eventArrived.notify_all();
    }
    return intermediate ? S_FALSE : S_OK;
}

// A start from stop goes through pauseLocked, so the clock is chosen and the filters are cued
// before they run. A `start` of 0 asks the graph to pick the start time itself.
HRESULT FilterGraph::runLocked(REFERENCE_TIME start)
{
    if (m_state == State_Running)
        return S_OK;
    if (m_state == State_Stopped) {
        HRESULT hr = pauseLocked();
        if (FAILED(hr))
            return hr;
    }
    // Moves the start back by what was already played. Paused at 2,000,000 and resumed with the
    // clock at 9,000,000, the start becomes 7,100,000, so stream time is 2,000,000 again when the
    // clock shows 9,100,000. Without a clock it stays 0.
    if (start == 0 && m_clock)
        start = clockNow() + kRunOffset - m_pausedStreamTime;
    m_start = start;
    int renderers = 0;
    std::vector<Ref<IBaseFilter>> filters = orderedFilters();
    for (const Ref<IBaseFilter> &f : filters)
        if (isRenderer(f.get()))
            ++renderers;
    // No renderer plays the media: the graph plays its length itself and
    // counts as one more renderer.
    m_timeline = rendererSeekers().empty() && !timelineSeekers().empty();
    {
        // Set before the first filter runs, since a renderer may report EC_COMPLETE right away and
        // must be measured against the right number.
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_expectedRenderers = renderers + (m_timeline ? 1 : 0);
    }
    m_state = State_Running;
    for (const Ref<IBaseFilter> &f : filters) {
        HRESULT hr = f->Run(m_start);
        if (FAILED(hr)) {
            qCWarning(lcGraph) << "a filter failed to run" << Qt::hex << quint32(hr);
            // m_state already says running, so stopLocked does its full work and also reaches the
            // filters that had not started yet.
            stopLocked();
            return hr;
        }
    }
    // Comes after all filters have started, because without a clock it reports the end at once.
    armTimelineEnd();
    return S_OK;
}

// The order matters: the position is read while m_state and m_start still describe the run, then
// the pending end is cancelled, then the filters stop, and only after that are the sources sought
// to the position. A graph that is already stopped is left alone, so the sources are not sought
// twice.
HRESULT FilterGraph::stopLocked()
{
    if (m_state == State_Stopped)
        return S_OK;
    // The next run resumes where this one stopped.
    LONGLONG position = currentPositionLocked();
    disarmTimelineEnd(true);
    m_timeline = false;
    for (const Ref<IBaseFilter> &f : orderedFilters())
        f->Stop();
    m_state = State_Stopped;
    {
        // A WaitForCompletion on another thread ends with the run it waits for.
        std::lock_guard<std::mutex> events(m_eventLock);
        m_eventArrived.notify_all();
    }
    m_pausedStreamTime = 0;
    for (const Ref<IMediaSeeking> &s : seekers()) {
        // A fresh copy for each call, since SetPositions may write the position it reached into
        // it.
        LONGLONG p = position;
        s->SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    // Stream time begins at 0 in the next run, so the position moves into the base. With a base of
    // 200,000,000 and 5 seconds played, the base becomes 250,000,000.
    m_seekBase = position;
    resetCompletion(0);
    return S_OK;
}

STDMETHODIMP FilterGraph::Run()
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    return runLocked(0);
}

STDMETHODIMP FilterGraph::Run(REFERENCE_TIME start)
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    return runLocked(start);
}

STDMETHODIMP FilterGraph::Pause()
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (m_state == State_Paused)
        return S_OK;
    return pauseLocked();
}

STDMETHODIMP FilterGraph::Stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    return stopLocked();
}

// All filters share one deadline: of 1000 ms, if the first uses 300, the second gets 700, and once
// the time is up the rest are asked with 0. The wait works on a snapshot and takes no lock itself.
// The state returned is the graph's own, even when the result says that a filter is not ready.
STDMETHODIMP FilterGraph::GetState(DWORD msTimeout, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    std::vector<Ref<IBaseFilter>> filters = filterSnapshot();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    bool intermediate = false, cantCue = false;
    for (const Ref<IBaseFilter> &f : filters) {
        DWORD remaining = INFINITE;
        if (msTimeout != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            remaining = left.count() > 0 ? DWORD(left.count()) : 0;
        }
        FILTER_STATE fs;
        HRESULT hr = f->GetState(remaining, &fs);
        if (hr == VFW_S_STATE_INTERMEDIATE)
            intermediate = true;
        else if (hr == VFW_S_CANT_CUE)
            cantCue = true;
    }
    *state = m_state.load();
    // A filter that is still changing state outranks one that cannot cue.
    if (intermediate)
        return VFW_S_STATE_INTERMEDIATE;
    return cantCue ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP FilterGraph::GetState(LONG msTimeout, OAFilterState *state)
{
    if (!state)
        return E_POINTER;
    FILTER_STATE fs;
    // Any negative timeout waits without limit.
    HRESULT hr = GetState(msTimeout < 0 ? INFINITE : DWORD(msTimeout), &fs);
    *state = fs;
    return hr;
}

// Pauses first, so that the renderers can show the picture at the current position, then stops
// whether or not the cueing was finished. m_opLock stays held during the wait, so other graph
// operations have to wait as well.
STDMETHODIMP FilterGraph::StopWhenReady()
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    HRESULT hr = m_state == State_Paused ? S_OK : pauseLocked();
    if (FAILED(hr))
        return hr;
    FILTER_STATE fs;
    // Cue up to a bounded time: a source that never delivers must not
    // hang the caller.
    GetState(DWORD(5000), &fs);
    return stopLocked();
}

STDMETHODIMP FilterGraph::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

STDMETHODIMP FilterGraph::SetSyncSource(IReferenceClock *clock)
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // AddRef comes before Release because the same clock may be set again: released first, it
    // could be destroyed while still needed.
    if (clock)
        clock->AddRef();
    if (m_clock)
        m_clock->Release();
    m_clock = clock;
    // A null clock counts as a choice too. chooseClock then leaves it alone, and the graph runs
    // without timing.
    m_clockChosen = true;
    m_clockFromApp = true;
    distributeClock();
    return S_OK;
}

// The way back from SetSyncSource: the application's clock is dropped, null included, and the
// graph chooses for itself at once.
STDMETHODIMP FilterGraph::SetDefaultSyncSource()
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_clockChosen = false;
    m_clockFromApp = false;
    chooseClock();
    return S_OK;
}

STDMETHODIMP FilterGraph::GetSyncSource(IReferenceClock **clock)
{
    if (!clock)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    // The same test as in pauseLocked, so the answer is the clock that the next start would use.
    // If no choice was made so far, asking for the clock makes one.
    if (m_state == State_Stopped && m_graphChanged && !m_clockFromApp)
        m_clockChosen = false;
    chooseClock();
    *clock = m_clock;
    if (m_clock)
        m_clock->AddRef();
    return S_OK;
}

// ---- seeking ---------------------------------------------------------------

// The distinct IMediaSeeking objects upstream of the renderers: from each
// renderer's input, the first output pin upstream that answers
// IMediaSeeking (a tee or decoder output passes the question on).
std::vector<Ref<IMediaSeeking>> FilterGraph::rendererSeekers() const
{
    std::vector<Ref<IMediaSeeking>> result;
    for (const Ref<IBaseFilter> &f : filterSnapshot()) {
        if (!isRenderer(f.get()))
            continue;
        for (const Ref<IPin> &pin : pinsOf(f.get())) {
            if (directionOf(pin.get()) != PINDIR_INPUT)
                continue;
            Ref<IPin> peer = peerOf(pin.get());
            if (!peer)
                continue;
            Ref<IMediaSeeking> s = seekingUpstreamOf(peer.get());
            if (!s)
                continue;
            // The sound and the picture of one file may lead up to the same object. It is kept
            // once, or a seek would reach it twice.
            bool known = std::any_of(result.begin(), result.end(),
                                     [&](const Ref<IMediaSeeking> &r) { return sameObject(r.get(), s.get()); });
            if (!known)
                result.push_back(s);
            break; // the first connected input of each renderer
        }
    }
    return result;
}

// Where no renderer plays the media (the application took its renderers
// out, or never had one for the stream the file holds), the media's
// positions are those of the filters at the upstream ends of the graph:
// every non-renderer with outputs none of which feeds a filter of this
// graph (a demultiplexer whose decoders were removed, a source of its own
// streams). A filter that answers IMediaSeeking but cannot say anything
// (a placeholder source without media) does not count.
std::vector<Ref<IMediaSeeking>> FilterGraph::timelineSeekers() const
{
    std::vector<Ref<IMediaSeeking>> result;
    for (const Ref<IBaseFilter> &f : filterSnapshot()) {
        if (isRenderer(f.get()))
            continue;
        std::vector<Ref<IPin>> outputs;
        bool feeds = false;
        for (const Ref<IPin> &pin : pinsOf(f.get())) {
            if (directionOf(pin.get()) != PINDIR_OUTPUT)
                continue;
            outputs.push_back(pin);
            // A peer whose filter is not in the graph does not count as being fed; RemoveFilterEx
            // can leave such connections behind.
            if (Ref<IPin> peer = peerOf(pin.get()))
                if (contains(filterOfPin(peer.get()).get()))
                    feeds = true;
        }
        if (outputs.empty() || feeds)
            continue;
        Ref<IMediaSeeking> s;
        for (const Ref<IPin> &pin : outputs)
            if ((s = seekingUpstreamOf(pin.get())))
                break;
        DWORD caps = 0;
        if (!s || FAILED(s->GetCapabilities(&caps)))
            continue;
        bool known = std::any_of(result.begin(), result.end(),
                                 [&](const Ref<IMediaSeeking> &r) { return sameObject(r.get(), s.get()); });
        if (!known)
            result.push_back(s);
    }
    return result;
}

// An empty result means that the graph cannot be sought. Callers that need one answer, such as the
// stop position or the rate, take it from the first entry.
std::vector<Ref<IMediaSeeking>> FilterGraph::seekers() const
{
    std::vector<Ref<IMediaSeeking>> s = rendererSeekers();
    return s.empty() ? timelineSeekers() : s;
}

// ---- the timeline of a graph without renderer -------------------------------

// The graph stands in for the renderer that is not there: it reports
// EC_COMPLETE (counted like a renderer's) when stream time reaches the
// stop position on the graph clock. The end is armed on Run and disarmed
// on Pause, Stop and around a seek; it fires once per segment.
void FilterGraph::armTimelineEnd()
{
    // Nothing to arm when a renderer plays the media, when the end of this segment has been
    // reported, or when one is already pending. Calling this twice therefore sets up one end only.
    if (!m_timeline || m_timelineDone || m_timelineAdvise)
        return;
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (s.empty())
        return;
    LONGLONG stop = 0, duration = 0;
    // Only whether a duration is known matters here, as the end is taken from the stop position.
    // Without a duration, a stop position above 0 still gives an end.
    const bool knownLength = SUCCEEDED(s.front()->GetDuration(&duration));
    if (FAILED(s.front()->GetStopPosition(&stop)) || (!knownLength && stop <= 0))
        return; // a live stream without length plays until it is stopped
    const LONG_PTR self = reinterpret_cast<LONG_PTR>(static_cast<IFilterGraph2 *>(this));
    // `self` arrives in Notify as p2, so the graph counts as the one extra renderer that runLocked
    // added to m_expectedRenderers. The exchange lets only the first call report.
    auto fire = [this, self] {
        if (!m_timelineDone.exchange(true))
            Notify(EC_COMPLETE, S_OK, self);
    };
    if (!m_clock) {
        // Without a clock a graph runs as fast as it can: nothing to wait for.
        fire();
        return;
    }
    {
        // The advise thread reads this copy instead of m_clock. That one is guarded by m_opLock,
        // which a thread cancelling the end is holding.
        std::lock_guard<std::mutex> lock(m_timelineClockLock);
        m_timelineClock = Ref<IReferenceClock>(m_clock);
    }
    // The clock time of the end: with m_start at 7,100,000, a stop at 50,000,000 and a base of
    // 20,000,000 it is 37,100,000. A stop position before the base is due at m_start itself.
    const REFERENCE_TIME due = m_start + std::max<LONGLONG>(0, stop - m_seekBase);
    // Resets the cookie on failure, since any other value would pass for a pending end and keep a
    // later call from arming.
    if (FAILED(m_timelineEnd.adviseCallback(due, fire, &m_timelineAdvise)))
        m_timelineAdvise = 0;
}

// Once this returns, the end does not fire any more (until armed again).
void FilterGraph::disarmTimelineEnd(bool newSegment)
{
    if (m_timelineAdvise) {
        m_timelineEnd.unadvise(m_timelineAdvise);
        m_timelineAdvise = 0;
    }
    {
        // Holds no clock-providing filter beyond its time in the graph.
        std::lock_guard<std::mutex> lock(m_timelineClockLock);
        m_timelineClock = Ref<IReferenceClock>();
    }
    // Without a new segment the flag stays set, so that a graph paused after its end does not
    // report it again when it resumes.
    if (newSegment)
        m_timelineDone = false;
}

REFERENCE_TIME FilterGraph::timelineClockNow() const
{
    // The reference is copied under the lock and the clock asked outside it, so a slow clock
    // cannot hold up a thread that arms or disarms the end.
    Ref<IReferenceClock> clock;
    {
        std::lock_guard<std::mutex> lock(m_timelineClockLock);
        clock = m_timelineClock;
    }
    REFERENCE_TIME now = 0;
    if (clock)
        clock->GetTime(&now);
    return now;
}

LONGLONG FilterGraph::currentPositionLocked()
{
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (!m_clock && !s.empty()) {
        // Without a clock the stream runs as fast as it can: only the
        // source knows where it is.
        LONGLONG cur = 0;
        if (SUCCEEDED(s.front()->GetCurrentPosition(&cur)))
            return cur;
    }
    // The clock runs on after the media has ended, hence the limit below. A base of 50,000,000 and
    // a stream time of 30,000,000 make 80,000,000, but with a stop position of 60,000,000 the
    // answer is 60,000,000. If no stop position can be had, the sum stands.
    LONGLONG pos = m_seekBase + streamTimeLocked();
    LONGLONG stop = -1;
    if (!s.empty() && SUCCEEDED(s.front()->GetStopPosition(&stop)) && stop >= 0 && pos > stop)
        pos = stop;
    return pos;
}

STDMETHODIMP FilterGraph::GetCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (s.empty()) {
        *capabilities = 0;
        return E_NOTIMPL;
    }
    // Starts with all bits set and keeps only what every source can do. A source that fails to
    // answer leaves c at 0 and so clears them all. The current position is added back, because the
    // graph works it out itself.
    DWORD caps = ~DWORD(0);
    for (const Ref<IMediaSeeking> &k : s) {
        DWORD c = 0;
        k->GetCapabilities(&c);
        caps &= c;
    }
    *capabilities = caps | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

STDMETHODIMP FilterGraph::CheckCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD mine = 0;
    HRESULT hr = GetCapabilities(&mine);
    if (FAILED(hr))
        return hr;
    // Asked for 0x7 when 0x3 can be done, the caller finds 0x3 and gets S_FALSE. If nothing it
    // asked for can be done, the result is E_FAIL.
    DWORD wanted = *capabilities;
    *capabilities &= mine;
    if (*capabilities == wanted)
        return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

// Media time, in units of 100 ns, is the single format the graph knows. The other format methods
// follow from that, and no current format has to be stored.
STDMETHODIMP FilterGraph::IsFormatSupported(const GUID *format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP FilterGraph::QueryPreferredFormat(GUID *format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetTimeFormat(GUID *format)
{
    return QueryPreferredFormat(format);
}

STDMETHODIMP FilterGraph::IsUsingTimeFormat(const GUID *format)
{
    return IsFormatSupported(format);
}

STDMETHODIMP FilterGraph::SetTimeFormat(const GUID *format)
{
    if (!format)
        return E_POINTER;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

// The longest of the sources that answer: 100 s and 120 s give 120 s. A source that fails is
// ignored as long as another one answers, and `duration` is written only on success.
STDMETHODIMP FilterGraph::GetDuration(LONGLONG *duration)
{
    if (!duration)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    HRESULT result = E_NOTIMPL;
    LONGLONG longest = 0;
    for (const Ref<IMediaSeeking> &s : seekers()) {
        LONGLONG d = 0;
        if (SUCCEEDED(s->GetDuration(&d))) {
            longest = std::max(longest, d);
            result = S_OK;
        }
    }
    if (SUCCEEDED(result))
        *duration = longest;
    return result;
}

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG *stop)
{
    if (!stop)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (s.empty())
        return E_NOTIMPL;
    return s.front()->GetStopPosition(stop);
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG *current)
{
    if (!current)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (seekers().empty())
        return E_NOTIMPL;
    *current = currentPositionLocked();
    return S_OK;
}

STDMETHODIMP FilterGraph::ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                            const GUID *sourceFormat)
{
    if (!target)
        return E_POINTER;
    // A null format stands for the current one, which is media time here, so both sides agree and
    // the value is simply copied.
    auto isTime = [](const GUID *g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
    if (!isTime(targetFormat) || !isTime(sourceFormat))
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// A seek while running: pause (streaming stops at the renderers), let the
// sources flush and restart at the new position, then run again with
// stream time zero at the new position. See docs/design/seeking.md.
STDMETHODIMP FilterGraph::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags)
{
    // AM_SEEKING_NoPositioning is 0, so the modes also serve as truth values. A null pointer is an
    // error only when its position is to be set.
    const DWORD curMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((curMode && !current) || (stopMode && !stop))
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (s.empty())
        return E_NOTIMPL;

    // A relative move is turned into an absolute position, so that all sources go to the same
    // place: at 30,000,000, a move by -5,000,000 gives 25,000,000.
    LONGLONG target = 0;
    // The remaining flags, such as the wish for a key frame, go on to the sources unchanged.
    DWORD flags = currentFlags & ~AM_SEEKING_PositioningBitsMask;
    if (curMode == AM_SEEKING_AbsolutePositioning)
        target = *current;
    else if (curMode == AM_SEEKING_RelativePositioning)
        target = currentPositionLocked() + *current;
    else if (curMode == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    if (curMode != AM_SEEKING_NoPositioning)
        flags |= AM_SEEKING_AbsolutePositioning;

    const bool wasRunning = m_state == State_Running;
    if (wasRunning && curMode != AM_SEEKING_NoPositioning) {
        disarmTimelineEnd(true);
        // The filters are paused directly and not through pauseLocked. That would keep a stream
        // time which this seek sets to 0 anyway, and it would wake WaitForCompletion for a pause
        // that is only part of the seek.
        for (const Ref<IBaseFilter> &f : orderedFilters())
            f->Pause();
        m_state = State_Paused;
    } else if (curMode != AM_SEEKING_NoPositioning) {
        // No end is pending when the graph does not run, but the new segment must be able to
        // report its own.
        disarmTimelineEnd(true);
    }
    HRESULT result = S_OK;
    LONGLONG reached = target, reachedStop = stop ? *stop : 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Each source gets fresh copies, since the call may overwrite them, and is asked to return
        // the time it reached whether or not the caller wants it. All sources are tried, and the
        // last failure becomes the result.
        LONGLONG c = target, st = stop ? *stop : 0;
        HRESULT hr = s[i]->SetPositions(curMode ? &c : nullptr, curMode ? (flags | AM_SEEKING_ReturnTime) : 0,
                                        stopMode ? &st : nullptr, stopFlags | (stopMode ? AM_SEEKING_ReturnTime : 0));
        if (FAILED(hr))
            result = hr;
        else if (i == 0) {
            // The first source speaks for the graph. If a seek to 25,000,000 lands on a key frame
            // at 24,000,000, that becomes m_seekBase, so the reported position fits what is
            // played.
            reached = c;
            reachedStop = st;
        }
    }
    if (curMode != AM_SEEKING_NoPositioning) {
        m_seekBase = reached;
        // Must be 0 before runLocked works out the start time, or the old stream time would be
        // added to the new base.
        m_pausedStreamTime = 0;
        resetCompletion(0);
        if (wasRunning)
            runLocked(0);
    } else if (stopMode != AM_SEEKING_NoPositioning && wasRunning && m_timeline) {
        // A new stop position while the timeline runs: its end moves too.
        disarmTimelineEnd(false);
        armTimelineEnd();
    }
    if (current && (currentFlags & AM_SEEKING_ReturnTime))
        *current = reached;
    if (stop && (stopFlags & AM_SEEKING_ReturnTime))
        *stop = reachedStop;
    return result;
}

STDMETHODIMP FilterGraph::GetPositions(LONGLONG *current, LONGLONG *stop)
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    if (seekers().empty())
        return E_NOTIMPL;
    if (current)
        *current = currentPositionLocked();
    // GetStopPosition takes m_opLock a second time, which the recursive mutex allows.
    if (stop)
        return GetStopPosition(stop);
    return S_OK;
}

STDMETHODIMP FilterGraph::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (s.empty())
        return E_NOTIMPL;
    return s.front()->GetAvailable(earliest, latest);
}

STDMETHODIMP FilterGraph::SetRate(double rate)
{
    if (rate == 0)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IMediaSeeking>> s = seekers();
    if (s.empty())
        return E_NOTIMPL;
    HRESULT result = S_OK;
    // Goes on after a failure, so sources that accept the rate keep it even when the result is an
    // error.
    for (const Ref<IMediaSeeking> &k : s) {
        HRESULT hr = k->SetRate(rate);
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

STDMETHODIMP FilterGraph::GetRate(double *rate)
{
    if (!rate)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_opLock);
    std::vector<Ref<IMediaSeeking>> s = seekers();
    // With nothing to seek there is nothing to ask, and normal speed is the answer.
    if (s.empty()) {
        *rate = 1.0;
        return S_OK;
    }
    return s.front()->GetRate(rate);
}

STDMETHODIMP FilterGraph::GetPreroll(LONGLONG *preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// ---- IMediaPosition: seconds over IMediaSeeking ------------------------------

STDMETHODIMP FilterGraph::get_Duration(REFTIME *length)
{
    if (!length)
        return E_POINTER;
    LONGLONG d = 0;
    HRESULT hr = GetDuration(&d);
    // One second is 10,000,000 units, so 25,000,000 gives 2.5.
    if (SUCCEEDED(hr))
        *length = double(d) / 1e7;
    return hr;
}

STDMETHODIMP FilterGraph::put_CurrentPosition(REFTIME time)
{
    // 1.5 s becomes 15,000,000, and any fraction of a unit is cut off. The stop position is left
    // as it is.
    LONGLONG t = LONGLONG(time * 1e7);
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP FilterGraph::get_CurrentPosition(REFTIME *time)
{
    if (!time)
        return E_POINTER;
    LONGLONG t = 0;
    HRESULT hr = GetCurrentPosition(&t);
    if (SUCCEEDED(hr))
        *time = double(t) / 1e7;
    return hr;
}

STDMETHODIMP FilterGraph::get_StopTime(REFTIME *time)
{
    if (!time)
        return E_POINTER;
    LONGLONG t = 0;
    HRESULT hr = GetStopPosition(&t);
    if (SUCCEEDED(hr))
        *time = double(t) / 1e7;
    return hr;
}

STDMETHODIMP FilterGraph::put_StopTime(REFTIME time)
{
    // With no current position given, SetPositions neither pauses a running graph nor touches its
    // stream time.
    LONGLONG t = LONGLONG(time * 1e7);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP FilterGraph::get_PrerollTime(REFTIME *time)
{
    if (!time)
        return E_POINTER;
    *time = 0;
    return S_OK;
}

STDMETHODIMP FilterGraph::CanSeekForward(LONG *canSeek)
{
    if (!canSeek)
        return E_POINTER;
    DWORD caps = 0;
    // If this fails, caps is 0 and the answer is OAFALSE, still with S_OK.
    GetCapabilities(&caps);
    *canSeek = (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
    return S_OK;
}

STDMETHODIMP FilterGraph::CanSeekBackward(LONG *canSeek)
{
    if (!canSeek)
        return E_POINTER;
    DWORD caps = 0;
    GetCapabilities(&caps);
    *canSeek = (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
    return S_OK;
}

// ---- events ----------------------------------------------------------------

// Called with m_eventLock held.
void FilterGraph::queueEvent(const Event &e)
{
    if (m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)
        return;
    m_events.push_back(e);
    if (m_eventHandle)
        SetEvent(m_eventHandle);
    m_eventArrived.notify_all();
    // The message carries only the caller's `instance`, nothing of the event itself; the window
    // has to fetch that with GetEvent.
    if (m_notifyWindow)
        PostMessageW(reinterpret_cast<HWND>(m_notifyWindow), UINT(m_notifyMessage), 0, m_notifyInstance);
}

STDMETHODIMP FilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2)
{
    // Takes only m_eventLock, so a filter's streaming thread can report while another thread holds
    // m_opLock for a state change.
    std::lock_guard<std::mutex> lock(m_eventLock);
    if (code == EC_COMPLETE && !m_defaultHandlingCancelled.count(EC_COMPLETE)) {
        // One EC_COMPLETE for the application once every running renderer
        // reported its own.
        if (p2)
            m_completedRenderers.insert(p2);
        else
            ++m_anonymousCompletes;
        // With two renderers expected, a report from the first and a repeat of it make 1, and the
        // report of the second makes 2 and sends the event. Later reports are swallowed until
        // resetCompletion. The event goes out with p2 set to 0, as it stands for all renderers
        // together.
        const int done = int(m_completedRenderers.size()) + int(m_anonymousCompletes);
        if (!m_completeDelivered && done >= m_expectedRenderers) {
            m_completeDelivered = true;
            m_completionCode = EC_COMPLETE;
            queueEvent(Event{EC_COMPLETE, S_OK, 0});
        }
        return S_OK;
    }
    // An abort code is recorded only when no completion code stands yet, so the first outcome is
    // the one WaitForCompletion returns.
    if ((code == EC_ERRORABORT || code == EC_USERABORT) && !m_completionCode)
        m_completionCode = code;
    // Reached only when default handling was cancelled. The application then gets each EC_COMPLETE
    // with its own parameters, and the first one already ends WaitForCompletion.
    if (code == EC_COMPLETE)
        m_completionCode = EC_COMPLETE;
    queueEvent(Event{code, p1, p2});
    return S_OK;
}

STDMETHODIMP FilterGraph::GetEventHandle(OAEVENT *event)
{
    if (!event)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_eventLock);
    if (!m_eventHandle) {
        // Made at the first request. It starts out signalled if events are already queued, or the
        // caller would wait beside a filled queue. The graph closes the handle, so the caller must
        // not.
        m_eventHandle = CreateEventW(nullptr, TRUE, m_events.empty() ? FALSE : TRUE, nullptr);
        if (!m_eventHandle)
            return E_OUTOFMEMORY;
    }
    *event = reinterpret_cast<OAEVENT>(m_eventHandle);
    return S_OK;
}

STDMETHODIMP FilterGraph::GetEvent(LONG *code, LONG_PTR *p1, LONG_PTR *p2, LONG msTimeout)
{
    if (!code || !p1 || !p2)
        return E_POINTER;
    std::unique_lock<std::mutex> lock(m_eventLock);
    auto ready = [this] { return !m_events.empty(); };
    if (msTimeout < 0 || DWORD(msTimeout) == INFINITE)
        m_eventArrived.wait(lock, ready);
    else
        m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
    // Looks at the queue and not at the outcome of the wait, so a timeout of 0 still returns an
    // event that is already there.
    if (m_events.empty()) {
        *code = 0;
        *p1 = *p2 = 0;
        return E_ABORT;
    }
    Event e = m_events.front();
    m_events.pop_front();
    // Reset only when the last event is taken: the handle stays signalled as long as any is left.
    if (m_events.empty() && m_eventHandle)
        ResetEvent(m_eventHandle);
    *code = e.code;
    *p1 = e.p1;
    *p2 = e.p2;
    return S_OK;
}

// Does not take m_opLock, or the Stop that should end the wait could not get in. The EC_COMPLETE
// event stays in the queue for GetEvent, and the code is kept until resetCompletion, so a second
// call in the same run returns at once.
STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG *code)
{
    if (!code)
        return E_POINTER;
    *code = 0;
    if (m_state != State_Running)
        return VFW_E_WRONG_STATE;
    std::unique_lock<std::mutex> lock(m_eventLock);
    // Also ends when the graph stops (or pauses) meanwhile: nothing could
    // complete then, and the waiter would wait for ever.
    auto done = [this] { return m_completionCode != 0 || m_state != State_Running; };
    if (msTimeout < 0 || DWORD(msTimeout) == INFINITE)
        m_eventArrived.wait(lock, done);
    else
        m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
    // A timeout and a stop or pause look the same to the caller: E_ABORT with a code of 0.
    if (!m_completionCode)
        return E_ABORT;
    *code = m_completionCode;
    return S_OK;
}

STDMETHODIMP FilterGraph::CancelDefaultHandling(LONG code)
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    // Codes other than these are answered with S_FALSE and leave the set as it is.
    if (code != EC_COMPLETE && code != EC_REPAINT && code != EC_CLOCK_CHANGED)
        return S_FALSE;
    m_defaultHandlingCancelled.insert(code);
    return S_OK;
}

STDMETHODIMP FilterGraph::RestoreDefaultHandling(LONG code)
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    return m_defaultHandlingCancelled.erase(code) ? S_OK : S_FALSE;
}

// A single message announces all events that are already queued, so the window should call
// GetEvent until the queue is empty. A null `hwnd` ends the messages.
STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instance)
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_notifyWindow = hwnd;
    m_notifyMessage = msg;
    m_notifyInstance = instance;
    // Events already queued are announced, so none waits unseen.
    if (hwnd && !m_events.empty())
        PostMessageW(reinterpret_cast<HWND>(hwnd), UINT(msg), 0, instance);
    return S_OK;
}

// Turning notification off also drops the events already queued, and the handle is reset to match
// the empty queue. Turning it on again does not bring them back.
STDMETHODIMP FilterGraph::SetNotifyFlags(LONG flags)
{
    if (flags & ~AM_MEDIAEVENT_NONOTIFY)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_notifyFlags = flags;
    if (flags & AM_MEDIAEVENT_NONOTIFY) {
        m_events.clear();
        if (m_eventHandle)
            ResetEvent(m_eventHandle);
    }
    return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG *flags)
{
    if (!flags)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
}

} // namespace

HRESULT createFilterGraph(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // The graph starts with one reference. Release gives it back once QueryInterface has made the
    // caller's; if riid was refused, it was the last one and the graph goes away.
    auto *g = new FilterGraph;
    HRESULT hr = g->QueryInterface(riid, ppv);
    g->Release();
    return hr;
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_FilterGraph, "Filter graph manager", kxds::createFilterGraph);
// Both class ids lead to the same factory, so objects made through either behave alike.
KXDS_REGISTER_CLASS(CLSID_FilterGraphNoThread, "Filter graph manager", kxds::createFilterGraph);
