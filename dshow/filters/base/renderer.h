/*
 * RendererFilter: one input pin, samples presented on the graph clock.
 *
 * Transitions (docs/design/graph-states.md):
 *   Stopped->Paused   not pre-rolled: GetState answers
 *                     VFW_S_STATE_INTERMEDIATE until the first sample or
 *                     an end of stream arrives (at once when the input is
 *                     unconnected). The first sample is handed to
 *                     prerolled() and then held in Receive.
 *   Paused->Running   held and later samples are presented at
 *                     start + sample start on the clock (no clock or no
 *                     time stamp: at once); an end of stream reached
 *                     while paused sends EC_COMPLETE now.
 *   Running->Paused   Receive blocks again (a frame stays on screen).
 *   any->Stopped      a waiting Receive returns; pre-roll state resets.
 * Samples marked as pre-roll are scheduled but not presented.
 * Flush: a waiting Receive returns at once; after the flush a paused
 * renderer pre-rolls again. End of stream while running: EC_COMPLETE
 * (once per run or segment), with the filter as second parameter.
 */
#ifndef KXDS_FILTERS_BASE_RENDERER_H
#define KXDS_FILTERS_BASE_RENDERER_H

#include <condition_variable>

#include "filter.h"

namespace kxds {

class RendererFilter : public BaseFilter
{
public:
    /* The description's pin 0 is the input. */
    explicit RendererFilter(const FilterDescription &description);
    ~RendererFilter() override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE *state) override;

    HRESULT receive(InputPin *pin, IMediaSample *sample) override;
    HRESULT endOfStream(InputPin *pin) override;
    HRESULT beginFlush(InputPin *pin) override;
    HRESULT endFlush(InputPin *pin) override;

    InputPin *input() const { return m_input; }

protected:
    /* Presents the sample, on the upstream streaming thread, at its time. */
    virtual HRESULT render(IMediaSample *sample) = 0;
    /* Called on the streaming thread with the first sample after
     * Stopped->Paused (and after a flush while paused), before the pause
     * counts as complete: GetState answers Paused only once it returned.
     * The sample is still passed to render() when its time comes after
     * Run; nothing here may present it against the clock. Not called for
     * samples arriving while running. */
    virtual void prerolled(IMediaSample *) {}

private:
    // Waits, with `lock` held, until the sample's time has come. Returns
    // S_OK to render, S_FALSE to drop (flush/stop).
    HRESULT waitForTime(std::unique_lock<std::mutex> &lock, IMediaSample *sample);
    void sendCompleteLocked();

    InputPin *m_input; // owned by the filter
    std::mutex m_renderLock; // may be held while taking BaseFilter::m_lock, never the reverse
    std::condition_variable m_changed;
    // guarded by m_renderLock:
    bool m_prerolled = false;
    bool m_eos = false;
    bool m_completeSent = false;
    bool m_flushing = false;
    FILTER_STATE m_renderState = State_Stopped; // mirrors the filter state for the waits
    REFERENCE_TIME m_runStart = 0;
    IReferenceClock *m_runClock = nullptr; // owned reference, set on Run
};

} // namespace kxds

#endif
