/*
 * Fans each sample received from upstream out to the peers of the registered outputs. A connection
 * is set up in order: ReceiveConnection takes the type and hands a complete one to the outputs,
 * then NotifyAllocator stores the allocator and chooses between in-place and copying mode. Receive
 * reads that mode, has the filter process the sample or its copies, and calls the connected peers;
 * duplicateSampleForOutput and bufferFor supply the copies. Methods that call peers loop over the
 * set returned by outputs(), so m_lock is not held during calls that may come back into these
 * pins.
 */
#include "qmeminputpin.h"

#include "compointer.h"
#include "mediatype.h"
#include "qbasefilter.h"

#include <QtCore/QDebug>
#include "locks_p.h"
#include "logging_p.h"

#include <cstring>

namespace Kelvox
{
namespace DS9
{

// Copying is on until NotifyAllocator decides, even for a pin built with transform false, so no
// upstream buffer is processed in place before its read-only state is known.
QMemInputPin::QMemInputPin(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &mediaTypes,
                           bool transform)
    : QPin(parent, PINDIR_INPUT, mediaTypes), m_duplicateSamples(true), m_transform(transform)
{
}

void QMemInputPin::addOutput(QPin *output)
{
    WriteLocker locker(&m_lock);
    // The set keeps a bare pointer and takes no reference; adding the same output twice leaves one
    // entry, so its peer gets a sample only once.
    m_outputs.insert(output);
}

void QMemInputPin::removeOutput(QPin *output)
{
    WriteLocker locker(&m_lock);
    m_outputs.remove(output);
}

QSet<QPin *> QMemInputPin::outputs() const
{
    ReadLocker locker(&m_lock);
    return m_outputs;
}

bool QMemInputPin::duplicatesSamples() const
{
    ReadLocker locker(&m_lock);
    return m_duplicateSamples;
}

// ---- IUnknown ----------------------------------------------------------

STDMETHODIMP QMemInputPin::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // IMemInputPin is a second COM base, so the cast must pick its part of the object. IUnknown is
    // left to QPin, which answers with the IPin pointer, because COM identity needs one fixed
    // IUnknown pointer.
    if (iid == IID_IMemInputPin) {
        *out = static_cast<IMemInputPin *>(this);
        AddRef();
        return S_OK;
    }
    return QPin::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) QMemInputPin::AddRef()
{
    return QPin::AddRef();
}

STDMETHODIMP_(ULONG) QMemInputPin::Release()
{
    return QPin::Release();
}

// ---- IPin --------------------------------------------------------------

STDMETHODIMP QMemInputPin::EndOfStream()
{
    QMutexLocker locker(&m_receiveMutex);
    for (QPin *output : outputs()) {
        // The peer is referenced for the length of the call, so a disconnect on another thread
        // cannot drop it midway; its answer is not passed upstream.
        if (IPin *peer = output->connected(true)) {
            peer->EndOfStream();
            peer->Release();
        }
    }
    return S_OK;
}

STDMETHODIMP QMemInputPin::BeginFlush()
{
    for (QPin *output : outputs()) {
        if (IPin *peer = output->connected(true)) {
            peer->BeginFlush();
            peer->Release();
        }
    }
    setFlushing(true);
    return S_OK;
}

STDMETHODIMP QMemInputPin::EndFlush()
{
    for (QPin *output : outputs()) {
        if (IPin *peer = output->connected(true)) {
            peer->EndFlush();
            peer->Release();
        }
    }
    setFlushing(false);
    return S_OK;
}

STDMETHODIMP QMemInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    for (QPin *output : outputs())
        output->NewSegment(start, stop, rate);
    return S_OK;
}

STDMETHODIMP QMemInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    HRESULT hr = QPin::ReceiveConnection(connector, type);
    if (hr != S_OK)
        return hr;
    const AM_MEDIA_TYPE &accepted = connectedType();
    // A type with a GUID_NULL wildcard left in it is kept for this connection only; handing it on
    // would make the outputs offer an incomplete type.
    if (accepted.majortype == GUID_NULL || accepted.subtype == GUID_NULL
        || accepted.formattype == GUID_NULL)
        return hr;
    for (QPin *output : outputs()) {
        hr = output->setAcceptedMediaType(accepted);
        if (FAILED(hr)) {
            // The connector treats the failure as a refused connection and
            // forgets us; forget it too, so both sides agree.
            setConnected(nullptr);
            setConnectedType(defaultMediaType());
            return hr;
        }
    }
    return S_OK;
}

