#include "qpin.h"

#include "compointer.h"
#include "mediatype.h"
#include "qbasefilter.h"
#include "qenummediatypes.h"

#include "locks_p.h"

#include <cstring>

namespace Kelvox
{
namespace DS9
{

// An offered type matches a proposed one when the major types are equal
// and the offered subtype and format type are GUID_NULL (wildcards) or
// equal to the proposed ones. The format block is not examined.
static bool matches(const AM_MEDIA_TYPE &offered, const AM_MEDIA_TYPE &proposed)
{
    return offered.majortype == proposed.majortype
        && (offered.subtype == GUID_NULL || offered.subtype == proposed.subtype)
        && (offered.formattype == GUID_NULL || offered.formattype == proposed.formattype);
}

QPin::QPin(QBaseFilter *parent, PIN_DIRECTION direction, const QVector<AM_MEDIA_TYPE> &mediaTypes)
    : m_parent(parent),
      m_flushing(false),
      m_peer(nullptr),
      m_direction(direction),
      m_mediaTypes(mediaTypes),
      m_connectedType(defaultMediaType()),
      m_acceptedType(defaultMediaType()),
      m_allocator(nullptr)
{
    Q_ASSERT_X(m_parent, "ds9/qpin", "m_parent");
    m_parent->addPin(this);
}

QPin::~QPin()
{
    m_parent->removePin(this);
    if (m_peer) {
        // A connected pin is deleted only when its owner deletes it
        // directly (a peer's reference keeps the filter, and so the pin,
        // alive otherwise). The peer must let go of this pin, so it is not
        // left holding a pointer to freed memory: a toolkit pin forgets it
        // whatever its filter's state, any other pin is asked to disconnect.
        if (QPin *toolkitPeer = dynamic_cast<QPin *>(m_peer)) {
            if (toolkitPeer->connected() == this)
                toolkitPeer->clearConnection();
        } else {
            m_peer->Disconnect();
            m_peer->Release();
        }
    }
    if (m_allocator)
        m_allocator->Release();
    freeMediaType(m_connectedType);
    freeMediaType(m_acceptedType);
}

// ---- Non-COM operations ------------------------------------------------

PIN_DIRECTION QPin::direction() const
{
    return m_direction;
}

bool QPin::isFlushing() const
{
    ReadLocker locker(&m_lock);
    return m_flushing;
}

void QPin::setFlushing(bool flushing)
{
    WriteLocker locker(&m_lock);
    m_flushing = flushing;
}

FILTER_STATE QPin::filterState() const
{
    FILTER_STATE state = State_Stopped;
    m_parent->GetState(0, &state);
    return state;
}

IPin *QPin::connected(bool addRef) const
{
    ReadLocker locker(&m_lock);
    if (addRef && m_peer)
        m_peer->AddRef();
    return m_peer;
}

// Another toolkit pin is recorded without a reference: two toolkit filters
// connected to each other would otherwise keep each other alive for ever
// when their owners drop them without disconnecting, and a toolkit pin
// that goes clears its peer's record itself (see the destructor). Any other
// pin (the runtime's parsers, decoders, renderers) is held with a reference,
// so that it never uses a pin of ours whose filter is gone.
static bool isCountedPeer(IPin *peer)
{
    return peer && !dynamic_cast<QPin *>(peer);
}

void QPin::setConnected(IPin *peer)
{
    if (isCountedPeer(peer))
        peer->AddRef();
    IPin *previous = nullptr;
    {
        WriteLocker locker(&m_lock);
        previous = m_peer;
        m_peer = peer;
    }
    // Released without the lock: the old peer's reference may be the last
    // one on its filter, whose pins then ask this pin about the connection.
    if (isCountedPeer(previous))
        previous->Release();
}

const AM_MEDIA_TYPE &QPin::connectedType() const
{
    ReadLocker locker(&m_lock);
    return m_connectedType;
}

void QPin::setConnectedType(const AM_MEDIA_TYPE &type)
{
    // Copy before taking the lock: `type` may be this pin's own type.
    AM_MEDIA_TYPE copy = copyMediaType(type);
    WriteLocker locker(&m_lock);
    freeMediaType(m_connectedType);
    m_connectedType = copy;
}

QVector<AM_MEDIA_TYPE> QPin::mediaTypes() const
{
    ReadLocker locker(&m_lock);
    return m_mediaTypes;
}

HRESULT QPin::setAcceptedMediaType(const AM_MEDIA_TYPE &type)
{
    // The pin keeps its own deep copy of the accepted type: `type` is
    // usually another pin's connection type, whose format block goes away
    // when that pin reconnects.
    const AM_MEDIA_TYPE accepted = copyMediaType(type);
    QVector<AM_MEDIA_TYPE> previousTypes;
    AM_MEDIA_TYPE previousAccepted;
    {
        WriteLocker locker(&m_lock);
        previousTypes = m_mediaTypes;
        previousAccepted = m_acceptedType;
        m_acceptedType = accepted;
        m_mediaTypes = QVector<AM_MEDIA_TYPE>{accepted};
    }

    HRESULT hr = S_OK;
    if (IPin *peer = connected(true)) {
        peer->Disconnect();
        Disconnect();
        hr = Connect(peer, nullptr);
        if (FAILED(hr)) {
            {
                WriteLocker locker(&m_lock);
                m_mediaTypes = previousTypes;
                m_acceptedType = previousAccepted;
            }
            previousAccepted = accepted; // freed below instead
            Connect(peer, nullptr);
        }
        peer->Release();
    }
    freeMediaType(previousAccepted);
    return hr;
}

IMemAllocator *QPin::memoryAllocator(bool addRef) const
{
    ReadLocker locker(&m_lock);
    if (addRef && m_allocator)
        m_allocator->AddRef();
    return m_allocator;
}

void QPin::setMemoryAllocator(IMemAllocator *allocator)
{
    WriteLocker locker(&m_lock);
    if (allocator)
        allocator->AddRef();
    if (m_allocator)
        m_allocator->Release();
    m_allocator = allocator;
}

HRESULT QPin::createDefaultMemoryAllocator(ALLOCATOR_PROPERTIES *requested)
{
    ComPointer<IMemAllocator> allocator;
    const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IMemAllocator, allocator.voidOut());
    if (FAILED(hr))
        return hr;
    if (!allocator)
        return E_NOINTERFACE;
    if (requested) {
        ALLOCATOR_PROPERTIES actual;
        allocator->SetProperties(requested, &actual);
    }
    setMemoryAllocator(allocator.data());
    return S_OK;
}

void QPin::clearConnection()
{
    setConnected(nullptr);
    setConnectedType(defaultMediaType());
}

// ---- IUnknown ----------------------------------------------------------

STDMETHODIMP QPin::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IPin || iid == IID_IUnknown) {
        *out = static_cast<IPin *>(this);
        AddRef();
        return S_OK;
    }
    if (m_direction == PINDIR_OUTPUT && (iid == IID_IMediaSeeking || iid == IID_IMediaPosition))
        return m_parent->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

