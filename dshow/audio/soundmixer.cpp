#include "soundmixer.h"

#include "soundsink.h"

#include <QtCore/QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kxds::audio {

namespace {

using Clock = std::chrono::steady_clock;

// How long a mixer keeps its stream after the last input went: the next
// renderer of a playlist opens its input well within this.
constexpr auto Linger = std::chrono::milliseconds(1500);
// The longest the mixing thread sleeps when nobody wakes it (it checks
// for the end of the linger time then).
constexpr auto IdlePoll = std::chrono::milliseconds(250);
// The device is fed in pieces of at least a quarter of its target (the
// server asks in those steps too), unless it is about to run dry: fewer,
// larger writes keep the thread asleep most of the time.
constexpr int ChunkDivisor = 4;
// Queue of an input, as a duration at the device rate.
constexpr int QueueMs = 200;
// How long draining may take at exit or when a stream closes.
constexpr int DrainTimeoutMs = 2000;

constexpr uint64_t LeftSide = 0x1 | 0x10 | 0x40 | 0x200 | 0x1000 | 0x8000;
constexpr uint64_t RightSide = 0x2 | 0x20 | 0x80 | 0x400 | 0x4000 | 0x20000;

int64_t framesToTime(int64_t frames, int rate)
{
    return rate > 0 ? frames * 10000000 / rate : 0;
}

// A run of frames this input put into the stream: stream frames
// [streamStart, streamStart + count) carry input frames [inputStart, ...).
struct Segment {
    int64_t streamStart;
    int64_t inputStart;
    int64_t count;
};

} // namespace

struct InputState {
    // Immutable after open.
    SoundDevice device;
    PcmFormat inFormat;
    MixerInput::Callbacks callbacks;
    PcmFormat mixFormat;
    std::vector<uint64_t> channelBits; // speaker bit of each mix channel
    size_t capacityFrames = 0;

    // Serialises the writer's use of the converter with flush and end of
    // stream. Taken before the mixer's lock, never while a callback runs.
    std::mutex convertLock;
    PcmConverter converter;         // guarded by convertLock
    std::vector<float> converted;   // guarded by convertLock: scratch

    // guarded by the mixer's m_lock:
    std::vector<float> queue; // interleaved mix-format samples from `head` on
    size_t head = 0;
    bool playing = false;
    bool flushing = false;
    bool eos = false;
    bool eosNotified = false;
    // Set with eosNotified: the timeline frame after the input's last one,
    // and when the played-out report is due at the latest.
    int64_t endFrame = -1;
    Clock::time_point playedOutDeadline;
    bool playedOutNotified = false;
    bool closed = false;
    SoundError error = SoundError::None;
    float volume = 1.0f;
    float balanceLeft = 1.0f;
    float balanceRight = 1.0f;
    std::vector<float> gains; // per mix channel, as last applied
    int64_t consumed = 0;     // frames that entered the mix
    std::deque<Segment> segments;
    int64_t prunedPosition = 0; // input position at the end of pruned segments
    int64_t lastPosition = 0;   // last position reported (keeps it monotonic)
    int callbacksRunning = 0;
    // startAfter(): the input whose end starts this one.
    std::weak_ptr<InputState> predecessor;
    // The mixer started this input at its predecessor's end (not play()).
    bool startedBySuccession = false;
    // Where this input's frames of the current mixing round end (an offset
    // into the round), for a successor that starts right after them.
    size_t roundEnd = 0;

    size_t queuedFrames() const { return (queue.size() - head) / size_t(mixFormat.channels); }
    bool contributes() const { return playing && !flushing && !closed && error == SoundError::None && queuedFrames() > 0; }
    bool live() const { return playing && !flushing && !closed && !eos && error == SoundError::None; }
    // Cued (paused with sound queued) and never played: what a gapless
    // successor looks like until it is started. A short successor may hold
    // all its sound, end of stream included, before it starts.
    bool waitsToSucceed() const
    {
        return !playing && consumed == 0 && !flushing && !closed && error == SoundError::None
               && queuedFrames() > 0;
    }
    float targetGain(size_t channel) const
    {
        const uint64_t bit = channelBits[channel];
        const float side = (bit & LeftSide) ? balanceLeft : (bit & RightSide) ? balanceRight : 1.0f;
        return volume * side;
    }
};

