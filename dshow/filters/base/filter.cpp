/*
 * Supplies the default behaviour of a filter and its pins: state changes, enumeration of pins and
 * media types, connection, and the passing of samples, flushes and ends of stream. Pins share the
 * filter's reference count and ask the filter, through overridable hooks, which types to accept
 * and what to do with data. A connection runs from Connect through tryConnect to the peer's
 * ReceiveConnection, after which an output pin settles the allocator. Pause commits that allocator
 * and Stop decommits it. The filter and each pin have a lock of their own for their fields.
 */
#include "filter.h"

#include <windows.h>
#include <vfwmsgs.h>
#include <uuids.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

#include "../allocator.h"

Q_LOGGING_CATEGORY(lcFilterBase, "kelvox.runtime.filterbase", QtWarningMsg)

namespace kxds {

HRESULT copyWideString(const std::u16string &text, LPWSTR *out)
{
    if (!out)
        return E_POINTER;
    auto *p = static_cast<WCHAR *>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!p)
        return E_OUTOFMEMORY;
    std::memcpy(p, text.data(), text.size() * sizeof(WCHAR));
    p[text.size()] = 0;
    *out = p;
    return S_OK;
}

namespace {

// The capacity counts the terminator: with room for 128, a 200-character name is cut to 127 and a
// zero. It must be at least 1, or capacity - 1 wraps.
void copyName(WCHAR *dst, size_t capacity, const std::u16string &name)
{
    size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(dst, name.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

// Enumerates a snapshot of a filter's pins; out of sync once the filter's
// pin list changed. Holds a reference on the filter.
class EnumPinsImpl final : public IEnumPins
{
public:
    EnumPinsImpl(BaseFilter *filter, size_t index)
        : m_filter(filter)
        , m_index(index)
    {
        takeSnapshot();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumPins)
            return handOut(static_cast<IEnumPins *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    KXDS_IMPLEMENT_REFCOUNT(EnumPinsImpl)

    STDMETHODIMP Next(ULONG count, IPin **pins, ULONG *fetched) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        if (!pins)
            return E_POINTER;
        // Without fetched the caller could not learn how many items of several arrived, so it may
        // be null only for a single one.
        if (!fetched && count > 1)
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_index < m_pins.size()) {
            pins[n] = m_pins[m_index++];
            pins[n]->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        m_index = std::min(m_index + count, m_pins.size());
        return m_index == m_pins.size() ? S_FALSE : S_OK;
    }
    // The way back from VFW_E_ENUM_OUT_OF_SYNC: it takes the current pins and version and starts
    // over.
    STDMETHODIMP Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        takeSnapshot();
        m_index = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins **enumerator) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        if (!enumerator)
            return E_POINTER;
        *enumerator = new EnumPinsImpl(m_filter.get(), m_index);
        return S_OK;
    }

private:
    void takeSnapshot()
    {
        // The version is read before the list: a pin added between the two calls makes the
        // snapshot look stale, so it is reported out of sync. The other order could pair a new
        // version with an old list and miss the pin.
        m_version = m_filter->pinVersion();
        m_pins = m_filter->pins();
    }
    bool outOfSync() const { return m_version != m_filter->pinVersion(); }

    std::atomic<ULONG> m_refs{1};
    // Keeps the plain pointers in m_pins valid too, since pins are deleted with their filter.
    const Ref<BaseFilter> m_filter;
    std::mutex m_lock;
    // guarded by m_lock:
    std::vector<BasePin *> m_pins;
    size_t m_index;
    int m_version = 0;
};

// Enumerates a pin's preferred types through the filter's getMediaType.
class EnumMediaTypesImpl final : public IEnumMediaTypes
{
public:
    EnumMediaTypesImpl(BasePin *pin, ULONG index)
        : m_pin(pin)
        , m_index(index)
        , m_version(pin->typeVersion())
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
            return handOut(static_cast<IEnumMediaTypes *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    KXDS_IMPLEMENT_REFCOUNT(EnumMediaTypesImpl)

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_version != m_pin->typeVersion())
            return VFW_E_ENUM_OUT_OF_SYNC;
        if (!types)
            return E_POINTER;
        if (!fetched && count > 1)
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < count) {
            MediaType mt;
            // The test is for S_OK exactly: the end of the list is VFW_S_NO_MORE_ITEMS, which is
            // also a success code.
            if (m_pin->filter()->getMediaType(m_pin.get(), int(m_index), mt.ptr()) != S_OK)
                break;
            types[n] = createMediaType(mt.get());
            if (!types[n])
                break;
            // The index advances only once the copy exists, so a type whose copy failed is offered
            // again by the next call.
            ++m_index;
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_version != m_pin->typeVersion())
            return VFW_E_ENUM_OUT_OF_SYNC;
        // The filter gives no count of its types, so skipping asks for them one by one. Skipping
        // past the end leaves the index at the first missing type.
        while (count > 0) {
            MediaType mt;
            if (m_pin->filter()->getMediaType(m_pin.get(), int(m_index), mt.ptr()) != S_OK)
                return S_FALSE;
            ++m_index;
            --count;
        }
        MediaType mt;
        return m_pin->filter()->getMediaType(m_pin.get(), int(m_index), mt.ptr()) == S_OK ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_index = 0;
        m_version = m_pin->typeVersion();
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes **enumerator) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_version != m_pin->typeVersion())
            return VFW_E_ENUM_OUT_OF_SYNC;
        if (!enumerator)
            return E_POINTER;
        *enumerator = new EnumMediaTypesImpl(m_pin.get(), m_index);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
    const Ref<BasePin> m_pin; // keeps the filter alive
    std::mutex m_lock;
    ULONG m_index; // guarded by m_lock
    int m_version; // guarded by m_lock
};

} // namespace

