/*
 * Pushes media samples downstream from one thread per connected output pin and answers seeking
 * calls for them. Pause out of Stopped starts the threads; each announces the segment, then loops
 * taking an empty buffer, having the subclass fill it and delivering it. Stop, Pause and
 * SetPositions exclude one another through m_seekLock, so the thread list has one owner at a time.
 * m_lock guards just the segment and rate, and is not held while a sample is filled or delivered.
 */
#include "source.h"

#include <windows.h>
#include <vfwmsgs.h>
#include <uuids.h>
#include <evcode.h>

namespace kxds {

SourceFilter::SourceFilter(const FilterDescription &description)
    : BaseFilter(description)
{
}

SourceFilter::~SourceFilter()
{
    // A subclass's fillBuffer must not run while it is destroyed; the
    // graph stops filters before releasing them, this is the safety net.
    stopStreaming();
}

REFERENCE_TIME SourceFilter::segmentStart() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_segmentStart;
}

REFERENCE_TIME SourceFilter::segmentStop() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // duration() runs here with m_lock held, and std::mutex is not recursive, so an override must
    // not take m_lock or call segmentStart().
    return m_segmentStop >= 0 ? m_segmentStop : duration();
}

HRESULT SourceFilter::seekTo(REFERENCE_TIME)
{
    return S_OK;
}

REFERENCE_TIME SourceFilter::duration() const
{
    return -1;
}

// Expects m_threads to be empty: Pause calls it only out of Stopped, and SetPositions only after
// stopStreaming() has joined the old threads.
void SourceFilter::startStreaming()
{
    // Set before a thread is created, since a thread that saw false would leave its loop without
    // delivering a sample.
    m_streaming = true;
    for (BasePin *pin : pins()) {
        if (pin->direction() != PINDIR_OUTPUT || !pin->isConnected())
            continue;
        auto *out = static_cast<OutputPin *>(pin);
        m_threads.emplace_back([this, out] { streamingThread(out); });
    }
}

// Clears the flag, decommits, then joins; joining first could wait forever on a thread blocked in
// GetBuffer. A second call finds no threads and joins nothing. It must not run on a streaming
// thread, which would then join itself.
void SourceFilter::stopStreaming()
{
    m_streaming = false;
    // Decommit wakes a thread blocked in GetBuffer; a thread blocked in a
    // downstream Receive is released by the downstream Stop or flush.
    for (BasePin *pin : pins())
        if (pin->direction() == PINDIR_OUTPUT)
            pin->inactive();
    for (std::thread &t : m_threads)
        t.join();
    m_threads.clear();
}

void SourceFilter::streamingThread(OutputPin *pin)
{
    REFERENCE_TIME start, stop;
    double rate;
    {
        // The segment is copied once and the lock dropped, because the deliveries below can block
        // for as long as downstream is paused.
        std::lock_guard<std::mutex> lock(m_lock);
        start = m_segmentStart;
        stop = m_segmentStop;
        rate = m_rate;
    }
    if (stop < 0)
        stop = duration();
    pin->deliverNewSegment(start, stop, rate);
    // Nothing in this loop compares sample times with stop, so fillBuffer() has to return S_FALSE
    // when the segment's end is reached.
    while (m_streaming) {
        IMediaSample *sample = nullptr;
        HRESULT hr = pin->getDeliveryBuffer(&sample);
        if (FAILED(hr))
            return; // decommitted: stopping
        hr = fillBuffer(pin, sample);
        if (hr == S_FALSE) {
            sample->Release();
            pin->deliverEndOfStream();
            return;
        }
        // The error event goes out before the end of stream, and downstream still gets that end of
        // stream, so it does not wait for more data.
        if (FAILED(hr)) {
            sample->Release();
            notifyEvent(EC_ERRORABORT, hr, 0);
            pin->deliverEndOfStream();
            return;
        }
        hr = pin->deliver(sample);
        sample->Release();
        // Tests for S_OK rather than FAILED() because S_FALSE, a success code, also means
        // downstream takes no more. No end of stream is sent on this path.
        if (hr != S_OK)
            return; // downstream flushing, stopped or at its end
    }
}

STDMETHODIMP SourceFilter::Stop()
{
    std::lock_guard<std::mutex> seek(m_seekLock);
    stopStreaming();
    return BaseFilter::Stop();
}

STDMETHODIMP SourceFilter::Pause()
{
    std::lock_guard<std::mutex> seek(m_seekLock);
    // Read before BaseFilter::Pause() changes the state. Going from Running to Paused must not
    // start a second set of threads.
    bool wasStopped = state() == State_Stopped;
    HRESULT hr = BaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    if (wasStopped)
        startStreaming();
    return S_OK;
}

STDMETHODIMP SourceFilter::GetCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards
        | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

