/*
 * Implements a one-in, one-out audio media object whose signal processing is left to virtual
 * hooks. Setting the stream types parses them into one shared m_format. The first streaming call
 * after both types are set runs prepare and update, and a format change or a cleared type undoes
 * that. Data then takes one of two paths, ProcessInput followed by ProcessOutput over a single
 * held buffer, or Process in place. Both end in processBytes, which converts to float, calls the
 * process hook and converts back. Parameter values sit in a table beside their descriptions and
 * reach the effect through update, under the same lock as the audio.
 */
#include "audioeffect.h"

#include <windows.h>
#include <ksmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kxds {

namespace {

// These index m_types and m_typeSet, and setType finds the opposite stream as 1 - which, so the
// values must stay 0 and 1.
constexpr int kInput = 0;
constexpr int kOutput = 1;

// The preferred types: subtype only, any rate and channel count.
const GUID *const kPreferredSubtypes[] = {&MEDIASUBTYPE_PCM, &MEDIASUBTYPE_IEEE_FLOAT};

// Clearing the struct after the free leaves no stale format pointer behind, so a slot can be freed
// again without harm. The destructor relies on this when it frees both slots whether or not a type
// was set.
void freeType(DMO_MEDIA_TYPE &mt)
{
    MoFreeMediaType(&mt);
    std::memset(&mt, 0, sizeof(mt));
}

// Compares the parsed formats, not the raw type blocks, so a WAVEFORMATEX and a
// WAVEFORMATEXTENSIBLE describing the same 16-bit stereo stream count as equal.
bool sameFormat(const PcmFormat &a, const PcmFormat &b)
{
    return a.channels == b.channels && a.rate == b.rate && a.isFloat == b.isFloat && a.blockAlign == b.blockAlign;
}

// The integer types take whole numbers only.
bool isWholeNumberType(MP_TYPE t)
{
    return t == MPT_INT || t == MPT_ENUM || t == MPT_BOOL;
}

// Cuts text that does not fit and terminates the result: 40 units into a 32-unit field keep the
// first 31 plus the null. The capacity must be at least 1, since capacity - 1 would otherwise
// wrap.
void copyText(WCHAR *dst, size_t capacity, const std::u16string &text)
{
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(dst, text.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

} // namespace

// Writes *format only after every check has passed, so a caller's struct is untouched when the
// result is false.
bool parsePcmFormat(const DMO_MEDIA_TYPE *mt, PcmFormat *format)
{
    if (!mt || !IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx)
        || !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX))
        return false;
    // The block is copied out because pbFormat is a plain byte pointer with no promise of
    // alignment for the struct.
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt->pbFormat, sizeof(wfx));
    bool isFloat;
    switch (wfx.wFormatTag) {
    case WAVE_FORMAT_PCM:
        isFloat = false;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        isFloat = true;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // Both sizes matter: cbFormat says how many bytes are really there, and cbSize must
        // announce the 22 bytes by which the extensible struct exceeds WAVEFORMATEX.
        if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || wfx.cbSize < 22)
            return false;
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, mt->pbFormat, sizeof(ext));
        if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            isFloat = false;
        else if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            isFloat = true;
        else
            return false;
        // Zero valid bits is taken as unspecified. Any other count must fill the container, so 24
        // valid bits in a 32-bit sample are refused.
        if (ext.Samples.wValidBitsPerSample && ext.Samples.wValidBitsPerSample != wfx.wBitsPerSample)
            return false;
        break;
    }
    default:
        return false;
    }
    const int bits = isFloat ? 32 : 16;
    // The block alignment must describe tightly packed frames: 16-bit stereo needs 2 * 16 / 8 = 4
    // bytes, six float channels need 6 * 32 / 8 = 24. Later code divides by it and by the rate, so
    // neither may be zero.
    if (wfx.wBitsPerSample != bits || wfx.nChannels < 1 || wfx.nChannels > 8 || wfx.nSamplesPerSec < 1000
        || wfx.nSamplesPerSec > 768000 || wfx.nBlockAlign != wfx.nChannels * bits / 8)
        return false;
    // The subtype must agree with the format block (a PCM block under a
    // float subtype is a caller's mistake, not something to guess about).
    const GUID &sub = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    if (!IsEqualGUID(mt->subtype, sub))
        return false;
    format->channels = wfx.nChannels;
    format->rate = int(wfx.nSamplesPerSec);
    format->isFloat = isFloat;
    format->blockAlign = wfx.nBlockAlign;
    return true;
}

