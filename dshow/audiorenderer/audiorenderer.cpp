// The audio renderer filter: one mixer input per renderer, opened when the
// graph pauses. See audiorenderer.h and docs/design/audio-renderer.md.
#include "audiorenderer.h"

#include <windows.h>
#include <control.h>
#include <evcode.h>
#include <kxdsaudio.h>
#include <ksmedia.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "../audio/soundmixer.h"
#include "../com/classtable.h"
#include "../filters/base/filter.h"
#include "../filters/advisescheduler.h"
#include "../filters/devicecategory.h"
#include "../filters/systemclock.h"
#include "../graph/filterregistry.h"
#include "../win32/messages.h"

Q_LOGGING_CATEGORY(kxds::lcAudioRenderer, "kelvox.runtime.audiorenderer", QtWarningMsg)

namespace kxds {

using audio::MixerInput;
using audio::PcmFormat;
using audio::SampleType;
using audio::SoundDevice;
using audio::SoundError;

namespace {

const FilterDescription kAudioRenderer = {
    u"Audio Renderer",
    CLSID_DSoundRender,
    MERIT_PREFERRED,
    /*isRenderer=*/true,
    {
        {u"Audio Input pin (rendered)", PINDIR_INPUT,
         {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}}},
    },
};

// How long the played position may stand still while running before the
// clock runs on by itself (the sound ended or the source stalls). Longer
// than the start latency, so the clock waits for the first sound.
constexpr REFERENCE_TIME kStallTime = 1000000; // 100 ms
// How often an advise request is re-checked against the clock, which runs
// at the pace of the sound rather than the system clock's.
constexpr auto kAdvisePoll = std::chrono::milliseconds(5);

// Parses a WAVEFORMATEX or WAVEFORMATEXTENSIBLE PCM block.
// Returns: false for anything else (compressed, odd block alignment, ...).
bool pcmFormatOf(const AM_MEDIA_TYPE *mt, PcmFormat *out)
{
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat
        || mt->cbFormat < sizeof(PCMWAVEFORMAT))
        return false;
    WAVEFORMATEX wf{};
    std::memcpy(&wf, mt->pbFormat, std::min<size_t>(mt->cbFormat, sizeof(wf)));
    if (mt->cbFormat < sizeof(WAVEFORMATEX))
        wf.cbSize = 0;
    bool isFloat = false;
    PcmFormat f;
    f.rate = int(wf.nSamplesPerSec);
    f.channels = wf.nChannels;
    switch (wf.wFormatTag) {
    case WAVE_FORMAT_PCM:
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        isFloat = true;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || wf.cbSize < 22)
            return false;
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, mt->pbFormat, sizeof(ext));
        if (ext.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
            isFloat = true;
        else if (ext.SubFormat != KSDATAFORMAT_SUBTYPE_PCM)
            return false;
        if (ext.Samples.wValidBitsPerSample > wf.wBitsPerSample)
            return false;
        f.channelMask = ext.dwChannelMask;
        break;
    }
    default:
        return false;
    }
    // Valid bits sit at the top of their container, so a container is
    // read at its full width.
    switch (wf.wBitsPerSample) {
    case 8:
        f.type = SampleType::U8;
        break;
    case 16:
        f.type = SampleType::S16;
        break;
    case 24:
        f.type = SampleType::S24;
        break;
    case 32:
        f.type = isFloat ? SampleType::F32 : SampleType::S32;
        break;
    default:
        return false;
    }
    if (isFloat && f.type != SampleType::F32)
        return false;
    if (!f.isValid() || wf.nBlockAlign != f.bytesPerFrame())
        return false;
    *out = f;
    return true;
}

