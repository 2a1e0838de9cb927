/*
 * Hands out fixed-size buffers carved from a single memory block, each wrapped in a reusable media
 * sample. SetProperties fixes count, size and alignment, Commit builds the block and the samples,
 * and GetBuffer and ReleaseBuffer then move samples between the free list and their users. A
 * sample carries its own times, flags and format, which are reset each time it goes out. Decommit
 * ends the cycle: waiting callers are turned away, and the memory goes at once or with the last
 * sample to come back. One mutex in the allocator guards the lists, counters and properties;
 * samples have no lock.
 */
#include "allocator.h"

#include <windows.h>
#include <vfwmsgs.h>
#include <uuids.h>

#include <QLoggingCategory>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "../com/classtable.h"
#include "base/comref.h"
#include "mediatype.h"

Q_LOGGING_CATEGORY(lcAllocator, "kelvox.runtime.allocator", QtWarningMsg)

namespace kxds {

namespace {

class MemAllocator;

// One buffer of a memory allocator. Thread: properties are set by the
// thread that holds the sample (the producer, then the consumer); the
// reference count is atomic.
class MediaSample final : public IMediaSample2
{
public:
    MediaSample(MemAllocator *owner, BYTE *buffer, LONG size)
        : m_owner(owner)
        , m_buffer(buffer)
        , m_size(size)
    {
        // Zero is the idle count: a sample in the free list has no references, and GetBuffer's
        // AddRef takes it to 1.
        m_refs = 0;
    }
    ~MediaSample() { deleteMediaType(m_type); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2)
            return handOut(static_cast<IMediaSample2 *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE **buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = m_buffer;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return m_size; }
    // Without a valid stop time the end is reported as start + 1 with VFW_S_NO_STOP_TIME. That is
    // a success code, so a caller testing only SUCCEEDED sees a sample one unit long: start 500
    // gives end 501.
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override
    {
        if (!(m_flags & AM_SAMPLE_TIMEVALID))
            return VFW_E_SAMPLE_TIME_NOT_SET;
        if (!start || !end)
            return E_POINTER;
        *start = m_start;
        if (!(m_flags & AM_SAMPLE_STOPVALID)) {
            *end = m_start + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *end = m_end;
        return S_OK;
    }
    // Both valid bits are dropped first, so a null start clears the times altogether and a null
    // end leaves just the start valid. An end without a start is ignored.
    STDMETHODIMP SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override
    {
        m_flags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        if (start) {
            m_start = *start;
            m_flags |= AM_SAMPLE_TIMEVALID;
            if (end) {
                m_end = *end;
                m_flags |= AM_SAMPLE_STOPVALID;
            }
        }
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return (m_flags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL v) override { return setFlag(AM_SAMPLE_SPLICEPOINT, v); }
    STDMETHODIMP IsPreroll() override { return (m_flags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL v) override { return setFlag(AM_SAMPLE_PREROLL, v); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_actual; }
    STDMETHODIMP SetActualDataLength(LONG length) override
    {
        if (length < 0 || length > m_size)
            return VFW_E_BUFFER_OVERFLOW;
        m_actual = length;
        return S_OK;
    }
    // The caller gets a copy of its own to free, or S_FALSE and a null pointer when the format has
    // not changed. The m_type test matters because SetProperties can set the flag with a null
    // type.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **mt) override
    {
        if (!mt)
            return E_POINTER;
        *mt = nullptr;
        if (!(m_flags & AM_SAMPLE_TYPECHANGED) || !m_type)
            return S_FALSE;
        *mt = createMediaType(*m_type);
        return *mt ? S_OK : E_OUTOFMEMORY;
    }
    // The flag goes up only after the copy has succeeded; on E_OUTOFMEMORY the sample is left with
    // neither type nor flag.
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *mt) override
    {
        deleteMediaType(m_type);
        m_type = nullptr;
        m_flags &= ~AM_SAMPLE_TYPECHANGED;
        if (!mt)
            return S_OK;
        m_type = createMediaType(*mt);
        if (!m_type)
            return E_OUTOFMEMORY;
        m_flags |= AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override { return (m_flags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL v) override { return setFlag(AM_SAMPLE_DATADISCONTINUITY, v); }
    STDMETHODIMP GetMediaTime(LONGLONG *start, LONGLONG *end) override
    {
        if (!m_mediaTimeValid)
            return VFW_E_MEDIA_TIME_NOT_SET;
        if (!start || !end)
            return E_POINTER;
        *start = m_mediaStart;
        *end = m_mediaEnd;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG *start, LONGLONG *end) override
    {
        if (!start) {
            m_mediaTimeValid = false;
            return S_OK;
        }
        if (!end)
            return E_POINTER;
        m_mediaStart = *start;
        m_mediaEnd = *end;
        m_mediaTimeValid = true;
        return S_OK;
    }

    // Copies at most cb bytes of a fully built structure, so a caller that knows only the first
    // fields gets just those. With cb = 16, the first four 32-bit fields are copied and cbData is
    // 16.
    STDMETHODIMP GetProperties(DWORD cb, BYTE *out) override
    {
        if (!out)
            return E_POINTER;
        AM_SAMPLE2_PROPERTIES p;
        std::memset(&p, 0, sizeof(p));
        p.cbData = cb < sizeof(p) ? cb : DWORD(sizeof(p));
        p.dwTypeSpecificFlags = m_typeFlags;
        p.dwSampleFlags = m_flags;
        p.lActual = m_actual;
        p.tStart = m_start;
        p.tStop = m_end;
        p.dwStreamId = m_streamId;
        p.pMediaType = (m_flags & AM_SAMPLE_TYPECHANGED) ? m_type : nullptr;
        p.pbBuffer = m_buffer;
        p.cbBuffer = m_size;
        std::memcpy(out, &p, p.cbData);
        return S_OK;
    }
    // Validation and the format copy come before the other fields change, so a refused length or a
    // failed copy leaves times, stream id and data length as they were. The buffer pointer and
    // size in the input are ignored: a sample cannot be pointed at other memory.
    STDMETHODIMP SetProperties(DWORD cb, const BYTE *in) override
    {
        if (!in)
            return E_POINTER;
        AM_SAMPLE2_PROPERTIES p;
        // The input must reach at least through pMediaType; the two buffer fields after it may be
        // missing, and the memset leaves them zero.
        if (cb < offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) || cb > sizeof(p))
            return E_INVALIDARG;
        std::memset(&p, 0, sizeof(p));
        std::memcpy(&p, in, cb);
        if (p.lActual < 0 || p.lActual > m_size)
            return VFW_E_BUFFER_OVERFLOW;
        if (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
            HRESULT hr = SetMediaType(p.pMediaType);
            if (FAILED(hr))
                return hr;
        }
        m_typeFlags = p.dwTypeSpecificFlags;
        // If the input lacks the type-changed bit, the old one survives only until the
        // SetMediaType(nullptr) below removes it together with the stored type.
        m_flags = p.dwSampleFlags | (m_flags & AM_SAMPLE_TYPECHANGED);
        if (!(p.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
            SetMediaType(nullptr);
        m_actual = p.lActual;
        m_start = p.tStart;
        m_end = p.tStop;
        m_streamId = p.dwStreamId;
        return S_OK;
    }

    // Back to the state of a fresh buffer; called by the allocator when the
    // sample is handed out.
    void clear()
    {
        m_flags = 0;
        m_typeFlags = 0;
        m_actual = m_size;
        m_start = m_end = 0;
        m_mediaTimeValid = false;
        m_streamId = AM_STREAM_MEDIA;
        deleteMediaType(m_type);
        m_type = nullptr;
    }

private:
    HRESULT setFlag(DWORD flag, BOOL on)
    {
        if (on)
            m_flags |= flag;
        else
            m_flags &= ~flag;
        return S_OK;
    }

    std::atomic<ULONG> m_refs;
    MemAllocator *const m_owner; // not owned; the allocator outlives its samples
    BYTE *const m_buffer; // owned by the allocator
    const LONG m_size;
    // Owned by the thread holding the sample:
    DWORD m_flags = 0;
    DWORD m_typeFlags = 0;
    LONG m_actual = 0;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_end = 0;
    bool m_mediaTimeValid = false;
    LONGLONG m_mediaStart = 0;
    LONGLONG m_mediaEnd = 0;
    DWORD m_streamId = AM_STREAM_MEDIA;
    AM_MEDIA_TYPE *m_type = nullptr; // owned
};

class MemAllocator final : public IMemAllocator
{
public:
    MemAllocator() = default;
    ~MemAllocator() { freeBuffers(); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMemAllocator)
            return handOut(static_cast<IMemAllocator *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    KXDS_IMPLEMENT_REFCOUNT(MemAllocator)

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override
    {
        if (!request || !actual)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_committed)
            return VFW_E_ALREADY_COMMITTED;
        // After a Decommit, samples still out point into the old block, whose layout follows
        // m_props, so the properties stay fixed until they are back.
        if (m_outstanding > 0)
            return VFW_E_BUFFERS_OUTSTANDING;
        if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbAlign < 0 || request->cbPrefix < 0)
            return VFW_E_SIZENOTSET;
        LONG align = request->cbAlign ? request->cbAlign : 1;
        // A power of two has a single bit set: 16 & 15 is 0, while 12 & 11 is 8 and is refused.
        if (align & (align - 1))
            return VFW_E_BADALIGN;
        m_props = *request;
        m_props.cbAlign = align;
        // Round the buffer (with its prefix) up to the alignment.
        LONG total = m_props.cbBuffer + m_props.cbPrefix;
        // With 100 bytes, a prefix of 4 and alignment 16, total goes from 104 to 112 and the
        // buffer grows to 108, so consecutive buffers keep the alignment.
        total = (total + align - 1) / align * align;
        m_props.cbBuffer = total - m_props.cbPrefix;
        m_propsSet = true;
        *actual = m_props;
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *props) override
    {
        if (!props)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *props = m_props;
        return S_OK;
    }
    STDMETHODIMP Commit() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_committed)
            return S_OK;
        if (!m_propsSet)
            return VFW_E_SIZENOTSET;
        if (m_samples.empty()) {
            // Buffers of a previous commit may still be out; they are
            // reused once back, so only allocate for a fresh allocator.
            const LONG stride = m_props.cbBuffer + m_props.cbPrefix;
            // The extra cbAlign bytes leave room to move the base up: a vector starting 8 bytes
            // past a 16-byte boundary is advanced by 8.
            m_memory.assign(size_t(stride) * size_t(m_props.cBuffers) + size_t(m_props.cbAlign), 0);
            BYTE *base = m_memory.data();
            uintptr_t misalign = reinterpret_cast<uintptr_t>(base) % uintptr_t(m_props.cbAlign);
            if (misalign)
                base += m_props.cbAlign - misalign;
            for (LONG i = 0; i < m_props.cBuffers; ++i) {
                // What gets aligned is the start of the prefix; the sample's pointer lies cbPrefix
                // bytes after it.
                auto *s = new MediaSample(this, base + i * stride + m_props.cbPrefix, m_props.cbBuffer);
                m_samples.push_back(s);
                m_free.push_back(s);
            }
        }
        m_committed = true;
        return S_OK;
    }
    STDMETHODIMP Decommit() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_committed)
            return S_OK;
        m_committed = false;
        // Every GetBuffer waiting now returns, even one that only wakes
        // after a Commit that follows at once (a seek, a pin that resizes
        // its buffers): it belongs to the stream that was just torn down.
        ++m_decommits;
        m_wake.notify_all();
        if (m_outstanding == 0)
            freeBuffersLocked();
        return S_OK;
    }
    STDMETHODIMP GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end,
                           DWORD flags) override
    {
        if (!sample)
            return E_POINTER;
        *sample = nullptr;
        std::unique_lock<std::mutex> lock(m_lock);
        // No bound of its own: the wait lasts until a buffer comes back or
        // the allocator is decommitted (Stop, a flush that restarts the
        // stream), which is how teardown reaches a thread blocked here.
        const uint64_t decommits = m_decommits;
        for (;;) {
            // Comparing the counter catches a quick Decommit and Commit: a waiter that entered at
            // 3 wakes to find m_committed true again but the counter at 4, and gives up.
            if (!m_committed || m_decommits != decommits)
                return VFW_E_NOT_COMMITTED;
            if (!m_free.empty())
                break;
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            // The wait can end for no reason, or another thread can take the buffer first, so the
            // loop tests everything again.
            m_wake.wait(lock);
        }
        MediaSample *s = m_free.back();
        m_free.pop_back();
        // Counted before the lock is dropped, so a Decommit that slips in now sees the sample as
        // out and keeps its memory.
        ++m_outstanding;
        AddRef(); // released when the sample comes back
        lock.unlock();
        s->clear();
        if (start)
            s->SetTime(start, end);
        s->AddRef();
        *sample = s;
        return S_OK;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample *sample) override
    {
        if (!sample)
            return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_free.push_back(static_cast<MediaSample *>(sample));
            --m_outstanding;
            // One buffer serves one waiter, hence notify_one. After a Decommit nobody is to be
            // served, and the last sample back frees the block and all samples, including the one
            // being returned.
            if (m_committed)
                m_wake.notify_one();
            else if (m_outstanding == 0)
                freeBuffersLocked();
        }
        // Drops the reference GetBuffer took. It stands outside the locked block because it may
        // delete the allocator, and m_lock with it.
        Release();
        return S_OK;
    }

private:
    void freeBuffers()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        freeBuffersLocked();
    }
    void freeBuffersLocked()
    {
        for (MediaSample *s : m_samples)
            delete s;
        m_samples.clear();
        m_free.clear();
        std::vector<BYTE>().swap(m_memory);
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_wake; // a buffer came back, or decommit
    // guarded by m_lock:
    ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
    bool m_propsSet = false;
    bool m_committed = false;
    uint64_t m_decommits = 0; // how often Decommit ended a commit
    int m_outstanding = 0;
    std::vector<MediaSample *> m_samples; // owned
    std::vector<MediaSample *> m_free;
    std::vector<BYTE> m_memory;
};

// The count is kept in a local because ReleaseBuffer may delete this sample, or let another thread
// take it from the free list, before it returns.
STDMETHODIMP_(ULONG) MediaSample::Release()
{
    ULONG n = --m_refs;
    if (n == 0)
        m_owner->ReleaseBuffer(this);
    return n;
}

// The new allocator starts with one reference; QueryInterface adds the caller's, and the Release
// drops the first. If the interface is unknown, that Release deletes the object.
HRESULT createInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *a = new MemAllocator;
    HRESULT hr = a->QueryInterface(riid, ppv);
    a->Release();
    return hr;
}

} // namespace

HRESULT createMemAllocator(IMemAllocator **allocator)
{
    return createInstance(IID_IMemAllocator, reinterpret_cast<void **>(allocator));
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_MemoryAllocator, "Memory allocator", kxds::createInstance);
