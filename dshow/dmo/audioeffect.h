/*
 * AudioEffect: the DirectX Media Object every audio effect of the runtime
 * is built on (the built-in effects and the LADSPA host).
 *
 * A short manual
 * --------------
 * One input and one output stream with the same type: PCM 16-bit or
 * 32-bit float (WAVEFORMATEX or WAVEFORMATEXTENSIBLE), any rate, 1 to 8
 * channels. The object answers IMediaObject (ProcessInput holds one input
 * buffer, ProcessOutput writes the processed frames into the caller's
 * buffer, as many as fit), IMediaObjectInPlace (Process on the caller's
 * data), IMediaParamInfo and IMediaParams over a table of ParamDesc that
 * the subclass hands to the constructor.
 *
 * A subclass only does the signal processing, on interleaved float
 * frames (16-bit input is converted to float and back, with rounding and
 * clipping), through the hooks:
 *   prepare(format)     the type is set / streaming starts: size buffers
 *   reset()             Flush: forget the signal's history (delay lines)
 *   update()            a parameter or the format changed: coefficients
 *   process(data, n)    n frames, in place
 * Hooks run with the object's lock held, so a parameter never changes in
 * the middle of a block, and param(i) is consistent inside them.
 *
 * Thread: every method is safe from any thread; the object serialises its
 * callers with one lock (m_lock). That lock is recursive because
 * IMediaObject::Lock(TRUE) hands it to a caller who then calls the other
 * methods on the same thread.
 *
 * Errors: DMO_E_INVALIDSTREAMINDEX for a stream other than 0,
 * DMO_E_TYPE_NOT_SET before both types are set, DMO_E_TYPE_NOT_ACCEPTED for
 * a format the effect cannot process, DMO_E_NOTACCEPTING while an input
 * buffer is pending, E_INVALIDARG for a parameter index or value out of
 * range, E_POINTER for null out-pointers.
 */
#ifndef KXDS_DMO_AUDIOEFFECT_H
#define KXDS_DMO_AUDIOEFFECT_H

#include <dmo.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../com/comobject.h"
#include "../com/comptr.h"

namespace kxds {

/* One parameter as IMediaParamInfo describes it. */
struct ParamDesc {
    MP_TYPE type;
    MP_CAPS caps;
    MP_DATA minimum;
    MP_DATA maximum;
    MP_DATA neutral;
    std::u16string name;
    std::u16string unit;
    std::vector<std::u16string> enumTexts; // MPT_ENUM only, one per value from 0
};

/* Curves a parameter offers. A parameter offering exactly the inverse
 * square curve is shown with a logarithmic control, which suits
 * frequencies and times spanning decades. */
constexpr MP_CAPS kLinearCaps = MP_CAPS_CURVE_JUMP | MP_CAPS_CURVE_LINEAR;
constexpr MP_CAPS kLogCaps = MP_CAPS_CURVE_INVSQUARE;
constexpr MP_CAPS kStepCaps = MP_CAPS_CURVE_JUMP;

/* The processing format, from the stream's WAVEFORMATEX. */
struct PcmFormat {
    int channels = 0;
    int rate = 0;
    bool isFloat = false; // else 16-bit integer
    int blockAlign = 0; // bytes per frame
};

/* Parses an audio DMO_MEDIA_TYPE into a PcmFormat. False for anything
 * other than 16-bit PCM or 32-bit float, 1..8 channels, 1000..768000 Hz,
 * or a format block that is missing or too short. */
bool parsePcmFormat(const DMO_MEDIA_TYPE *mt, PcmFormat *format);

class AudioEffect : public ComObject<IMediaObject, IMediaObjectInPlace, IMediaParamInfo, IMediaParams>
{
public:
    /* `clsid`: the class this object is (Clone makes another of it). */
    AudioEffect(REFCLSID clsid, std::vector<ParamDesc> params);

