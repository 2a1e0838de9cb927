// A small PCM source filter for the audio renderer's tests and benchmark
// (compiled into them by inclusion): one output pin of MEDIATYPE_Audio in
// WAVEFORMATEX or WAVEFORMATEXTENSIBLE, a sine or a counter signal, with
// the seeking and streaming thread of the runtime's source base.
#ifndef KXDS_TESTS_AUDIORENDERER_PCMSOURCE
#define KXDS_TESTS_AUDIORENDERER_PCMSOURCE

#include <windows.h>
#include <dshow.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <cmath>
#include <cstring>

#include "audiotest.h"
#include "filters/base/source.h"

namespace kxtest {

DEFINE_GUID(CLSID_KxPcmSource, 0x6b780010, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);

struct PcmSignal {
    enum Kind { Sine, Counter };
    Kind kind = Sine;
    int rate = 44100;
    int channels = 2;
    int bits = 16;          // container bits
    bool isFloat = false;
    bool extensible = false;
    double frequency = 440; // Sine
    double amplitude = 0.5; // Sine, of full scale
    // Lets a test start the counter part way through its sequence; writeFrame adds the stream's
    // own frame index to it.
    size_t firstCounter = 0; // Counter: the index of the first frame (16-bit stereo only)
    size_t frames = 44100;
    // Upper bound for one sample, not a fixed size: the last chunk, or the one before floatFrom,
    // can be shorter.
    size_t chunkFrames = 1024;
    // From this frame on the samples are 32-bit float, announced by a
    // media type on the first of them (0: no change).
    size_t floatFrom = 0;
};

// Generates its signal on demand. Each fillBuffer call turns m_next into one timestamped chunk and
// advances it; Pause from the stopped state and seekTo set it back to -1, so the next chunk begins
// at the segment start. Once m_switched is set, the sample layout is 32-bit float whatever the
// signal's own format says.
class PcmSource final : public kxds::SourceFilter
{
public:
    explicit PcmSource(const PcmSignal &signal)
        : SourceFilter(kDescription)
        , m_signal(signal)
    {
        m_output = new kxds::OutputPin(this, u"Out", 0);
        addPin(m_output);
    }

    kxds::MediaType mediaType() const { return mediaType(m_signal); }

    // Static and driven by its argument, so fillBuffer can describe an altered copy of the signal
    // when the format changes.
    static kxds::MediaType mediaType(const PcmSignal &sig)
    {
        WAVEFORMATEXTENSIBLE ext{};
        WAVEFORMATEX &wf = ext.Format;
        wf.wFormatTag = sig.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        wf.nChannels = WORD(sig.channels);
        wf.nSamplesPerSec = DWORD(sig.rate);
        wf.wBitsPerSample = WORD(sig.bits);
        // Bytes in one frame over all channels: 16-bit stereo gives 4, and at 44100 Hz 176400
        // bytes per second.
        wf.nBlockAlign = WORD(sig.channels * sig.bits / 8);
        wf.nAvgBytesPerSec = wf.nBlockAlign * wf.nSamplesPerSec;
        ULONG size = sizeof(WAVEFORMATEX);
        if (sig.extensible) {
            wf.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            // The extensible part adds 22 bytes after the 18 of WAVEFORMATEX.
            wf.cbSize = 22;
            ext.Samples.wValidBitsPerSample = WORD(sig.bits);
            // Stereo is front left plus front right (1 | 2), mono is front center (4); other
            // counts leave the speakers unassigned.
            ext.dwChannelMask = sig.channels == 2 ? 3 : (sig.channels == 1 ? 4 : 0);
            ext.SubFormat = sig.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
            size = sizeof(ext);
        }
        return kxds::MediaType(MEDIATYPE_Audio, sig.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM,
                               FORMAT_WaveFormatEx, &ext, size);
    }