class SoundMixer
{
public:
    explicit SoundMixer(SoundDevice device) : m_device(std::move(device)) {}
    ~SoundMixer() { shutdown(); }

    // Adds `state` (its formats and converter are set up here), opening the
    // device's stream and starting the mixing thread when they are not.
    SoundError addInput(const std::shared_ptr<InputState> &state);
    // m_lock held.
    void removeInputLocked(InputState *state);
    bool isFailed() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failed;
    }
    // Drains and closes the stream, stops the thread; the mixer takes no new
    // inputs afterwards and its inputs are closed.
    void shutdown();
    // Frames of the mixer's timeline the device has played.
    int64_t playedFrames() const;
    // Times the device ran dry, over every stream the mixer opened.
    int64_t dropouts() const;
    // Another input than `except` is cued and never played. m_lock held.
    bool successorWaitsLocked(const InputState *except) const
    {
        return std::any_of(m_inputs.begin(), m_inputs.end(), [except](const std::shared_ptr<InputState> &s) {
            return s.get() != except && s->waitsToSucceed();
        });
    }
    // True on the mixing thread (where callbacks run).
    bool onMixingThread() const { return m_threadId.load() == std::this_thread::get_id(); }

    void wake()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_wakeFlag = true;
        }
        m_cv.notify_one();
    }

    // Lock order: m_controlLock, an input's convertLock, m_sinkLock, the
    // sound server's loop lock, m_lock. m_lock is never held while calling
    // into a sink or a callback.
    mutable std::mutex m_lock;
    std::condition_variable m_spaceCv; // writers waiting for queue space (m_lock)
    // The thread waits for input, so a writer wakes it; otherwise it sleeps
    // until the device has room and new samples need no wake-up. Guarded by
    // m_lock.
    bool m_wantInput = true;

private:
    void run();
    // What a round leaves behind, for deciding when to look again.
    struct RoundResult {
        size_t mixed = 0;      // frames in `mix`
        bool idle = false;     // no input plays or has sound
        size_t remaining = 0;  // frames still queued in the inputs that play
        bool starved = false;  // a playing input has nothing queued
        // The earliest played-out report still due, if any.
        std::optional<Clock::time_point> playedOutAt;
    };
    RoundResult mixOnce(size_t writable, int64_t played, std::vector<float> &mix,
                        std::vector<std::function<void()>> *callbacks);
    // Adds up to n - from queued frames of `s` into mix[from, n) of the
    // round that starts at timeline frame m_written. m_lock held.
    void mixInto(InputState &s, size_t from, size_t n, int64_t played, std::vector<float> &mix);
    // The predecessor of `s` when it has ended and `s` waits to follow
    // it; null otherwise. m_lock held.
    static InputState *successorDue(const InputState &s)
    {
        const std::shared_ptr<InputState> p = s.predecessor.lock();
        if (!p || !p->eos || p->queuedFrames() > 0 || !p->playing || p->flushing || p->closed
            || p->error != SoundError::None || !s.waitsToSucceed())
            return nullptr;
        return p.get(); // the mixer's m_inputs keeps it alive through the round
    }
    void closeSink(bool drain);
    // Queues the input's callback `which` to run after the round, outside
    // m_lock; close() waits for it through callbacksRunning. m_lock held.
    void queueCallback(const std::shared_ptr<InputState> &s, std::function<void()> MixerInput::Callbacks::*which,
                       std::vector<std::function<void()>> *callbacks)
    {
        ++s->callbacksRunning;
        callbacks->push_back([this, keep = s, which] {
            (keep->callbacks.*which)();
            {
                std::lock_guard<std::mutex> g(m_lock);
                --keep->callbacksRunning;
            }
            m_spaceCv.notify_all();
        });
    }
    // How long the device takes to play `frames` at the nominal rate.
    std::chrono::microseconds playTime(int64_t frames) const
    {
        return std::chrono::microseconds(std::max<int64_t>(0, frames) * 1000000 / std::max(1, m_format.rate));
    }

    const SoundDevice m_device;
    std::mutex m_controlLock; // serialises opening, closing and thread start/join
    mutable std::mutex m_sinkLock; // guards the m_sink pointer for playedFrames()
    // Owned. Replaced only by addInput() while the thread is not running or
    // by the thread itself (under m_sinkLock); the thread uses it unlocked.
    std::unique_ptr<SoundSink> m_sink;
    std::thread m_thread; // m_controlLock
    std::atomic<std::thread::id> m_threadId{};
    std::condition_variable m_cv; // wakes the mixing thread (m_lock)

    // guarded by m_lock:
    std::vector<std::shared_ptr<InputState>> m_inputs;
    SinkFormat m_format;
    bool m_running = false; // the thread is mixing and takes inputs
    bool m_stopRequested = false;
    bool m_shutdown = false;
    bool m_wakeFlag = false;
    bool m_failed = false;
    int64_t m_base = 0;         // timeline frames of the streams closed before
    int64_t m_written = 0;      // timeline frames written
    int64_t m_closedPlayed = 0; // the played count while no stream is open
    int64_t m_closedDropouts = 0; // dropouts of the streams closed before
    int64_t m_endedAt = -1;     // m_written when an input's last sound went in
};