// m_values runs parallel to m_params, one value per description at the same index, starting at the
// neutral value.
AudioEffect::AudioEffect(REFCLSID clsid, std::vector<ParamDesc> params)
    : m_clsid(clsid)
    , m_params(std::move(params))
{
    m_values.reserve(m_params.size());
    for (const ParamDesc &p : m_params)
        m_values.push_back(p.neutral);
}

AudioEffect::~AudioEffect()
{
    freeType(m_types[kInput]);
    freeType(m_types[kOutput]);
}

// Each cast selects the base subobject of the requested interface, which can lie at a different
// address within the object, so returning plain this would hand out the wrong vtable. Null means
// the interface is not one of these four.
void *AudioEffect::findInterface(REFIID riid)
{
    if (IsEqualGUID(riid, IID_IMediaObject))
        return static_cast<IMediaObject *>(this);
    if (IsEqualGUID(riid, IID_IMediaObjectInPlace))
        return static_cast<IMediaObjectInPlace *>(this);
    if (IsEqualGUID(riid, IID_IMediaParamInfo))
        return static_cast<IMediaParamInfo *>(this);
    if (IsEqualGUID(riid, IID_IMediaParams))
        return static_cast<IMediaParams *>(this);
    return nullptr;
}

// Values carry over by index, not by name; entries beyond the old table start at their neutral
// value. A value of 20000 under a new maximum of 11025 becomes 11025. The new values are complete
// before either member is replaced, which keeps both tables the same length. It does not call
// update itself.
void AudioEffect::setParamTable(std::vector<ParamDesc> params)
{
    std::vector<float> values;
    for (size_t i = 0; i < params.size(); ++i) {
        float v = i < m_values.size() ? m_values[i] : params[i].neutral;
        values.push_back(std::clamp(v, params[i].minimum, params[i].maximum));
    }
    m_params = std::move(params);
    m_values = std::move(values);
}

// ---- IMediaObject: streams and types ----

STDMETHODIMP AudioEffect::GetStreamCount(DWORD *inputStreams, DWORD *outputStreams)
{
    if (!inputStreams || !outputStreams)
        return E_POINTER;
    *inputStreams = 1;
    *outputStreams = 1;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetInputStreamInfo(DWORD stream, DWORD *flags)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!flags)
        return E_POINTER;
    *flags = DMO_INPUT_STREAMF_WHOLE_SAMPLES | DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetOutputStreamInfo(DWORD stream, DWORD *flags)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!flags)
        return E_POINTER;
    *flags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE *mt)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (typeIndex >= std::size(kPreferredSubtypes))
        return DMO_E_NO_MORE_ITEMS;
    // A null mt only asks whether the index exists, which is why the index is tested first.
    if (!mt)
        return S_OK;
    // Initialising with a size of 0 gives a type without a format block, so the caller has to add
    // one before setting it: parsePcmFormat refuses a type that lacks it.
    HRESULT hr = MoInitMediaType(mt, 0);
    if (FAILED(hr))
        return hr;
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = *kPreferredSubtypes[typeIndex];
    mt->bFixedSizeSamples = TRUE;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE *mt)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The input's type wins when both are set. Both describe the same format then, but their
    // blocks may differ in form. With neither set, the output offers the same list as the input.
    const int set = m_typeSet[kInput] ? kInput : (m_typeSet[kOutput] ? kOutput : -1);
    if (set < 0)
        return GetInputType(0, typeIndex, mt);
    if (typeIndex > 0)
        return DMO_E_NO_MORE_ITEMS;
    return mt ? MoCopyMediaType(mt, &m_types[set]) : S_OK;
}

