/*
 * Fixtures of the effect tests: PCM audio pushed through a filter under
 * test in the runtime's real graph manager, from an in-memory WAVE file
 * (the plug-in's stream reader, the runtime's demultiplexer) into a sink
 * that captures every byte it receives.
 *
 * The sink can hold the stream after a number of samples (a gate), so
 * that a test changes something while the graph runs and sees exactly
 * which samples came after the change.
 */
#ifndef KELVOX_TESTS_DS9_TST_EFFECT_GRAPH_H
#define KELVOX_TESTS_DS9_TST_EFFECT_GRAPH_H

#include "compointer.h"
#include "iodevicereader.h"
#include "mediatype.h"
#include "qbasefilter.h"
#include "qmeminputpin.h"

#include <dshow.h>
#include <mmreg.h>
#include <uuids.h>

#include <kelvox/mediasource.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <QtCore/QtEndian>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace EffectTest
{
using namespace Kelvox::DS9;

DEFINE_GUID(CLSID_EffectTestSink, 0x5f1e0c2a, 0x93b4, 0x4d7e, 0xa1, 0x6c, 0x3b, 0x2d, 0x8e, 0x47, 0x10, 0x01);
// The runtime's demultiplexer, by class id: the tests build their chains
// themselves, so that they end in the capturing sink.
DEFINE_GUID(CLSID_EffectTestDemultiplexer, 0x6b786400, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x00, 0x01);

// Little-endian fields of a RIFF file.
inline void appendLe32(QByteArray &out, quint32 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 4);
}
inline void appendLe16(QByteArray &out, quint16 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 2);
}

// A RIFF WAVE file around `pcm` (8-bit unsigned, 16/24-bit signed little-endian).
inline QByteArray wavFile(int rate, int channels, int bits, const QByteArray &pcm)
{
    QByteArray out;
    auto u32 = [&out](quint32 v) { appendLe32(out, v); };
    auto u16 = [&out](quint16 v) { appendLe16(out, v); };
    const int block = channels * bits / 8;
    out.append("RIFF", 4);
    u32(quint32(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * block));
    u16(quint16(block));
    u16(quint16(bits));
    out.append("data", 4);
    u32(quint32(pcm.size()));
    out.append(pcm);
    return out;
}

// `frames` frames of 16-bit samples, every channel the same: value(frame).
template<class F>
QByteArray pcm16(int frames, int channels, F value)
{
    QByteArray out(frames * channels * 2, Qt::Uninitialized);
    qint16 *p = reinterpret_cast<qint16 *>(out.data());
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            *p++ = qToLittleEndian(qint16(value(i)));
    return out;
}

// A sine of `hz` at `amplitude` (full scale 1), 16-bit.
inline QByteArray tone16(int frames, int channels, int rate, double hz, double amplitude)
{
    return pcm16(frames, channels, [=](int i) {
        return qint16(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    });
}

inline QVector<qint16> samples16(const QByteArray &bytes)
{
    QVector<qint16> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * 2);
    return out;
}

// Root mean square of samples [from, to) of `s` (all channels).
inline double rms(const QVector<qint16> &s, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

class CaptureSink;

class CapturePin : public QMemInputPin
{
public:
    CapturePin(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &types) : QMemInputPin(parent, types, false) {}
    STDMETHODIMP EndOfStream() override;
};

// A sink for audio of any subtype that keeps every byte it receives.
class CaptureSink : public QBaseFilter
{
public:
    CaptureSink() : QBaseFilter(CLSID_EffectTestSink)
    {
        AM_MEDIA_TYPE audio = defaultMediaType();
        audio.majortype = MEDIATYPE_Audio;
        m_input = new CapturePin(this, QVector<AM_MEDIA_TYPE>() << audio);
    }
    ~CaptureSink() override { openGate(); }

    HRESULT processSample(IMediaSample *sample) override
    {
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        std::unique_lock<std::mutex> locker(m_lock);
        m_data.append(reinterpret_cast<const char *>(data), sample->GetActualDataLength());
        ++m_samples;
        if (m_holdAfter > 0 && m_samples == m_holdAfter) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(locker, [this] { return !m_held; });
        }
        return S_OK;
    }

    // The stream stops inside the sample numbered `count` (1-based) until openGate().
    void holdAfter(int count)
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_holdAfter = count;
    }
    bool waitUntilHeld(int ms)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_changed.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_held; });
        return m_held;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_held = false;
        m_holdAfter = 0;
        m_changed.notify_all();
    }

    QByteArray data() const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_data;
    }
    bool ended() const { return m_ended.load(); }
    void setEnded() { m_ended = true; }
    CapturePin *input() const { return m_input; }