SoundError SoundMixer::addInput(const std::shared_ptr<InputState> &state)
{
    std::lock_guard<std::mutex> control(m_controlLock);
    bool needOpen;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_failed || m_shutdown)
            return SoundError::StreamFailed;
        needOpen = !m_running;
    }
    if (needOpen) {
        if (m_thread.joinable())
            m_thread.join();
        std::unique_ptr<SoundSink> sink =
            m_device.kind == SoundDevice::Kind::Null ? createNullSink() : createPulseSink(m_device);
        sink->setWakeup([this] { wake(); });
        const SoundError e = sink->open();
        if (e != SoundError::None)
            return e;
        std::lock_guard<std::mutex> sinkGuard(m_sinkLock);
        m_sink = std::move(sink);
        std::lock_guard<std::mutex> guard(m_lock);
        m_format = m_sink->format();
        m_base = m_written;
        m_running = true;
        m_stopRequested = false;
    }

    SinkFormat format;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        format = m_format;
    }
    state->mixFormat.type = format.float32 ? SampleType::F32 : SampleType::S16;
    state->mixFormat.rate = format.rate;
    state->mixFormat.channels = format.channels;
    state->mixFormat.channelMask = format.channelMask;
    for (uint64_t bit = 1; bit && state->channelBits.size() < size_t(format.channels); bit <<= 1)
        if (format.channelMask & bit)
            state->channelBits.push_back(bit);
    state->channelBits.resize(size_t(format.channels), 0);
    state->capacityFrames = size_t(format.rate) * QueueMs / 1000;
    const SoundError e = state->converter.init(state->inFormat, format.rate, format.channels, format.channelMask);
    if (e != SoundError::None)
        return e;

    if (needOpen)
        m_thread = std::thread([this] { run(); });
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state->gains.clear();
        for (size_t c = 0; c < size_t(format.channels); ++c)
            state->gains.push_back(state->targetGain(c));
        m_inputs.push_back(state);
    }
    wake();
    return SoundError::None;
}

void SoundMixer::removeInputLocked(InputState *state)
{
    m_inputs.erase(std::remove_if(m_inputs.begin(), m_inputs.end(),
                                  [state](const std::shared_ptr<InputState> &s) { return s.get() == state; }),
                   m_inputs.end());
}

void SoundMixer::shutdown()
{
    std::lock_guard<std::mutex> control(m_controlLock);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shutdown = true;
        m_stopRequested = true;
    }
    m_cv.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::vector<std::shared_ptr<InputState>> inputs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        inputs.swap(m_inputs);
        for (auto &s : inputs) {
            s->closed = true;
            s->queue.clear();
            s->head = 0;
        }
    }
    m_spaceCv.notify_all();
}

int64_t SoundMixer::playedFrames() const
{
    std::lock_guard<std::mutex> sinkGuard(m_sinkLock);
    const int64_t streamPlayed = m_sink ? m_sink->playedFrames() : 0;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sink ? m_base + streamPlayed : m_closedPlayed;
}

