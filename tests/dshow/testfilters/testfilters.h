// Small filters for the runtime's tests, built on the runtime's filter
// base and used through the public interfaces:
//  - CounterSource: a push source with a streaming thread and seeking;
//    sample n covers [n, n+1) * kSampleDuration of media time and carries
//    n as its payload (a 32-bit integer, then zeros).
//  - RecordingSink: a renderer that records what reaches it.
//  - TestTransform: turns kCounterSubtype into MEDIASUBTYPE_PCM, for
//    intelligent connect (registered with MERIT_NORMAL).
//  - BlockingFileSource: registered for the "kxblock:" scheme; Load blocks
//    until the graph aborts it (IAMOpenProgress::AbortOperation).
//  - CounterFileSource: registered for the "kxcounter:" scheme; the URL
//    "kxcounter:N" gives a CounterSource of N samples.
#ifndef KXDS_TESTS_TESTFILTERS_H
#define KXDS_TESTS_TESTFILTERS_H

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "filters/base/renderer.h"
#include "filters/base/source.h"
#include "filters/base/transform.h"

namespace kxtest {

constexpr REFERENCE_TIME kSampleDuration = 100000; // 10 ms
constexpr LONG kSampleBytes = 160;

// A private subtype only TestTransform turns into PCM.
DEFINE_GUID(kCounterSubtype, 0x6b780001, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(CLSID_KxTestTransform, 0x6b780002, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(CLSID_KxBlockingSource, 0x6b780003, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(CLSID_KxCounterSource, 0x6b780004, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(CLSID_KxRecordingSink, 0x6b780005, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);

/* Set while a BlockingFileSource waits in Load. */
extern std::atomic<bool> g_blockingSourceLoading;

/* A PCM-like type: 8 kHz mono 16-bit, with the given subtype. */
kxds::MediaType counterType(REFGUID subtype = MEDIASUBTYPE_PCM);

class CounterSource : public kxds::SourceFilter
{
public:
    /* `samples` samples of kSampleDuration each. */
    explicit CounterSource(int samples, REFGUID subtype = MEDIASUBTYPE_PCM);

    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    HRESULT getMediaType(kxds::BasePin *pin, int index, AM_MEDIA_TYPE *mt) override;
    HRESULT checkMediaType(kxds::BasePin *pin, const AM_MEDIA_TYPE *mt) override;
    HRESULT decideBufferSize(kxds::OutputPin *pin, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    kxds::OutputPin *output() const { return m_output; }
    /* Samples delivered so far (all segments). */
    int delivered() const { return m_delivered.load(); }
    /* Only while stopped. */
    void setSamples(int samples) { m_samples = samples; }
    /* While closed, the streaming thread waits before each sample (a slow
     * source); Stop and flushes are not held up. */
    void setGate(bool open);

protected:
    HRESULT fillBuffer(kxds::OutputPin *pin, IMediaSample *sample) override;
    HRESULT seekTo(REFERENCE_TIME position) override;
    REFERENCE_TIME duration() const override;

private:
    std::atomic<int> m_samples;
    const GUID m_subtype;
    kxds::OutputPin *m_output; // owned by the filter
    std::atomic<int> m_next{-1}; // -1: start at the segment start; streaming thread otherwise
    std::atomic<bool> m_discontinuity{true};
    std::atomic<int> m_delivered{0};
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_gateOpen = true; // guarded by m_gateLock
    bool m_stopping = false; // guarded by m_gateLock
};

class RecordingSink : public kxds::RendererFilter
{
public:
    struct Sample {
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        int counter;
        bool discontinuity;
        bool syncPoint;
    };

    /* `renderer`: reports the renderer flag (else it is a renderer by its
     * pins only). `accepted`: the subtype it takes (GUID_NULL: any). */
    explicit RecordingSink(bool renderer = true, REFGUID accepted = GUID_NULL);

    HRESULT checkMediaType(kxds::BasePin *pin, const AM_MEDIA_TYPE *mt) override;
    HRESULT getMediaType(kxds::BasePin *pin, int index, AM_MEDIA_TYPE *mt) override;
    HRESULT endOfStream(kxds::InputPin *pin) override;
    HRESULT beginFlush(kxds::InputPin *pin) override;
    HRESULT newSegment(kxds::InputPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    std::vector<Sample> samples() const;
    std::vector<REFERENCE_TIME> segments() const;
    int endOfStreams() const;
    int flushes() const;
    void clear();
    /* Waits until `count` samples arrived (false on time-out). */
    bool waitForSamples(size_t count, int ms);
    bool waitForEndOfStream(int ms);

protected:
    HRESULT render(IMediaSample *sample) override;

private:
    const bool m_renderer;
    const GUID m_accepted;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    // guarded by m_lock:
    std::vector<Sample> m_samples;
    std::vector<REFERENCE_TIME> m_segments;
    int m_eos = 0;
    int m_flushes = 0;
};

/* The sequence of counters in `samples`. */
std::vector<int> counters(const std::vector<RecordingSink::Sample> &samples);

} // namespace kxtest

#endif
