/*
 * Queues a parser's sample requests and fills each one on the thread that collects it. Request
 * appends and signals; WaitForNext takes the oldest entry and hands its sample to SyncReadAligned,
 * which turns the sample times into a byte range for the subclass's read(). SyncRead reaches
 * read() without the queue. BeginFlush and abortWaits change their state under m_waitMutex before
 * waking the waiters, which tell the two apart by m_flushCount and m_aborted.
 */
#include "qasyncreader.h"

#include "locks_p.h"

namespace Kelvox
{
namespace DS9
{

// DirectShow encodes byte offsets of pull-mode samples as sample times
// multiplied by this.
static const LONGLONG kUnitsPerByte = 10000000;

QAsyncReader::QAsyncReader(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &mediaTypes)
    : QPin(parent, PINDIR_OUTPUT, mediaTypes), m_flushCount(0)
{
}

QAsyncReader::~QAsyncReader() = default;

STDMETHODIMP QAsyncReader::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IAsyncReader) {
        *out = static_cast<IAsyncReader *>(this);
        AddRef();
        return S_OK;
    }
    return QPin::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) QAsyncReader::AddRef()
{
    // Both bases declare the IUnknown methods; forwarding to QPin keeps one reference count for
    // both interfaces.
    return QPin::AddRef();
}

STDMETHODIMP_(ULONG) QAsyncReader::Release()
{
    return QPin::Release();
}

STDMETHODIMP QAsyncReader::RequestAllocator(IMemAllocator *preferred,
                                            ALLOCATOR_PROPERTIES *properties,
                                            IMemAllocator **actual)
{
    if (!properties || !actual)
        return E_POINTER;
    *actual = nullptr;
    if (properties->cbAlign == 0)
        properties->cbAlign = 1;
    if (!preferred)
        return E_FAIL;
    ALLOCATOR_PROPERTIES granted;
    if (preferred->SetProperties(properties, &granted) != S_OK)
        return E_FAIL;
    // This reference belongs to the caller, who releases it.
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
}

STDMETHODIMP QAsyncReader::Request(IMediaSample *sample, DWORD_PTR cookie)
{
    if (!sample)
        return E_POINTER;
    std::lock_guard<std::mutex> locker(m_waitMutex);
    if (m_aborted)
        return E_ABORT;
    if (isFlushing())
        return VFW_E_WRONG_STATE;
    {
        WriteLocker queueLocker(&m_lock);
        m_requests.append(PendingRequest(sample, cookie));
    }
    m_requestQueued.notify_one();
    return S_OK;
}

bool QAsyncReader::takeRequest(PendingRequest *request)
{
    WriteLocker locker(&m_lock);
    if (m_requests.isEmpty())
        return false;
    *request = m_requests.takeFirst();
    return true;
}

STDMETHODIMP QAsyncReader::WaitForNext(DWORD msTimeout, IMediaSample **sample, DWORD_PTR *cookie)
{
    if (!sample || !cookie)
        return E_POINTER;
    *sample = nullptr;
    *cookie = 0;

    PendingRequest request(nullptr, 0);
    {
        std::unique_lock<std::mutex> locker(m_waitMutex);
        if (m_aborted)
            return E_ABORT;
        if (!takeRequest(&request)) {
            if (isFlushing())
                return VFW_E_WRONG_STATE;
            // A count, because EndFlush may clear the flag before the waiter runs again: entering
            // at 3, it finds 4 and still returns E_FAIL.
            const quint64 flushes = m_flushCount;
            // An absolute deadline, so that spurious wake-ups do not lengthen the wait; it goes
            // unused for INFINITE.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
            // Loops only over spurious wake-ups: a request or a flush ends
            // the wait, and so does the deadline.
            for (;;) {
                bool timedOut = false;
                if (msTimeout == INFINITE)
                    m_requestQueued.wait(locker);
                else
                    timedOut = m_requestQueued.wait_until(locker, deadline) == std::cv_status::timeout;
                // The queue is tried first after each wake-up, so a request that came together
                // with a flush, an abort or the timeout is still delivered.
                if (takeRequest(&request))
                    break;
                if (m_aborted)
                    return E_ABORT;
                if (m_flushCount != flushes)
                    return E_FAIL;
                if (timedOut)
                    return VFW_E_TIMEOUT;
            }
        }
    }

    *sample = request.first;
    *cookie = request.second;
    // m_waitMutex is released by now, so a slow read holds up neither Request nor a flush. The
    // sample and cookie are already set, so the caller gets them back even when the read fails.
    return SyncReadAligned(request.first);
}

STDMETHODIMP QAsyncReader::SyncReadAligned(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    if (hr == VFW_S_NO_STOP_TIME)
        stop = start;
    // For example, start 20480000000 and stop 61440000000 give position 2048 and length 4096.
    const LONGLONG position = start / kUnitsPerByte;
    const LONGLONG length = (stop - start) / kUnitsPerByte;
    // A range outside the sample's buffer would be written past its end.
    if (position < 0 || length < 0 || length > sample->GetSize())
        return E_INVALIDARG;

    BYTE *buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr))
        return hr;

    LONG actual = 0;
    // Kept apart from hr so that S_FALSE or a failure survives the SetActualDataLength call, which
    // is made even after a failed read.
    const HRESULT result = read(position, LONG(length), buffer, &actual);
    hr = sample->SetActualDataLength(actual);
    if (FAILED(hr))
        return hr;
    return result;
}

STDMETHODIMP QAsyncReader::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    // A null buffer passes when the length is 0.
    if (!buffer && length > 0)
        return E_POINTER;
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    return read(position, length, buffer, nullptr);
}

STDMETHODIMP QAsyncReader::BeginFlush()
{
    std::lock_guard<std::mutex> locker(m_waitMutex);
    setFlushing(true);
    ++m_flushCount;
    // Every waiter: a second parser thread left waiting would never return.
    m_requestQueued.notify_all();
    return S_OK;
}

void QAsyncReader::abortWaits()
{
    std::lock_guard<std::mutex> locker(m_waitMutex);
    m_aborted = true;
    m_requestQueued.notify_all();
}

STDMETHODIMP QAsyncReader::EndFlush()
{
    std::lock_guard<std::mutex> locker(m_waitMutex);
    // Wakes nobody: BeginFlush has already notified the waiters, and queued requests stay.
    setFlushing(false);
    return S_OK;
}

} // namespace DS9
} // namespace Kelvox