int64_t SoundMixer::dropouts() const
{
    std::lock_guard<std::mutex> sinkGuard(m_sinkLock);
    const int64_t current = m_sink ? m_sink->dropouts() : 0;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closedDropouts + current;
}

void SoundMixer::closeSink(bool drain)
{
    if (!m_sink)
        return;
    if (drain)
        m_sink->drain(DrainTimeoutMs);
    const int64_t played = m_sink->playedFrames();
    std::lock_guard<std::mutex> sinkGuard(m_sinkLock);
    m_sink->close();
    const int64_t dropouts = m_sink->dropouts();
    m_sink.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    m_closedDropouts += dropouts;
    m_closedPlayed = m_base + played;
    // A new stream starts its count where everything of this one ended.
    m_base = m_written;
    if (drain)
        m_closedPlayed = m_written;
}

// The mixing thread. Each round: ask the device how much it takes, mix that
// much from the inputs (or wait), write it, then run the callbacks that came
// due, with no lock held.
void SoundMixer::run()
{
    m_threadId = std::this_thread::get_id();
    std::vector<float> mix;
    std::optional<Clock::time_point> emptySince;
    std::optional<Clock::time_point> wakeAt; // when the device wants the next piece
    bool kicked = false;
    SoundError failure = SoundError::None;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            auto woken = [this] { return m_wakeFlag || m_stopRequested; };
            m_cv.wait_until(lock, wakeAt ? *wakeAt : Clock::now() + IdlePoll, woken);
            m_wakeFlag = false;
            if (m_stopRequested)
                break;
            if (m_inputs.empty()) {
                const auto now = Clock::now();
                if (!emptySince)
                    emptySince = now;
                else if (now - *emptySince > Linger) {
                    m_running = false;
                    break;
                }
            } else {
                emptySince.reset();
            }
        }
        failure = m_sink->error();
        const size_t writable = failure == SoundError::None ? m_sink->writableFrames() : 0;
        if (failure == SoundError::None)
            failure = m_sink->error();
        if (failure != SoundError::None)
            break;
        const int64_t played = m_sink->playedFrames();

        std::vector<std::function<void()>> callbacks;
        const RoundResult round = mixOnce(writable, played, mix, &callbacks);
        if (round.mixed > 0) {
            failure = m_sink->write(mix.data(), round.mixed);
            if (failure != SoundError::None)
                break;
            kicked = false;
        } else if (round.idle && !kicked && m_sink->writtenFrames() > played) {
            // Nothing more is coming for now: play the rest even if it is
            // less than the stream's start threshold.
            m_sink->kick();
            kicked = true;
        }
        for (auto &cb : callbacks)
            cb();

        // When to look again, unless woken before: sound waiting in the
        // inputs goes in once the device has room for a piece; a starved
        // input is waited for until the device is about to run dry (its
        // writer wakes the thread before that). With nothing to play, only
        // the inputs wake the thread (and the idle poll, for the linger).
        const int rate = m_sink->format().rate;
        const int64_t target = int64_t(m_sink->targetFrames());
        const int64_t chunk = std::max<int64_t>(1, target / ChunkDivisor);
        const int64_t buffered = m_sink->writtenFrames() - m_sink->playedFrames();
        const int64_t roomLeft = int64_t(writable) - int64_t(round.mixed);
        const int64_t untilRoom = std::max<int64_t>(0, chunk - roomLeft);
        const int64_t untilLow = std::max<int64_t>(0, buffered - target / 2);
        std::optional<int64_t> waitFrames;
        if (round.remaining > 0)
            waitFrames = round.starved && untilLow > 0 ? untilLow : untilRoom;
        if (waitFrames && rate > 0) {
            // At least a millisecond: the device's count moves on in steps.
            const auto wait = std::chrono::microseconds(std::max<int64_t>(1000, *waitFrames * 1000000 / rate));
            wakeAt = Clock::now() + std::min<std::chrono::microseconds>(wait, IdlePoll);
        } else {
            wakeAt.reset();
        }
        // An input's last sample is about to be heard: look then.
        if (round.playedOutAt) {
            const auto at = std::max(*round.playedOutAt, Clock::now() + std::chrono::milliseconds(1));
            wakeAt = wakeAt ? std::min(*wakeAt, at) : at;
        }
    }

    if (failure != SoundError::None) {
        qCWarning(lcSound) << "audio device failed:" << soundErrorName(failure);
        std::vector<std::shared_ptr<InputState>> notify;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_failed = true;
            m_running = false;
            for (auto &s : m_inputs) {
                if (s->closed)
                    continue;
                s->error = failure;
                ++s->callbacksRunning;
                notify.push_back(s);
            }
        }
        m_spaceCv.notify_all();
        for (auto &s : notify) {
            if (s->callbacks.onError)
                s->callbacks.onError(failure);
            std::lock_guard<std::mutex> guard(m_lock);
            --s->callbacksRunning;
        }
        m_spaceCv.notify_all();
        closeSink(false);
        return;
    }
    closeSink(true);
}