    HRESULT getMediaType(kxds::BasePin *, int index, AM_MEDIA_TYPE *mt) override
    {
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        mediaType().detachTo(mt);
        return S_OK;
    }
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT decideBufferSize(kxds::OutputPin *, IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        // Four bytes per channel whatever the bit depth, so that a full chunk still fits after the
        // change to float: 1024 stereo frames need 8192 bytes.
        request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(m_signal.chunkFrames * m_signal.channels * 4));
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }
    STDMETHODIMP Pause() override
    {
        // Only a start from stopped rewinds; pausing a running graph keeps the position and the
        // current format.
        if (state() == State_Stopped) {
            m_next = -1;
            m_switched = false;
        }
        return SourceFilter::Pause();
    }
    kxds::OutputPin *output() const { return m_output; }

protected:
    HRESULT fillBuffer(kxds::OutputPin *, IMediaSample *sample) override
    {
        const REFERENCE_TIME segStart = segmentStart();
        const REFERENCE_TIME segStop = segmentStop();
        int64_t pos = m_next;
        // Rounds down to a whole frame, so the first frame can begin slightly before the segment.
        if (pos < 0)
            pos = segStart * m_signal.rate / 10000000;
        // The end is exclusive, and a negative segment stop means no limit but the signal's
        // length.
        const int64_t end = std::min<int64_t>(int64_t(m_signal.frames),
                                              segStop < 0 ? INT64_MAX : segStop * m_signal.rate / 10000000);
        if (pos >= end)
            return S_FALSE;
        size_t n = size_t(std::min<int64_t>(int64_t(m_signal.chunkFrames), end - pos));
        const bool switches = m_signal.floatFrom > 0;
        // With floatFrom 1500 and chunks of 1024, the chunks start at frames 0, 1024 and 1500, the
        // second holding 476 frames.
        if (switches && size_t(pos) < m_signal.floatFrom)
            n = std::min(n, m_signal.floatFrom - size_t(pos)); // no chunk straddles the change
        if (switches && size_t(pos) >= m_signal.floatFrom && !m_switched) {
            PcmSignal f = m_signal;
            f.bits = 32;
            f.isFloat = true;
            kxds::MediaType mt = mediaType(f);
            sample->SetMediaType(mt.ptr());
            // Must be set before any frame is written, since frameBytes and writeFrame take their
            // layout from it.
            m_switched = true;
        }
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        for (size_t i = 0; i < n; ++i)
            writeFrame(data + i * frameBytes(), size_t(pos) + i);
        sample->SetActualDataLength(LONG(n * frameBytes()));
        // Both times come from absolute frame positions, so rounding doesn't add up and each chunk
        // ends exactly where the next begins.
        REFERENCE_TIME t0 = pos * 10000000 / m_signal.rate - segStart;
        REFERENCE_TIME t1 = (pos + int64_t(n)) * 10000000 / m_signal.rate - segStart;
        // A segment start of 333333 gives frame 1469, which begins at 333106; the difference of
        // -227 becomes 0.
        t0 = std::max<REFERENCE_TIME>(0, t0);
        sample->SetTime(&t0, &t1);
        sample->SetSyncPoint(TRUE);
        // True for the first chunk after a start or seek, so m_next has to be read here before it
        // is advanced.
        sample->SetDiscontinuity(m_next < 0);
        m_next = pos + int64_t(n);
        return S_OK;
    }
    HRESULT seekTo(REFERENCE_TIME) override
    {
        // The target is not needed: fillBuffer takes it from segmentStart.
        m_next = -1;
        return S_OK;
    }
    REFERENCE_TIME duration() const override { return REFERENCE_TIME(m_signal.frames) * 10000000 / m_signal.rate; }

private:
    bool floatNow() const { return m_signal.isFloat || m_switched; }
    int bitsNow() const { return m_switched ? 32 : m_signal.bits; }
    size_t frameBytes() const { return size_t(m_signal.channels * bitsNow() / 8); }

    // The index counts from the start of the signal, not of the chunk, which keeps the sine's
    // phase continuous across chunks and seeks.
    void writeFrame(BYTE *out, size_t index) const
    {
        for (int c = 0; c < m_signal.channels; ++c) {
            double v;
            if (m_signal.kind == PcmSignal::Counter) {
                const double x = audiotest::counterValue(m_signal.firstCounter + index) / 32768.0;
                // The second channel mirrors the first, so swapped channels show up as a changed
                // sign.
                v = c == 0 ? x : -x;
            } else {
                v = m_signal.amplitude * std::sin(2 * M_PI * m_signal.frequency * double(index) / m_signal.rate);
            }
            BYTE *p = out + c * (bitsNow() / 8);
            if (floatNow()) {
                float f = float(v);
                std::memcpy(p, &f, 4);
                continue;
            }
            switch (bitsNow()) {
            // 8-bit PCM is unsigned around 128: 0.5 becomes 64 + 128 = 192.
            case 8:
                *p = BYTE(std::lround(v * 127.0) + 128);
                break;
            case 16: {
                // Undoes the counter's division by 32768 exactly, so counter values arrive
                // unchanged.
                int16_t s = int16_t(std::lround(v * 32768.0));
                std::memcpy(p, &s, 2);
                break;
            }
            // Packed in three bytes, lowest first: 0.5 becomes 0x400000, stored as 00 00 40.
            case 24: {
                int32_t s = int32_t(std::lround(v * 8388607.0));
                p[0] = BYTE(s & 0xff);
                p[1] = BYTE((s >> 8) & 0xff);
                p[2] = BYTE((s >> 16) & 0xff);
                break;
            }
            case 32: {
                int32_t s = int32_t(std::llround(v * 2147483647.0));
                std::memcpy(p, &s, 4);
                break;
            }
            }
        }
    }

    static const kxds::FilterDescription kDescription;
    const PcmSignal m_signal;
    kxds::OutputPin *m_output; // owned by the filter
    std::atomic<int64_t> m_next{-1}; // next frame; -1: the segment start (streaming thread)
    std::atomic<bool> m_switched{false}; // the float part has begun (streaming thread)
};

// The merit keeps automatic graph building from choosing this filter; tests add it themselves.
inline const kxds::FilterDescription PcmSource::kDescription = {
    u"PCM Source", CLSID_KxPcmSource, MERIT_DO_NOT_USE, false,
    {{u"Out", PINDIR_OUTPUT, {{MEDIATYPE_Audio, GUID_NULL}}}},
};

} // namespace kxtest

#endif