// ---- IMemInputPin ------------------------------------------------------

STDMETHODIMP QMemInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = memoryAllocator(true);
    // The reference taken by memoryAllocator(true) passes to the caller. On the failure code a
    // connecting QPin creates a default allocator and announces it through NotifyAllocator.
    return *allocator ? S_OK : VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP QMemInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    bool duplicate;
    {
        // The block ends before setMemoryAllocator, which takes m_lock itself. A connecting QPin
        // passes TRUE for readOnly, so with it a transform pin copies and a non-transform pin does
        // not.
        WriteLocker locker(&m_lock);
        m_duplicateSamples = m_transform && readOnly;
        duplicate = m_duplicateSamples;
    }
    setMemoryAllocator(allocator);
    for (QPin *output : outputs()) {
        ComPointer<IPin> peer = ComPointer<IPin>::adopt(output->connected(true));
        ComPointer<IMemInputPin> input(peer);
        if (input)
            input->NotifyAllocator(allocator, duplicate);
    }
    return S_OK;
}

STDMETHODIMP QMemInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties)
{
    if (!properties)
        return E_POINTER;
    return E_NOTIMPL;
}

STDMETHODIMP QMemInputPin::Receive(IMediaSample *sample)
{
    QMutexLocker locker(&m_receiveMutex);
    if (!sample)
        return E_POINTER;
    if (filterState() == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (isFlushing())
        return S_FALSE;

    // Read once, so that a NotifyAllocator arriving midway cannot switch modes within one sample.
    const bool duplicate = duplicatesSamples();
    if (!duplicate) {
        // In place, one pass serves all outputs, so a failure here ends the call before any peer
        // has seen the sample.
        const HRESULT hr = m_parent->processSample(sample);
        if (FAILED(hr))
            return hr;
    }

    // Upstream is told to stop (S_FALSE or a failure) only when no output
    // wants more samples: the first downstream answer is reported unless
    // some downstream pin took its sample with S_OK.
    bool delivered = false;
    bool accepted = false;
    HRESULT downstream = S_OK;
    for (QPin *output : outputs()) {
        ComPointer<IPin> peer = ComPointer<IPin>::adopt(output->connected(true));
        if (!peer)
            continue;
        ComPointer<IMediaSample> outgoing(sample);
        if (duplicate) {
            ComPointer<IMemAllocator> allocator =
                ComPointer<IMemAllocator>::adopt(output->memoryAllocator(true));
            if (!allocator)
                continue;
            outgoing = ComPointer<IMediaSample>::adopt(duplicateSampleForOutput(sample, allocator.data()));
            if (!outgoing)
                continue;
            m_parent->processSample(outgoing.data());
        }
        ComPointer<IMemInputPin> input(peer);
        if (!input)
            continue;
        const HRESULT hr = input->Receive(outgoing.data());
        // Only the first answer is stored. Peers answering S_FALSE then S_OK give S_OK; S_FALSE
        // then E_FAIL give S_FALSE. With no delivery at all the result is S_OK, so upstream keeps
        // sending.
        if (!delivered)
            downstream = hr;
        delivered = true;
        accepted = accepted || hr == S_OK;
    }
    return (!delivered || accepted) ? S_OK : downstream;
}

STDMETHODIMP QMemInputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    for (LONG i = 0; i < count; ++i) {
        const HRESULT hr = Receive(samples[i]);
        if (FAILED(hr))
            return hr;
        ++*processed;
    }
    return S_OK;
}

STDMETHODIMP QMemInputPin::ReceiveCanBlock()
{
    for (QPin *output : outputs()) {
        ComPointer<IPin> peer = ComPointer<IPin>::adopt(output->connected(true));
        ComPointer<IMemInputPin> input(peer);
        // One peer that may block, or that answers with an error, makes the whole pin count as
        // blocking.
        if (input && input->ReceiveCanBlock() != S_FALSE)
            return S_OK;
    }
    return S_FALSE;
}

// ---- Sample duplication ------------------------------------------------