void SoundMixer::mixInto(InputState &s, size_t from, size_t n, int64_t played, std::vector<float> &mix)
{
    const size_t channels = size_t(m_format.channels);
    const size_t k = std::min(n - from, s.queuedFrames());
    const float *src = s.queue.data() + s.head;
    float *dst = mix.data() + from * channels;
    for (size_t c = 0; c < channels; ++c) {
        // The first samples start at the set volume; later changes ramp.
        const float to = s.targetGain(c);
        const float start = s.consumed == 0 ? to : s.gains[c];
        const float step = k > 0 ? (to - start) / float(k) : 0.0f;
        for (size_t f = 0; f < k; ++f) {
            const float g = start == to ? to : start + step * float(f + 1);
            dst[f * channels + c] += src[f * channels + c] * g;
        }
        s.gains[c] = to;
    }
    s.head += k * channels;
    if (s.head * 2 > s.queue.size()) {
        s.queue.erase(s.queue.begin(), s.queue.begin() + std::ptrdiff_t(s.head));
        s.head = 0;
    }
    // Remember where these frames sit in the stream, for the clock.
    const int64_t at = m_written + int64_t(from);
    Segment *last = s.segments.empty() ? nullptr : &s.segments.back();
    if (last && last->streamStart + last->count == at && last->inputStart + last->count == s.consumed)
        last->count += int64_t(k);
    else
        s.segments.push_back({at, s.consumed, int64_t(k)});
    s.consumed += int64_t(k);
    s.roundEnd = from + k;
    while (s.segments.size() > 1 && s.segments.front().streamStart + s.segments.front().count <= played) {
        s.prunedPosition = s.segments.front().inputStart + s.segments.front().count;
        s.segments.pop_front();
    }
}