class AudioRenderer final : public BaseFilter,
                            public IBasicAudio,
                            public IReferenceClock,
                            public IMediaSeeking,
                            public IKxdsAudioSuccession
{
public:
    explicit AudioRenderer(SoundDevice device)
        : BaseFilter(kAudioRenderer)
        , m_device(std::move(device))
    {
        m_pin = new InputPin(this, kAudioRenderer.pins[0].name, 0);
        addPin(m_pin);
        m_clockLast = monotonicTime();
        m_clockLastSys = m_clockLast;
    }

    ~AudioRenderer() override
    {
        // The advise thread reads this clock: it ends before anything goes.
        m_advise.reset();
        closeInput(takeInput());
    }

    // ---- IUnknown (one identity for every interface) ----
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return BaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return BaseFilter::Release(); }

    void *queryInterface(REFIID riid) override
    {
        if (riid == IID_IBasicAudio || riid == IID_IDispatch)
            return static_cast<IBasicAudio *>(this);
        if (riid == IID_IReferenceClock)
            return static_cast<IReferenceClock *>(this);
        if (riid == IID_IMediaSeeking)
            return static_cast<IMediaSeeking *>(this);
        if (riid == IID_IKxdsAudioSuccession)
            return static_cast<IKxdsAudioSuccession *>(this);
        return nullptr;
    }

    // ---- negotiation ----
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (!mt)
            return E_POINTER;
        PcmFormat f;
        return pcmFormatOf(mt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // ---- transitions ----

    /* Any state -> Stopped: the input closes (a blocked write returns
     * Closed); pre-roll and completion reset. */
    STDMETHODIMP Stop() override
    {
        std::shared_ptr<MixerInput> old;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            m_renderState = State_Stopped;
            m_prerolled = false;
            m_eos = false;
            m_eosInMix = false;
            m_completeSent = false;
            m_predecessor.reset();
            m_changed.notify_all();
            old = takeInputLocked();
        }
        closeInput(std::move(old));
        return BaseFilter::Stop();
    }

    /* Stopped->Paused: opens the device input (connected pins only) and
     * waits for pre-roll. Running->Paused: the input pauses.
     * A device that cannot be opened fails Pause and also posts
     * EC_ERRORABORT with the same HRESULT: a graph is often started by a
     * call whose result nobody reads (the transport of a player runs its
     * state changes asynchronously), and the failure must reach the
     * application through its events like a loss while playing. */
    STDMETHODIMP Pause() override
    {
        const bool fromStopped = state() == State_Stopped;
        if (fromStopped && m_pin->isConnected()) {
            HRESULT hr = openInput();
            if (FAILED(hr)) {
                notifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        HRESULT hr = BaseFilter::Pause();
        if (FAILED(hr)) {
            if (fromStopped)
                closeInput(takeInput());
            return hr;
        }
        std::lock_guard<std::mutex> lock(m_renderLock);
        if (fromStopped) {
            m_prerolled = !m_pin->isConnected();
            m_eos = false;
            m_eosInMix = false;
            m_completeSent = false;
            m_flushing = false;
            linkLocked();
        }
        // Only a running input pauses: a paused one that the mixer has
        // started after its predecessor (see SetPredecessor) plays on.
        if (m_input && m_renderState == State_Running)
            m_input->pause();
        m_renderState = State_Paused;
        m_changed.notify_all();
        return m_prerolled ? S_OK : S_FALSE;
    }

    /* Paused->Running: the input plays; stream time zero is `start` on
     * the clock. */
    STDMETHODIMP Run(REFERENCE_TIME start) override
    {
        HRESULT hr = BaseFilter::Run(start);
        if (FAILED(hr))
            return hr;
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            {
                std::lock_guard<std::mutex> clockLock(m_clockLock);
                m_runStart = start;
                m_lastAdvanceSys = monotonicTime();
            }
            m_renderState = State_Running;
            m_prerolled = true;
            m_predecessor.reset();
            m_changed.notify_all();
            // An input the mixer already started at its predecessor's end
            // plays on; its played position counts from its first frame,
            // so the clock (start + stream time of that frame + played)
            // gives the stream time of what is heard right away.
            if (m_input && !m_failed)
                m_input->play();
            // Nothing ever arrives at an unconnected input; a failed
            // device already reported its error instead.
            if ((!m_pin->isConnected() || m_eosInMix) && !m_completeSent) {
                m_completeSent = true;
                complete = true;
            }
        }
        if (complete)
            sendComplete();
        return S_OK;
    }

    STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE *state) override
    {
        if (!state)
            return E_POINTER;
        std::unique_lock<std::mutex> lock(m_renderLock);
        auto done = [this] { return m_prerolled || m_renderState != State_Paused; };
        if (!done()) {
            if (msTimeout == INFINITE)
                m_changed.wait(lock, done);
            else
                m_changed.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
        }
        *state = m_renderState;
        return done() ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }

    // ---- streaming (upstream streaming thread) ----
    HRESULT receive(InputPin *, IMediaSample *sample) override
    {
        // The pin has checked a type the sample carries; the input must
        // follow it before the sample's data goes in.
        AM_MEDIA_TYPE *changed = nullptr;
        if (sample->GetMediaType(&changed) == S_OK && changed) {
            PcmFormat f;
            const bool ok = pcmFormatOf(changed, &f);
            deleteMediaType(changed);
            if (!ok)
                return VFW_E_INVALIDMEDIATYPE;
            HRESULT hr = changeFormat(f);
            if (hr != S_OK)
                return hr;
        }
        std::shared_ptr<MixerInput> input;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (m_flushing)
                return S_FALSE;
            if (m_renderState == State_Stopped)
                return VFW_E_WRONG_STATE;
            if (m_failed)
                return m_failure;
            if (!m_prerolled) {
                m_prerolled = true;
                m_changed.notify_all();
            }
            input = m_input;
            if (!input)
                return VFW_E_WRONG_STATE;
            if (!m_anchored) {
                // The first sample of the input: its time is what the
                // input's first played frame means on the stream.
                REFERENCE_TIME t0 = 0, t1 = 0;
                std::lock_guard<std::mutex> clockLock(m_clockLock);
                m_anchorStream = SUCCEEDED(sample->GetTime(&t0, &t1)) ? t0 : 0;
                m_anchored = true;
            }
        }
        // Samples before a seek target only prime the decoders.
        if (sample->IsPreroll() == S_OK)
            return S_OK;
        BYTE *data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data)
            return E_POINTER;
        const LONG length = sample->GetActualDataLength();
        const size_t frameBytes = size_t(m_frameBytes.load());
        const size_t frames = length > 0 && frameBytes > 0 ? size_t(length) / frameBytes : 0;
        if (frames == 0)
            return S_OK;
        // Blocks while the input's queue is full (back-pressure); every
        // state change that ends this work releases it.
        switch (input->write(data, frames)) {
        case MixerInput::WriteResult::Queued:
            return S_OK;
        case MixerInput::WriteResult::Flushing:
        case MixerInput::WriteResult::EndOfStream:
        case MixerInput::WriteResult::Closed:
            return S_FALSE;
        case MixerInput::WriteResult::Failed:
            break;
        }
        return soundErrorResult(input->error());
    }

    HRESULT endOfStream(InputPin *) override
    {
        std::shared_ptr<MixerInput> input;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (m_flushing || m_renderState == State_Stopped)
                return S_OK;
            m_eos = true;
            if (!m_prerolled) {
                m_prerolled = true;
                m_changed.notify_all();
            }
            if (m_failed)
                return S_OK;
            input = m_input;
        }
        // The input reports when the last sample entered the mix
        // (onEndOfStream), which is when the next renderer may follow.
        if (input)
            input->endOfStream();
        return S_OK;
    }

    HRESULT beginFlush(InputPin *) override
    {
        std::lock_guard<std::mutex> lock(m_renderLock);
        m_flushing = true;
        m_predecessor.reset(); // a seek breaks the succession
        if (m_input)
            m_input->beginFlush();
        m_changed.notify_all();
        return S_OK;
    }

    /* After a seek: a fresh input, so that its played position starts at
     * the new segment. */
    HRESULT endFlush(InputPin *) override
    {
        std::shared_ptr<MixerInput> old;
        bool reopen = false;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            reopen = m_input && !m_failed;
            if (reopen)
                old = takeInputLocked();
        }
        closeInput(std::move(old));
        HRESULT hr = reopen ? openInput() : S_OK;
        if (FAILED(hr))
            failStreaming(hr);
        std::lock_guard<std::mutex> lock(m_renderLock);
        m_flushing = false;
        m_eos = false;
        m_eosInMix = false;
        m_completeSent = false;
        if (m_renderState == State_Paused)
            m_prerolled = !m_pin->isConnected();
        if (m_input) {
            if (m_renderState == State_Running)
                m_input->play();
            else
                m_input->pause();
        }
        m_changed.notify_all();
        return hr;
    }

    void pinConnected(BasePin *pin) override
    {
        PcmFormat f;
        if (pcmFormatOf(pin->connectionType().ptr(), &f)) {
            std::lock_guard<std::mutex> lock(m_renderLock);
            m_format = f;
            m_frameBytes = f.bytesPerFrame();
        }
    }

    // ---- IBasicAudio ----
    STDMETHODIMP put_Volume(LONG volume) override
    {
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_renderLock);
        m_volume = volume;
        if (m_input)
            m_input->setVolume(audio::gainFromHundredthsOfDb(volume));
        return S_OK;
    }
    STDMETHODIMP get_Volume(LONG *volume) override
    {
        if (!volume)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_renderLock);
        *volume = m_volume;
        return S_OK;
    }
    STDMETHODIMP put_Balance(LONG balance) override
    {
        if (balance < -10000 || balance > 10000)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_renderLock);
        m_balance = balance;
        applyBalanceLocked();
        return S_OK;
    }
    STDMETHODIMP get_Balance(LONG *balance) override
    {
        if (!balance)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_renderLock);
        *balance = m_balance;
        return S_OK;
    }
    // IDispatch: no type library; scripting hosts are not served.
    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    // ---- IReferenceClock ----
    /* While running and sound plays, start + the stream time of the frame
     * heard now; otherwise (stopped, paused, the sound ended or stalls)
     * the clock runs on at the system clock's pace. Never goes back. */
    STDMETHODIMP GetTime(REFERENCE_TIME *time) override
    {
        if (!time)
            return E_POINTER;
        std::shared_ptr<MixerInput> input;
        bool running = false;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            running = m_renderState == State_Running && !m_failed && m_anchored;
            if (running)
                input = m_input;
        }
        const int64_t played = input ? input->playedTime() : 0;
        const REFERENCE_TIME sys = monotonicTime();
        std::lock_guard<std::mutex> clockLock(m_clockLock);
        REFERENCE_TIME candidate = m_clockLast + (sys - m_clockLastSys);
        if (input) {
            if (played != m_lastPlayed) {
                m_lastPlayed = played;
                m_lastAdvanceSys = sys;
            }
            const REFERENCE_TIME heard = m_runStart + m_anchorStream + played;
            if (sys - m_lastAdvanceSys <= kStallTime)
                candidate = heard;
            else
                candidate = std::max(candidate, heard);
        }
        m_clockLastSys = sys;
        if (candidate <= m_clockLast) {
            *time = m_clockLast;
            return S_FALSE;
        }
        m_clockLast = candidate;
        *time = candidate;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR *cookie) override
    {
        return m_advise->adviseTime(base, stream, event, cookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR *cookie) override
    {
        return m_advise->advisePeriodic(start, period, semaphore, cookie);
    }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return m_advise->unadvise(cookie); }

    // ---- IKxdsAudioSuccession ----
    STDMETHODIMP SetPredecessor(IUnknown *predecessor) override
    {
        if (!predecessor) {
            std::lock_guard<std::mutex> lock(m_renderLock);
            m_predecessor.reset();
            if (m_input)
                m_input->startAfter(nullptr);
            return S_OK;
        }
        Ref<IKxdsAudioSuccession> other;
        if (FAILED(predecessor->QueryInterface(IID_IKxdsAudioSuccession, reinterpret_cast<void **>(other.out())))
            || !other)
            return E_NOINTERFACE;
        auto *renderer = dynamic_cast<AudioRenderer *>(other.get());
        if (!renderer)
            return E_NOINTERFACE;
        if (renderer == this)
            return VFW_E_WRONG_STATE;
        // Not both render locks at once: two renderers may link each other
        // from different threads.
        std::shared_ptr<MixerInput> before;
        {
            std::lock_guard<std::mutex> lock(renderer->m_renderLock);
            before = renderer->m_input;
        }
        std::lock_guard<std::mutex> lock(m_renderLock);
        if (m_renderState == State_Running || (m_input && (m_input->isPlaying() || m_input->startedBySuccession())))
            return VFW_E_WRONG_STATE;
        m_predecessor = before;
        if (!before) {
            m_predecessor.reset();
            return S_FALSE;
        }
        if (!m_input)
            return S_OK; // linked when it pauses
        return linkLocked() ? S_OK : S_FALSE;
    }

    STDMETHODIMP GetSuccessionStart(REFERENCE_TIME *streamTime) override
    {
        std::shared_ptr<MixerInput> input;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            input = m_input;
        }
        if (!input || !input->startedBySuccession())
            return S_FALSE;
        if (streamTime) {
            std::lock_guard<std::mutex> clockLock(m_clockLock);
            *streamTime = m_anchored ? m_anchorStream : 0;
        }
        return S_OK;
    }

    // ---- IMediaSeeking: everything goes to the upstream output pin ----
