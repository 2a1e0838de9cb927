/*
 * Turns each input sample into at most one output sample by way of the subclass's transform(), and
 * relays stream events to the output pin. It has no thread or queue, so a blocked downstream also
 * holds up the upstream caller. The input must be connected before output types can be offered or
 * checked.
 */
#include "transform.h"

#include <windows.h>
#include <vfwmsgs.h>

namespace kxds {

TransformFilter::TransformFilter(const FilterDescription &description)
    : BaseFilter(description)
{
    const auto &pins = description.pins;
    m_input = new InputPin(this, pins.size() > 0 ? pins[0].name : u"Input", 0);
    addPin(m_input);
    m_output = new OutputPin(this, pins.size() > 1 ? pins[1].name : u"Output", 1);
    addPin(m_output);
}

HRESULT TransformFilter::checkInputType(const AM_MEDIA_TYPE *mt)
{
    return BaseFilter::checkMediaType(m_input, mt);
}

HRESULT TransformFilter::checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    if (pin == m_input)
        return checkInputType(mt);
    if (!m_input->isConnected())
        return VFW_E_NOT_CONNECTED;
    MediaType in = m_input->connectionType();
    return checkTransform(in.ptr(), mt);
}

HRESULT TransformFilter::getMediaType(BasePin *pin, int index, AM_MEDIA_TYPE *mt)
{
    if (pin == m_input)
        return VFW_S_NO_MORE_ITEMS;
    if (!m_input->isConnected())
        return VFW_S_NO_MORE_ITEMS;
    return getOutputType(index, mt);
}

HRESULT TransformFilter::receive(InputPin *, IMediaSample *in)
{
    if (!m_output->isConnected())
        return S_OK;
    IMediaSample *out = nullptr;
    HRESULT hr = m_output->getDeliveryBuffer(&out);
    // S_FALSE ends the upstream loop without reporting an error.
    if (FAILED(hr))
        return S_FALSE; // stopping
    REFERENCE_TIME start, stop;
    hr = in->GetTime(&start, &stop);
    // A sample without a time stamp matches neither branch, so no time is set on the output.
    if (hr == S_OK)
        out->SetTime(&start, &stop);
    else if (hr == VFW_S_NO_STOP_TIME)
        out->SetTime(&start, nullptr);
    LONGLONG ms, me;
    if (in->GetMediaTime(&ms, &me) == S_OK)
        out->SetMediaTime(&ms, &me);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    // Called after the properties are copied, so a subclass can still override them.
    hr = transform(in, out);
    // A sample dropped by transform() becomes S_OK, because upstream would take S_FALSE as a
    // request to stop. An S_FALSE from deliver() is passed back unchanged.
    if (hr == S_OK)
        hr = m_output->deliver(out);
    else if (hr == S_FALSE)
        hr = S_OK;
    out->Release();
    return hr;
}

HRESULT TransformFilter::endOfStream(InputPin *)
{
    return m_output->isConnected() ? m_output->deliverEndOfStream() : S_OK;
}

HRESULT TransformFilter::beginFlush(InputPin *)
{
    return m_output->isConnected() ? m_output->deliverBeginFlush() : S_OK;
}

HRESULT TransformFilter::endFlush(InputPin *)
{
    return m_output->isConnected() ? m_output->deliverEndFlush() : S_OK;
}

HRESULT TransformFilter::newSegment(InputPin *, REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_output->isConnected() ? m_output->deliverNewSegment(start, stop, rate) : S_OK;
}

} // namespace kxds