// A pin's references are its filter's: whoever holds a pin keeps the
// filter alive, and with it everything the pin uses (the filter's lock,
// state and the other pins). The filter deletes its pins when it goes.
STDMETHODIMP_(ULONG) QPin::AddRef()
{
    return m_parent->AddRef();
}

STDMETHODIMP_(ULONG) QPin::Release()
{
    return m_parent->Release();
}

// ---- Connection --------------------------------------------------------

STDMETHODIMP QPin::Connect(IPin *receiver, const AM_MEDIA_TYPE *type)
{
    QMutexLocker locker(&m_connectionMutex);
    if (!receiver)
        return E_POINTER;
    if (connected())
        return VFW_E_ALREADY_CONNECTED;
    if (filterState() != State_Stopped)
        return VFW_E_NOT_STOPPED;

    setConnected(receiver);
    HRESULT hr;
    if (type) {
        if (QueryAccept(type) != S_OK) {
            hr = VFW_E_TYPE_NOT_ACCEPTED;
        } else {
            setConnectedType(*type);
            hr = receiver->ReceiveConnection(this, type);
        }
    } else {
        hr = connectWithReceiverTypes(receiver);
        if (hr != S_OK)
            hr = connectWithOwnTypes(receiver);
        if (hr != S_OK)
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
    }

    if (SUCCEEDED(hr)) {
        const HRESULT allocatorResult = negotiateAllocator(receiver);
        if (FAILED(allocatorResult)) {
            // The receiver accepted the type but refused the allocator: a
            // connection without one cannot carry samples, so undo it.
            receiver->Disconnect();
            hr = allocatorResult;
        }
    }
    if (FAILED(hr))
        clearConnection();
    return hr;
}

// The receiver's own preference first: each of its types that this pin
// accepts is proposed in turn.
HRESULT QPin::connectWithReceiverTypes(IPin *receiver)
{
    ComPointer<IEnumMediaTypes> types;
    HRESULT hr = receiver->EnumMediaTypes(types.pout());
    if (FAILED(hr))
        return hr;
    if (!types)
        return E_POINTER;

    hr = VFW_E_NO_ACCEPTABLE_TYPES;
    AM_MEDIA_TYPE *candidate = nullptr;
    while (types->Next(1, &candidate, nullptr) == S_OK && candidate) {
        if (hr != S_OK && QueryAccept(candidate) == S_OK) {
            setConnectedType(*candidate);
            if (receiver->ReceiveConnection(this, candidate) == S_OK)
                hr = S_OK;
            else
                setConnectedType(defaultMediaType());
        }
        deleteMediaType(candidate);
        candidate = nullptr;
        if (hr == S_OK)
            break;
    }
    return hr;
}

