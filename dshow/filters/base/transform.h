/*
 * TransformFilter: one input, one output, one output sample per input
 * sample (decoders and converters).
 *
 * The output's types follow the input's: getOutputType is asked only
 * while the input is connected. Receive, end of stream, flushes and new
 * segments pass downstream on the upstream streaming thread.
 */
#ifndef KXDS_FILTERS_BASE_TRANSFORM_H
#define KXDS_FILTERS_BASE_TRANSFORM_H

#include "filter.h"

namespace kxds {

class TransformFilter : public BaseFilter
{
public:
    /* The description's pins 0 and 1 are the input and the output. */
    explicit TransformFilter(const FilterDescription &description);

    InputPin *input() const { return m_input; }
    OutputPin *output() const { return m_output; }

    HRESULT checkMediaType(BasePin *pin, const AM_MEDIA_TYPE *mt) override;
    HRESULT getMediaType(BasePin *pin, int index, AM_MEDIA_TYPE *mt) override;
    HRESULT receive(InputPin *pin, IMediaSample *sample) override;
    HRESULT endOfStream(InputPin *pin) override;
    HRESULT beginFlush(InputPin *pin) override;
    HRESULT endFlush(InputPin *pin) override;
    HRESULT newSegment(InputPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

protected:
    virtual HRESULT checkInputType(const AM_MEDIA_TYPE *mt);
    /* S_OK when `out` can be produced from `in`. */
    virtual HRESULT checkTransform(const AM_MEDIA_TYPE *in, const AM_MEDIA_TYPE *out) = 0;
    virtual HRESULT getOutputType(int index, AM_MEDIA_TYPE *mt) = 0;
    /* Fills `out` from `in` (properties are already copied). S_FALSE
     * drops the sample. */
    virtual HRESULT transform(IMediaSample *in, IMediaSample *out) = 0;

private:
    InputPin *m_input; // owned by the filter
    OutputPin *m_output; // owned by the filter
};

} // namespace kxds

#endif
