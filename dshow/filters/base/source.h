/*
 * SourceFilter: a push source with one streaming thread per output pin
 * and IMediaSeeking on the filter (answered by every output pin).
 *
 * Transitions:
 *   Stopped->Paused   allocators commit, one thread per connected output
 *                     starts: NewSegment, then fillBuffer/deliver until
 *                     end of stream or until downstream refuses a sample
 *                     (a pausing renderer blocks in Receive: that is the
 *                     pre-roll).
 *   Paused<->Running  nothing: the renderers hold the stream on the clock.
 *   any->Stopped      allocators decommit (wakes GetBuffer), threads join.
 * A seek (SetPositions) while not stopped: flush downstream, stop the
 * threads, reposition (seekTo), end the flush, restart the threads with a
 * new segment. See docs/design/seeking.md.
 */
#ifndef KXDS_FILTERS_BASE_SOURCE_H
#define KXDS_FILTERS_BASE_SOURCE_H

#include <thread>

#include "filter.h"

namespace kxds {

class SourceFilter : public BaseFilter, public IMediaSeeking
{
public:
    explicit SourceFilter(const FilterDescription &description);
    ~SourceFilter() override;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // IMediaSeeking (TIME_FORMAT_MEDIA_TIME only)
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
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override;

    IMediaSeeking *seekingFor(OutputPin *) override { return canSeek() ? this : nullptr; }
    void *queryInterface(REFIID riid) override
    {
        if (riid == IID_IMediaSeeking && canSeek())
            return static_cast<IMediaSeeking *>(this);
        return nullptr;
    }

protected:
    /* Streaming thread of `pin`: fill `sample` (data, times relative to
     * the segment start, sync point ...). Returns S_OK to deliver it,
     * S_FALSE at end of stream, a failure to abort (EC_ERRORABORT). */
    virtual HRESULT fillBuffer(OutputPin *pin, IMediaSample *sample) = 0;
    /* Streaming threads are stopped: continue from `position` (100 ns).
     * Returns a failure to refuse the seek. */
    virtual HRESULT seekTo(REFERENCE_TIME position);
    /* The stream's length (100 ns), or -1 when unknown. */
    virtual REFERENCE_TIME duration() const;
    virtual bool canSeek() const { return true; }

    /* The segment being streamed: start (media time of stream time 0) and
     * stop (end of stream there). Thread: any. */
    REFERENCE_TIME segmentStart() const;
    REFERENCE_TIME segmentStop() const;

private:
    void startStreaming();
    void stopStreaming();
    void streamingThread(OutputPin *pin);

    std::mutex m_seekLock; // serialises Stop/Pause/SetPositions; taken before m_lock
    // guarded by m_seekLock:
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_streaming{false};
    // guarded by m_lock (BaseFilter's):
    REFERENCE_TIME m_segmentStart = 0;
    REFERENCE_TIME m_segmentStop = -1; // -1: the duration
    double m_rate = 1.0;
};

} // namespace kxds

#endif