// ---------------------------------------------------------------------------
// BaseFilter

BaseFilter::BaseFilter(const FilterDescription &description)
    : m_description(description)
{
}

// Pins have no count of their own, so they are deleted outright here, once the shared count has
// reached zero.
BaseFilter::~BaseFilter()
{
    for (BasePin *pin : m_pins)
        delete pin;
    if (m_clock)
        m_clock->Release();
}

STDMETHODIMP BaseFilter::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter)
        return handOut(static_cast<IBaseFilter *>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return handOut(static_cast<IAMFilterMiscFlags *>(this), ppv);
    // The hook returns a plain pointer without a reference, and the AddRef here supplies it. An
    // override that counted as well would leak the filter.
    if (void *p = queryInterface(riid)) {
        AddRef();
        *ppv = p;
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) BaseFilter::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) BaseFilter::Release()
{
    ULONG n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

STDMETHODIMP BaseFilter::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_description.clsid;
    return S_OK;
}

STDMETHODIMP BaseFilter::Stop()
{
    // Stopped first: from now on the inputs refuse samples and ends of
    // stream (VFW_E_WRONG_STATE), so an upstream thread still streaming
    // while the graph stops this filter gives up instead of leaving state
    // behind.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = State_Stopped;
    }
    // Inputs first, so a streaming thread blocked in a downstream Receive
    // is released before outputs decommit.
    for (BasePin *pin : pins())
        if (pin->direction() == PINDIR_INPUT)
            pin->inactive();
    // Decommitting an output's allocator wakes a thread waiting in GetBuffer, which then gets
    // VFW_E_NOT_COMMITTED.
    for (BasePin *pin : pins())
        if (pin->direction() == PINDIR_OUTPUT)
            pin->inactive();
    return S_OK;
}