#define KXDS_SEEK_FORWARD(call)                     \
    Ref<IMediaSeeking> s = upstreamSeeking();       \
    return s ? s->call : E_NOTIMPL
    STDMETHODIMP GetCapabilities(DWORD *c) override { KXDS_SEEK_FORWARD(GetCapabilities(c)); }
    STDMETHODIMP CheckCapabilities(DWORD *c) override { KXDS_SEEK_FORWARD(CheckCapabilities(c)); }
    STDMETHODIMP IsFormatSupported(const GUID *f) override { KXDS_SEEK_FORWARD(IsFormatSupported(f)); }
    STDMETHODIMP QueryPreferredFormat(GUID *f) override { KXDS_SEEK_FORWARD(QueryPreferredFormat(f)); }
    STDMETHODIMP GetTimeFormat(GUID *f) override { KXDS_SEEK_FORWARD(GetTimeFormat(f)); }
    STDMETHODIMP IsUsingTimeFormat(const GUID *f) override { KXDS_SEEK_FORWARD(IsUsingTimeFormat(f)); }
    STDMETHODIMP SetTimeFormat(const GUID *f) override { KXDS_SEEK_FORWARD(SetTimeFormat(f)); }
    STDMETHODIMP GetDuration(LONGLONG *d) override { KXDS_SEEK_FORWARD(GetDuration(d)); }
    STDMETHODIMP GetStopPosition(LONGLONG *p) override { KXDS_SEEK_FORWARD(GetStopPosition(p)); }
    STDMETHODIMP GetCurrentPosition(LONGLONG *p) override { KXDS_SEEK_FORWARD(GetCurrentPosition(p)); }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *t, const GUID *tf, LONGLONG s_, const GUID *sf) override
    {
        KXDS_SEEK_FORWARD(ConvertTimeFormat(t, tf, s_, sf));
    }
    STDMETHODIMP SetPositions(LONGLONG *c, DWORD cf, LONGLONG *st, DWORD sf) override
    {
        KXDS_SEEK_FORWARD(SetPositions(c, cf, st, sf));
    }
    STDMETHODIMP GetPositions(LONGLONG *c, LONGLONG *st) override { KXDS_SEEK_FORWARD(GetPositions(c, st)); }
    STDMETHODIMP GetAvailable(LONGLONG *e, LONGLONG *l) override { KXDS_SEEK_FORWARD(GetAvailable(e, l)); }
    STDMETHODIMP SetRate(double r) override { KXDS_SEEK_FORWARD(SetRate(r)); }
    STDMETHODIMP GetRate(double *r) override { KXDS_SEEK_FORWARD(GetRate(r)); }
    STDMETHODIMP GetPreroll(LONGLONG *p) override { KXDS_SEEK_FORWARD(GetPreroll(p)); }