// Shared by both streams. It keeps the rule that when both types are set, each parses to m_format.
// A rejected or test-only call changes nothing.
HRESULT AudioEffect::setType(int which, const DMO_MEDIA_TYPE *mt, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (flags & DMO_SET_TYPEF_CLEAR) {
        if (!(flags & DMO_SET_TYPEF_TEST_ONLY) && m_typeSet[which]) {
            freeType(m_types[which]);
            m_typeSet[which] = false;
            // The pending buffer is dropped because ProcessOutput reads it using m_format without
            // checking the types again.
            m_pending.reset();
            if (m_prepared)
                release();
            m_prepared = false;
        }
        return S_OK;
    }
    if (!mt)
        return E_POINTER;
    PcmFormat format;
    if (!parsePcmFormat(mt, &format) || !acceptsFormat(format))
        return DMO_E_TYPE_NOT_ACCEPTED;
    // The output carries the input's format; the output side must match
    // whatever the input already has.
    const int other = 1 - which;
    // The test is one-sided: an output that disagrees with the input is refused, while a new input
    // that disagrees with the output is accepted and clears the output further down.
    if (which == kOutput && m_typeSet[other] && !sameFormat(format, m_format))
        return DMO_E_TYPE_NOT_ACCEPTED;
    if (flags & DMO_SET_TYPEF_TEST_ONLY)
        return S_OK;
    // The copy is made before the old type is freed, so a failed allocation leaves the current
    // type in force.
    DMO_MEDIA_TYPE copy;
    HRESULT hr = MoCopyMediaType(&copy, mt);
    if (FAILED(hr))
        return hr;
    if (m_typeSet[which])
        freeType(m_types[which]);
    m_types[which] = copy;
    m_typeSet[which] = true;
    // This test and the next compare against the old m_format, so they must run before it is
    // overwritten.
    if (which == kInput && m_typeSet[other] && !sameFormat(format, m_format)) {
        freeType(m_types[other]);
        m_typeSet[other] = false;
    }
    // An equal format keeps the pending buffer and the prepared state, so setting the same type
    // again does not interrupt the signal. A different one would make the held bytes and the
    // effect's buffers wrong.
    if (!sameFormat(format, m_format)) {
        m_pending.reset();
        if (m_prepared)
            release();
        m_prepared = false;
    }
    m_format = format;
    return S_OK;
}

STDMETHODIMP AudioEffect::SetInputType(DWORD stream, const DMO_MEDIA_TYPE *mt, DWORD flags)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    return setType(kInput, mt, flags);
}

STDMETHODIMP AudioEffect::SetOutputType(DWORD stream, const DMO_MEDIA_TYPE *mt, DWORD flags)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    return setType(kOutput, mt, flags);
}

STDMETHODIMP AudioEffect::GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE *mt)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!mt)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_typeSet[kInput])
        return DMO_E_TYPE_NOT_SET;
    return MoCopyMediaType(mt, &m_types[kInput]);
}

STDMETHODIMP AudioEffect::GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE *mt)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!mt)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_typeSet[kOutput])
        return DMO_E_TYPE_NOT_SET;
    return MoCopyMediaType(mt, &m_types[kOutput]);
}

// One frame is the smallest useful buffer, for example 4 bytes for 16-bit stereo. Alignment 1 is
// workable because processBytes moves samples with memcpy.
STDMETHODIMP AudioEffect::GetInputSizeInfo(DWORD stream, DWORD *size, DWORD *maxLookahead, DWORD *alignment)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !maxLookahead || !alignment)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_typeSet[kInput])
        return DMO_E_TYPE_NOT_SET;
    *size = DWORD(m_format.blockAlign);
    *maxLookahead = 0;
    *alignment = 1;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetOutputSizeInfo(DWORD stream, DWORD *size, DWORD *alignment)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !alignment)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_typeSet[kOutput])
        return DMO_E_TYPE_NOT_SET;
    *size = DWORD(m_format.blockAlign);
    *alignment = 1;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetInputMaxLatency(DWORD stream, REFERENCE_TIME *)
{
    return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : E_NOTIMPL;
}

