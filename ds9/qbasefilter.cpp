/*
 * Keeps a filter's reference count, pins, state, clock and graph, and passes seeking calls
 * upstream. Such a call wraps itself in a lambda and goes through forwardSeeking or
 * forwardPosition, which ask upstreamSeekingPin for a pin. That search starts at the peer of a
 * connected input and climbs through seekingPinAt, filter by filter, until a pin answers. The
 * lambda then runs on that pin's interface, with times converted between seconds and 100 ns units
 * where IMediaSeeking stands in for IMediaPosition. m_lock is released before the search starts,
 * so no call goes upstream with it held.
 */
#include "qbasefilter.h"

#include "qenumpins.h"
#include "qpin.h"

#include "locks_p.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Kelvox
{
namespace DS9
{

// Copies at most capacity - 1 UTF-16 code units of `text` and a
// terminating zero (the fixed name arrays of FILTER_INFO and PIN_INFO).
static void copyName(const QString &text, WCHAR *target, int capacity)
{
    // One unit is kept back for the terminator: a capacity of 128 takes 127 units of a longer
    // name.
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
            // The inner block ends this lock before the delete below. The pin's destructor calls
            // removePin, which takes the write lock and would wait forever on a read lock still
            // held here.
            ReadLocker locker(&m_lock);
            if (m_pins.isEmpty())
                break;
            pin = m_pins.first();
        }
        delete pin;
    }
    // The clock is the one outside reference the filter owns; m_graph was stored without one and
    // must not be released.
    if (m_clock)
        m_clock->Release();
}

QList<QPin *> QBaseFilter::pins() const
{
    // Callers get their own list, so they can call into pins, which may need this lock again,
    // while they walk it. The copy adds no references to the pins.
    ReadLocker locker(&m_lock);
    return m_pins;
}

void QBaseFilter::addPin(QPin *pin)
{
    WriteLocker locker(&m_lock);
    m_pins.append(pin);
}

void QBaseFilter::removePin(QPin *pin)
{
    WriteLocker locker(&m_lock);
    m_pins.removeAll(pin);
}

FILTER_STATE QBaseFilter::state() const
{
    // Needs no lock because the value is atomic: the acquire load pairs with the release stores in
    // Stop, Pause and Run.
    return FILTER_STATE(m_state.loadAcquire());
}

IFilterGraph *QBaseFilter::graph() const
{
    ReadLocker locker(&m_lock);
    return m_graph;
}

QString QBaseFilter::name() const
{
    ReadLocker locker(&m_lock);
    return m_name;
}

HRESULT QBaseFilter::processSample(IMediaSample *)
{
    // The default accepts the sample and leaves it unchanged; a subclass overrides this to look at
    // or alter the data.
    return S_OK;
}

// ---- IUnknown ----------------------------------------------------------

STDMETHODIMP QBaseFilter::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter and IPersist, so one pointer serves them all. IUnknown
    // must take this same branch each time, since COM compares IUnknown pointers to tell whether
    // two interfaces belong to one object.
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
    // The previous state is not checked, here or in Pause and Run, so a Run straight from stopped
    // is simply recorded as running.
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

// The timeout is ignored: the base class finishes a transition within the call that starts it, so
// there is nothing to wait for.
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
    // reverse order could drop its last reference. A null clock just clears the field.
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
    // The reference is added under the lock, so SetSyncSource cannot release the clock between the
    // copy and the AddRef.
    if (m_clock)
        m_clock->AddRef();
    return S_OK;
}

// ---- IBaseFilter -------------------------------------------------------

STDMETHODIMP QBaseFilter::EnumPins(IEnumPins **enumerator)
{
    // The enumerator is born with one reference, and that one passes to the caller, so no AddRef
    // follows.
    if (!enumerator)
        return E_POINTER;
    *enumerator = new QEnumPins(this);
    return S_OK;
}

STDMETHODIMP QBaseFilter::FindPin(LPCWSTR id, IPin **pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!id)
        return E_POINTER;
    const QString wanted = QString::fromUtf16(id);
    // The id is compared, case included, with the name each pin reports in its PIN_INFO. The walk
    // uses a copy of the list, so m_lock is free during the pin calls.
    for (QPin *candidate : pins()) {
        PIN_INFO info;
        if (FAILED(candidate->QueryPinInfo(&info)))
            continue;
        // QueryPinInfo hands out a reference to the owning filter. It is dropped at once, since
        // only the name is wanted; keeping it would leave the filter with a count that never
        // reaches zero.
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
    ReadLocker locker(&m_lock);
    // The caller receives its own reference to the graph and has to release it, although the
    // filter holds none itself.
    info->pGraph = m_graph;
    if (m_graph)
        m_graph->AddRef();
    copyName(m_name, info->achName, MAX_FILTER_NAME);
    return S_OK;
}