#undef KXDS_SEEK_FORWARD

private:
    // Links the open input to the predecessor's, when one is set and the
    // input has not played. A link the mixer refuses (another device) is
    // forgotten: the plug-in's Run starts the sound then. m_renderLock held.
    bool linkLocked()
    {
        std::shared_ptr<MixerInput> before = m_predecessor.lock();
        if (!before || !m_input)
            return false;
        if (!m_input->startAfter(before.get())) {
            m_predecessor.reset();
            return false;
        }
        return true;
    }

    Ref<IMediaSeeking> upstreamSeeking() const
    {
        Ref<IPin> peer = m_pin->peer();
        Ref<IMediaSeeking> s;
        if (peer)
            peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(s.out()));
        return s;
    }

    // Opens a fresh input on the device for the connection's format.
    // Thread: the graph's (Pause) or the streaming thread (EndFlush),
    // without m_renderLock (the open may wait for the server).
    HRESULT openInput()
    {
        PcmFormat format;
        LONG volume, balance;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            format = m_format;
            volume = m_volume;
            balance = m_balance;
        }
        const int generation = ++m_generation;
        MixerInput::Callbacks callbacks;
        callbacks.onEndOfStream = [this, generation] { onEndOfStream(generation, false); };
        callbacks.onPlayedOut = [this, generation] { onEndOfStream(generation, true); };
        callbacks.onError = [this, generation](SoundError e) { onError(generation, e); };
        SoundError error = SoundError::None;
        std::shared_ptr<MixerInput> input = MixerInput::open(m_device, format, std::move(callbacks), &error);
        if (!input) {
            qCWarning(lcAudioRenderer) << "cannot open" << QString::fromStdU16String(m_device.name) << ":"
                                       << audio::soundErrorName(error);
            return soundErrorResult(error);
        }
        input->setVolume(audio::gainFromHundredthsOfDb(volume));
        std::shared_ptr<MixerInput> replaced;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            replaced = takeInputLocked();
            m_input = std::move(input);
            m_balance = balance;
            applyBalanceLocked();
            m_failed = false;
            m_failure = S_OK;
        }
        closeInput(std::move(replaced));
        return S_OK;
    }

    static bool sameFormat(const PcmFormat &a, const PcmFormat &b)
    {
        return a.type == b.type && a.rate == b.rate && a.channels == b.channels && a.channelMask == b.channelMask;
    }

    // A format change in the stream (streaming thread): the old input
    // plays out what it has queued, then a new input for the new format
    // takes over, so nothing is lost at the change.
    // Returns: S_OK; S_FALSE when a flush or Stop came first; the
    // device's failure.
    HRESULT changeFormat(const PcmFormat &format)
    {
        std::shared_ptr<MixerInput> old;
        bool oldPlayed = false;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (sameFormat(format, m_format))
                return S_OK;
            m_format = format;
            m_frameBytes = format.bytesPerFrame();
            old = m_input;
        }
        if (old) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(m_renderLock);
                    if (m_flushing || m_renderState == State_Stopped)
                        return S_FALSE;
                    if (m_failed)
                        return m_failure;
                }
                if (old->queuedTime() == 0) {
                    oldPlayed = old->isPlaying();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        HRESULT hr = openInput();
        if (FAILED(hr)) {
            qCWarning(lcAudioRenderer) << "cannot follow a format change:" << Qt::hex << quint32(hr);
            failStreaming(hr);
            return hr;
        }
        std::lock_guard<std::mutex> lock(m_renderLock);
        // Also in a paused graph whose sound the mixer started after its
        // predecessor: the new layout goes on from where the old one ended.
        if (m_input && (m_renderState == State_Running || oldPlayed))
            m_input->play();
        return S_OK;
    }

    std::shared_ptr<MixerInput> takeInputLocked()
    {
        std::lock_guard<std::mutex> clockLock(m_clockLock);
        m_anchored = false;
        m_lastPlayed = -1;
        return std::move(m_input);
    }
    std::shared_ptr<MixerInput> takeInput()
    {
        std::lock_guard<std::mutex> lock(m_renderLock);
        return takeInputLocked();
    }
    // Closes outside m_renderLock: close() waits for a running callback,
    // and the callbacks take m_renderLock.
    static void closeInput(std::shared_ptr<MixerInput> input)
    {
        if (input)
            input->close();
    }

    void applyBalanceLocked()
    {
        if (!m_input)
            return;
        float left = 1.0f, right = 1.0f;
        if (m_balance < 0)
            right = audio::gainFromHundredthsOfDb(m_balance);
        else if (m_balance > 0)
            left = audio::gainFromHundredthsOfDb(-m_balance);
        m_input->setBalance(left, right);
    }

    // Mixing thread, no lock held. Completion is due when the last sample
    // has been heard, or already when it entered the mix while a successor
    // is cued on the device: that one is started on this completion and
    // must come before the device buffer runs dry.
    void onEndOfStream(int generation, bool heard)
    {
        std::shared_ptr<MixerInput> input;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (generation != m_generation.load() || m_completeSent)
                return;
            input = m_input;
        }
        if (!heard && !(input && input->successorWaits()))
            return;
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (generation != m_generation.load() || m_completeSent)
                return;
            m_eosInMix = true;
            if (m_renderState != State_Running)
                return; // reported by Run
            m_completeSent = true;
        }
        sendComplete();
    }

    void onError(int generation, SoundError error)
    {
        const HRESULT hr = soundErrorResult(error);
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (generation != m_generation.load() || m_failed)
                return;
            m_failed = true;
            m_failure = hr;
            m_changed.notify_all();
        }
        qCWarning(lcAudioRenderer) << QString::fromStdU16String(m_device.name) << "failed:"
                                   << audio::soundErrorName(error);
        notifyEvent(EC_ERRORABORT, hr, 0);
    }

    // A new input could not be opened while streaming (after a flush or at
    // a format change: the device went in between). Nothing else would end
    // the stream (no sample is taken, no completion comes), so the graph
    // hears of it as of a loss. Thread: the streaming thread, no lock held.
    void failStreaming(HRESULT hr)
    {
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            if (m_failed || m_renderState == State_Stopped)
                return;
            m_failed = true;
            m_failure = hr;
            m_changed.notify_all();
        }
        notifyEvent(EC_ERRORABORT, hr, 0);
    }

    void sendComplete()
    {
        notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
    }

    const SoundDevice m_device; // immutable
    InputPin *m_pin;            // owned by the filter
    std::atomic<int> m_generation{0}; // the current input's callbacks carry it

    // Lock order: m_renderLock -> m_clockLock; m_renderLock -> the mixer's
    // locks. Neither is held while closing an input or sending an event.
    std::mutex m_renderLock;
    std::condition_variable m_changed;
    // guarded by m_renderLock:
    std::shared_ptr<MixerInput> m_input; // null while stopped or unconnected
    PcmFormat m_format;                  // of the connection
    std::atomic<int> m_frameBytes{0};    // of m_format, read without the lock
    FILTER_STATE m_renderState = State_Stopped;
    bool m_prerolled = false;
    bool m_eos = false;
    bool m_completeSent = false;
    bool m_eosInMix = false; // the input's end of stream is complete (heard, or in the mix before a successor)
    bool m_flushing = false;
    bool m_failed = false;
    HRESULT m_failure = S_OK;
    LONG m_volume = 0;
    LONG m_balance = 0;
    // The predecessor's input this one follows (SetPredecessor), until it
    // runs, stops or flushes.
    std::weak_ptr<MixerInput> m_predecessor;

    std::mutex m_clockLock;
    // guarded by m_clockLock:
    REFERENCE_TIME m_clockLast = 0;    // the last answer of GetTime
    REFERENCE_TIME m_clockLastSys = 0; // the system time of that answer
    REFERENCE_TIME m_runStart = 0;
    REFERENCE_TIME m_anchorStream = 0; // stream time of the input's first frame
    bool m_anchored = false;           // (also read under m_renderLock, written under both)
    int64_t m_lastPlayed = -1;
    REFERENCE_TIME m_lastAdvanceSys = 0;

    // This clock follows the sound, so the machine's clock cannot tell when
    // a due time comes: the advise thread looks at it every kAdvisePoll.
    std::unique_ptr<AdviseScheduler> m_advise = std::make_unique<AdviseScheduler>(
            [this] {
                REFERENCE_TIME now = 0;
                GetTime(&now);
                return now;
            },
            kAdvisePoll);
};

