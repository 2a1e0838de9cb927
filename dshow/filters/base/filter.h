/*
 * The runtime's filter base: a filter with pins, push-mode output and
 * input pins, and the streaming conventions every runtime filter shares.
 *
 * A short manual
 * --------------
 * A filter derives from BaseFilter and describes itself in one
 * FilterDescription (name, class id, merit, pins with their media types).
 * Pins are generic (OutputPin, InputPin, PullInputPin); they call back into
 * the filter through the virtual hooks below, so a filter overrides hooks
 * instead of subclassing pins:
 *   checkMediaType / getMediaType   negotiation, per pin
 *   decideBufferSize                output allocator properties
 *   receive / endOfStream / beginFlush / endFlush / newSegment
 *                                   data arriving at an input pin
 *   pinConnected / pinDisconnected  after a connection is made / broken
 * Specialised bases: SourceFilter (one streaming thread per output,
 * source.h), TransformFilter (transform.h), RendererFilter (renderer.h);
 * a pull-mode source's output pin is an AsyncReaderPin (asyncreaderpin.h).
 *
 * Lifetime: a filter owns its pins; a pin's AddRef/Release are the
 * filter's. Enumerators hold a reference on the filter. The graph pointer
 * is held without a reference (the graph owns the filter).
 *
 * Locks (order: filter m_lock before a pin's m_lock; neither is held while
 * calling into another filter, except where a method says so):
 *   BaseFilter::m_lock  state, clock, graph, name, pin list
 *   BasePin::m_lock     the connection (peer and media type)
 * Streaming hooks run on the upstream streaming thread without any lock.
 */
#ifndef KXDS_FILTERS_BASE_FILTER_H
#define KXDS_FILTERS_BASE_FILTER_H

#include <strmif.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../mediatype.h"
#include "comref.h"

namespace kxds {

class BaseFilter;
class BasePin;
class OutputPin;
class InputPin;

/* A pin in a filter's description. Types: (major, sub) pairs, GUID_NULL
 * for "any"; they feed the filter registry and default type checks. */
struct PinDescription {
    const char16_t *name;
    PIN_DIRECTION direction;
    std::vector<std::pair<GUID, GUID>> types;
};

/* A filter's whole surface in one place. */
struct FilterDescription {
    const char16_t *name;
    CLSID clsid;
    DWORD merit;
    bool isRenderer;
    std::vector<PinDescription> pins;
};

/* ------------------------------------------------------------------------
 * BaseFilter
 * ---------------------------------------------------------------------- */
class BaseFilter : public IBaseFilter, public IAMFilterMiscFlags
{
public:
    explicit BaseFilter(const FilterDescription &description);
    virtual ~BaseFilter();

    // IUnknown: queryInterface() is the extension point for subclasses.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *clsid) override;
    // IMediaFilter. Subclasses override and call the base last (Stop) or
    // first (Pause, Run); see docs/design/graph-states.md.
    /* Transition to Stopped: outputs decommit, inputs stop accepting. */
    STDMETHODIMP Stop() override;
    /* Stopped->Paused: outputs commit their allocators. Running->Paused. */
    STDMETHODIMP Pause() override;
    /* Paused->Running (Stopped->Paused->Running): remembers the start. */
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **enumerator) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *info) override;
    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // ---- for pins and subclasses ----
    const FilterDescription &description() const { return m_description; }
    FILTER_STATE state() const { return m_state.load(); }
    /* Thread: any. Ownership: a new reference (may be null). */
    Ref<IReferenceClock> clock() const;
    REFERENCE_TIME startTime() const;
    /* Sends an event to the graph's IMediaEventSink; dropped outside a
     * graph. Thread: any; never blocks. */
    HRESULT notifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
    /* Snapshot of the pins. */
    std::vector<BasePin *> pins() const;
    /* Adds a pin (the filter takes ownership); bumps the pin version so
     * open enumerators go out of sync. */
    void addPin(BasePin *pin);
    int pinVersion() const { return m_pinVersion.load(); }
    IFilterGraph *graph() const;

    // ---- hooks (defaults use the description's types) ----
    virtual HRESULT checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt);
    /* S_OK and the index-th preferred type, VFW_S_NO_MORE_ITEMS after the
     * last. */
    virtual HRESULT getMediaType(BasePin *pin, int index, AM_MEDIA_TYPE *mt);
    virtual HRESULT decideBufferSize(OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request);
    virtual HRESULT receive(InputPin *pin, IMediaSample *sample);
    virtual HRESULT endOfStream(InputPin *pin);
    virtual HRESULT beginFlush(InputPin *pin);
    virtual HRESULT endFlush(InputPin *pin);
    virtual HRESULT newSegment(InputPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    virtual void pinConnected(BasePin *pin);
    virtual void pinDisconnected(BasePin *pin);
    /* The IMediaSeeking an output pin answers (borrowed; null: none). */
    virtual IMediaSeeking *seekingFor(OutputPin *pin);
    /* Extra interfaces of a subclass; return the interface pointer
     * (not AddRef'd) or null. */
    virtual void *queryInterface(REFIID riid);

protected:
    mutable std::mutex m_lock;
    // guarded by m_lock (m_state is also readable without it):
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    IReferenceClock *m_clock = nullptr; // owned reference
    REFERENCE_TIME m_start = 0;
    IFilterGraph *m_graph = nullptr; // not owned
    IMediaEventSink *m_sink = nullptr; // not owned (part of the graph)
    std::u16string m_name;

private:
    std::atomic<ULONG> m_refs{1};
    const FilterDescription m_description;
    std::vector<BasePin *> m_pins; // guarded by m_lock; owned
    std::atomic<int> m_pinVersion{0};
};

