/*
 * Fixtures shared by the toolkit's tests: small filters built from the
 * toolkit's own classes, media types, and samples from the runtime's real
 * memory allocator.
 */
#ifndef KELVOX_TESTS_DS9_TOOLKITTEST_H
#define KELVOX_TESTS_DS9_TOOLKITTEST_H

#include "compointer.h"
#include "mediatype.h"
#include "qbasefilter.h"
#include "qmeminputpin.h"
#include "qpin.h"

#include <dshow.h>

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtTest/QTest>

#include <atomic>
#include <cstring>

namespace ToolkitTest
{
using namespace Kelvox::DS9;

// {0C3B6B30-7B0F-4C38-9E5C-2A3E1F1D5A01}
DEFINE_GUID(CLSID_TestFilter, 0x0c3b6b30, 0x7b0f, 0x4c38, 0x9e, 0x5c, 0x2a, 0x3e, 0x1f, 0x1d, 0x5a, 0x01);

inline AM_MEDIA_TYPE mediaType(const GUID &major, const GUID &sub = GUID_NULL,
                               const GUID &format = GUID_NULL)
{
    AM_MEDIA_TYPE type = defaultMediaType();
    type.majortype = major;
    type.subtype = sub;
    type.formattype = format;
    return type;
}

// The reference count of a COM object, observed through AddRef/Release.
template<class T>
ULONG refCount(T *object)
{
    object->AddRef();
    return object->Release();
}

// A pin that records its destruction, to observe ownership.
class TrackedPin : public QPin
{
public:
    TrackedPin(QBaseFilter *parent, PIN_DIRECTION direction, const QVector<AM_MEDIA_TYPE> &types,
               bool *destroyed = nullptr)
        : QPin(parent, direction, types), m_destroyed(destroyed)
    {
    }
    ~TrackedPin() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

private:
    bool *m_destroyed;
};

// A filter whose processSample records every sample and can be told to
// fail or to modify the buffer in place (as a transform would).
class RecordingFilter : public QBaseFilter
{
public:
    RecordingFilter() : QBaseFilter(CLSID_TestFilter) {}

    HRESULT processSample(IMediaSample *sample) override
    {
        QMutexLocker locker(&m_mutex);
        ++m_processed;
        m_samples.append(sample);
        if (m_failAt > 0 && m_processed == m_failAt)
            return E_FAIL;
        if (m_invert) {
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            for (LONG i = 0; i < sample->GetActualDataLength(); ++i)
                data[i] = BYTE(~data[i]);
        }
        return S_OK;
    }

    int processed() const
    {
        QMutexLocker locker(&m_mutex);
        return m_processed;
    }
    QList<IMediaSample *> samples() const
    {
        QMutexLocker locker(&m_mutex);
        return m_samples;
    }

    int m_failAt = 0;       // 1-based sample number whose processing fails
    bool m_invert = false;

private:
    mutable QMutex m_mutex;
    int m_processed = 0;
    QList<IMediaSample *> m_samples; // not AddRef'd: compared, never used
};

// A sink: a RecordingFilter with one QMemInputPin and no outputs.
struct Sink
{
    explicit Sink(const QVector<AM_MEDIA_TYPE> &types)
        : filter(new RecordingFilter), input(new QMemInputPin(filter, types, false))
    {
    }
    ~Sink() { filter->Release(); }
    RecordingFilter *filter;
    QMemInputPin *input;
};

// Samples from the runtime's memory allocator.
class SamplePool
{
public:
    explicit SamplePool(LONG bufferSize = 4096, LONG buffers = 8)
    {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IMemAllocator, m_allocator.voidOut());
        if (FAILED(hr))
            return;
        ALLOCATOR_PROPERTIES wanted = {buffers, bufferSize, 1, 0}, actual;
        m_allocator->SetProperties(&wanted, &actual);
        m_allocator->Commit();
    }
    ~SamplePool()
    {
        if (m_allocator)
            m_allocator->Decommit();
    }
    bool isValid() const { return bool(m_allocator); }
    IMemAllocator *allocator() const { return m_allocator.data(); }

    // A sample holding `bytes`, with stream times start..stop.
    ComPointer<IMediaSample> sample(const QByteArray &bytes, REFERENCE_TIME start = 0,
                                    REFERENCE_TIME stop = 0)
    {
        ComPointer<IMediaSample> result;
        if (FAILED(m_allocator->GetBuffer(result.pout(), nullptr, nullptr, 0)))
            return result;
        BYTE *data = nullptr;
        result->GetPointer(&data);
        std::memcpy(data, bytes.constData(), size_t(bytes.size()));
        result->SetActualDataLength(LONG(bytes.size()));
        if (start || stop)
            result->SetTime(&start, &stop);
        return result;
    }

private:
    ComPointer<IMemAllocator> m_allocator;
};

inline QByteArray sampleBytes(const ComPointer<IMediaSample> &sample)
{
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    return QByteArray(reinterpret_cast<const char *>(data), sample->GetActualDataLength());
}

} // namespace ToolkitTest

#endif
