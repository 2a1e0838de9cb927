/*
 * Serves byte reads to a puller, either directly (SyncRead, SyncReadAligned) or through a queue
 * that Request fills and WaitForNext drains in order. Both sample paths end in readSample, which
 * turns the sample's times into a byte range and calls the source's readAt. A flush marks the
 * queue so that Request refuses new work and waiters return; EndFlush must follow before requests
 * are accepted again.
 */
#include "asyncreaderpin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <chrono>

#include "../allocator.h"

namespace kxds {

namespace {

constexpr LONGLONG kUnitsPerByte = 10000000;

} // namespace

AsyncReaderPin::AsyncReaderPin(BaseFilter *filter, const char16_t *name, int descriptionIndex)
    : BasePin(filter, name, PINDIR_OUTPUT, descriptionIndex)
{
}

AsyncReaderPin::~AsyncReaderPin()
{
    // Requests nobody came back for: their samples go back to the
    // allocator instead of keeping it alive.
    for (const Pending &p : m_queue)
        p.sample->Release();
}

STDMETHODIMP AsyncReaderPin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAsyncReader)
        return handOut(static_cast<IAsyncReader *>(this), ppv);
    return BasePin::QueryInterface(riid, ppv);
}

// The caller's allocator is used if it accepts the adjusted properties; otherwise a new one is
// made and set up the same way. On success the caller receives a reference of its own.
STDMETHODIMP AsyncReaderPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                              IMemAllocator **actual)
{
    if (!props || !actual)
        return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES want = *props;
    if (want.cbAlign < 1)
        want.cbAlign = 1;
    if (want.cBuffers < 1)
        want.cBuffers = 1;
    ALLOCATOR_PROPERTIES got;
    if (preferred && SUCCEEDED(preferred->SetProperties(&want, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    Ref<IMemAllocator> allocator;
    HRESULT hr = createMemAllocator(allocator.out());
    if (FAILED(hr))
        return hr;
    hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    *actual = allocator.detach();
    return S_OK;
}

// Start 20000000 and stop 70000000 mean 5 bytes at position 2. If readAt stores only 3, the data
// length becomes 3, the stop 50000000 and the result S_FALSE.
HRESULT AsyncReaderPin::readSample(IMediaSample *sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    const LONGLONG position = start / kUnitsPerByte;
    const LONGLONG length = (stop - start) / kUnitsPerByte;
    BYTE *buffer = nullptr;
    sample->GetPointer(&buffer);
    if (position < 0 || length < 0 || length > sample->GetSize())
        return E_INVALIDARG;
    LONG done = 0;
    hr = readAt(position, LONG(length), buffer, &done);
    if (FAILED(hr))
        return hr;
    sample->SetActualDataLength(done);
    // The stop says how far the data really went.
    REFERENCE_TIME realStop = (position + done) * kUnitsPerByte;
    sample->SetTime(&start, &realStop);
    return done < length ? S_FALSE : S_OK;
}

STDMETHODIMP AsyncReaderPin::Request(IMediaSample *sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_flushing)
        return VFW_E_WRONG_STATE;
    // This reference passes through the queue to whoever calls WaitForNext.
    sample->AddRef();
    m_queue.push_back({sample, user});
    m_queueChanged.notify_all();
    return S_OK;
}

// Once a request is taken off the queue, its sample goes to the caller together with the
// reference, even if the read then fails. A null sample means nothing was taken, by time-out or
// because a flush found the queue empty.
STDMETHODIMP AsyncReaderPin::WaitForNext(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *user)
{
    if (!sample || !user)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    Pending p;
    bool flushing;
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        auto ready = [this] { return !m_queue.empty() || m_flushing; };
        // INFINITE is the caller's own choice; BeginFlush still ends it.
        if (msTimeout == INFINITE)
            m_queueChanged.wait(lock, ready);
        else if (!m_queueChanged.wait_for(lock, std::chrono::milliseconds(msTimeout), ready))
            return VFW_E_TIMEOUT;
        // Copied under the lock, because the flag may change once the lock is released for the
        // read.
        flushing = m_flushing;
        if (m_queue.empty())
            return VFW_E_WRONG_STATE;
        p = m_queue.front();
        m_queue.pop_front();
    }
    *sample = p.sample;
    *user = p.user;
    // While flushing, requests come back unread.
    return flushing ? VFW_E_WRONG_STATE : readSample(p.sample);
}

STDMETHODIMP AsyncReaderPin::SyncReadAligned(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    return readSample(sample);
}

STDMETHODIMP AsyncReaderPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    if (!buffer && length > 0)
        return E_POINTER;
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    LONG done = 0;
    const HRESULT hr = readAt(position, length, buffer, &done);
    if (FAILED(hr))
        return hr;
    return done == length ? S_OK : S_FALSE;
}

// Both values are the same, so everything counts as available at once.
STDMETHODIMP AsyncReaderPin::Length(LONGLONG *total, LONGLONG *available)
{
    if (!total || !available)
        return E_POINTER;
    *total = *available = streamLength();
    return S_OK;
}

// IPin and IAsyncReader both declare this signature, so this one body answers for either
// interface.
STDMETHODIMP AsyncReaderPin::BeginFlush()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_flushing = true;
    m_queueChanged.notify_all();
    return S_OK;
}

STDMETHODIMP AsyncReaderPin::EndFlush()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_flushing = false;
    return S_OK;
}

} // namespace kxds
