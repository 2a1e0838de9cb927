/*
 * AsyncReaderPin: the output pin of a pull-mode source (MEDIATYPE_Stream):
 * the IAsyncReader a demultiplexer's PullInputPin reads, over bytes that
 * the source provides through two hooks:
 *   readAt(position, length, buffer, &done)  a positional read
 *   streamLength(&length)                     how many bytes there are
 * The file source reads its file, the DVD navigator its disc.
 *
 * Queued requests (Request / WaitForNext) are served in WaitForNext on
 * the caller's thread; SyncRead and SyncReadAligned read on theirs. So
 * readAt may be called from several threads at once: a source serialises
 * its reads itself where it must (positional reads need not).
 *
 * Byte positions travel in a sample's times, one second per byte.
 *
 * Waits: WaitForNext waits at most the caller's time-out for a request;
 * BeginFlush wakes every waiter, which then gets its request back unread
 * (VFW_E_WRONG_STATE), as do all requests while flushing.
 *
 * Lock: m_queueLock guards the request queue and the flushing flag; it is
 * never held while reading or calling into the source's filter.
 */
#ifndef KXDS_FILTERS_BASE_ASYNCREADERPIN_H
#define KXDS_FILTERS_BASE_ASYNCREADERPIN_H

#include <strmif.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "filter.h"

namespace kxds {

class AsyncReaderPin : public BasePin, public IAsyncReader
{
public:
    AsyncReaderPin(BaseFilter *filter, const char16_t *name, int descriptionIndex = 0);
    ~AsyncReaderPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                  IMemAllocator **actual) override;
    STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    /* Reads up to `length` bytes at `position` (both checked: not
     * negative) into `buffer`; *done is what was stored, less than
     * `length` only at the end of the data. Returns S_OK, or a failure
     * (VFW_E_NOT_CONNECTED with nothing loaded, the source's read error).
     * Thread: any; several at once. */
    virtual HRESULT readAt(LONGLONG position, LONG length, BYTE *buffer, LONG *done) = 0;
    /* The number of bytes there are (0 with nothing loaded). Thread: any. */
    virtual LONGLONG streamLength() = 0;

private:
    HRESULT readSample(IMediaSample *sample);

    struct Pending {
        IMediaSample *sample; // owned reference
        DWORD_PTR user;
    };
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<Pending> m_queue; // guarded by m_queueLock
    bool m_flushing = false;     // guarded by m_queueLock
};

} // namespace kxds

#endif