SoundMixer::RoundResult SoundMixer::mixOnce(size_t writable, int64_t streamPlayed, std::vector<float> &mix,
                                             std::vector<std::function<void()>> *callbacks)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t channels = size_t(m_format.channels);
    const int64_t played = m_base + streamPlayed;
    const int64_t queued = m_written - played;
    const size_t target = m_sink->targetFrames();
    const bool low = queued < int64_t(target / 2);

    bool anyLive = false;
    size_t minLive = SIZE_MAX;
    size_t maxAvailable = 0;
    bool successorWaits = false;
    for (const auto &s : m_inputs) {
        if (s->live()) {
            anyLive = true;
            minLive = std::min(minLive, s->queuedFrames());
        }
        if (s->contributes())
            maxAvailable = std::max(maxAvailable, s->queuedFrames());
        if (s->waitsToSucceed())
            successorWaits = true;
    }
    // An input's sound ended and a cued input that never played is about
    // to follow it (a gapless successor is started when its predecessor
    // ends): while other inputs play on, hold the mix for it as for a
    // starved input, so that its first sample can still follow the last
    // one directly.
    const bool holdForSuccessor = successorWaits && m_endedAt == m_written && maxAvailable > 0;
    if (holdForSuccessor) {
        anyLive = true;
        minLive = 0;
    }
    size_t n;
    if (anyLive) {
        // Keep playing inputs aligned: wait for each to have sound, unless
        // the device is about to run dry (then a starved one falls behind).
        n = std::min(writable, minLive);
        if (n == 0 && low)
            n = std::min(writable, maxAvailable);
    } else {
        n = std::min(writable, maxAvailable);
    }
    // No small pieces while the device holds enough; the last sound of an
    // input that ends goes in whole.
    const size_t chunk = std::max<size_t>(1, target / ChunkDivisor);
    if (!low && writable < chunk && (anyLive || n < maxAvailable))
        n = 0;
    RoundResult result;
    result.idle = !anyLive && maxAvailable == 0;

    for (const auto &s : m_inputs)
        s->roundEnd = 0;
    if (n > 0) {
        mix.assign(n * channels, 0.0f);
        for (const auto &s : m_inputs) {
            if (s->contributes())
                mixInto(*s, 0, n, played, mix);
        }
        // An input linked by startAfter() follows its predecessor's last
        // frame in this very round (and may end in it and start its own
        // successor in turn).
        for (bool startedOne = true; startedOne;) {
            startedOne = false;
            for (const auto &s : m_inputs) {
                InputState *p = successorDue(*s);
                if (!p)
                    continue;
                const size_t offset = p->roundEnd;
                s->predecessor.reset();
                s->playing = true;
                s->startedBySuccession = true;
                if (offset < n)
                    mixInto(*s, offset, n, played, mix);
                startedOne = true;
            }
        }
        m_written += int64_t(n);
        m_spaceCv.notify_all();
    } else {
        // Linked after its predecessor had ended: it plays from now on.
        for (const auto &s : m_inputs) {
            if (successorDue(*s)) {
                s->predecessor.reset();
                s->playing = true;
                s->startedBySuccession = true;
            }
        }
    }

    for (const auto &s : m_inputs) {
        if (s->eos && !s->eosNotified && s->playing && !s->flushing && !s->closed && s->queuedFrames() == 0
            && s->error == SoundError::None) {
            s->eosNotified = true;
            m_endedAt = m_written;
            s->endFrame = m_written;
            s->playedOutNotified = !s->callbacks.onPlayedOut;
            // What the device holds now plays out at the nominal rate; the
            // bound covers a device whose count does not get there.
            s->playedOutDeadline = Clock::now() + playTime(m_written - played) + std::chrono::milliseconds(500);
            if (s->callbacks.onEndOfStream)
                queueCallback(s, &MixerInput::Callbacks::onEndOfStream, callbacks);
        }
    }
    const auto now = Clock::now();
    for (const auto &s : m_inputs) {
        if (!s->eosNotified || s->playedOutNotified || s->flushing || s->closed || s->error != SoundError::None)
            continue;
        if (played >= s->endFrame || now >= s->playedOutDeadline) {
            s->playedOutNotified = true;
            queueCallback(s, &MixerInput::Callbacks::onPlayedOut, callbacks);
            continue;
        }
        const auto due = std::min(s->playedOutDeadline, now + playTime(s->endFrame - played));
        result.playedOutAt = result.playedOutAt ? std::min(*result.playedOutAt, due) : due;
    }
    for (const auto &s : m_inputs) {
        if (s->contributes())
            result.remaining = std::max(result.remaining, s->queuedFrames());
        if (s->live() && s->queuedFrames() == 0)
            result.starved = true;
    }
    // Its play() wakes the thread; otherwise look again when the device
    // runs low.
    if (holdForSuccessor && n == 0)
        result.starved = true;
    result.mixed = n;
    m_wantInput = result.remaining == 0 || result.starved;
    return result;
}

namespace {

struct MixerRegistry {
    std::mutex lock; // guards mixers
    std::map<std::string, std::shared_ptr<SoundMixer>> mixers;

    ~MixerRegistry() { shutdownAll(); }

    void shutdownAll()
    {
        std::map<std::string, std::shared_ptr<SoundMixer>> all;
        {
            std::lock_guard<std::mutex> guard(lock);
            all.swap(mixers);
        }
        for (auto &entry : all)
            entry.second->shutdown();
    }
};

MixerRegistry &mixerRegistry()
{
    static MixerRegistry r;
    return r;
}

std::string mixerKey(const SoundDevice &device)
{
    return device.server + '\n' + QString::fromUtf16(device.id.data(), qsizetype(device.id.size())).toStdString();
}

} // namespace

