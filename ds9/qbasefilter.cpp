/*
 * Implements the parts of a DirectShow filter that do not depend on the media: reference counting,
 * pin list, state, clock, graph membership and seeking. Pins enter and leave the list through
 * addPin and removePin, and code that calls into pins works on the copy from pins() so that m_lock
 * is free meanwhile. The state methods just record the new state. The seeking and position methods
 * hold no data of their own: they go through forwardUpstream, which finds a connected input pin
 * and repeats the call on its peer.
 */
#include "qbasefilter.h"

#include "qenumpins.h"
#include "qpin.h"

#include "locks_p.h"

#include <cstring>

namespace Kelvox
{
namespace DS9
{

// Copies at most capacity - 1 UTF-16 code units of `text` and a
// terminating zero (the fixed name arrays of FILTER_INFO and PIN_INFO).
static void copyName(const QString &text, WCHAR *target, int capacity)
{
    // Text that is too long is cut: 200 code units into an array of 128 keep 127, and the zero
    // goes to index 127.
    const int n = qMin(int(text.size()), capacity - 1);
    std::memcpy(target, text.constData(), size_t(n) * sizeof(WCHAR));
    target[n] = 0;
}

QBaseFilter::QBaseFilter(const CLSID &clsid)
    : m_refCount(1), m_clsid(clsid), m_clock(nullptr), m_graph(nullptr), m_state(State_Stopped)
{
}

QBaseFilter::~QBaseFilter()
{
    // Each pin's destructor removes it from m_pins, so delete the first one
    // until none is left. The lock is not held while a pin is deleted.
    for (;;) {
        QPin *pin = nullptr;
        {
            // This inner scope ends the read lock before the delete below; the pin's destructor
            // calls removePin, which needs the write lock and would otherwise deadlock.
            ReadLocker locker(&m_lock);
            if (m_pins.isEmpty())
                break;
            pin = m_pins.first();
        }
        delete pin;
    }
    // Gives back the reference taken in SetSyncSource. The graph is not released because
    // JoinFilterGraph takes no reference on it.
    if (m_clock)
        m_clock->Release();
}

// The pointers in the copy carry no references, so a caller that hands a pin out must AddRef it
// first.
QList<QPin *> QBaseFilter::pins() const
{
    ReadLocker locker(&m_lock);
    return m_pins;
}

void QBaseFilter::addPin(QPin *pin)
{
    WriteLocker locker(&m_lock);
    // Appending keeps construction order, which decides the pin that FindPin and forwardUpstream
    // try first.
    m_pins.append(pin);
}

void QBaseFilter::removePin(QPin *pin)
{
    WriteLocker locker(&m_lock);
    // Only unregisters the pin; deleting it is left to the caller. A pin that is not in the list
    // changes nothing.
    m_pins.removeAll(pin);
}

FILTER_STATE QBaseFilter::state() const
{
    // The acquire load pairs with the release stores in Stop, Pause and Run, so this can be called
    // even while m_lock is held.
    return FILTER_STATE(m_state.loadAcquire());
}

IFilterGraph *QBaseFilter::graph() const
{
    ReadLocker locker(&m_lock);
    // The lock covers just the read of the pointer. Without a reference, the result is good only
    // as long as the graph itself lives.
    return m_graph;
}

QString QBaseFilter::name() const
{
    ReadLocker locker(&m_lock);
    return m_name;
}

// The default accepts the sample without looking at it; a subclass overrides this to work on the
// data passing through.
HRESULT QBaseFilter::processSample(IMediaSample *)
{
    return S_OK;
}

// ---- IUnknown ----------------------------------------------------------

STDMETHODIMP QBaseFilter::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // IUnknown is answered through the IBaseFilter part whichever interface is asked. COM compares
    // IUnknown pointers to tell whether two interfaces belong to one object, so this choice must
    // stay the same for all calls.
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist
        || iid == IID_IUnknown) {
        *out = static_cast<IBaseFilter *>(this);
    } else if (iid == IID_IMediaSeeking) {
        *out = static_cast<IMediaSeeking *>(this);
    } else if (iid == IID_IMediaPosition || iid == IID_IDispatch) {
        *out = static_cast<IMediaPosition *>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) QBaseFilter::AddRef()
{
    return InterlockedIncrement(&m_refCount);
}

STDMETHODIMP_(ULONG) QBaseFilter::Release()
{
    // The count is kept in a local because the object, and m_refCount with it, is gone after the
    // delete.
    const ULONG count = InterlockedDecrement(&m_refCount);
    if (count == 0)
        delete this;
    return count;
}

// ---- IPersist / IMediaFilter -------------------------------------------

STDMETHODIMP QBaseFilter::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    ReadLocker locker(&m_lock);
    *clsid = m_clsid;
    return S_OK;
}