// Pins are readied before the state changes, so InputPin::Receive goes on refusing samples until
// every pin is active. From running or paused, only the state is set.
STDMETHODIMP BaseFilter::Pause()
{
    if (state() == State_Stopped) {
        for (BasePin *pin : pins()) {
            HRESULT hr = pin->active();
            if (FAILED(hr))
                return hr;
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP BaseFilter::Run(REFERENCE_TIME start)
{
    if (state() == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_start = start;
    m_state = State_Running;
    return S_OK;
}

// Ignores the time-out and answers at once: the state changes in this class complete within their
// call, so there is no intermediate state to wait for.
STDMETHODIMP BaseFilter::GetState(DWORD, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    *state = m_state.load();
    return S_OK;
}

STDMETHODIMP BaseFilter::SetSyncSource(IReferenceClock *clock)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // AddRef comes before Release, so setting the clock already held cannot drop its last
    // reference in between. A null clock leaves the filter without one.
    if (clock)
        clock->AddRef();
    if (m_clock)
        m_clock->Release();
    m_clock = clock;
    return S_OK;
}

STDMETHODIMP BaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (!clock)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *clock = m_clock;
    if (m_clock)
        m_clock->AddRef();
    return S_OK;
}

STDMETHODIMP BaseFilter::EnumPins(IEnumPins **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = new EnumPinsImpl(this, 0);
    return S_OK;
}

STDMETHODIMP BaseFilter::FindPin(LPCWSTR id, IPin **pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!id)
        return E_POINTER;
    for (BasePin *p : pins()) {
        if (p->name() == id) {
            p->AddRef();
            *pin = p;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP BaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (!info)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    copyName(info->achName, MAX_FILTER_NAME, m_name);
    info->pGraph = m_graph;
    if (m_graph)
        m_graph->AddRef();
    return S_OK;
}

// A null graph means leaving: graph and sink are both cleared, and notifyEvent then answers
// E_NOTIMPL.
STDMETHODIMP BaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_graph = graph;
    m_name = name ? std::u16string(name) : std::u16string();
    m_sink = nullptr;
    if (graph) {
        // The sink is part of the graph, which outlives its membership:
        // keep it without a reference, as the graph pointer itself.
        IMediaEventSink *sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))) && sink) {
            m_sink = sink;
            sink->Release();
        }
    }
    return S_OK;
}

STDMETHODIMP BaseFilter::QueryVendorInfo(LPWSTR *)
{
    return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) BaseFilter::GetMiscFlags()
{
    return m_description.isRenderer ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0;
}

Ref<IReferenceClock> BaseFilter::clock() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return Ref<IReferenceClock>(m_clock);
}

REFERENCE_TIME BaseFilter::startTime() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_start;
}

// The sink is called without m_lock, which is not recursive: a handler that asks the filter for
// its graph or pins would otherwise deadlock.
HRESULT BaseFilter::notifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2)
{
    IMediaEventSink *sink;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sink = m_sink;
    }
    if (!sink)
        return E_NOTIMPL;
    return sink->Notify(code, p1, p2);
}

// Returns a copy, so that callers can loop over the pins and call into them without holding
// m_lock.
std::vector<BasePin *> BaseFilter::pins() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pins;
}

// The filter takes ownership of the pin. The new version number puts existing pin enumerators out
// of sync.
void BaseFilter::addPin(BasePin *pin)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pins.push_back(pin);
    ++m_pinVersion;
}

IFilterGraph *BaseFilter::graph() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_graph;
}

// GUID_NULL in the description is a wildcard: a pair of MEDIATYPE_Video and GUID_NULL accepts any
// video subtype. A pin without a description entry, or with an empty type list, takes everything.
HRESULT BaseFilter::checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    int index = pin->descriptionIndex();
    if (index < 0 || size_t(index) >= m_description.pins.size())
        return S_OK;
    const auto &types = m_description.pins[size_t(index)].types;
    if (types.empty())
        return S_OK;
    for (const auto &t : types) {
        if ((t.first == GUID_NULL || t.first == mt->majortype) && (t.second == GUID_NULL || t.second == mt->subtype))
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT BaseFilter::getMediaType(BasePin *, int, AM_MEDIA_TYPE *)
{
    return VFW_S_NO_MORE_ITEMS;
}

// Fills in just what the input left open, 4 buffers of 65536 bytes, and writes it back to request.
// An allocator that grants smaller buffers is refused with E_FAIL, since the filter counts on the
// size it asked for.
HRESULT BaseFilter::decideBufferSize(OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    if (request->cBuffers <= 0)
        request->cBuffers = 4;
    if (request->cbBuffer <= 0)
        request->cbBuffer = 65536;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// The data and flush hooks from here on do nothing and report success, so a derived filter
// overrides just those it needs. A sample reaching this one is simply dropped.
HRESULT BaseFilter::receive(InputPin *, IMediaSample *)
{
    return S_OK;
}

HRESULT BaseFilter::endOfStream(InputPin *)
{
    return S_OK;
}

HRESULT BaseFilter::beginFlush(InputPin *)
{
    return S_OK;
}

HRESULT BaseFilter::endFlush(InputPin *)
{
    return S_OK;
}

HRESULT BaseFilter::newSegment(InputPin *, REFERENCE_TIME, REFERENCE_TIME, double)
{
    return S_OK;
}

void BaseFilter::pinConnected(BasePin *) {}

void BaseFilter::pinDisconnected(BasePin *) {}

IMediaSeeking *BaseFilter::seekingFor(OutputPin *)
{
    return nullptr;
}

void *BaseFilter::queryInterface(REFIID)
{
    return nullptr;
}

// ---------------------------------------------------------------------------
// BasePin

BasePin::BasePin(BaseFilter *filter, const char16_t *name, PIN_DIRECTION direction, int descriptionIndex)
    : m_filter(filter)
    , m_name(name ? name : u"")
    , m_direction(direction)
    , m_descriptionIndex(descriptionIndex)
{
}

BasePin::~BasePin()
{
    if (m_connected)
        m_connected->Release();
}

STDMETHODIMP BasePin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin)
        return handOut(static_cast<IPin *>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) BasePin::AddRef()
{
    return m_filter->AddRef();
}

STDMETHODIMP_(ULONG) BasePin::Release()
{
    return m_filter->Release();
}

bool BasePin::isConnected() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connected != nullptr;
}

