/*
 * QAsyncReader: the toolkit's pull-mode output pin (IPin + IAsyncReader).
 *
 * A parser pulls its input through IAsyncReader: it queues requests
 * (Request) and collects them filled (WaitForNext), or reads synchronously
 * (SyncRead, SyncReadAligned). Every read goes through one virtual
 * operation, read(), that subclasses implement; Length is theirs too.
 *
 * Requests are served in the order they were queued, one per WaitForNext,
 * on the caller's thread. Requests queued before a flush stay queued and
 * are handed out and filled even while the pin is flushing; the flushing
 * flag is looked at only when the queue is empty.
 *
 * The pin never supplies an allocator of its own: RequestAllocator accepts
 * the parser's preferred allocator or fails.
 *
 * Thread: Request and WaitForNext from the parser's threads, SyncRead and
 * Length from the graph's threads. Lock order: m_waitMutex, then the pin's
 * m_lock. m_lock guards the queue; m_waitMutex pairs with m_requestQueued
 * so that a request or a flush between the empty check and the wait is not
 * missed. The wait uses the standard library's mutex and condition
 * variable: their hand-over happens where ThreadSanitizer can see it, so
 * the reader's locking is checked for real.
 */
#ifndef KELVOX_DS9_QASYNCREADER_H
#define KELVOX_DS9_QASYNCREADER_H

#include "qpin.h"

#include <QtCore/QList>
#include <QtCore/QPair>

#include <condition_variable>
#include <mutex>

namespace Kelvox
{
namespace DS9
{

class QAsyncReader : public QPin, public IAsyncReader
{
public:
    QAsyncReader(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &mediaTypes);
    ~QAsyncReader() override;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IAsyncReader (BeginFlush and EndFlush serve IPin too).
    // Returns E_FAIL when there is no preferred allocator or it refuses the
    // properties (an alignment of 0 is taken as 1).
    STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *properties,
                                  IMemAllocator **actual) override;
    // Ownership: the sample is not AddRef'd; the caller keeps it alive
    // until WaitForNext hands it back. Returns VFW_E_WRONG_STATE while
    // flushing.
    STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR cookie) override;
    // Returns the fill result (S_OK, S_FALSE for a short read, a failure),
    // VFW_E_TIMEOUT, VFW_E_WRONG_STATE (flushing with nothing queued), or
    // E_FAIL when a flush woke the call with nothing queued, E_ABORT after
    // abortWaits().
    STDMETHODIMP WaitForNext(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *cookie) override;
    // The sample's times give the byte range: start / 10^7 to stop / 10^7;
    // E_INVALIDARG when that range does not fit the sample's buffer.
    STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
    // E_POINTER for a null buffer, E_INVALIDARG for a negative range.
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override = 0;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Ends every wait in WaitForNext and makes later calls of Request and
    // WaitForNext fail (E_ABORT): teardown, so that a parser thread waiting
    // for its requests returns. Thread: any.
    void abortWaits();

    // Reads `length` bytes at `position` into `buffer`; writes the count
    // read to `actual` when given. S_OK for a full read, S_FALSE for a
    // short one, a failure code otherwise.
    // Thread: any thread, possibly several at once.
    virtual HRESULT read(LONGLONG position, LONG length, BYTE *buffer, LONG *actual) = 0;

private:
    typedef QPair<IMediaSample *, DWORD_PTR> PendingRequest;

    bool takeRequest(PendingRequest *request);

    std::mutex m_waitMutex;
    QList<PendingRequest> m_requests;      // guarded by m_lock; samples not AddRef'd
    std::condition_variable m_requestQueued; // with m_waitMutex
    quint64 m_flushCount;             // guarded by m_waitMutex: BeginFlush calls so far
    bool m_aborted = false;           // guarded by m_waitMutex
};

} // namespace DS9
} // namespace Kelvox

#endif