// Stopped <- any: the base class only records the state.
STDMETHODIMP QBaseFilter::Stop()
{
    WriteLocker locker(&m_lock);
    m_state.storeRelease(State_Stopped);
    return S_OK;
}

// Stopped/Running -> Paused.
STDMETHODIMP QBaseFilter::Pause()
{
    WriteLocker locker(&m_lock);
    m_state.storeRelease(State_Paused);
    return S_OK;
}

// Paused -> Running; the start time is not needed by the base class.
STDMETHODIMP QBaseFilter::Run(REFERENCE_TIME)
{
    WriteLocker locker(&m_lock);
    m_state.storeRelease(State_Running);
    return S_OK;
}

// The timeout is ignored: Stop, Pause and Run above complete the change before they return, so
// there is no pending transition to wait for.
STDMETHODIMP QBaseFilter::GetState(DWORD, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    ReadLocker locker(&m_lock);
    *state = FILTER_STATE(m_state.loadAcquire());
    return S_OK;
}

STDMETHODIMP QBaseFilter::SetSyncSource(IReferenceClock *clock)
{
    WriteLocker locker(&m_lock);
    // The new clock is referenced before the old one is released. If both are the same object, the
    // reverse order could drop its last reference. A null clock is accepted and leaves the filter
    // without one.
    if (clock)
        clock->AddRef();
    if (m_clock)
        m_clock->Release();
    m_clock = clock;
    return S_OK;
}

STDMETHODIMP QBaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (!clock)
        return E_POINTER;
    ReadLocker locker(&m_lock);
    *clock = m_clock;
    // The reference is taken under the lock, so SetSyncSource cannot release the clock between the
    // copy and the AddRef. Without a clock the caller gets null and S_OK.
    if (m_clock)
        m_clock->AddRef();
    return S_OK;
}

// ---- IBaseFilter -------------------------------------------------------

STDMETHODIMP QBaseFilter::EnumPins(IEnumPins **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = new QEnumPins(this);
    return S_OK;
}

// Looks a pin up by comparing the id with the name that QueryPinInfo reports, exactly and with
// case; the first match in construction order wins.
STDMETHODIMP QBaseFilter::FindPin(LPCWSTR id, IPin **pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!id)
        return E_POINTER;
    const QString wanted = QString::fromUtf16(id);
    for (QPin *candidate : pins()) {
        PIN_INFO info;
        if (FAILED(candidate->QueryPinInfo(&info)))
            continue;
        // QueryPinInfo hands out a reference to the owning filter. It is dropped before the
        // comparison, so neither outcome leaks it.
        if (info.pFilter)
            info.pFilter->Release();
        if (QString::fromUtf16(info.achName) == wanted) {
            candidate->AddRef();
            *pin = candidate;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP QBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (!info)
        return E_POINTER;
    // One lock over both fields, so the graph and the name come from the same JoinFilterGraph
    // call. The caller must release pGraph when it is not null.
    ReadLocker locker(&m_lock);
    info->pGraph = m_graph;
    if (m_graph)
        m_graph->AddRef();
    copyName(m_name, info->achName, MAX_FILTER_NAME);
    return S_OK;
}

STDMETHODIMP QBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    WriteLocker locker(&m_lock);
    // A null graph means the filter is leaving. Taking a reference here would make a cycle, since
    // the graph already holds the filter, and neither would be freed.
    m_graph = graph;
    m_name = name ? QString::fromUtf16(name) : QString();
    return S_OK;
}