std::unique_ptr<MixerInput> MixerInput::open(const SoundDevice &device, const PcmFormat &format, Callbacks callbacks,
                                             SoundError *error)
{
    SoundError e = SoundError::UnsupportedFormat;
    if (format.isValid()) {
        MixerRegistry &registry = mixerRegistry();
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::shared_ptr<SoundMixer> mixer;
            {
                std::lock_guard<std::mutex> guard(registry.lock);
                std::shared_ptr<SoundMixer> &slot = registry.mixers[mixerKey(device)];
                // A mixer whose device failed is not reused: the server may be
                // back, or the sink plugged in again.
                if (!slot || slot->isFailed())
                    slot = std::make_shared<SoundMixer>(device);
                mixer = slot;
            }
            auto state = std::make_shared<InputState>();
            state->device = device;
            state->inFormat = format;
            state->callbacks = callbacks;
            e = mixer->addInput(state);
            if (e == SoundError::None)
                return std::unique_ptr<MixerInput>(new MixerInput(std::move(mixer), std::move(state)));
            if (!mixer->isFailed())
                break;
        }
    }
    if (error)
        *error = e;
    qCDebug(lcSound) << "cannot open audio output:" << soundErrorName(e);
    return {};
}

MixerInput::MixerInput(std::shared_ptr<SoundMixer> mixer, std::shared_ptr<InputState> state)
    : m_mixer(std::move(mixer)), m_state(std::move(state))
{
}

MixerInput::~MixerInput()
{
    close();
}

MixerInput::WriteResult MixerInput::write(const void *data, size_t frames)
{
    InputState &s = *m_state;
    std::lock_guard<std::mutex> convertGuard(s.convertLock);
    auto blocked = [&s]() -> std::optional<WriteResult> {
        if (s.closed)
            return WriteResult::Closed;
        if (s.error != SoundError::None)
            return WriteResult::Failed;
        if (s.flushing)
            return WriteResult::Flushing;
        if (s.eos)
            return WriteResult::EndOfStream;
        return std::nullopt;
    };
    {
        std::lock_guard<std::mutex> guard(m_mixer->m_lock);
        if (auto r = blocked())
            return *r;
    }
    if (!data || frames == 0)
        return WriteResult::Queued;
    s.converted.clear();
    // In pieces, so that no count handed to the resampler overflows.
    constexpr size_t Piece = 1 << 16;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t at = 0; at < frames; at += Piece)
        s.converter.convert(bytes + at * size_t(s.inFormat.bytesPerFrame()), std::min(Piece, frames - at),
                            s.converted);
    const size_t channels = size_t(s.mixFormat.channels);
    const size_t total = s.converted.size() / channels;
    size_t done = 0;
    std::unique_lock<std::mutex> lock(m_mixer->m_lock);
    while (done < total) {
        if (auto r = blocked())
            return *r;
        const size_t queued = s.queuedFrames();
        if (queued >= s.capacityFrames) {
            m_mixer->m_spaceCv.wait(lock);
            continue;
        }
        const size_t k = std::min(total - done, s.capacityFrames - queued);
        s.queue.insert(s.queue.end(), s.converted.begin() + std::ptrdiff_t(done * channels),
                       s.converted.begin() + std::ptrdiff_t((done + k) * channels));
        done += k;
        if (m_mixer->m_wantInput) {
            m_mixer->m_wantInput = false;
            lock.unlock();
            m_mixer->wake();
            lock.lock();
        }
    }
    return WriteResult::Queued;
}

void MixerInput::play()
{
    {
        std::lock_guard<std::mutex> guard(m_mixer->m_lock);
        m_state->playing = true;
        m_state->predecessor.reset();
    }
    m_mixer->wake();
}

void MixerInput::pause()
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    m_state->playing = false;
}

bool MixerInput::isPlaying() const
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    return m_state->playing;
}

void MixerInput::beginFlush()
{
    {
        std::lock_guard<std::mutex> guard(m_mixer->m_lock);
        m_state->flushing = true;
        m_state->eos = false;
        m_state->eosNotified = false;
        m_state->playedOutNotified = false;
        m_state->predecessor.reset();
        m_state->startedBySuccession = false;
        m_state->queue.clear();
        m_state->head = 0;
    }
    m_mixer->m_spaceCv.notify_all();
}