    // IMediaObject
    STDMETHODIMP GetStreamCount(DWORD *inputStreams, DWORD *outputStreams) override;
    STDMETHODIMP GetInputStreamInfo(DWORD stream, DWORD *flags) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD stream, DWORD *flags) override;
    /* The preferred types: PCM then float, without a format block (any
     * rate and channel count). Once a type is set on either stream, the
     * output offers exactly the input's type. */
    STDMETHODIMP GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE *mt) override;
    STDMETHODIMP GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE *mt) override;
    /* The two streams must carry the same format; setting the input
     * clears an output type that no longer matches. */
    STDMETHODIMP SetInputType(DWORD stream, const DMO_MEDIA_TYPE *mt, DWORD flags) override;
    STDMETHODIMP SetOutputType(DWORD stream, const DMO_MEDIA_TYPE *mt, DWORD flags) override;
    STDMETHODIMP GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE *mt) override;
    STDMETHODIMP GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE *mt) override;
    STDMETHODIMP GetInputSizeInfo(DWORD stream, DWORD *size, DWORD *maxLookahead, DWORD *alignment) override;
    STDMETHODIMP GetOutputSizeInfo(DWORD stream, DWORD *size, DWORD *alignment) override;
    STDMETHODIMP GetInputMaxLatency(DWORD stream, REFERENCE_TIME *latency) override;
    STDMETHODIMP SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) override;
    /* Drops a pending input buffer and the signal's history. */
    STDMETHODIMP Flush() override;
    STDMETHODIMP Discontinuity(DWORD stream) override;
    STDMETHODIMP AllocateStreamingResources() override;
    STDMETHODIMP FreeStreamingResources() override;
    STDMETHODIMP GetInputStatus(DWORD stream, DWORD *flags) override;
    /* Ownership: the buffer is AddRef'd and held until ProcessOutput has
     * consumed it (or Flush). Returns S_FALSE for an empty buffer. */
    STDMETHODIMP ProcessInput(DWORD stream, IMediaBuffer *buffer, DWORD flags, REFERENCE_TIME timestamp,
                              REFERENCE_TIME timelength) override;
    /* Appends processed frames to buffers[0].pBuffer (borrowed) after its
     * current length. DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE while input is
     * left; S_FALSE without pending input. */
    STDMETHODIMP ProcessOutput(DWORD flags, DWORD outputBufferCount, DMO_OUTPUT_DATA_BUFFER *buffers,
                               DWORD *status) override;
    /* TRUE takes the object's lock for the calling thread, FALSE gives it
     * back (E_FAIL when this thread does not hold it). */
    STDMETHODIMP Lock(LONG lock) override;

    // IMediaObjectInPlace
    /* Processes `size` bytes (whole frames) of the current type in place.
     * DMO_INPLACE_ZERO: the data is silence to be processed (an effect's
     * tail). */
    STDMETHODIMP Process(ULONG size, BYTE *data, REFERENCE_TIME start, DWORD flags) override;
    /* A new object of the same class with the same types and parameter
     * values, without the signal history. */
    STDMETHODIMP Clone(IMediaObjectInPlace **copy) override;
    STDMETHODIMP GetLatency(REFERENCE_TIME *latency) override;

    // IMediaParamInfo
    STDMETHODIMP GetParamCount(DWORD *count) override;
    STDMETHODIMP GetParamInfo(DWORD index, MP_PARAMINFO *info) override;
    /* Ownership: *text is CoTaskMemAlloc'd: "name\0unit\0" then, for
     * MPT_ENUM, one "text\0" per value, then an empty string. */
    STDMETHODIMP GetParamText(DWORD index, WCHAR **text) override;
    STDMETHODIMP GetNumTimeFormats(DWORD *count) override;
    STDMETHODIMP GetSupportedTimeFormat(DWORD index, GUID *format) override;
    STDMETHODIMP GetCurrentTimeFormat(GUID *format, MP_TIMEDATA *timeData) override;

    // IMediaParams
    STDMETHODIMP GetParam(DWORD index, MP_DATA *value) override;
    /* E_INVALIDARG outside [minimum, maximum] (nothing is clamped); integer,
     * enumeration and boolean values are rounded to whole numbers. */
    STDMETHODIMP SetParam(DWORD index, MP_DATA value) override;
    /* Envelopes (parameter curves over time) are not offered. */
    STDMETHODIMP AddEnvelope(DWORD index, DWORD segments, MP_ENVELOPE_SEGMENT *envelope) override;
    STDMETHODIMP FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) override;
    /* Only GUID_TIME_REFERENCE. */
    STDMETHODIMP SetTimeFormat(GUID format, MP_TIMEDATA timeData) override;

protected:
    ~AudioEffect() override;
    void *findInterface(REFIID riid) override;

    /* A parameter's current value. Only inside the hooks (lock held). */
    float param(int index) const { return m_values[size_t(index)]; }
    const PcmFormat &format() const { return m_format; }
    /* Replaces the parameter table (LADSPA: ranges that follow the rate).
     * Values are clamped into the new ranges. Lock held. */
    void setParamTable(std::vector<ParamDesc> params);
    const std::vector<ParamDesc> &paramTable() const { return m_params; }

    // ---- hooks, lock held ----
    /* False rejects a format (LADSPA: channel counts). */
    virtual bool acceptsFormat(const PcmFormat &) const { return true; }
    virtual void prepare(const PcmFormat &format) = 0;
    virtual void reset() = 0;
    virtual void release() {}
    virtual void update() = 0;
    virtual void process(float *data, int frames) = 0;
    virtual REFERENCE_TIME latency() const { return 0; }
    /* A new object of the same kind with the default parameter values. */
    virtual AudioEffect *create() const = 0;

private:
    HRESULT setType(int which, const DMO_MEDIA_TYPE *mt, DWORD flags);
    HRESULT ensurePrepared();
    void processBytes(BYTE *src, BYTE *dst, int frames);

    const CLSID m_clsid;
    mutable std::recursive_mutex m_lock;
    // guarded by m_lock:
    std::vector<ParamDesc> m_params;
    std::vector<float> m_values;
    DMO_MEDIA_TYPE m_types[2] = {}; // input, output; majortype null = not set
    bool m_typeSet[2] = {false, false};
    PcmFormat m_format;
    bool m_prepared = false;
    std::vector<float> m_scratch;
    ComPtr<IMediaBuffer> m_pending;
    DWORD m_pendingOffset = 0; // bytes of m_pending already consumed
    DWORD m_pendingFlags = 0;
    REFERENCE_TIME m_pendingTime = 0;
    REFERENCE_TIME m_pendingLength = 0;
    int m_callerLocks = 0; // Lock(TRUE) calls not yet given back
};

} // namespace kxds

#endif