STDMETHODIMP QBaseFilter::QueryVendorInfo(LPWSTR *)
{
    return E_NOTIMPL;
}

// ---- Seeking, passed upstream ------------------------------------------

// One lookup per call: the first connected input pin whose peer answers
// `iid` gets the call; its result is returned unchanged.
template<class Interface, class Call>
HRESULT QBaseFilter::forwardUpstream(const IID &iid, Call call)
{
    // Walks a copy, so m_lock is not held while a peer runs code that may call back into this
    // filter.
    for (QPin *pin : pins()) {
        if (pin->direction() != PINDIR_INPUT)
            continue;
        IPin *peer = pin->connected(true);
        if (!peer)
            continue;
        // Must start as null: the result of QueryInterface is not examined, and a non-null pointer
        // alone counts as success.
        Interface *upstream = nullptr;
        peer->QueryInterface(iid, reinterpret_cast<void **>(&upstream));
        // The peer can go at once because the interface obtained from it holds its own reference.
        peer->Release();
        if (upstream) {
            // The first peer that answers the interface decides: even a failure is returned, and
            // no further pin is tried.
            const HRESULT hr = call(upstream);
            upstream->Release();
            return hr;
        }
    }
    return E_NOTIMPL;
}

// Expands to a complete return statement. The lambda captures the method's arguments by reference,
// which holds because forwardUpstream runs it before returning and does not store it.
#define KELVOX_FORWARD_SEEKING(expression) \
    return forwardUpstream<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking *s) { return s->expression; })
#define KELVOX_FORWARD_POSITION(expression) \
    return forwardUpstream<IMediaPosition>(IID_IMediaPosition, [&](IMediaPosition *p) { return p->expression; })

STDMETHODIMP QBaseFilter::GetCapabilities(DWORD *capabilities)
{
    // The pointer goes to the peer unchecked. With nothing upstream it is left unwritten, so
    // callers must look at the result first; the same holds for the getters below.
    KELVOX_FORWARD_SEEKING(GetCapabilities(capabilities));
}

STDMETHODIMP QBaseFilter::CheckCapabilities(DWORD *capabilities)
{
    KELVOX_FORWARD_SEEKING(CheckCapabilities(capabilities));
}

STDMETHODIMP QBaseFilter::IsFormatSupported(const GUID *format)
{
    KELVOX_FORWARD_SEEKING(IsFormatSupported(format));
}

STDMETHODIMP QBaseFilter::QueryPreferredFormat(GUID *format)
{
    KELVOX_FORWARD_SEEKING(QueryPreferredFormat(format));
}

STDMETHODIMP QBaseFilter::GetTimeFormat(GUID *format)
{
    KELVOX_FORWARD_SEEKING(GetTimeFormat(format));
}

STDMETHODIMP QBaseFilter::IsUsingTimeFormat(const GUID *format)
{
    KELVOX_FORWARD_SEEKING(IsUsingTimeFormat(format));
}

STDMETHODIMP QBaseFilter::SetTimeFormat(const GUID *format)
{
    // The time format is kept upstream and not here, so later positions are read in whatever
    // format the peer has accepted.
    KELVOX_FORWARD_SEEKING(SetTimeFormat(format));
}

STDMETHODIMP QBaseFilter::GetDuration(LONGLONG *duration)
{
    KELVOX_FORWARD_SEEKING(GetDuration(duration));
}

STDMETHODIMP QBaseFilter::GetStopPosition(LONGLONG *stop)
{
    KELVOX_FORWARD_SEEKING(GetStopPosition(stop));
}

STDMETHODIMP QBaseFilter::GetCurrentPosition(LONGLONG *current)
{
    KELVOX_FORWARD_SEEKING(GetCurrentPosition(current));
}

STDMETHODIMP QBaseFilter::ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat,
                                            LONGLONG source, const GUID *sourceFormat)
{
    KELVOX_FORWARD_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}

STDMETHODIMP QBaseFilter::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop,
                                       DWORD stopFlags)
{
    // Both positions may be written back as well as read; the peer gets the caller's own pointers,
    // so its changes reach the caller directly.
    KELVOX_FORWARD_SEEKING(SetPositions(current, currentFlags, stop, stopFlags));
}

