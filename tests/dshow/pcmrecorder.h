// A renderer for tests of the runtime's audio chain: it takes 16-bit PCM
// and keeps what it was given since the last NewSegment, with the stream
// time of the first sample, and, for a known layout, how far any sample's
// time strays from its place in the stream. Samples come on the streaming
// thread; the accessors may be called from any thread.
#ifndef KELVOX_TESTS_PCMRECORDER_H
#define KELVOX_TESTS_PCMRECORDER_H

#include <windows.h>
#include <dshow.h>
#include <uuids.h>

#include <QtCore/QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "filters/base/renderer.h"

DEFINE_GUID(CLSID_KxTestPcmRecorder, 0x6b787401, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07);

inline const kxds::FilterDescription kTestPcmRecorder = {u"PCM Recorder", CLSID_KxTestPcmRecorder, MERIT_DO_NOT_USE,
                                                         true,
                                                         {{u"In", PINDIR_INPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}}};

class PcmRecorder final : public kxds::RendererFilter
{
public:
    // channels: the only channel count taken (0: any); with a rate as well,
    // sample times are checked against the samples' places.
    explicit PcmRecorder(int channels = 0, int rate = 0)
        : RendererFilter(kTestPcmRecorder),
          m_channels(channels),
          m_rate(rate)
    {
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || mt->cbFormat < sizeof(WAVEFORMATEX))
            return S_FALSE;
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, mt->pbFormat, sizeof wfx);
        if (wfx.wBitsPerSample != 16 || (m_channels > 0 && wfx.nChannels != m_channels))
            return S_FALSE;
        return S_OK;
    }
    HRESULT newSegment(kxds::InputPin *pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        {
            std::lock_guard<std::mutex> lock(m_dataLock);
            m_pcm.clear();
            m_firstTime = -1;
            m_timed = false;
            m_timeError = 0;
        }
        return RendererFilter::newSegment(pin, start, stop, rate);
    }
    // Interleaved samples.
    std::vector<int16_t> pcm() const
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_pcm;
    }
    // The stream time of the first sample; -1 before one came.
    REFERENCE_TIME firstTime() const
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_firstTime;
    }
    // The largest distance, in frames, between a sample's time and its
    // place in the stream (with a channel count and rate given).
    qint64 timeError() const
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_timeError;
    }

protected:
    HRESULT render(IMediaSample *s) override
    {
        BYTE *p = nullptr;
        s->GetPointer(&p);
        const LONG n = s->GetActualDataLength();
        std::lock_guard<std::mutex> lock(m_dataLock);
        REFERENCE_TIME t0, t1;
        if (SUCCEEDED(s->GetTime(&t0, &t1))) {
            if (!m_timed) {
                m_firstTime = t0;
                m_timed = true;
            }
            // Renderers place each sample by its time: the times must run
            // with the samples.
            if (m_channels > 0 && m_rate > 0) {
                const qint64 at = qint64(m_pcm.size() / size_t(m_channels));
                m_timeError = std::max(m_timeError, std::llabs(t0 - at * 10000000LL / m_rate) * m_rate / 10000000LL);
            }
        }
        const size_t old = m_pcm.size();
        m_pcm.resize(old + size_t(n) / 2);
        std::memcpy(m_pcm.data() + old, p, size_t(n) / 2 * 2);
        return S_OK;
    }

private:
    const int m_channels;
    const int m_rate;
    mutable std::mutex m_dataLock;
    std::vector<int16_t> m_pcm;      // guarded by m_dataLock
    REFERENCE_TIME m_firstTime = -1; // guarded by m_dataLock
    bool m_timed = false;            // guarded by m_dataLock
    qint64 m_timeError = 0;          // guarded by m_dataLock
};

#endif