SoundDevice defaultDevice()
{
    SoundDevice d;
    d.kind = SoundDevice::Kind::Default;
    d.id = u"default";
    d.name = u"Default audio device";
    return d;
}

HRESULT createDefaultRenderer(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    Ref<IBaseFilter> f;
    HRESULT hr = createAudioRenderer(defaultDevice(), f.out());
    if (FAILED(hr))
        return hr;
    return f->QueryInterface(riid, ppv);
}

std::u16string encodeId(const std::u16string &id)
{
    std::u16string out;
    for (char16_t c : id) {
        if (c == u'\\')
            out += u"%5C";
        else if (c == u'%')
            out += u"%25";
        else
            out += c;
    }
    return out;
}

// One moniker per device: the default device, the sinks, the null device.
std::vector<DeviceEntry> enumerateAudioRenderers()
{
    std::vector<DeviceEntry> result;
    for (const SoundDevice &d : audio::enumerateSoundDevices()) {
        DeviceEntry e;
        e.displayName = audioDeviceDisplayName(d);
        e.friendlyName = d.name;
        e.clsid = CLSID_DSoundRender;
        e.create = [d](REFIID riid, void **ppv) -> HRESULT {
            if (!ppv)
                return E_POINTER;
            *ppv = nullptr;
            Ref<IBaseFilter> f;
            HRESULT hr = createAudioRenderer(d, f.out());
            if (FAILED(hr))
                return hr;
            return f->QueryInterface(riid, ppv);
        };
        result.push_back(std::move(e));
    }
    return result;
}

