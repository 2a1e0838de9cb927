#include "renderer.h"

#include <windows.h>
#include <vfwmsgs.h>
#include <evcode.h>

#include <algorithm>
#include <chrono>

namespace kxds {

namespace {
constexpr REFERENCE_TIME kMaxSleep = 10000000; // 1 s in 100 ns units
} // namespace

RendererFilter::RendererFilter(const FilterDescription &description)
    : BaseFilter(description)
{
    const auto &pins = description.pins;
    m_input = new InputPin(this, pins.empty() ? u"In" : pins[0].name, 0);
    addPin(m_input);
}

RendererFilter::~RendererFilter()
{
    if (m_runClock)
        m_runClock->Release();
}

STDMETHODIMP RendererFilter::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_renderLock);
        m_renderState = State_Stopped;
        m_prerolled = false;
        m_eos = false;
        m_completeSent = false;
        m_changed.notify_all();
    }
    return BaseFilter::Stop();
}

STDMETHODIMP RendererFilter::Pause()
{
    const bool fromStopped = state() == State_Stopped;
    HRESULT hr = BaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> lock(m_renderLock);
    if (fromStopped) {
        // Nothing will ever arrive at an unconnected input.
        m_prerolled = !m_input->isConnected();
        m_eos = false;
        m_completeSent = false;
        m_flushing = false;
    }
    m_renderState = State_Paused;
    m_changed.notify_all();
    return m_prerolled ? S_OK : S_FALSE;
}

STDMETHODIMP RendererFilter::Run(REFERENCE_TIME start)
{
    HRESULT hr = BaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    Ref<IReferenceClock> c = clock();
    std::lock_guard<std::mutex> lock(m_renderLock);
    if (m_runClock)
        m_runClock->Release();
    m_runClock = c.detach();
    m_runStart = start;
    m_renderState = State_Running;
    // Running counts as cued: pausing later completes at once, holding
    // whatever sample waits for its time.
    m_prerolled = true;
    m_changed.notify_all();
    if (m_eos || !m_input->isConnected())
        sendCompleteLocked();
    return S_OK;
}

STDMETHODIMP RendererFilter::GetState(DWORD msTimeout, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    std::unique_lock<std::mutex> lock(m_renderLock);
    *state = m_renderState;
    if (m_renderState != State_Paused || m_prerolled)
        return S_OK;
    auto done = [this] { return m_prerolled || m_renderState != State_Paused; };
    if (msTimeout == INFINITE)
        m_changed.wait(lock, done);
    else
        m_changed.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
    *state = m_renderState;
    return (m_renderState == State_Paused && !m_prerolled) ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

void RendererFilter::sendCompleteLocked()
{
    if (m_completeSent)
        return;
    m_completeSent = true;
    notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
}

HRESULT RendererFilter::waitForTime(std::unique_lock<std::mutex> &lock, IMediaSample *sample)
{
    for (;;) {
        // Paused: hold the sample until Run, a flush or Stop.
        m_changed.wait(lock, [this] { return m_renderState != State_Paused || m_flushing; });
        if (m_flushing || m_renderState == State_Stopped)
            return S_FALSE;
        REFERENCE_TIME start, stop;
        if (!m_runClock || FAILED(sample->GetTime(&start, &stop)))
            return S_OK; // no clock or no time: as fast as possible
        const REFERENCE_TIME due = m_runStart + start;
        REFERENCE_TIME now = 0;
        m_runClock->GetTime(&now);
        if (now >= due)
            return S_OK;
        // The clock may run at its own pace (an audio clock): sleep the
        // difference, then ask the clock again. At most kMaxSleep at a
        // time: a time stamp far ahead would overflow the conversion to
        // the machine's clock and turn the sleep into a spin. Stop, Pause
        // and flushes end the sleep at once.
        const REFERENCE_TIME ahead = due < now ? 0 : std::min<REFERENCE_TIME>(due - now, kMaxSleep);
        m_changed.wait_for(lock, std::chrono::nanoseconds(ahead * 100),
                           [this] { return m_renderState != State_Running || m_flushing; });
    }
}

HRESULT RendererFilter::receive(InputPin *, IMediaSample *sample)
{
    std::unique_lock<std::mutex> lock(m_renderLock);
    if (m_flushing)
        return S_FALSE;
    if (m_renderState == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_renderState == State_Paused && !m_prerolled) {
        // The subclass takes its first sample (a paused picture) before
        // the pause counts as complete, so a graph that reached Paused has
        // it; the sample itself is rendered later, at its time after Run.
        lock.unlock();
        prerolled(sample);
        lock.lock();
        if (m_flushing || m_renderState == State_Stopped)
            return S_FALSE;
        if (m_renderState == State_Paused && !m_prerolled) {
            m_prerolled = true;
            m_changed.notify_all();
        }
    }
    HRESULT hr = waitForTime(lock, sample);
    if (hr != S_OK)
        return hr;
    lock.unlock();
    // Pre-roll samples lead up to a seek target: they prime decoders but
    // are not presented.
    if (sample->IsPreroll() == S_OK)
        return S_OK;
    return render(sample);
}

HRESULT RendererFilter::endOfStream(InputPin *)
{
    std::lock_guard<std::mutex> lock(m_renderLock);
    if (m_flushing)
        return S_OK;
    m_eos = true;
    if (!m_prerolled) {
        m_prerolled = true;
        m_changed.notify_all();
    }
    if (m_renderState == State_Running)
        sendCompleteLocked();
    return S_OK;
}

HRESULT RendererFilter::beginFlush(InputPin *)
{
    std::lock_guard<std::mutex> lock(m_renderLock);
    m_flushing = true;
    m_changed.notify_all();
    return S_OK;
}

HRESULT RendererFilter::endFlush(InputPin *)
{
    std::lock_guard<std::mutex> lock(m_renderLock);
    m_flushing = false;
    m_eos = false;
    m_completeSent = false;
    if (m_renderState == State_Paused)
        m_prerolled = !m_input->isConnected();
    m_changed.notify_all();
    return S_OK;
}

} // namespace kxds
