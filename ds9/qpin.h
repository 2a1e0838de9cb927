/*
 * QPin: the toolkit's IPin. Connection negotiation, the connection media
 * type, the connection's memory allocator and the bookkeeping that the
 * graph manager queries. Follows the COM conventions of qbasefilter.h: a pin
 * has no reference count of its own; AddRef and Release count on its
 * filter, which owns (and deletes) the pin.
 *
 * Connection states: unconnected (no peer, default type) -> connected (peer,
 * connection type, allocator) -> unconnected again through Disconnect,
 * which is allowed only while the filter is stopped.
 *
 * Media types offered by a pin are shallow: their format blocks belong to
 * whoever built the vector (static tables, typically). The connection type
 * is a deep copy owned by the pin.
 *
 * Thread: any thread. m_lock guards every field;
 * m_connectionMutex serialises Connect, ReceiveConnection and Disconnect.
 * No lock is held while the pin calls out to another pin, so a peer may
 * call back (QueryAccept, ConnectionMediaType ...) during negotiation.
 */
#ifndef KELVOX_DS9_QPIN_H
#define KELVOX_DS9_QPIN_H

#include "locks_p.h"

#include <dshow.h>

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace Kelvox
{
namespace DS9
{

class QBaseFilter;

class QPin : public IPin
{
public:
    // Registers the pin with `parent`, which must not be null.
    QPin(QBaseFilter *parent, PIN_DIRECTION direction, const QVector<AM_MEDIA_TYPE> &mediaTypes);

    // Non-COM operations.
    PIN_DIRECTION direction() const;
    bool isFlushing() const;
    FILTER_STATE filterState() const;
    // The peer; AddRef'd for the caller when `addRef` is true. The pin keeps
    // a reference on a peer of another kind (so the runtime's pins keep
    // our filters alive while connected, and ours theirs); a toolkit peer
    // is recorded without one, and each of two connected toolkit pins
    // clears the other's record when it is deleted.
    IPin *connected(bool addRef = false) const;
    void setConnected(IPin *peer);
    // Valid until the connection changes (connection changes are serialised
    // by the connection mutex; callers on that path may keep it).
    const AM_MEDIA_TYPE &connectedType() const;
    void setConnectedType(const AM_MEDIA_TYPE &type);
    QVector<AM_MEDIA_TYPE> mediaTypes() const;
    // Makes the pin offer exactly `type` and reconnects an existing
    // connection with it; when that fails the previous types come back and
    // the pin reconnects with them. Returns the first reconnection's result
    // (S_OK without a peer).
    HRESULT setAcceptedMediaType(const AM_MEDIA_TYPE &type);
    IMemAllocator *memoryAllocator(bool addRef = false) const;
    void setMemoryAllocator(IMemAllocator *allocator);
    // Creates CLSID_MemoryAllocator, applies `requested` when given, and
    // makes it the pin's allocator. Returns the creation's failure, if any.
    HRESULT createDefaultMemoryAllocator(ALLOCATOR_PROPERTIES *requested = nullptr);
    QBaseFilter *filter() const { return m_parent; }

    // IUnknown. An output pin answers IMediaSeeking and IMediaPosition with
    // its filter's parts, so seeking requests reach the filter. AddRef and
    // Release are the filter's: they return the filter's new count, and a
    // held pin keeps its filter alive.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin *receiver, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **enumerator) override;
    STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    virtual ~QPin();

protected:
    void setFlushing(bool flushing);

    mutable ReadWriteLock m_lock;
    QBaseFilter *const m_parent;      // immutable; the pin's references count on it (it owns the pin)

private:
    HRESULT connectWithReceiverTypes(IPin *receiver);
    HRESULT connectWithOwnTypes(IPin *receiver);
    HRESULT negotiateAllocator(IPin *receiver);
    void clearConnection();

    bool m_flushing;                  // guarded by m_lock
    IPin *m_peer;                     // guarded by m_lock; a reference unless it is a toolkit pin
    const PIN_DIRECTION m_direction;  // immutable
    QVector<AM_MEDIA_TYPE> m_mediaTypes; // guarded by m_lock; shallow
    AM_MEDIA_TYPE m_connectedType;    // guarded by m_lock; owned deep copy
    AM_MEDIA_TYPE m_acceptedType;     // guarded by m_lock; owned copy behind setAcceptedMediaType
    QString m_name;                   // guarded by m_lock
    IMemAllocator *m_allocator;       // guarded by m_lock; owned reference
    QMutex m_connectionMutex;
};

} // namespace DS9
} // namespace Kelvox

#endif