void MixerInput::endFlush()
{
    std::lock_guard<std::mutex> convertGuard(m_state->convertLock);
    m_state->converter.reset();
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    m_state->flushing = false;
    m_state->eos = false;
    m_state->eosNotified = false;
    m_state->playedOutNotified = false;
}

bool MixerInput::startAfter(const MixerInput *predecessor)
{
    {
        std::lock_guard<std::mutex> guard(m_mixer->m_lock);
        if (!predecessor) {
            m_state->predecessor.reset();
            return true;
        }
        if (predecessor->m_mixer != m_mixer || predecessor->m_state == m_state || m_state->playing
            || m_state->consumed > 0)
            return false;
        m_state->predecessor = predecessor->m_state;
    }
    m_mixer->wake();
    return true;
}

bool MixerInput::startedBySuccession() const
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    return m_state->startedBySuccession;
}

bool MixerInput::successorWaits() const
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    return m_mixer->successorWaitsLocked(m_state.get());
}

void MixerInput::endOfStream()
{
    InputState &s = *m_state;
    std::lock_guard<std::mutex> convertGuard(s.convertLock);
    {
        std::lock_guard<std::mutex> guard(m_mixer->m_lock);
        if (s.closed || s.flushing || s.eos || s.error != SoundError::None)
            return;
    }
    // The resampler's last few samples go in beyond the queue's capacity:
    // there are never more than a filter's length of them.
    s.converted.clear();
    s.converter.drain(s.converted);
    {
        std::lock_guard<std::mutex> guard(m_mixer->m_lock);
        if (s.closed || s.flushing)
            return;
        s.queue.insert(s.queue.end(), s.converted.begin(), s.converted.end());
        s.eos = true;
    }
    m_mixer->wake();
}

void MixerInput::setVolume(float gain)
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    // Up to +24 dB; anything else (negative, not a number) is silence.
    m_state->volume = std::isfinite(gain) ? std::clamp(gain, 0.0f, 16.0f) : 0.0f;
}

void MixerInput::setBalance(float left, float right)
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    m_state->balanceLeft = std::isfinite(left) ? std::clamp(left, 0.0f, 1.0f) : 0.0f;
    m_state->balanceRight = std::isfinite(right) ? std::clamp(right, 0.0f, 1.0f) : 0.0f;
}

int64_t MixerInput::playedTime() const
{
    const int64_t played = m_mixer->playedFrames();
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    InputState &s = *m_state;
    int64_t position = s.prunedPosition;
    for (const Segment &seg : s.segments) {
        if (played < seg.streamStart)
            break;
        position = seg.inputStart + std::min(played - seg.streamStart, seg.count);
    }
    position = std::max(position, s.lastPosition);
    s.lastPosition = position;
    return framesToTime(position, s.mixFormat.rate);
}

int64_t MixerInput::queuedTime() const
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    return framesToTime(int64_t(m_state->queuedFrames()), m_state->mixFormat.rate);
}

SoundError MixerInput::error() const
{
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    return m_state->error;
}

int64_t MixerInput::deviceDropouts() const
{
    return m_mixer->dropouts();
}

PcmFormat MixerInput::deviceFormat() const
{
    return m_state->mixFormat;
}

const SoundDevice &MixerInput::device() const
{
    return m_state->device;
}

void MixerInput::close()
{
    {
        std::unique_lock<std::mutex> lock(m_mixer->m_lock);
        if (!m_state->closed) {
            m_state->closed = true;
            m_state->queue.clear();
            m_state->head = 0;
        }
        // A callback of this input may be running on the mixing thread; its
        // owner is about to go, so wait for it to return.
        // Out of the mix in the same step, so that no callback comes due
        // after this.
        m_mixer->removeInputLocked(m_state.get());
        m_mixer->m_spaceCv.notify_all();
        if (!m_mixer->onMixingThread())
            m_mixer->m_spaceCv.wait(lock, [this] { return m_state->callbacksRunning == 0; });
    }
}

float gainFromHundredthsOfDb(long level)
{
    if (level <= -10000)
        return 0.0f;
    if (level >= 0)
        return 1.0f;
    return float(std::pow(10.0, double(level) / 2000.0));
}

void shutdownSoundMixers()
{
    mixerRegistry().shutdownAll();
}

} // namespace kxds::audio