/* ------------------------------------------------------------------------
 * BasePin: connection handling shared by input and output pins.
 * ---------------------------------------------------------------------- */
class BasePin : public IPin
{
public:
    BasePin(BaseFilter *filter, const char16_t *name, PIN_DIRECTION direction, int descriptionIndex);
    virtual ~BasePin();

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Connect(IPin *receivePin, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *dir) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **enumerator) override;
    STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    BaseFilter *filter() const { return m_filter; }
    const std::u16string &name() const { return m_name; }
    PIN_DIRECTION direction() const { return m_direction; }
    /* Index of this pin's entry in the filter description (-1: none). */
    int descriptionIndex() const { return m_descriptionIndex; }
    bool isConnected() const;
    /* New reference to the peer (null when unconnected). */
    Ref<IPin> peer() const;
    MediaType connectionType() const;
    /* Tells which types were changed, for the enumerators' sync check. */
    void bumpTypeVersion() { ++m_typeVersion; }
    int typeVersion() const { return m_typeVersion.load(); }

    // State transitions the filter forwards to its pins.
    virtual HRESULT active() { return S_OK; }
    virtual HRESULT inactive() { return S_OK; }

protected:
    /* Output side: after the peer accepted `mt`. Failure undoes it. */
    virtual HRESULT completeConnect(IPin *receivePin);
    virtual void breakConnect() {}
    HRESULT tryConnect(IPin *receivePin, const AM_MEDIA_TYPE &mt);

    BaseFilter *const m_filter;
    const std::u16string m_name;
    const PIN_DIRECTION m_direction;
    const int m_descriptionIndex;
    mutable std::mutex m_lock;
    // guarded by m_lock:
    IPin *m_connected = nullptr; // owned reference
    MediaType m_mt;
    std::atomic<int> m_typeVersion{0};
};

/* ------------------------------------------------------------------------
 * OutputPin: push mode with allocator negotiation.
 * Thread: deliver* on the filter's streaming thread.
 * ---------------------------------------------------------------------- */
class OutputPin : public BasePin
{
public:
    OutputPin(BaseFilter *filter, const char16_t *name, int descriptionIndex = -1);
    ~OutputPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;

    /* Blocks while every buffer is out. Returns VFW_E_NOT_COMMITTED after
     * Stop. */
    HRESULT getDeliveryBuffer(IMediaSample **sample, DWORD flags = 0);
    HRESULT deliver(IMediaSample *sample);
    HRESULT deliverEndOfStream();
    HRESULT deliverBeginFlush();
    HRESULT deliverEndFlush();
    HRESULT deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    /* Ownership: borrowed; valid while connected. */
    IMemAllocator *allocator() const { return m_allocator; }

    HRESULT active() override;
    HRESULT inactive() override;

protected:
    HRESULT completeConnect(IPin *receivePin) override;
    void breakConnect() override;

private:
    HRESULT decideAllocator(IMemInputPin *input, IMemAllocator **result);

    // Set while connecting (stopped), read on the streaming thread:
    IMemAllocator *m_allocator = nullptr; // owned reference
    IMemInputPin *m_input = nullptr; // owned reference
};

/* ------------------------------------------------------------------------
 * InputPin: push mode (IMemInputPin).
 * Receive rejects samples when stopped (VFW_E_WRONG_STATE), while
 * flushing (S_FALSE) and after end of stream (VFW_E_SAMPLE_REJECTED_EOS).
 * ---------------------------------------------------------------------- */
class InputPin : public BasePin, public IMemInputPin
{
public:
    InputPin(BaseFilter *filter, const char16_t *name, int descriptionIndex = -1);
    ~InputPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    bool isFlushing() const { return m_flushing.load(); }
    bool atEndOfStream() const { return m_eos.load(); }
    /* The segment of the last NewSegment. */
    REFERENCE_TIME segmentStart() const { return m_segmentStart.load(); }
    HRESULT active() override;
    HRESULT inactive() override;

protected:
    void breakConnect() override;

private:
    std::atomic<bool> m_flushing{false};
    std::atomic<bool> m_eos{false};
    std::atomic<REFERENCE_TIME> m_segmentStart{0};
    IMemAllocator *m_allocator = nullptr; // guarded by m_lock; owned reference
};

/* ------------------------------------------------------------------------
 * PullInputPin: an input pin that reads the upstream IAsyncReader (a
 * demultiplexer's input). It accepts a connection only from a pin that
 * offers IAsyncReader (VFW_E_NO_TRANSPORT otherwise); reads go through
 * reader(). The upstream side (a file source's output) is an
 * AsyncReaderPin (asyncreaderpin.h): it needs no allocator negotiation.
 * ---------------------------------------------------------------------- */
class PullInputPin : public BasePin
{
public:
    PullInputPin(BaseFilter *filter, const char16_t *name, int descriptionIndex = -1);
    ~PullInputPin() override;

    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;

    /* New reference to the upstream reader (null when unconnected). */
    Ref<IAsyncReader> reader() const;
    /* Reads `length` bytes at `position`. Returns S_OK, S_FALSE at the end
     * of the data (*read tells how much), VFW_E_NOT_CONNECTED. */
    HRESULT read(LONGLONG position, LONG length, BYTE *buffer);
    HRESULT length(LONGLONG *total, LONGLONG *available);

protected:
    void breakConnect() override;

private:
    IAsyncReader *m_reader = nullptr; // guarded by m_lock; owned reference
};

/* Writes a CoTaskMemAlloc'd copy of `text` (the caller frees it). */
HRESULT copyWideString(const std::u16string &text, LPWSTR *out);

} // namespace kxds

#endif