STDMETHODIMP QBaseFilter::GetPositions(LONGLONG *current, LONGLONG *stop)
{
    KELVOX_FORWARD_SEEKING(GetPositions(current, stop));
}

STDMETHODIMP QBaseFilter::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
    KELVOX_FORWARD_SEEKING(GetAvailable(earliest, latest));
}

STDMETHODIMP QBaseFilter::SetRate(double rate)
{
    // No copy of the rate is kept, so GetRate asks upstream again.
    KELVOX_FORWARD_SEEKING(SetRate(rate));
}

STDMETHODIMP QBaseFilter::GetRate(double *rate)
{
    KELVOX_FORWARD_SEEKING(GetRate(rate));
}

STDMETHODIMP QBaseFilter::GetPreroll(LONGLONG *preroll)
{
    KELVOX_FORWARD_SEEKING(GetPreroll(preroll));
}

STDMETHODIMP QBaseFilter::GetTypeInfoCount(UINT *count)
{
    // The IDispatch methods also ask the peer for IMediaPosition, which derives from IDispatch; a
    // peer offering just IDispatch is passed over.
    KELVOX_FORWARD_POSITION(GetTypeInfoCount(count));
}

STDMETHODIMP QBaseFilter::GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info)
{
    KELVOX_FORWARD_POSITION(GetTypeInfo(index, lcid, info));
}

STDMETHODIMP QBaseFilter::GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid,
                                        DISPID *ids)
{
    KELVOX_FORWARD_POSITION(GetIDsOfNames(iid, names, count, lcid, ids));
}

STDMETHODIMP QBaseFilter::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params,
                                 VARIANT *result, EXCEPINFO *exception, UINT *argError)
{
    KELVOX_FORWARD_POSITION(Invoke(id, iid, lcid, flags, params, result, exception, argError));
}

STDMETHODIMP QBaseFilter::get_Duration(REFTIME *length)
{
    KELVOX_FORWARD_POSITION(get_Duration(length));
}

STDMETHODIMP QBaseFilter::put_CurrentPosition(REFTIME time)
{
    // REFTIME is a double in seconds. The value is passed on as it is, without conversion to the
    // 64-bit units of IMediaSeeking.
    KELVOX_FORWARD_POSITION(put_CurrentPosition(time));
}

STDMETHODIMP QBaseFilter::get_CurrentPosition(REFTIME *time)
{
    KELVOX_FORWARD_POSITION(get_CurrentPosition(time));
}

STDMETHODIMP QBaseFilter::get_StopTime(REFTIME *time)
{
    KELVOX_FORWARD_POSITION(get_StopTime(time));
}

STDMETHODIMP QBaseFilter::put_StopTime(REFTIME time)
{
    KELVOX_FORWARD_POSITION(put_StopTime(time));
}

STDMETHODIMP QBaseFilter::get_PrerollTime(REFTIME *time)
{
    KELVOX_FORWARD_POSITION(get_PrerollTime(time));
}

STDMETHODIMP QBaseFilter::put_PrerollTime(REFTIME time)
{
    KELVOX_FORWARD_POSITION(put_PrerollTime(time));
}

STDMETHODIMP QBaseFilter::put_Rate(double rate)
{
    // Goes to the peer's IMediaPosition and not through SetRate, so a subclass that overrides
    // SetRate does not see this call.
    KELVOX_FORWARD_POSITION(put_Rate(rate));
}

STDMETHODIMP QBaseFilter::get_Rate(double *rate)
{
    KELVOX_FORWARD_POSITION(get_Rate(rate));
}

STDMETHODIMP QBaseFilter::CanSeekForward(LONG *canSeek)
{
    // With nothing upstream the answer is E_NOTIMPL and not a false value in canSeek.
    KELVOX_FORWARD_POSITION(CanSeekForward(canSeek));
}

STDMETHODIMP QBaseFilter::CanSeekBackward(LONG *canSeek)
{
    KELVOX_FORWARD_POSITION(CanSeekBackward(canSeek));
}

#undef KELVOX_FORWARD_SEEKING
#undef KELVOX_FORWARD_POSITION

} // namespace DS9
} // namespace Kelvox
