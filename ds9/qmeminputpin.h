/*
 * QMemInputPin: the toolkit's push-mode input pin (IPin + IMemInputPin).
 *
 * It receives samples from upstream, lets its filter process them
 * (QBaseFilter::processSample) and pushes them to the output pins the
 * filter registered with addOutput, passing on end of stream, flushes and
 * new segments.
 *
 * Sample duplication: after NotifyAllocator the duplicate-samples flag is
 * "transform && read-only allocator". When it is set, every output gets a
 * private copy of each sample (from that output's allocator), processed
 * once per output; otherwise the upstream buffer is processed once in place
 * and the same sample goes to every output.
 *
 * Thread: Receive, ReceiveMultiple and EndOfStream on the upstream
 * streaming thread; m_receiveMutex makes one pin handle one sample at a
 * time, and keeps an end of stream from overtaking a sample being
 * delivered. BeginFlush/EndFlush (any thread) do not take it, so a flush
 * can start while a sample is delivered. The output set is guarded by the
 * pin's lock and copied before use.
 */
#ifndef KELVOX_DS9_QMEMINPUTPIN_H
#define KELVOX_DS9_QMEMINPUTPIN_H

#include "qpin.h"

#include <QtCore/QSet>

namespace Kelvox
{
namespace DS9
{

class QMemInputPin : public QPin, public IMemInputPin
{
public:
    QMemInputPin(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &mediaTypes, bool transform);

    void addOutput(QPin *output);
    void removeOutput(QPin *output);
    QSet<QPin *> outputs() const;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // After a complete type (major, sub and format type all set) was
    // accepted, each output is made to offer that type (and reconnected).
    // When an output cannot follow, this connection is undone and the
    // output's failure returned.
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;

    // IMemInputPin
    // Returns VFW_E_NO_ALLOCATOR until upstream called NotifyAllocator.
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    // E_NOTIMPL: the pin has no requirements of its own.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
    // Returns VFW_E_WRONG_STATE while the filter is stopped, S_FALSE (sample
    // dropped) while flushing, the filter's failure from processSample, or
    // S_OK.
    STDMETHODIMP Receive(IMediaSample *sample) override;
    // Stops at the first failing sample; *processed counts those before it.
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    bool duplicatesSamples() const;

private:
    // A copy of `sample` from `allocator` (one reference, for the caller),
    // or null when the allocator cannot give one.
    IMediaSample *duplicateSampleForOutput(IMediaSample *sample, IMemAllocator *allocator);

    bool m_duplicateSamples;          // guarded by m_lock
    const bool m_transform;           // immutable
    QSet<QPin *> m_outputs;           // guarded by m_lock
    QMutex m_receiveMutex;
};

} // namespace DS9
} // namespace Kelvox

#endif