// Gets a buffer of at least `length` bytes. An allocator whose size was
// never set gets one buffer of max(4096, length); one whose buffers are too
// small for this sample is resized when no buffer is out.
static IMediaSample *bufferFor(IMemAllocator *allocator, LONG length)
{
    HRESULT hr = allocator->Commit();
    if (hr == VFW_E_SIZENOTSET) {
        // One buffer, alignment 1, no prefix: a 1000-byte sample gets 4096 bytes, a 10000-byte one
        // gets 10000.
        ALLOCATOR_PROPERTIES wanted = {1, qMax<LONG>(4096, length), 1, 0};
        ALLOCATOR_PROPERTIES actual;
        hr = allocator->SetProperties(&wanted, &actual);
        if (SUCCEEDED(hr))
            hr = allocator->Commit();
    }
    if (FAILED(hr))
        return nullptr;

    IMediaSample *buffer = nullptr;
    hr = allocator->GetBuffer(&buffer, nullptr, nullptr, AM_GBF_NOTASYNCPOINT);
    if (FAILED(hr) || !buffer)
        return nullptr;
    if (buffer->GetSize() >= length)
        return buffer;

    // Given back first, because an allocator refuses new properties while a buffer is out or while
    // it is committed; the Decommit below meets the second condition. Only cbBuffer is changed in
    // the request, so buffer count, alignment and prefix are asked for as before.
    buffer->Release();
    ALLOCATOR_PROPERTIES properties;
    if (FAILED(allocator->GetProperties(&properties)))
        return nullptr;
    properties.cbBuffer = length;
    ALLOCATOR_PROPERTIES actual;
    allocator->Decommit();
    hr = allocator->SetProperties(&properties, &actual);
    // Committed again whatever happened: others may share the allocator.
    const HRESULT commit = allocator->Commit();
    if (FAILED(hr) || FAILED(commit))
        return nullptr;
    buffer = nullptr;
    hr = allocator->GetBuffer(&buffer, nullptr, nullptr, AM_GBF_NOTASYNCPOINT);
    if (FAILED(hr) || !buffer)
        return nullptr;
    // SetProperties may succeed with values other than those requested, so the size is checked
    // again on the buffer itself.
    if (buffer->GetSize() < length) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

IMediaSample *QMemInputPin::duplicateSampleForOutput(IMediaSample *sample, IMemAllocator *allocator)
{
    const LONG length = sample->GetActualDataLength();
    BYTE *source = nullptr;
    if (length < 0 || FAILED(sample->GetPointer(&source)) || (length > 0 && !source))
        return nullptr;

    IMediaSample *copy = bufferFor(allocator, length);
    if (!copy) {
        qCWarning(lcPins, "WARNING: ds9/qmeminputpin: no buffer of %d bytes for a sample copy; "
                          "the sample is not delivered to one output", int(length));
        return nullptr;
    }

    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timeResult = sample->GetTime(&start, &stop);
    // VFW_S_NO_STOP_TIME is a success code, so it must be tested before SUCCEEDED, or a
    // meaningless stop time would be set. Allocators reuse buffers, so the last branch clears
    // times left by an earlier sample.
    if (timeResult == VFW_S_NO_STOP_TIME)
        copy->SetTime(&start, nullptr);
    else if (SUCCEEDED(timeResult))
        copy->SetTime(&start, &stop);
    else
        copy->SetTime(nullptr, nullptr);

    BYTE *target = nullptr;
    if (FAILED(copy->SetActualDataLength(length)) || FAILED(copy->GetPointer(&target))
        || (length > 0 && !target)) {
        copy->Release();
        return nullptr;
    }
    // S_OK is 0 and S_FALSE is 1, so the answer is compared with S_OK; passed on directly as a
    // BOOL it would be inverted.
    copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaStop) != VFW_E_MEDIA_TIME_NOT_SET)
        copy->SetMediaTime(&mediaStart, &mediaStop);
    AM_MEDIA_TYPE *type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
        copy->SetMediaType(type);
        // On S_OK, GetMediaType hands its caller an allocated structure, which is freed here once
        // the copy has been given the type.
        deleteMediaType(type);
    }
    copy->SetPreroll(sample->IsPreroll() == S_OK);
    copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    if (length > 0)
        std::memcpy(target, source, size_t(length));
    return copy;
}

} // namespace DS9
} // namespace Kelvox
