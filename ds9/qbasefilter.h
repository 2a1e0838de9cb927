/*
 * QBaseFilter: the toolkit's COM implementation of a DirectShow filter on
 * Qt primitives. Every filter of the plug-in derives from it.
 *
 * COM conventions of every toolkit object (filters, pins, enumerators):
 *  - born with one reference, owned by whoever created it with `new`;
 *    AddRef/Release are interlocked and return the new count; the last
 *    Release deletes through the virtual destructor;
 *  - QueryInterface: E_POINTER for a null result pointer, E_NOINTERFACE
 *    (result null) for an unknown IID, else the requested part AddRef'd;
 *  - every interface pointer handed out is AddRef'd for the caller;
 *  - a filter owns its pins: a pin registers itself in its constructor and
 *    unregisters in its destructor; the filter's destructor deletes every
 *    pin still registered. A pin has no reference count of its own: its
 *    AddRef/Release count on the filter, so a pin reference (a peer's, an
 *    enumerator's, a caller's) keeps the filter alive, and the filter dies
 *    only once nobody holds any of its pins. A pin removed while its filter
 *    lives is deleted with `delete`;
 *  - the graph passed to JoinFilterGraph is stored without a reference
 *    (the graph owns the filter, not the reverse).
 *
 * One object implements IBaseFilter (with IMediaFilter, IPersist),
 * IMediaSeeking and IMediaPosition (with IDispatch). The seeking methods
 * forward to the first connected input pin with something upstream that
 * answers the interface: its peer, or, when that output pin leaves seeking
 * to the graph manager (the runtime's decoders, tees and DMO wrappers do),
 * the first answer further up through that filter's inputs, as the graph
 * manager finds it. So a filter in the middle of a chain passes seeking
 * requests up to the parser; with nothing upstream they answer E_NOTIMPL
 * (the interfaces are still answered by QueryInterface).
 *
 * Thread: any thread (graph manager, streaming threads, application).
 * m_lock guards every field except the reference count (interlocked); the
 * pin list is copied under the lock and walked without it.
 */
#ifndef KELVOX_DS9_QBASEFILTER_H
#define KELVOX_DS9_QBASEFILTER_H

#include "locks_p.h"

#include <dshow.h>

#include <QtCore/QAtomicInt>
#include <QtCore/QList>
#include <QtCore/QString>

#include <initializer_list>

namespace Kelvox
{
namespace DS9
{

class QPin;

class QBaseFilter : public IBaseFilter, public IMediaSeeking, public IMediaPosition
{
public:
    explicit QBaseFilter(const CLSID &clsid);

    // Non-COM operations, used by pins and subclasses.
    QList<QPin *> pins() const;   // copy, taken under the read lock
    void addPin(QPin *pin);       // called by the pin's constructor
    void removePin(QPin *pin);    // called by the pin's destructor
    FILTER_STATE state() const;   // without the lock
    IFilterGraph *graph() const;  // no reference added
    QString name() const;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *clsid) override;

    // IMediaFilter. The base class only records the state; subclasses may
    // override to do work on a transition.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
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

    virtual ~QBaseFilter();

    // Called by QMemInputPin for every sample passing through the filter.
    // Thread: the upstream streaming thread.
    virtual HRESULT processSample(IMediaSample *sample);

    // IMediaSeeking: forwarded upstream.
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
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override;

    // IDispatch + IMediaPosition: forwarded upstream.
    STDMETHODIMP GetTypeInfoCount(UINT *count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid,
                               DISPID *ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params,
                        VARIANT *result, EXCEPINFO *exception, UINT *argError) override;
    STDMETHODIMP get_Duration(REFTIME *length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME *time) override;
    STDMETHODIMP get_StopTime(REFTIME *time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME *time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double *rate) override;
    STDMETHODIMP CanSeekForward(LONG *canSeek) override;
    STDMETHODIMP CanSeekBackward(LONG *canSeek) override;

private:
    // The first output pin upstream of a connected input that answers one
    // of `iids` (a reference the caller owns), or null.
    IPin *upstreamSeekingPin(std::initializer_list<const IID *> iids) const;
    template<class Call>
    HRESULT forwardSeeking(Call call);
    template<class PositionCall, class SeekingCall>
    HRESULT forwardPosition(PositionCall positionCall, SeekingCall seekingCall);

    LONG m_refCount;                  // interlocked
    const CLSID m_clsid;              // guarded by m_lock (immutable)
    QString m_name;                   // guarded by m_lock
    IReferenceClock *m_clock;         // guarded by m_lock; owned reference
    IFilterGraph *m_graph;            // guarded by m_lock; not owned
    QAtomicInt m_state;               // FILTER_STATE; written under m_lock, read by state() without it
    QList<QPin *> m_pins;             // guarded by m_lock; in construction order
    mutable ReadWriteLock m_lock;
};

} // namespace DS9
} // namespace Kelvox

#endif