// Returned with a reference, so the peer stays valid after m_lock is released even if the pin is
// disconnected meanwhile.
Ref<IPin> BasePin::peer() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return Ref<IPin>(m_connected);
}

MediaType BasePin::connectionType() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mt;
}

// Connects with one given type or leaves the pin unconnected. The peer finishes its own side,
// pinConnected included, inside ReceiveConnection; only then does completeConnect run here. If
// that fails, the peer is disconnected again before this side is undone.
HRESULT BasePin::tryConnect(IPin *receivePin, const AM_MEDIA_TYPE &mt)
{
    if (m_filter->checkMediaType(this, &mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    {
        // Stored before the peer is called, so that a peer asking back through ConnectedTo or
        // ConnectionMediaType sees this connection. The lock covers only the assignment, because
        // those calls take it too.
        std::lock_guard<std::mutex> lock(m_lock);
        receivePin->AddRef();
        m_connected = receivePin;
        m_mt = MediaType(mt);
    }
    HRESULT hr = receivePin->ReceiveConnection(this, &mt);
    if (SUCCEEDED(hr)) {
        hr = completeConnect(receivePin);
        if (SUCCEEDED(hr)) {
            m_filter->pinConnected(this);
            return S_OK;
        }
        receivePin->Disconnect();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_connected->Release();
    m_connected = nullptr;
    m_mt.reset();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP BasePin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *mt)
{
    if (!receivePin)
        return E_POINTER;
    if (m_direction != PINDIR_OUTPUT)
        return E_UNEXPECTED;
    if (isConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (m_filter->state() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    PIN_DIRECTION dir;
    if (FAILED(receivePin->QueryDirection(&dir)) || dir != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;

    // A complete type is the caller's final word: it is tried alone, and any failure comes back as
    // VFW_E_TYPE_NOT_ACCEPTED.
    if (mt && isCompleteMediaType(*mt))
        return SUCCEEDED(tryConnect(receivePin, *mt)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;

    // The receiving pin's preferred types first (it knows what it renders
    // best), then ours.
    Ref<IEnumMediaTypes> theirs;
    if (SUCCEEDED(receivePin->EnumMediaTypes(theirs.out())) && theirs) {
        AM_MEDIA_TYPE *candidate = nullptr;
        while (theirs->Next(1, &candidate, nullptr) == S_OK) {
            bool ok = mediaTypeMatches(mt, *candidate) && SUCCEEDED(tryConnect(receivePin, *candidate));
            deleteMediaType(candidate);
            if (ok)
                return S_OK;
        }
    }
    // Ends at the first index for which the filter has no type, so an override of getMediaType
    // must stop returning S_OK at some index, or this loop runs on until a type connects.
    for (int i = 0;; ++i) {
        MediaType candidate;
        if (m_filter->getMediaType(this, i, candidate.ptr()) != S_OK)
            break;
        if (mediaTypeMatches(mt, candidate.get()) && SUCCEEDED(tryConnect(receivePin, candidate.get())))
            return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiving half of tryConnect. Peer and type are in place before completeConnect and
// pinConnected run, so both hooks can use peer() and connectionType(); a failing completeConnect
// takes them away again.
STDMETHODIMP BasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt)
{
    if (!connector || !mt)
        return E_POINTER;
    if (m_direction != PINDIR_INPUT)
        return E_UNEXPECTED;
    if (isConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (m_filter->state() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (m_filter->checkMediaType(this, mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connector->AddRef();
        m_connected = connector;
        m_mt = MediaType(*mt);
    }
    HRESULT hr = completeConnect(connector);
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_connected->Release();
        m_connected = nullptr;
        m_mt.reset();
        return hr;
    }
    m_filter->pinConnected(this);
    return S_OK;
}

STDMETHODIMP BasePin::Disconnect()
{
    if (m_filter->state() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    IPin *old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_connected)
            return S_FALSE;
        old = m_connected;
        m_connected = nullptr;
        m_mt.reset();
    }
    // Called without m_lock, because InputPin and PullInputPin take it in their breakConnect. The
    // peer's reference is held in old until then.
    breakConnect();
    old->Release();
    m_filter->pinDisconnected(this);
    return S_OK;
}

STDMETHODIMP BasePin::ConnectedTo(IPin **pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *pin = m_connected;
    if (!m_connected)
        return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

STDMETHODIMP BasePin::ConnectionMediaType(AM_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_connected) {
        std::memset(mt, 0, sizeof(*mt));
        return VFW_E_NOT_CONNECTED;
    }
    return copyMediaType(mt, m_mt.ptr());
}

STDMETHODIMP BasePin::QueryPinInfo(PIN_INFO *info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = m_direction;
    copyName(info->achName, MAX_PIN_NAME, m_name);
    return S_OK;
}

STDMETHODIMP BasePin::QueryDirection(PIN_DIRECTION *dir)
{
    if (!dir)
        return E_POINTER;
    *dir = m_direction;
    return S_OK;
}

STDMETHODIMP BasePin::QueryId(LPWSTR *id)
{
    return copyWideString(m_name, id);
}

STDMETHODIMP BasePin::QueryAccept(const AM_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    return m_filter->checkMediaType(this, mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP BasePin::EnumMediaTypes(IEnumMediaTypes **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = new EnumMediaTypesImpl(this, 0);
    return S_OK;
}

STDMETHODIMP BasePin::QueryInternalConnections(IPin **, ULONG *)
{
    return E_NOTIMPL;
}

STDMETHODIMP BasePin::EndOfStream()
{
    return E_UNEXPECTED;
}

STDMETHODIMP BasePin::BeginFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP BasePin::EndFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP BasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double)
{
    return S_OK;
}

HRESULT BasePin::completeConnect(IPin *)
{
    return S_OK;
}

// ---------------------------------------------------------------------------
// OutputPin

OutputPin::OutputPin(BaseFilter *filter, const char16_t *name, int descriptionIndex)
    : BasePin(filter, name, PINDIR_OUTPUT, descriptionIndex)
{
}

// Within a destructor this call reaches OutputPin's own breakConnect, not an override, so a
// derived pin has to release its extra state itself.
OutputPin::~OutputPin()
{
    breakConnect();
}

STDMETHODIMP OutputPin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // Seeking belongs to the filter, which can answer differently for each output pin. handOut
    // adds the caller's reference to whatever seekingFor returns.
    if (riid == IID_IMediaSeeking) {
        if (IMediaSeeking *s = m_filter->seekingFor(this))
            return handOut(s, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return BasePin::QueryInterface(riid, ppv);
}

// Tries the input pin's allocator first and falls back to a new one if it is missing, does not
// take the sizes or is refused by the input. On success *result carries a reference.
HRESULT OutputPin::decideAllocator(IMemInputPin *input, IMemAllocator **result)
{
    ALLOCATOR_PROPERTIES request{0, 0, 0, 0};
    // The result is not checked: an input without wishes, such as InputPin with its E_NOTIMPL,
    // leaves the zeros, which decideBufferSize reads as open.
    input->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;

    Ref<IMemAllocator> allocator;
    if (SUCCEEDED(input->GetAllocator(allocator.out())) && allocator) {
        // decideBufferSize changes the request it is given, so each try works on a fresh copy.
        ALLOCATOR_PROPERTIES r = request;
        if (SUCCEEDED(m_filter->decideBufferSize(this, allocator.get(), &r))
            && SUCCEEDED(input->NotifyAllocator(allocator.get(), FALSE))) {
            *result = allocator.detach();
            return S_OK;
        }
    }
    HRESULT hr = createMemAllocator(allocator.out());
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES r = request;
    hr = m_filter->decideBufferSize(this, allocator.get(), &r);
    if (FAILED(hr))
        return hr;
    hr = input->NotifyAllocator(allocator.get(), FALSE);
    if (FAILED(hr))
        return hr;
    *result = allocator.detach();
    return S_OK;
}

// The new allocator is settled before the old one is dropped, so a failed negotiation leaves the
// members untouched. Both members are plain pointers that own a reference, hence breakConnect
// before they are overwritten.
HRESULT OutputPin::completeConnect(IPin *receivePin)
{
    Ref<IMemInputPin> input;
    if (FAILED(receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(input.out()))) || !input)
        return VFW_E_NO_TRANSPORT;
    IMemAllocator *allocator = nullptr;
    HRESULT hr = decideAllocator(input.get(), &allocator);
    if (FAILED(hr))
        return hr;
    breakConnect();
    m_allocator = allocator;
    m_input = input.detach();
    return S_OK;
}

void OutputPin::breakConnect()
{
    if (m_allocator) {
        // Decommit comes before Release because the input pin or samples still out may hold the
        // allocator: a thread waiting in GetBuffer must be turned away now, not at the last
        // release.
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_input) {
        m_input->Release();
        m_input = nullptr;
    }
}

HRESULT OutputPin::active()
{
    if (!m_allocator)
        return S_OK; // unconnected outputs do nothing
    return m_allocator->Commit();
}

HRESULT OutputPin::inactive()
{
    if (!m_allocator)
        return S_OK;
    return m_allocator->Decommit();
}

HRESULT OutputPin::getDeliveryBuffer(IMediaSample **sample, DWORD flags)
{
    if (!m_allocator)
        return VFW_E_NO_ALLOCATOR;
    return m_allocator->GetBuffer(sample, nullptr, nullptr, flags);
}

// The caller keeps its own reference to the sample. S_FALSE from Receive, as during a flush, is
// passed back so that the producer can tell.
HRESULT OutputPin::deliver(IMediaSample *sample)
{
    if (!m_input)
        return VFW_E_NOT_CONNECTED;
    return m_input->Receive(sample);
}

// Stream events go to the peer as an IPin, unlike samples, which go through m_input. peer() holds
// a reference for the length of the call.
HRESULT OutputPin::deliverEndOfStream()
{
    Ref<IPin> p = peer();
    return p ? p->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverBeginFlush()
{
    Ref<IPin> p = peer();
    return p ? p->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverEndFlush()
{
    Ref<IPin> p = peer();
    return p ? p->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    Ref<IPin> p = peer();
    return p ? p->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------------------
// InputPin

InputPin::InputPin(BaseFilter *filter, const char16_t *name, int descriptionIndex)
    : BasePin(filter, name, PINDIR_INPUT, descriptionIndex)
{
}

InputPin::~InputPin()
{
    if (m_allocator)
        m_allocator->Release();
}

STDMETHODIMP InputPin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemInputPin)
        return handOut(static_cast<IMemInputPin *>(this), ppv);
    return BasePin::QueryInterface(riid, ppv);
}

// m_eos is set before the filter hears of it, so samples arriving from then on are rejected.
// EndFlush, stopping or starting clears it.
STDMETHODIMP InputPin::EndOfStream()
{
    if (m_flushing)
        return S_FALSE;
    if (m_filter->state() == State_Stopped)
        return VFW_E_WRONG_STATE;
    m_eos = true;
    return m_filter->endOfStream(this);
}

// The flag goes up before the hook, so Receive turns new samples away while the filter handles the
// flush.
STDMETHODIMP InputPin::BeginFlush()
{
    m_flushing = true;
    return m_filter->beginFlush(this);
}

// The reverse of BeginFlush: the hook runs while samples are still refused, and the gate opens
// last. An end of stream from before the flush is forgotten, so data may follow again.
STDMETHODIMP InputPin::EndFlush()
{
    HRESULT hr = m_filter->endFlush(this);
    m_eos = false;
    m_flushing = false;
    return hr;
}

STDMETHODIMP InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_segmentStart = start;
    return m_filter->newSegment(this, start, stop, rate);
}

// Made on first request and then kept, so repeated calls return the same allocator until
// NotifyAllocator replaces it or the pin disconnects.
STDMETHODIMP InputPin::GetAllocator(IMemAllocator **allocator)
{
    if (!allocator)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_allocator) {
        HRESULT hr = createMemAllocator(&m_allocator);
        if (FAILED(hr))
            return hr;
    }
    m_allocator->AddRef();
    *allocator = m_allocator;
    return S_OK;
}

// AddRef comes first, because the allocator offered may be the one already held from GetAllocator.
STDMETHODIMP InputPin::NotifyAllocator(IMemAllocator *allocator, BOOL)
{
    if (!allocator)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    allocator->AddRef();
    if (m_allocator)
        m_allocator->Release();
    m_allocator = allocator;
    return S_OK;
}

STDMETHODIMP InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *)
{
    return E_NOTIMPL;
}

// Stopped, flushing and ended are checked in that order, so a sample that comes during a flush
// gets S_FALSE even after an end of stream.
STDMETHODIMP InputPin::Receive(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    if (m_filter->state() == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_flushing)
        return S_FALSE;
    if (m_eos)
        return VFW_E_SAMPLE_REJECTED_EOS;
    AM_MEDIA_TYPE *changed = nullptr;
    // A format change travels with a sample. An accepted type becomes the connection type before
    // the filter sees the data; with a refused one the old type stays and the sample is rejected.
    // The copy is freed either way.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        HRESULT hr = m_filter->checkMediaType(this, changed);
        if (hr == S_OK) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_mt = MediaType(*changed);
        }
        deleteMediaType(changed);
        if (hr != S_OK)
            return VFW_E_INVALIDMEDIATYPE;
    }
    return m_filter->receive(this, sample);
}

// Stops at the first result other than S_OK and counts only the samples before it. If the second
// of three returns S_FALSE, *processed is 1 and S_FALSE comes back.
STDMETHODIMP InputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

// S_OK means yes: receive runs on the caller's thread and may wait, for instance for an output
// buffer.
STDMETHODIMP InputPin::ReceiveCanBlock()
{
    return S_OK;
}

// Clearing the flags does not let samples in: Stop has already set State_Stopped, which Receive
// and EndOfStream check.
HRESULT InputPin::inactive()
{
    m_eos = false;
    m_flushing = false;
    return S_OK;
}

HRESULT InputPin::active()
{
    // A new run starts clean, whatever arrived while stopping.
    m_eos = false;
    m_flushing = false;
    return S_OK;
}

void InputPin::breakConnect()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_allocator) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
}

// ---------------------------------------------------------------------------
// PullInputPin

PullInputPin::PullInputPin(BaseFilter *filter, const char16_t *name, int descriptionIndex)
    : BasePin(filter, name, PINDIR_INPUT, descriptionIndex)
{
}

PullInputPin::~PullInputPin()
{
    if (m_reader)
        m_reader->Release();
}

// The peer is asked for IAsyncReader before the base class connects, so a peer without it is
// refused with no state to undo. The reader reference is owned here from then on: released if the
// connection fails, otherwise kept in m_reader.
STDMETHODIMP PullInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt)
{
    if (!connector || !mt)
        return E_POINTER;
    IAsyncReader *reader = nullptr;
    if (FAILED(connector->QueryInterface(IID_IAsyncReader, reinterpret_cast<void **>(&reader))) || !reader)
        return VFW_E_NO_TRANSPORT;
    HRESULT hr = BasePin::ReceiveConnection(connector, mt);
    if (FAILED(hr)) {
        reader->Release();
        return hr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_reader)
        m_reader->Release();
    m_reader = reader;
    return S_OK;
}

// A counted copy, so a read in progress keeps the reader alive if breakConnect runs on another
// thread.
Ref<IAsyncReader> PullInputPin::reader() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return Ref<IAsyncReader>(m_reader);
}

// Passes on SyncRead's result. With AsyncReaderPin as the peer, S_FALSE marks a read cut short by
// the end of the data, so test for S_OK to know the buffer is full.
HRESULT PullInputPin::read(LONGLONG position, LONG length, BYTE *buffer)
{
    Ref<IAsyncReader> r = reader();
    if (!r)
        return VFW_E_NOT_CONNECTED;
    return r->SyncRead(position, length, buffer);
}

HRESULT PullInputPin::length(LONGLONG *total, LONGLONG *available)
{
    Ref<IAsyncReader> r = reader();
    if (!r)
        return VFW_E_NOT_CONNECTED;
    return r->Length(total, available);
}

void PullInputPin::breakConnect()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_reader) {
        m_reader->Release();
        m_reader = nullptr;
    }
}

} // namespace kxds