STDMETHODIMP AudioEffect::SetInputMaxLatency(DWORD stream, REFERENCE_TIME)
{
    return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : E_NOTIMPL;
}

// ---- IMediaObject: streaming ----

HRESULT AudioEffect::ensurePrepared()
{
    // Called from AllocateStreamingResources, ProcessInput and Process, so allocating beforehand
    // is optional. The flag is set after both hooks, and until then SetParam only stores its value
    // for the update here to pick up.
    if (!m_typeSet[kInput] || !m_typeSet[kOutput])
        return DMO_E_TYPE_NOT_SET;
    if (!m_prepared) {
        prepare(m_format);
        update();
        m_prepared = true;
    }
    return S_OK;
}

STDMETHODIMP AudioEffect::Flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pending.reset();
    // Without a prepare there is no history to forget, and reset may depend on buffers that
    // prepare sizes.
    if (m_prepared)
        reset();
    return S_OK;
}

STDMETHODIMP AudioEffect::Discontinuity(DWORD stream)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Only the types are checked. No state changes, and a pending buffer remains available to
    // ProcessOutput.
    return m_typeSet[kInput] && m_typeSet[kOutput] ? S_OK : DMO_E_TYPE_NOT_SET;
}

STDMETHODIMP AudioEffect::AllocateStreamingResources()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return ensurePrepared();
}

STDMETHODIMP AudioEffect::FreeStreamingResources()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pending.reset();
    if (m_prepared)
        release();
    m_prepared = false;
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back. Types and
    // parameters stay, so the next streaming call prepares again.
    m_scratch.clear();
    m_scratch.shrink_to_fit();
    return S_OK;
}

STDMETHODIMP AudioEffect::GetInputStatus(DWORD stream, DWORD *flags)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!flags)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *flags = m_pending ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
}

