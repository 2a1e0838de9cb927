/*
 * Records what arrives at a renderer so that a test can inspect it from its own thread. Samples,
 * segment starts, end-of-stream and flush counts are stored under one lock, and the stream
 * callbacks then pass control to the base class. Waiting methods sleep on a condition variable
 * that render and endOfStream signal, while the getters return copies. Flushes are counted but do
 * not remove recorded samples; clear does that.
 */
#include "testfilters.h"

#include <vfwmsgs.h>

#include <chrono>
#include <cstring>

namespace kxtest {

using namespace kxds;

namespace {

// The two descriptions differ only in the renderer flag; the constructor picks one, and
// GetMiscFlags must report the same choice.
const FilterDescription kSinkRenderer = {
    u"Recording Sink", CLSID_KxRecordingSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {}}},
};
const FilterDescription kSinkPlain = {
    u"Recording Sink", CLSID_KxRecordingSink, MERIT_DO_NOT_USE, false, {{u"In", PINDIR_INPUT, {}}},
};

} // namespace

std::vector<int> counters(const std::vector<RecordingSink::Sample> &samples)
{
    std::vector<int> result;
    for (const RecordingSink::Sample &s : samples)
        result.push_back(s.counter);
    return result;
}

RecordingSink::RecordingSink(bool renderer, REFGUID accepted)
    : RendererFilter(renderer ? kSinkRenderer : kSinkPlain)
    , m_renderer(renderer)
    , m_accepted(accepted)
{
}

STDMETHODIMP_(ULONG) RecordingSink::GetMiscFlags()
{
    return m_renderer ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0;
}

HRESULT RecordingSink::checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    if (m_accepted != GUID_NULL && mt->subtype != m_accepted)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Offers a type only when a particular subtype was asked for; with GUID_NULL there is no
// preference to list.
HRESULT RecordingSink::getMediaType(BasePin *, int index, AM_MEDIA_TYPE *mt)
{
    if (index != 0 || m_accepted == GUID_NULL)
        return VFW_S_NO_MORE_ITEMS;
    counterType(m_accepted).detachTo(mt);
    return S_OK;
}

// Uses -1 for what the sample lacks: both times when GetTime fails, and the counter when there are
// fewer than 4 bytes of data. The lock is taken only once the entry is complete.
HRESULT RecordingSink::render(IMediaSample *sample)
{
    Sample s{};
    if (FAILED(sample->GetTime(&s.start, &s.stop)))
        s.start = s.stop = -1;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    int32_t value = -1;
    if (sample->GetActualDataLength() >= LONG(sizeof(value)))
        std::memcpy(&value, data, sizeof(value));
    s.counter = value;
    s.discontinuity = sample->IsDiscontinuity() == S_OK;
    s.syncPoint = sample->IsSyncPoint() == S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(s);
    m_changed.notify_all();
    return S_OK;
}

// The lock is released before the base call, so the base class never runs with m_lock held.
HRESULT RecordingSink::endOfStream(InputPin *pin)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_eos;
        m_changed.notify_all();
    }
    return RendererFilter::endOfStream(pin);
}

// No notification is needed, as neither wait depends on the flush count.
HRESULT RecordingSink::beginFlush(InputPin *pin)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_flushes;
    }
    return RendererFilter::beginFlush(pin);
}

HRESULT RecordingSink::newSegment(InputPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_segments.push_back(start);
    }
    return RendererFilter::newSegment(pin, start, stop, rate);
}

std::vector<RecordingSink::Sample> RecordingSink::samples() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
}

std::vector<REFERENCE_TIME> RecordingSink::segments() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_segments;
}

int RecordingSink::endOfStreams() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_eos;
}

int RecordingSink::flushes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_flushes;
}

void RecordingSink::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.clear();
    m_segments.clear();
    m_eos = 0;
    m_flushes = 0;
}

// Returns true at once if enough samples are already recorded, and more than `count` may be
// present. After clear, counting starts again from zero.
bool RecordingSink::waitForSamples(size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_samples.size() >= count; });
}

bool RecordingSink::waitForEndOfStream(int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_eos > 0; });
}

} // namespace kxtest