STDMETHODIMP QBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    WriteLocker locker(&m_lock);
    // Stored without AddRef: the graph already references its filters, and a reference back would
    // form a cycle that keeps both alive. A null graph clears the field when the filter leaves.
    m_graph = graph;
    m_name = name ? QString::fromUtf16(name) : QString();
    return S_OK;
}

STDMETHODIMP QBaseFilter::QueryVendorInfo(LPWSTR *)
{
    return E_NOTIMPL;
}

// ---- Seeking, passed upstream ------------------------------------------

namespace
{

// Longest chain of filters walked upstream in search of a seeker; a bound
// against a (broken) graph whose connections form a loop.
constexpr int kMaxUpstreamHops = 32;

// The filter of a pin, a reference the caller owns; null when unknown.
IBaseFilter *filterOfPin(IPin *pin)
{
    // Zeroed first, so pFilter is null if the pin succeeds without filling it in.
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter;
}

// Whether an output pin answers `iid` (probed with QueryInterface).
bool answers(IPin *pin, const IID &iid)
{
    // The probe's reference is released straight away; the caller's reference to the pin is what
    // keeps the object alive.
    IUnknown *part = nullptr;
    if (FAILED(pin->QueryInterface(iid, reinterpret_cast<void **>(&part))) || !part)
        return false;
    part->Release();
    return true;
}

// The output pin at or above `output` (an output pin of the filter
// upstream) that answers seeking: `output` itself when it answers one of
// `iids`, else the first such pin found through the connected inputs of
// its filter, in pin order. Filters of the runtime (decoders, converters,
// tees, DMO wrappers) do not answer seeking on their outputs: the graph
// manager walks through them to the parser, and so must we, or the first
// such filter ends the walk and every call comes back E_NOTIMPL. Returns:
// the pin (a reference the caller owns), or null.
IPin *seekingPinAt(IPin *output, std::initializer_list<const IID *> iids, int hops)
{
    // All interfaces are tried on this pin before the walk goes further up, so nearness beats the
    // order of the list: a near pin with only IMediaSeeking wins over a farther one with
    // IMediaPosition.
    for (const IID *iid : iids) {
        if (answers(output, *iid)) {
            output->AddRef();
            return output;
        }
    }
    // Tested after the probe, so the pin at hop 32 is still asked but nothing above it is.
    if (hops >= kMaxUpstreamHops)
        return nullptr;
    IBaseFilter *filter = filterOfPin(output);
    if (!filter)
        return nullptr;
    IPin *found = nullptr;
    IEnumPins *pins = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
        IPin *pin = nullptr;
        // found is tested first, so no further pin is fetched, and left unreleased, once the
        // search has succeeded.
        while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION direction = PINDIR_OUTPUT;
            IPin *peer = nullptr;
            if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT
                && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                // Depth first: everything above this input is searched before the filter's next
                // input. The result carries its own reference, so releasing peer, which may be the
                // same pin, leaves it valid.
                found = seekingPinAt(peer, iids, hops + 1);
                peer->Release();
            }
            pin->Release();
        }
        pins->Release();
    }
    filter->Release();
    return found;
}

constexpr double kUnitsPerSecond = 1e7; // IMediaSeeking's media time: 100 ns units

REFTIME toSeconds(LONGLONG units)
{
    return double(units) / kUnitsPerSecond;
}

LONGLONG fromSeconds(REFTIME seconds)
{
    // Rounds to the nearest unit, so a product that lands just below a whole number is not cut
    // down by one. 2.5 s becomes 25000000.
    return LONGLONG(std::llround(seconds * kUnitsPerSecond));
}

// A time of IMediaSeeking (`get`) in seconds.
HRESULT secondsOf(IMediaSeeking *seeking, HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG *), REFTIME *seconds)
{
    // The getter is passed as a member pointer, so duration, position, stop time and preroll share
    // this one conversion. On failure *seconds is left untouched.
    if (!seeking || !seconds)
        return E_POINTER;
    LONGLONG units = 0;
    const HRESULT hr = (seeking->*get)(&units);
    if (SUCCEEDED(hr))
        *seconds = toSeconds(units);
    return hr;
}

// CanSeekForward/CanSeekBackward from the seeking capabilities.
HRESULT canSeekWith(IMediaSeeking *seeking, DWORD capability, LONG *canSeek)
{
    if (!canSeek)
        return E_POINTER;
    // The capabilities are a bit mask and the caller names the one bit it asks about. The answer
    // is an Automation boolean, so true is OATRUE, which is -1 and not 1.
    DWORD capabilities = 0;
    const HRESULT hr = seeking->GetCapabilities(&capabilities);
    if (FAILED(hr))
        return hr;
    *canSeek = (capabilities & capability) ? OATRUE : OAFALSE;
    return S_OK;
}

} // namespace