const MessageText kMessages[] = {
    {KXDS_E_AUDIO_NO_SERVER, audio::soundErrorText(SoundError::NoServer)},
    {KXDS_E_AUDIO_DEVICE_NOT_FOUND, audio::soundErrorText(SoundError::DeviceNotFound)},
    {KXDS_E_AUDIO_SERVER_LOST, audio::soundErrorText(SoundError::ServerLost)},
    {KXDS_E_AUDIO_DEVICE_LOST, audio::soundErrorText(SoundError::DeviceLost)},
    {KXDS_E_AUDIO_UNSUPPORTED_FORMAT, audio::soundErrorText(SoundError::UnsupportedFormat)},
    {KXDS_E_AUDIO_STREAM_FAILED, audio::soundErrorText(SoundError::StreamFailed)},
};

} // namespace

HRESULT createAudioRenderer(const SoundDevice &device, IBaseFilter **filter)
{
    if (!filter)
        return E_POINTER;
    auto *f = new (std::nothrow) AudioRenderer(device);
    if (!f) {
        *filter = nullptr;
        return E_OUTOFMEMORY;
    }
    *filter = static_cast<IBaseFilter *>(f);
    return S_OK;
}

HRESULT soundErrorResult(SoundError error)
{
    switch (error) {
    case SoundError::None:
        return S_OK;
    case SoundError::NoServer:
        return KXDS_E_AUDIO_NO_SERVER;
    case SoundError::DeviceNotFound:
        return KXDS_E_AUDIO_DEVICE_NOT_FOUND;
    case SoundError::ServerLost:
        return KXDS_E_AUDIO_SERVER_LOST;
    case SoundError::DeviceLost:
        return KXDS_E_AUDIO_DEVICE_LOST;
    case SoundError::UnsupportedFormat:
        return KXDS_E_AUDIO_UNSUPPORTED_FORMAT;
    case SoundError::StreamFailed:
        return KXDS_E_AUDIO_STREAM_FAILED;
    case SoundError::OutOfMemory:
        return E_OUTOFMEMORY;
    }
    return E_FAIL;
}

std::u16string audioDeviceDisplayName(const SoundDevice &device)
{
    return u"@device:sw:{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}:" + encodeId(device.id) + u"\\" + device.name;
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_DSoundRender, "Audio Renderer", kxds::createDefaultRenderer);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_DSoundRender, u"Audio Renderer", MERIT_PREFERRED,
                                               {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM},
                                                {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}},
                                               {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Audio, CLSID_DSoundRender, 0);
KXDS_REGISTER_MESSAGES(kxds::kMessages);
[[maybe_unused]] static const bool kxdsAudioCategoryRegistered =
    (kxds::registerDeviceCategory(CLSID_AudioRendererCategory, kxds::enumerateAudioRenderers), true);
