/*
 * These filters give the tests predictable audio streams: a source whose samples carry their own
 * index, a transform that copies them into PCM, and a source whose loading hangs until it is
 * aborted. A counter stream starts in Pause or seekTo, which only reset the position; fillBuffer
 * then builds one sample per call, taking the segment bounds from the base class. The gate lock
 * and its condition variable let a test hold that production back, and let Stop break the wait.
 * The registrations at the end tie class ids, the transform's media types and URL schemes to the
 * create function.
 */
#include "testfilters.h"

#include <vfwmsgs.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <QString>

#include "com/classtable.h"
#include "graph/filterregistry.h"

namespace kxtest {

using namespace kxds;

namespace {

// The subtype is left as GUID_NULL because each CounterSource picks its own in the constructor;
// checkMediaType does the exact comparison.
const FilterDescription kCounterSource = {
    u"Counter Source", CLSID_KxCounterSource, MERIT_DO_NOT_USE, false,
    {{u"Out", PINDIR_OUTPUT, {{MEDIATYPE_Audio, GUID_NULL}}}},
};

// These types appear again in checkInputType, checkTransform and the filter registration at the
// end, so change them together.
const FilterDescription kTransform = {
    u"Test Transform", CLSID_KxTestTransform, MERIT_NORMAL, false,
    {{u"In", PINDIR_INPUT, {{MEDIATYPE_Audio, kCounterSubtype}}},
     {u"Out", PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}},
};

// Turns kCounterSubtype into PCM by copying.
class TestTransform final : public TransformFilter
{
public:
    TestTransform()
        : TransformFilter(kTransform)
    {
    }

protected:
    HRESULT checkInputType(const AM_MEDIA_TYPE *mt) override
    {
        return mt->majortype == MEDIATYPE_Audio && mt->subtype == kCounterSubtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT checkTransform(const AM_MEDIA_TYPE *, const AM_MEDIA_TYPE *out) override
    {
        return out->majortype == MEDIATYPE_Audio && out->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT getOutputType(int index, AM_MEDIA_TYPE *mt) override
    {
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        counterType(MEDIASUBTYPE_PCM).detachTo(mt);
        return S_OK;
    }
    // Replaces whatever was requested. An output buffer of kSampleBytes holds a whole
    // CounterSource sample, so transform does not shorten it.
    HRESULT decideBufferSize(OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = 2;
        request->cbBuffer = kSampleBytes;
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }
    HRESULT transform(IMediaSample *in, IMediaSample *out) override
    {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Limits the copy to what the output buffer holds: a 160-byte input with a 160-byte buffer
        // copies 160, a longer input is cut.
        LONG n = std::min(in->GetActualDataLength(), out->GetSize());
        std::memcpy(dst, src, size_t(n));
        out->SetActualDataLength(n);
        return S_OK;
    }
};

// The "kxcounter:N" source: a CounterSource that loads its length.
class CounterFileSource final : public CounterSource, public IFileSourceFilter
{
public:
    CounterFileSource()
        : CounterSource(0)
    {
    }
    // Both bases declare the IUnknown methods, so they are forwarded to CounterSource to keep one
    // identity and one reference count.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return CounterSource::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CounterSource::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CounterSource::Release(); }
    void *queryInterface(REFIID riid) override
    {
        // The cast has to happen before the conversion to void*, since the IFileSourceFilter part
        // lies at a different address from the CounterSource part.
        if (riid == IID_IFileSourceFilter)
            return static_cast<IFileSourceFilter *>(this);
        return CounterSource::queryInterface(riid);
    }
    // Accepts the exact prefix followed by a non-negative integer. "kxcounter:50" gives 50
    // samples, or 0.5 s; "kxcounter:", "kxcounter:abc" and "kxcounter:-1" are refused. A refused
    // name leaves the former length and URL in place.
    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE *) override
    {
        if (!name)
            return E_POINTER;
        std::u16string url(name);
        const std::u16string prefix = u"kxcounter:";
        if (url.compare(0, prefix.size(), prefix) != 0)
            return VFW_E_UNKNOWN_FILE_TYPE;
        bool ok = false;
        int n = QString::fromStdU16String(url.substr(prefix.size())).toInt(&ok);
        if (!ok || n < 0)
            return VFW_E_UNKNOWN_FILE_TYPE;
        setSamples(n);
        m_url = url;
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR *name, AM_MEDIA_TYPE *) override { return copyWideString(m_url, name); }

private:
    std::u16string m_url;
};

// The "kxblock:" source: Load waits for AbortOperation, like a source
// probing an input that never answers.
class BlockingFileSource final : public BaseFilter, public IFileSourceFilter, public IAMOpenProgress
{
public:
    BlockingFileSource()
        : BaseFilter(kBlocking)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }
    void *queryInterface(REFIID riid) override
    {
        if (riid == IID_IFileSourceFilter)
            return static_cast<IFileSourceFilter *>(this);
        if (riid == IID_IAMOpenProgress)
            return static_cast<IAMOpenProgress *>(this);
        return nullptr;
    }
    // Occupies the calling thread until AbortOperation is called from another one, then fails with
    // E_ABORT. The flag goes up before the wait, so a test can poll it to learn that Load was
    // entered.
    STDMETHODIMP Load(LPCOLESTR, const AM_MEDIA_TYPE *) override
    {
        g_blockingSourceLoading = true;
        std::unique_lock<std::mutex> lock(m_lock2);
        // Testing m_abort as the predicate means an abort that came before Load is not lost.
        // Nothing resets m_abort, so later Loads on this filter return at once.
        m_aborted.wait(lock, [this] { return m_abort; });
        g_blockingSourceLoading = false;
        return E_ABORT;
    }
    STDMETHODIMP GetCurFile(LPOLESTR *, AM_MEDIA_TYPE *) override { return E_FAIL; }
    // Reports a constant 0 of 100, as no progress is ever made; either pointer may be null.
    STDMETHODIMP QueryProgress(LONGLONG *total, LONGLONG *current) override
    {
        if (total)
            *total = 100;
        if (current)
            *current = 0;
        return S_OK;
    }
    STDMETHODIMP AbortOperation() override
    {
        std::lock_guard<std::mutex> lock(m_lock2);
        m_abort = true;
        m_aborted.notify_all();
        return S_OK;
    }

private:
    static const FilterDescription kBlocking;
    std::mutex m_lock2;
    std::condition_variable m_aborted;
    bool m_abort = false; // guarded by m_lock2
};

const FilterDescription BlockingFileSource::kBlocking = {u"Blocking Source", CLSID_KxBlockingSource, MERIT_DO_NOT_USE,
                                                          false, {}};

// The Release gives up the creation reference: after a successful QueryInterface the caller's
// reference remains, and after a failed one the filter is destroyed.
template<class T>
HRESULT create(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *f = new T;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace

std::atomic<bool> g_blockingSourceLoading{false};

// The derived fields must agree: 1 channel of 16 bits is 2 bytes per frame, and 8000 frames make
// 16000 bytes per second. At that rate kSampleBytes (160) is 80 frames, which is the 10 ms of
// kSampleDuration.
MediaType counterType(REFGUID subtype)
{
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 1;
    wf.nSamplesPerSec = 8000;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = 2;
    wf.nAvgBytesPerSec = 16000;
    return MediaType(MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx, &wf, sizeof(wf));
}

CounterSource::CounterSource(int samples, REFGUID subtype)
    : SourceFilter(kCounterSource)
    , m_samples(samples)
    , m_subtype(subtype)
{
    m_output = new OutputPin(this, u"Out", 0);
    addPin(m_output);
}

void CounterSource::setGate(bool open)
{
    std::lock_guard<std::mutex> lock(m_gateLock);
    m_gateOpen = open;
    m_gateChanged.notify_all();
}

// Raises m_stopping first, so that a fillBuffer waiting at a closed gate wakes and returns
// S_FALSE. The base Stop runs without m_gateLock, which that thread needs to leave its wait.
// Clearing the flag afterwards lets the next run deliver again.
STDMETHODIMP CounterSource::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_gateLock);
        m_stopping = true;
        m_gateChanged.notify_all();
    }
    HRESULT hr = SourceFilter::Stop();
    std::lock_guard<std::mutex> lock(m_gateLock);
    m_stopping = false;
    return hr;
}