IPin *QBaseFilter::upstreamSeekingPin(std::initializer_list<const IID *> iids) const
{
    // Inputs are tried in construction order. Unconnected ones, and ones with no seeker above
    // them, are passed over, so a later input can still supply the answer.
    for (QPin *pin : pins()) {
        if (pin->direction() != PINDIR_INPUT)
            continue;
        IPin *peer = pin->connected(true);
        if (!peer)
            continue;
        IPin *found = seekingPinAt(peer, iids, 0);
        // The starting peer's reference ends here whatever the outcome; found has a reference of
        // its own, even when it is that same peer.
        peer->Release();
        if (found)
            return found;
    }
    return nullptr;
}

// One lookup per call; the upstream object's result is returned unchanged.
template<class Call>
HRESULT QBaseFilter::forwardSeeking(Call call)
{
    // Only IMediaSeeking is searched for, so a pin offering just IMediaPosition is walked past.
    IPin *pin = upstreamSeekingPin({&IID_IMediaSeeking});
    if (!pin)
        return E_NOTIMPL;
    IMediaSeeking *seeking = nullptr;
    pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking));
    // The pin can go before the call because the interface pointer obtained from it holds a
    // separate reference.
    pin->Release();
    if (!seeking)
        return E_NOTIMPL;
    const HRESULT hr = call(seeking);
    seeking->Release();
    return hr;
}

// The first pin upstream that answers either interface decides: its
// IMediaPosition when it has one, else its IMediaSeeking in seconds
// (`seekingCall`; the runtime's parsers offer only IMediaSeeking).
template<class PositionCall, class SeekingCall>
HRESULT QBaseFilter::forwardPosition(PositionCall positionCall, SeekingCall seekingCall)
{
    IPin *pin = upstreamSeekingPin({&IID_IMediaPosition, &IID_IMediaSeeking});
    if (!pin)
        return E_NOTIMPL;
    // Stays the result if the pin answered during the search but gives neither interface when
    // asked again here.
    HRESULT hr = E_NOTIMPL;
    IMediaPosition *position = nullptr;
    IMediaSeeking *seeking = nullptr;
    if (SUCCEEDED(pin->QueryInterface(IID_IMediaPosition, reinterpret_cast<void **>(&position))) && position) {
        // IMediaPosition is preferred because it takes the caller's arguments as they are. Its
        // result is final: a failure is returned and not retried through IMediaSeeking.
        hr = positionCall(position);
        position->Release();
    } else if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking))) && seeking) {
        hr = seekingCall(seeking);
        seeking->Release();
    }
    pin->Release();
    return hr;
}

// Each macro expands to the whole return statement. Capturing by reference is sound because the
// lambda runs before the method returns, while its parameters still exist.
#define KELVOX_FORWARD_SEEKING(expression) \
    return forwardSeeking([&](IMediaSeeking *s) { return s->expression; })
#define KELVOX_FORWARD_POSITION_ONLY(expression) \
    return forwardPosition([&](IMediaPosition *p) { return p->expression; }, [](IMediaSeeking *) { return E_NOTIMPL; })

// This and the IMediaSeeking methods below pass their pointers on unchecked and unchanged, so null
// handling and the values written are up to the upstream object.
STDMETHODIMP QBaseFilter::GetCapabilities(DWORD *capabilities)
{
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

// The format is set on the upstream object and not recorded here, so it applies to whatever object
// the later calls find.
STDMETHODIMP QBaseFilter::SetTimeFormat(const GUID *format)
{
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

// The flags and both in/out pointers go up as they are, so positions the seeker writes back reach
// the caller directly.
STDMETHODIMP QBaseFilter::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop,
                                       DWORD stopFlags)
{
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

// IDispatch has no counterpart in IMediaSeeking.
STDMETHODIMP QBaseFilter::GetTypeInfoCount(UINT *count)
{
    // When the nearest seeking pin has no IMediaPosition, this and the other IDispatch calls
    // return E_NOTIMPL.
    KELVOX_FORWARD_POSITION_ONLY(GetTypeInfoCount(count));
}

STDMETHODIMP QBaseFilter::GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info)
{
    KELVOX_FORWARD_POSITION_ONLY(GetTypeInfo(index, lcid, info));
}

STDMETHODIMP QBaseFilter::GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid,
                                        DISPID *ids)
{
    KELVOX_FORWARD_POSITION_ONLY(GetIDsOfNames(iid, names, count, lcid, ids));
}