private:
    CapturePin *m_input; // owned by the base
    // Standard primitives: Qt's wait condition is not visible to the thread
    // sanitizer as a lock hand-over.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    QByteArray m_data;      // guarded by m_lock
    int m_samples = 0;      // guarded by m_lock
    int m_holdAfter = 0;    // guarded by m_lock
    bool m_held = false;    // guarded by m_lock
    std::atomic<bool> m_ended{false};
};

inline STDMETHODIMP CapturePin::EndOfStream()
{
    static_cast<CaptureSink *>(filter())->setEnded();
    return QMemInputPin::EndOfStream();
}

inline ComPointer<IPin> firstPin(IBaseFilter *filter, PIN_DIRECTION direction)
{
    ComPointer<IEnumPins> pins;
    ComPointer<IPin> result;
    if (!filter || FAILED(filter->EnumPins(pins.pout())))
        return result;
    IPin *pin = nullptr;
    while (!result && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == direction)
            result = ComPointer<IPin>::adopt(pin);
        else
            pin->Release();
    }
    return result;
}

// reader -> demultiplexer -> [filters under test] -> capture sink, in a
// graph without a clock (it runs as fast as the filters allow).
class PcmGraph
{
public:
    explicit PcmGraph(const QByteArray &wav) : m_sink(new CaptureSink)
    {
        m_buffer.setData(wav);
        m_buffer.open(QIODevice::ReadOnly);
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_builder.voidOut());
        if (!m_builder)
            return;
        m_reader = Filter::adopt(new IODeviceReader(Kelvox::MediaSource(&m_buffer)));
        m_builder->AddFilter(m_reader.data(), IODeviceReader::kName);
        CoCreateInstance(CLSID_EffectTestDemultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         m_demux.voidOut());
        if (m_demux)
            m_builder->AddFilter(m_demux.data(), u"Demultiplexer");
        m_builder->AddFilter(m_sink, u"Capture");
    }
    ~PcmGraph()
    {
        m_sink->openGate();
        stop();
        m_sink->Release();
    }
    bool isValid() const { return m_builder && m_demux; }
    CaptureSink *sink() const { return m_sink; }
    IGraphBuilder *builder() const { return m_builder.data(); }

    // Connects reader -> demultiplexer -> chain... -> sink; S_OK or the first failure.
    HRESULT build(const QList<IBaseFilter *> &chain)
    {
        HRESULT hr = connect(m_reader.data(), m_demux.data());
        IBaseFilter *from = m_demux.data();
        int step = 0;
        for (IBaseFilter *filter : chain) {
            if (FAILED(hr)) {
                qWarning("connection %d failed", step);
                return hr;
            }
            m_builder->AddFilter(filter, nullptr);
            hr = connect(from, filter);
            from = filter;
            ++step;
        }
        if (FAILED(hr)) {
            qWarning("connection %d failed", step);
            return hr;
        }
        return connect(from, m_sink);
    }
    HRESULT connect(IBaseFilter *from, IBaseFilter *to)
    {
        ComPointer<IPin> out = firstPin(from, PINDIR_OUTPUT), in = firstPin(to, PINDIR_INPUT);
        if (!out || !in)
            return VFW_E_NO_ACCEPTABLE_TYPES;
        return m_builder->ConnectDirect(out.data(), in.data(), nullptr);
    }
    HRESULT run()
    {
        ComPointer<IMediaFilter> media;
        m_builder->QueryInterface(IID_IMediaFilter, media.voidOut());
        if (media)
            media->SetSyncSource(nullptr);
        ComPointer<IMediaControl> control;
        m_builder->QueryInterface(IID_IMediaControl, control.voidOut());
        return control ? control->Run() : E_NOINTERFACE;
    }
    void stop()
    {
        if (!m_builder)
            return;
        ComPointer<IMediaControl> control;
        m_builder->QueryInterface(IID_IMediaControl, control.voidOut());
        if (control)
            control->Stop();
    }
    // Runs the graph and waits for the end of the stream at the sink.
    bool runToEnd(int timeoutMs = 30000)
    {
        if (FAILED(run()))
            return false;
        return waitForEnd(timeoutMs);
    }
    bool waitForEnd(int timeoutMs = 30000)
    {
        // Polls with the event loop running, as QTRY_VERIFY does, but
        // leaves the verdict to the caller.
        for (int waited = 0; !m_sink->ended() && waited < timeoutMs; waited += 10)
            QTest::qWait(10);
        return m_sink->ended();
    }

private:
    QBuffer m_buffer;
    ComPointer<IGraphBuilder> m_builder;
    Filter m_reader;
    Filter m_demux;
    CaptureSink *m_sink; // one reference, ours
};

} // namespace EffectTest

#endif