STDMETHODIMP CounterSource::Pause()
{
    // Only a start from the stopped state rewinds; pausing a running stream keeps its position.
    // The reset precedes the base call so that streaming begins with it in place.
    if (state() == State_Stopped) {
        m_next = -1;
        m_discontinuity = true;
    }
    return SourceFilter::Pause();
}

HRESULT CounterSource::getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt)
{
    if (index != 0)
        return VFW_S_NO_MORE_ITEMS;
    counterType(m_subtype).detachTo(mt);
    return S_OK;
}

HRESULT CounterSource::checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt)
{
    return mt->majortype == MEDIATYPE_Audio && mt->subtype == m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CounterSource::decideBufferSize(OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    // Raises the request but never lowers it: 2 buffers of 4096 bytes become 4 of 4096.
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kSampleBytes);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
}

REFERENCE_TIME CounterSource::duration() const
{
    return REFERENCE_TIME(m_samples.load()) * kSampleDuration;
}

// The position argument is not needed, because -1 makes the next fillBuffer compute its index from
// segmentStart.
HRESULT CounterSource::seekTo(REFERENCE_TIME)
{
    m_next = -1;
    m_discontinuity = true;
    return S_OK;
}

// Returns S_FALSE without filling the sample when stopping or at the end of the segment or stream.
// The gate is checked before the position is read, and its lock is dropped before the sample is
// built.
HRESULT CounterSource::fillBuffer(OutputPin *, IMediaSample *sample)
{
    {
        std::unique_lock<std::mutex> lock(m_gateLock);
        m_gateChanged.wait(lock, [this] { return m_gateOpen || m_stopping; });
        if (m_stopping)
            return S_FALSE;
    }
    const REFERENCE_TIME start = segmentStart();
    const REFERENCE_TIME stop = segmentStop();
    int n = m_next;
    // Rounds down to the sample containing the start: a start of 250000 gives n = 2, whose media
    // time begins at 200000.
    if (n < 0)
        n = int(start / kSampleDuration);
    const REFERENCE_TIME mediaStart = REFERENCE_TIME(n) * kSampleDuration;
    // The stop is exclusive: with a stop of 300000, samples 0, 1 and 2 are delivered and n = 3
    // ends the stream.
    if (mediaStart >= stop || mediaStart >= duration())
        return S_FALSE;
    m_next = n + 1;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, 0, kSampleBytes);
    int32_t value = n;
    std::memcpy(data, &value, sizeof(value));
    sample->SetActualDataLength(kSampleBytes);
    // Times are relative to the segment start, and t0 is clamped at 0 for a sample that began
    // earlier. With start 250000 and n = 2, t0 is 0 and t1 is 50000.
    REFERENCE_TIME t0 = std::max<REFERENCE_TIME>(0, mediaStart - start);
    REFERENCE_TIME t1 = mediaStart + kSampleDuration - start;
    sample->SetTime(&t0, &t1);
    // Media times count samples here, not 100 ns units.
    LONGLONG m0 = n, m1 = n + 1;
    sample->SetMediaTime(&m0, &m1);
    sample->SetSyncPoint(TRUE);
    // Reads and clears the mark in one step, so just the first sample after a start or seek
    // carries it.
    sample->SetDiscontinuity(m_discontinuity.exchange(false));
    ++m_delivered;
    return S_OK;
}

} // namespace kxtest

KXDS_REGISTER_CLASS(kxtest::CLSID_KxTestTransform, "Test Transform", kxtest::create<kxtest::TestTransform>);
KXDS_REGISTER_CLASS(kxtest::CLSID_KxBlockingSource, "Blocking Source", kxtest::create<kxtest::BlockingFileSource>);
// This class id creates the CounterFileSource, which starts with 0 samples until Load sets the
// length.
KXDS_REGISTER_CLASS(kxtest::CLSID_KxCounterSource, "Counter Source", kxtest::create<kxtest::CounterFileSource>);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{kxtest::CLSID_KxTestTransform, u"Test Transform", MERIT_NORMAL,
                                               {{MEDIATYPE_Audio, kxtest::kCounterSubtype}},
                                               {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, false}));
KXDS_REGISTER_SOURCE_FILTER((kxds::SourceRegistration{u"kxblock", kxtest::CLSID_KxBlockingSource, u"Blocking Source", 0}));
KXDS_REGISTER_SOURCE_FILTER((kxds::SourceRegistration{u"kxcounter", kxtest::CLSID_KxCounterSource, u"Counter Source", 0}));