STDMETHODIMP QBaseFilter::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params,
                                 VARIANT *result, EXCEPINFO *exception, UINT *argError)
{
    KELVOX_FORWARD_POSITION_ONLY(Invoke(id, iid, lcid, flags, params, result, exception, argError));
}

STDMETHODIMP QBaseFilter::get_Duration(REFTIME *length)
{
    // With IMediaSeeking the duration arrives in 100 ns units and leaves in seconds: 1800000000
    // becomes 180.0.
    return forwardPosition([&](IMediaPosition *p) { return p->get_Duration(length); },
                           [&](IMediaSeeking *s) { return secondsOf(s, &IMediaSeeking::GetDuration, length); });
}

STDMETHODIMP QBaseFilter::put_CurrentPosition(REFTIME time)
{
    return forwardPosition([&](IMediaPosition *p) { return p->put_CurrentPosition(time); },
                           [&](IMediaSeeking *s) {
                               // SetPositions takes a pointer it may write to, so the time goes
                               // into a local. The stop position is kept by passing null with the
                               // no-positioning flag. 12.5 s is sent as 125000000.
                               LONGLONG current = fromSeconds(time);
                               return s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                                      AM_SEEKING_NoPositioning);
                           });
}

STDMETHODIMP QBaseFilter::get_CurrentPosition(REFTIME *time)
{
    return forwardPosition([&](IMediaPosition *p) { return p->get_CurrentPosition(time); },
                           [&](IMediaSeeking *s) { return secondsOf(s, &IMediaSeeking::GetCurrentPosition, time); });
}

STDMETHODIMP QBaseFilter::get_StopTime(REFTIME *time)
{
    return forwardPosition([&](IMediaPosition *p) { return p->get_StopTime(time); },
                           [&](IMediaSeeking *s) { return secondsOf(s, &IMediaSeeking::GetStopPosition, time); });
}

STDMETHODIMP QBaseFilter::put_StopTime(REFTIME time)
{
    return forwardPosition([&](IMediaPosition *p) { return p->put_StopTime(time); },
                           [&](IMediaSeeking *s) {
                               // The mirror image of put_CurrentPosition: only the stop time is
                               // given, and playback stays where it is.
                               LONGLONG stop = fromSeconds(time);
                               return s->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                                      AM_SEEKING_AbsolutePositioning);
                           });
}

STDMETHODIMP QBaseFilter::get_PrerollTime(REFTIME *time)
{
    return forwardPosition([&](IMediaPosition *p) { return p->get_PrerollTime(time); },
                           [&](IMediaSeeking *s) { return secondsOf(s, &IMediaSeeking::GetPreroll, time); });
}

// IMediaSeeking can report the preroll but not set it.
STDMETHODIMP QBaseFilter::put_PrerollTime(REFTIME time)
{
    // The call therefore fails with E_NOTIMPL on a pin that offers only IMediaSeeking, even though
    // get_PrerollTime works there.
    KELVOX_FORWARD_POSITION_ONLY(put_PrerollTime(time));
}

STDMETHODIMP QBaseFilter::put_Rate(double rate)
{
    // Both interfaces express the rate as a plain factor, with 1.0 as normal speed, so it needs no
    // conversion in either direction.
    return forwardPosition([&](IMediaPosition *p) { return p->put_Rate(rate); },
                           [&](IMediaSeeking *s) { return s->SetRate(rate); });
}

STDMETHODIMP QBaseFilter::get_Rate(double *rate)
{
    return forwardPosition([&](IMediaPosition *p) { return p->get_Rate(rate); },
                           [&](IMediaSeeking *s) { return s->GetRate(rate); });
}

STDMETHODIMP QBaseFilter::CanSeekForward(LONG *canSeek)
{
    // IMediaSeeking has no such method, so the answer is taken from its capability bits;
    // CanSeekBackward does the same with the backwards bit.
    return forwardPosition([&](IMediaPosition *p) { return p->CanSeekForward(canSeek); },
                           [&](IMediaSeeking *s) { return canSeekWith(s, AM_SEEKING_CanSeekForwards, canSeek); });
}

STDMETHODIMP QBaseFilter::CanSeekBackward(LONG *canSeek)
{
    return forwardPosition([&](IMediaPosition *p) { return p->CanSeekBackward(canSeek); },
                           [&](IMediaSeeking *s) { return canSeekWith(s, AM_SEEKING_CanSeekBackwards, canSeek); });
}

#undef KELVOX_FORWARD_SEEKING
#undef KELVOX_FORWARD_POSITION_ONLY

} // namespace DS9
} // namespace Kelvox