HRESULT QPin::connectWithOwnTypes(IPin *receiver)
{
    for (const AM_MEDIA_TYPE &offered : mediaTypes()) {
        setConnectedType(offered);
        if (receiver->ReceiveConnection(this, &offered) == S_OK)
            return S_OK;
    }
    setConnectedType(defaultMediaType());
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiver's allocator when it offers one; otherwise a default
// allocator sized by the receiver's requirements. The receiver is then told
// which allocator the connection uses (read-only samples).
HRESULT QPin::negotiateAllocator(IPin *receiver)
{
    ComPointer<IMemInputPin> input(receiver);
    if (input) {
        ComPointer<IMemAllocator> offered;
        if (SUCCEEDED(input->GetAllocator(offered.pout())) && offered)
            setMemoryAllocator(offered.data());
    }
    if (!memoryAllocator()) {
        ALLOCATOR_PROPERTIES requirements;
        std::memset(&requirements, 0, sizeof requirements);
        const bool haveRequirements = input && input->GetAllocatorRequirements(&requirements) == S_OK;
        const HRESULT hr = createDefaultMemoryAllocator(haveRequirements ? &requirements : nullptr);
        // A pull-mode receiver (no IMemInputPin) never uses the allocator;
        // only a push-mode connection depends on it.
        if (FAILED(hr) && input)
            return hr;
    }
    if (input) {
        Q_ASSERT_X(memoryAllocator() != 0, "ds9/qpin", "memoryAllocator() != 0");
        const HRESULT hr = input->NotifyAllocator(memoryAllocator(), TRUE);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP QPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    QMutexLocker locker(&m_connectionMutex);
    if (!connector || !type)
        return E_POINTER;
    if (connected())
        return VFW_E_ALREADY_CONNECTED;
    if (filterState() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (QueryAccept(type) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    setConnected(connector);
    setConnectedType(*type);
    return S_OK;
}

STDMETHODIMP QPin::Disconnect()
{
    QMutexLocker locker(&m_connectionMutex);
    if (!connected())
        return S_FALSE;
    if (filterState() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    clearConnection();
    return S_OK;
}

STDMETHODIMP QPin::ConnectedTo(IPin **pin)
{
    if (!pin)
        return E_POINTER;
    *pin = connected(true);
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP QPin::ConnectionMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    ReadLocker locker(&m_lock);
    *type = copyMediaType(m_connectedType);
    return m_peer ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP QPin::QueryPinInfo(PIN_INFO *info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_parent;
    m_parent->AddRef();
    info->dir = m_direction;
    ReadLocker locker(&m_lock);
    const int n = qMin(int(m_name.size()), MAX_PIN_NAME - 1);
    std::memcpy(info->achName, m_name.constData(), size_t(n) * sizeof(WCHAR));
    info->achName[n] = 0;
    return S_OK;
}

STDMETHODIMP QPin::QueryDirection(PIN_DIRECTION *direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_direction;
    return S_OK;
}

STDMETHODIMP QPin::QueryId(LPWSTR *id)
{
    if (!id)
        return E_POINTER;
    ReadLocker locker(&m_lock);
    const size_t bytes = 2 * (size_t(m_name.size()) + 1);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    std::memcpy(*id, m_name.constData(), bytes - 2);
    (*id)[m_name.size()] = 0;
    return S_OK;
}

STDMETHODIMP QPin::QueryAccept(const AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    for (const AM_MEDIA_TYPE &offered : mediaTypes()) {
        if (matches(offered, *type))
            return S_OK;
    }
    return S_FALSE;
}

STDMETHODIMP QPin::EnumMediaTypes(IEnumMediaTypes **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = new QEnumMediaTypes(this);
    return S_OK;
}

STDMETHODIMP QPin::QueryInternalConnections(IPin **, ULONG *)
{
    return E_NOTIMPL;
}

STDMETHODIMP QPin::EndOfStream()
{
    return E_UNEXPECTED;
}

STDMETHODIMP QPin::BeginFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP QPin::EndFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP QPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (m_direction == PINDIR_OUTPUT) {
        if (IPin *peer = connected(true)) {
            peer->NewSegment(start, stop, rate);
            peer->Release();
        }
    }
    return S_OK;
}

} // namespace DS9
} // namespace Kelvox