STDMETHODIMP SourceFilter::CheckCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD mine;
    GetCapabilities(&mine);
    DWORD wanted = *capabilities;
    *capabilities &= mine;
    // Asking for CanSeekForwards and CanPlayBackwards leaves CanSeekForwards, so the answer is
    // S_FALSE. CanPlayBackwards alone leaves 0 and gives E_FAIL, while asking for nothing gives
    // S_OK.
    if (*capabilities == wanted)
        return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP SourceFilter::IsFormatSupported(const GUID *format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP SourceFilter::QueryPreferredFormat(GUID *format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP SourceFilter::GetTimeFormat(GUID *format)
{
    return QueryPreferredFormat(format);
}

STDMETHODIMP SourceFilter::IsUsingTimeFormat(const GUID *format)
{
    return IsFormatSupported(format);
}

STDMETHODIMP SourceFilter::SetTimeFormat(const GUID *format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP SourceFilter::GetDuration(LONGLONG *d)
{
    if (!d)
        return E_POINTER;
    REFERENCE_TIME v = duration();
    // An unknown length is reported as a failure, so the caller's variable is left as it was.
    if (v < 0)
        return E_NOTIMPL;
    *d = v;
    return S_OK;
}

STDMETHODIMP SourceFilter::GetStopPosition(LONGLONG *stop)
{
    if (!stop)
        return E_POINTER;
    *stop = segmentStop();
    return S_OK;
}

STDMETHODIMP SourceFilter::GetCurrentPosition(LONGLONG *current)
{
    if (!current)
        return E_POINTER;
    *current = segmentStart();
    return S_OK;
}

STDMETHODIMP SourceFilter::ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                             const GUID *sourceFormat)
{
    if (!target)
        return E_POINTER;
    // A null format stands for the current one, which is media time here, so an accepted
    // conversion is a plain copy.
    auto isTime = [](const GUID *g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
    if (!isTime(targetFormat) || !isTime(sourceFormat))
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP SourceFilter::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags)
{
    // The mask strips modifier bits such as AM_SEEKING_ReturnTime. A null pointer is therefore
    // accepted as long as its position is not being changed.
    const DWORD curMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((curMode && !current) || (stopMode && !stop))
        return E_POINTER;
    if (!canSeek())
        return E_NOTIMPL;

    // Held to the end, so neither Stop nor Pause can start or join threads halfway through the
    // seek.
    std::lock_guard<std::mutex> seek(m_seekLock);
    REFERENCE_TIME newStart, newStop;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        newStart = m_segmentStart;
        newStop = m_segmentStop;
    }
    const REFERENCE_TIME length = duration();
    if (curMode == AM_SEEKING_AbsolutePositioning)
        newStart = *current;
    else if (curMode == AM_SEEKING_RelativePositioning)
        newStart += *current;
    else if (curMode == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    // A stored stop of -1 means the end of the stream, so a relative move counts from the
    // duration. With a duration of 600000000 (60 s), a relative stop of -100000000 gives
    // 500000000.
    REFERENCE_TIME stopBase = newStop >= 0 ? newStop : length;
    if (stopMode == AM_SEEKING_AbsolutePositioning)
        newStop = *stop;
    else if (stopMode == AM_SEEKING_RelativePositioning || stopMode == AM_SEEKING_IncrementalPositioning)
        newStop = (stopMode == AM_SEEKING_RelativePositioning ? stopBase : newStart) + *stop;
    if (newStart < 0)
        newStart = 0;
    // With a length of 600000000, a start of 700000000 becomes 600000000. An unknown length (-1)
    // sets no upper limit.
    if (length >= 0 && newStart > length)
        newStart = length;

    // Changing only the stop leaves the threads running; the new value is just stored for
    // segmentStop().
    const bool restart = curMode != AM_SEEKING_NoPositioning && state() != State_Stopped;
    if (restart) {
        // The flush has to begin before the join, as it releases a thread blocked in a downstream
        // Receive. It ends only after the join, so no sample from the old position can follow it.
        for (BasePin *pin : pins())
            if (pin->direction() == PINDIR_OUTPUT && pin->isConnected())
                static_cast<OutputPin *>(pin)->deliverBeginFlush();
        stopStreaming();
        for (BasePin *pin : pins())
            if (pin->direction() == PINDIR_OUTPUT && pin->isConnected())
                static_cast<OutputPin *>(pin)->deliverEndFlush();
    }
    // seekTo() runs without m_lock, so an override may call segmentStart(). If it fails, the old
    // segment stays stored, the threads still restart below, and the caller gets the error.
    HRESULT hr = S_OK;
    if (curMode != AM_SEEKING_NoPositioning)
        hr = seekTo(newStart);
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_segmentStart = newStart;
        m_segmentStop = newStop;
    }
    if (restart) {
        // stopStreaming() made the output pins inactive. Without active() the new threads would
        // fail to get a buffer and end at once.
        for (BasePin *pin : pins())
            if (pin->direction() == PINDIR_OUTPUT)
                pin->active();
        startStreaming();
    }
    if (SUCCEEDED(hr)) {
        if (current && (currentFlags & AM_SEEKING_ReturnTime))
            *current = newStart;
        if (stop && (stopFlags & AM_SEEKING_ReturnTime))
            *stop = newStop >= 0 ? newStop : length;
    }
    return hr;
}

STDMETHODIMP SourceFilter::GetPositions(LONGLONG *current, LONGLONG *stop)
{
    if (current)
        *current = segmentStart();
    if (stop)
        *stop = segmentStop();
    return S_OK;
}

STDMETHODIMP SourceFilter::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = duration();
    return S_OK;
}

STDMETHODIMP SourceFilter::SetRate(double rate)
{
    if (rate <= 0)
        return E_INVALIDARG;
    // Only normal speed is accepted, so m_rate keeps its initial 1.0 and new segments are
    // announced with that rate.
    if (rate != 1.0)
        return E_NOTIMPL;
    return S_OK;
}

STDMETHODIMP SourceFilter::GetRate(double *rate)
{
    if (!rate)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *rate = m_rate;
    return S_OK;
}

STDMETHODIMP SourceFilter::GetPreroll(LONGLONG *preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

} // namespace kxds