// Holds the buffer without processing it; the work happens in ProcessOutput. Until that has
// consumed it, a second buffer is refused, in agreement with GetInputStatus.
STDMETHODIMP AudioEffect::ProcessInput(DWORD stream, IMediaBuffer *buffer, DWORD flags, REFERENCE_TIME timestamp,
                                       REFERENCE_TIME timelength)
{
    if (stream != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    HRESULT hr = ensurePrepared();
    if (FAILED(hr))
        return hr;
    if (m_pending)
        return DMO_E_NOTACCEPTING;
    BYTE *data = nullptr;
    DWORD length = 0;
    hr = buffer->GetBufferAndLength(&data, &length);
    if (FAILED(hr))
        return hr;
    // A buffer shorter than one frame is not kept, so the object goes on accepting input.
    if (length < DWORD(m_format.blockAlign))
        return S_FALSE;
    m_pending = ComPtr<IMediaBuffer>(buffer);
    m_pendingOffset = 0;
    m_pendingFlags = flags;
    m_pendingTime = timestamp;
    m_pendingLength = timelength;
    return S_OK;
}

// src and dst may be the same memory, as in Process, because the whole block is in m_scratch
// before anything is written. Neither needs to be aligned.
void AudioEffect::processBytes(BYTE *src, BYTE *dst, int frames)
{
    const size_t samples = size_t(frames) * size_t(m_format.channels);
    // The scratch buffer only grows here, so steady block sizes stop allocating after the first:
    // 480 stereo frames need 960 floats.
    if (m_scratch.size() < samples)
        m_scratch.resize(samples);
    float *f = m_scratch.data();
    if (m_format.isFloat) {
        std::memcpy(f, src, samples * sizeof(float));
    } else {
        for (size_t i = 0; i < samples; ++i) {
            int16_t s;
            std::memcpy(&s, src + 2 * i, 2);
            f[i] = float(s) * (1.0f / 32768.0f);
        }
    }
    process(f, frames);
    if (m_format.isFloat) {
        std::memcpy(dst, f, samples * sizeof(float));
    } else {
        for (size_t i = 0; i < samples; ++i) {
            // Scaling by 32768 both ways returns an untouched sample exactly: 16384 becomes 0.5
            // and then 16384 again. Full scale is uneven, so 1.0 gives 32768 and is clipped to
            // 32767, while -1.0 gives -32768 and fits.
            const float v = std::nearbyint(f[i] * 32768.0f);
            const int16_t s = v >= 32767.0f ? int16_t(32767) : (v <= -32768.0f ? int16_t(-32768) : int16_t(v));
            std::memcpy(dst + 2 * i, &s, 2);
        }
    }
}

STDMETHODIMP AudioEffect::ProcessOutput(DWORD flags, DWORD outputBufferCount, DMO_OUTPUT_DATA_BUFFER *buffers,
                                        DWORD *status)
{
    if (outputBufferCount != 1)
        return E_INVALIDARG;
    if (!buffers)
        return E_POINTER;
    if (status)
        *status = 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    DMO_OUTPUT_DATA_BUFFER &out = buffers[0];
    out.dwStatus = 0;
    if (!m_pending)
        return S_FALSE;
    BYTE *in = nullptr;
    DWORD inLength = 0;
    // Pointer and length are fetched again on each call, since the buffer belongs to the caller
    // between calls. If that fails the buffer is given up, otherwise the object would stay blocked
    // for new input.
    HRESULT hr = m_pending->GetBufferAndLength(&in, &inLength);
    if (FAILED(hr)) {
        m_pending.reset();
        return hr;
    }
    const int block = m_format.blockAlign;
    const DWORD inFrames = inLength / DWORD(block);
    const DWORD doneFrames = m_pendingOffset / DWORD(block);
    // The guard keeps the unsigned subtraction from wrapping if the buffer has become shorter than
    // the part already consumed.
    const DWORD leftFrames = inFrames > doneFrames ? inFrames - doneFrames : 0;

    if (!out.pBuffer) {
        // Without the discard flag the input stays pending, so the caller can try again with a
        // buffer.
        if (!(flags & DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER))
            return E_POINTER;
        // Keep the effect's history continuous even when the output is
        // thrown away.
        std::vector<BYTE> sink(size_t(leftFrames) * size_t(block));
        if (leftFrames)
            processBytes(in + m_pendingOffset, sink.data(), int(leftFrames));
        m_pending.reset();
        return S_OK;
    }

    BYTE *dst = nullptr;
    DWORD outLength = 0, outMax = 0;
    hr = out.pBuffer->GetBufferAndLength(&dst, &outLength);
    if (SUCCEEDED(hr))
        hr = out.pBuffer->GetMaxLength(&outMax);
    if (FAILED(hr))
        return hr;
    // Counts whole frames after the existing data: a maximum of 1000 with 10 bytes used and 4-byte
    // frames leaves room for 247. A buffer already full gives 0.
    const DWORD room = outMax > outLength ? (outMax - outLength) / DWORD(block) : 0;
    const DWORD frames = std::min(room, leftFrames);
    if (frames)
        processBytes(in + m_pendingOffset, dst + outLength, int(frames));
    hr = out.pBuffer->SetLength(outLength + frames * DWORD(block));
    if (FAILED(hr))
        return hr;

    if (m_pendingFlags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT)
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
    if (m_pendingFlags & DMO_INPUT_DATA_BUFFERF_TIME) {
        const REFERENCE_TIME perFrame100ns = 10000000;
        // The time is derived from the start of the input buffer for each piece, so rounding does
        // not add up. At 48000 Hz, a piece starting after 100 frames is stamped 100 * 10000000 /
        // 48000 = 20833 units later.
        out.rtTimestamp = m_pendingTime + REFERENCE_TIME(doneFrames) * perFrame100ns / m_format.rate;
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
        out.rtTimelength = REFERENCE_TIME(frames) * perFrame100ns / m_format.rate;
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    } else if ((m_pendingFlags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) && inFrames) {
        // With a length but no timestamp, the caller's length is shared out by frames: 100 frames
        // of a 480-frame input get 100/480 of it.
        out.rtTimelength = m_pendingLength * REFERENCE_TIME(frames) / REFERENCE_TIME(inFrames);
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    }
    // Only the first piece of an input buffer is a sync point.
    m_pendingFlags &= ~DWORD(DMO_INPUT_DATA_BUFFERF_SYNCPOINT);

    // The offset moves by whole frames, so the next call resumes on a frame boundary. A trailing
    // partial frame is never processed; the buffer is released once its whole frames are done.
    m_pendingOffset += frames * DWORD(block);
    if (frames < leftFrames)
        out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    else
        m_pending.reset();
    return S_OK;
}

STDMETHODIMP AudioEffect::Lock(LONG lock)
{
    if (lock) {
        m_lock.lock();
        // Counted after the lock is taken, so the counter is itself guarded by m_lock.
        ++m_callerLocks;
        return S_OK;
    }
    // try_lock succeeds for the holder of a recursive mutex, fails while
    // another thread holds it, and succeeds with no caller lock counted
    // when nobody holds it: only the first case may unlock.
    if (!m_lock.try_lock())
        return E_FAIL;
    if (m_callerLocks == 0) {
        m_lock.unlock();
        return E_FAIL;
    }
    --m_callerLocks;
    // Two unlocks are needed: one undoes the try_lock above, the other gives back the level taken
    // by Lock(TRUE). Nested Lock(TRUE) calls need as many Lock(FALSE) calls.
    m_lock.unlock();
    m_lock.unlock();
    return S_OK;
}

// ---- IMediaObjectInPlace ----

STDMETHODIMP AudioEffect::Process(ULONG size, BYTE *data, REFERENCE_TIME, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    HRESULT hr = ensurePrepared();
    if (FAILED(hr))
        return hr;
    if (!size)
        return S_OK;
    if (!data)
        return E_POINTER;
    // All-zero bytes are silence in both 16-bit and float samples, so one memset serves either
    // format.
    if (flags & DMO_INPLACE_ZERO)
        std::memset(data, 0, size);
    // Bytes beyond the last whole frame are not processed: 1030 bytes at 4 per frame make 257
    // frames and leave 2 bytes over.
    const int frames = int(size / ULONG(m_format.blockAlign));
    if (frames)
        processBytes(data, data, frames);
    return S_OK;
}

STDMETHODIMP AudioEffect::Clone(IMediaObjectInPlace **copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The reference from create passes to the caller on success and is released if a type cannot
    // be set.
    AudioEffect *other = create();
    if (!other)
        return E_OUTOFMEMORY;
    {
        std::lock_guard<std::recursive_mutex> otherLock(other->m_lock);
        other->m_params = m_params;
        other->m_values = m_values;
    }
    // Going through setType gives the copy its own type blocks and m_format. It stays unprepared,
    // so its first streaming call runs prepare and update with the copied values.
    for (int which : {kInput, kOutput}) {
        if (m_typeSet[which]) {
            HRESULT hr = other->setType(which, &m_types[which], 0);
            if (FAILED(hr)) {
                other->Release();
                return hr;
            }
        }
    }
    *copy = other;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetLatency(REFERENCE_TIME *value)
{
    if (!value)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *value = latency();
    return S_OK;
}

// ---- IMediaParamInfo ----

STDMETHODIMP AudioEffect::GetParamCount(DWORD *count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *count = DWORD(m_params.size());
    return S_OK;
}

STDMETHODIMP AudioEffect::GetParamInfo(DWORD index, MP_PARAMINFO *info)
{
    if (!info)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_params.size())
        return E_INVALIDARG;
    const ParamDesc &p = m_params[index];
    std::memset(info, 0, sizeof(*info));
    info->mpType = p.type;
    info->mopCaps = p.caps;
    info->mpdMinValue = p.minimum;
    info->mpdMaxValue = p.maximum;
    info->mpdNeutralValue = p.neutral;
    copyText(info->szUnitText, std::size(info->szUnitText), p.unit);
    copyText(info->szLabel, std::size(info->szLabel), p.name);
    return S_OK;
}

STDMETHODIMP AudioEffect::GetParamText(DWORD index, WCHAR **text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_params.size())
        return E_INVALIDARG;
    // The strings are joined with embedded nulls, so the length must come from block.size().
    // "Gain" with unit "dB" takes 5 + 3 + 1 = 9 units, 18 bytes.
    const ParamDesc &p = m_params[index];
    std::u16string block = p.name;
    block.push_back(0);
    block += p.unit;
    block.push_back(0);
    if (p.type == MPT_ENUM) {
        for (const std::u16string &t : p.enumTexts) {
            block += t;
            block.push_back(0);
        }
    }
    block.push_back(0);
    auto *out = static_cast<WCHAR *>(CoTaskMemAlloc(block.size() * sizeof(WCHAR)));
    if (!out)
        return E_OUTOFMEMORY;
    std::memcpy(out, block.data(), block.size() * sizeof(WCHAR));
    *text = out;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetNumTimeFormats(DWORD *count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetSupportedTimeFormat(DWORD index, GUID *format)
{
    if (!format)
        return E_POINTER;
    if (index != 0)
        return E_INVALIDARG;
    *format = GUID_TIME_REFERENCE;
    return S_OK;
}

STDMETHODIMP AudioEffect::GetCurrentTimeFormat(GUID *format, MP_TIMEDATA *timeData)
{
    if (!format || !timeData)
        return E_POINTER;
    *format = GUID_TIME_REFERENCE;
    *timeData = 0;
    return S_OK;
}

// ---- IMediaParams ----

STDMETHODIMP AudioEffect::GetParam(DWORD index, MP_DATA *value)
{
    if (!value)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_values.size())
        return E_INVALIDARG;
    *value = m_values[index];
    return S_OK;
}

STDMETHODIMP AudioEffect::SetParam(DWORD index, MP_DATA value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_params.size())
        return E_INVALIDARG;
    // The range is tested on the value as passed, before rounding. With the default rounding mode
    // an MPT_INT value of 2.6 is stored as 3 and 2.5 as 2; a boolean 0.4 rounds to 0 and becomes
    // false.
    const ParamDesc &p = m_params[index];
    if (!(value >= p.minimum && value <= p.maximum)) // NaN fails too
        return E_INVALIDARG;
    if (isWholeNumberType(p.type))
        value = std::nearbyint(value);
    if (p.type == MPT_BOOL)
        value = value != 0 ? MPBOOL_TRUE : MPBOOL_FALSE;
    m_values[index] = value;
    // Before preparation the value is just stored, as coefficients may depend on a format not yet
    // known; ensurePrepared calls update later.
    if (m_prepared)
        update();
    return S_OK;
}

STDMETHODIMP AudioEffect::AddEnvelope(DWORD index, DWORD, MP_ENVELOPE_SEGMENT *)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A valid index or DWORD_ALLPARAMS gets E_NOTIMPL, so a caller can tell an unsupported feature
    // from a wrong index.
    return index < m_params.size() || index == DWORD(DWORD_ALLPARAMS) ? E_NOTIMPL : E_INVALIDARG;
}

STDMETHODIMP AudioEffect::FlushEnvelope(DWORD index, REFERENCE_TIME, REFERENCE_TIME)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return index < m_params.size() || index == DWORD(DWORD_ALLPARAMS) ? E_NOTIMPL : E_INVALIDARG;
}

STDMETHODIMP AudioEffect::SetTimeFormat(GUID format, MP_TIMEDATA)
{
    return IsEqualGUID(format, GUID_TIME_REFERENCE) ? S_OK : E_INVALIDARG;
}

} // namespace kxds
