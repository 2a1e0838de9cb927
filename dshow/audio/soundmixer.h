/*
 * The sound mixer: one per device per process, with one input per audio
 * renderer.
 *
 * Every renderer of one device feeds the same mixer, which keeps one
 * long-lived stream open on the device and sums its inputs into it. That
 * gives the three things playback needs:
 *
 *  - Gapless succession. When an input has delivered its last sample and
 *    another input starts on the same device, the new input's first sample
 *    follows the old one's last sample directly: the mixer never writes
 *    silence of its own; while no input has sound it waits (the device
 *    buffer holds SinkTargetLatencyMs), and the inputs' samples go into the
 *    stream back to back.
 *  - Crossfades. Inputs that overlap in time are summed, each with its own
 *    volume and balance; the sum clips instead of wrapping.
 *  - A clock per input that follows the samples actually played: the
 *    device's play position mapped back through the frames this input put
 *    into the stream (see playedTime()).
 *
 * An input lives through these states, driven by its renderer:
 *   paused (initial) --play()--> playing --pause()--> paused ...
 *   beginFlush() ... endFlush(): everything queued is dropped (a seek)
 *   endOfStream(): the rest is played; onEndOfStream once it is in the mix,
 *     onPlayedOut once the device has played it
 *   failed: the device or server went away; onError, writes fail
 *   closed: close() or destruction
 * write() queues samples in every state but closed and failed; a paused input
 * keeps its samples (nothing is lost over a pause), so write() blocks once
 * the queue is full until the input plays again, a flush or close interrupts
 * it, or the device fails. That is the back-pressure a streaming thread
 * needs: it may block in write() and is always released by the state change
 * that ends its work.
 *
 * When the last input goes, the mixer keeps the stream for a moment (the
 * next renderer usually follows at once), then lets what is buffered play
 * out and closes the stream. At exit every mixer drains before it closes, so
 * nothing reported as played is cut off.
 *
 * Threads: one mixing thread per open device. It sleeps until the device
 * has room for another piece (a quarter of its target latency; the sound
 * server also wakes it when it asks for data), or, while it waits for
 * sound, until an input brings some or changes state; an idle device
 * costs no wake-ups beyond a slow poll. Callbacks (onEndOfStream, onError) run on
 * the mixing thread with no lock held; they may call the input's methods
 * and must not block for long (post an event and return).
 * Every method of MixerInput is thread-safe.
 */
#ifndef KXDS_AUDIO_SOUNDMIXER_H
#define KXDS_AUDIO_SOUNDMIXER_H

#include "pcmconverter.h"
#include "sounddevices.h"
#include "sounderror.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kxds::audio {

class SoundMixer;
struct InputState;

class MixerInput
{
public:
    struct Callbacks {
        // The last sample (after endOfStream()) has entered the mix: a
        // successor may start now and follow it directly.
        std::function<void()> onEndOfStream;
        // Later: the device has played the last sample (about one device
        // buffer after onEndOfStream), or a bound of that plus half a second
        // passed without the device's count getting there. Optional.
        std::function<void()> onPlayedOut;
        // The device or the server went away; the input is failed for good.
        std::function<void(SoundError)> onError;
    };

    enum class WriteResult {
        Queued,      // every frame is queued
        Flushing,    // a flush started (before or while waiting); frames dropped
        EndOfStream, // endOfStream() came first; frames dropped
        Closed,      // the input was closed
        Failed,      // the device failed; see error()
    };

    // Opens an input on `device` for samples in `format`, on the device's
    // mixer (opening the device's stream if it is not open yet). The input
    // starts paused.
    // Ownership: the caller owns the input; destroying it closes it.
    // Returns: null with *error set: UnsupportedFormat, NoServer,
    // DeviceNotFound, StreamFailed. Thread: any; blocks for at most the
    // server's time-outs.
    static std::unique_ptr<MixerInput> open(const SoundDevice &device, const PcmFormat &format, Callbacks callbacks,
                                            SoundError *error);
    ~MixerInput();
    MixerInput(const MixerInput &) = delete;
    MixerInput &operator=(const MixerInput &) = delete;

    // Queues `frames` frames of the input format (null data or 0 frames:
    // nothing, the state is still reported). Blocks while the queue is full
    // (see above). Thread: one writer at a time (the streaming thread).
    WriteResult write(const void *data, size_t frames);

    // Paused -> playing: the queued samples start entering the mix.
    void play();
    // Playing -> paused: no more samples enter the mix; what already did
    // plays out (at most the device's buffer), and the clock stops after it.
    void pause();
    bool isPlaying() const;

    // Drops everything queued and not yet mixed, wakes a blocked write()
    // (Flushing) and refuses writes until endFlush(). Clears end of stream.
    void beginFlush();
    void endFlush();
    // No more samples follow; onEndOfStream fires once the queue has entered
    // the mix (at once when it is empty and the input plays).
    void endOfStream();
    // True while another input on this device waits to succeed: cued
    // (paused with sound queued) and never played. A renderer whose sound
    // ends reports completion at once then, so that its successor is
    // started in time to follow the last sample directly; otherwise it
    // waits until its last sample is heard.
    bool successorWaits() const;

    // Succession by the mixer itself: this input (cued: paused, sound
    // queued) starts playing in the mixing round in which `predecessor`'s
    // last sample (after its endOfStream()) enters the mix, its first frame
    // right after that one, whatever the writer's or the caller's threads
    // are doing. play() afterwards finds it playing. The link goes when this
    // input flushes or plays by itself, and with null; a predecessor that
    // closes or fails starts nothing, and after a flush of the predecessor
    // its next end counts. Returns false
    // (and links nothing) for an input of another device's mixer, for this
    // input itself, or when this input has already played. The audio
    // renderer links the next graph's input to the current one's with it.
    bool startAfter(const MixerInput *predecessor);
    // True once the mixer has started this input at its predecessor's end
    // (until a flush); play() does not set it.
    bool startedBySuccession() const;

    // Linear gain (1 = unchanged, 0 = silent, at most 16), applied with a
    // short ramp once the input plays.
    void setVolume(float gain);
    // Linear gains of the left-side and right-side speakers (1, 1 = centred).
    void setBalance(float left, float right);

    // The input's play position: the duration of its samples the device has
    // played since open, in 100-nanosecond units. Monotonic; stands still
    // while nothing of this input plays (paused, starved, flushed, failed);
    // a flush does not rewind it. Thread: any.
    int64_t playedTime() const;
    // Samples queued but not yet mixed, as a duration in 100 ns units.
    int64_t queuedTime() const;

    SoundError error() const;
    // Times the device this input plays on ran dry since its mixer opened
    // it (every end of sound counts, and every dropout of a starved
    // machine). For diagnostics and measurements. Thread: any.
    int64_t deviceDropouts() const;
    // The device's mixing format (rate, channels, mask; type F32 or S16 as the
    // device takes it), so a caller can match it and avoid resampling.
    PcmFormat deviceFormat() const;
    const SoundDevice &device() const;

    // Closes the input: a blocked write() returns Closed, the queue is
    // dropped; what already entered the mix still plays. Idempotent. Waits
    // for a running callback of this input to return (except when called
    // from that callback), so the owner may go right afterwards.
    void close();

private:
    MixerInput(std::shared_ptr<SoundMixer> mixer, std::shared_ptr<InputState> state);
    std::shared_ptr<SoundMixer> m_mixer; // immutable
    std::shared_ptr<InputState> m_state; // immutable pointer; the state is the mixer's
};

// Converts a volume in hundredths of a decibel (0 = full, -10000 = silent)
// to a linear gain; -10000 and below give 0.
float gainFromHundredthsOfDb(long level);

// Drains and closes every mixer now (what runs at exit). Inputs still open
// fail their writes with Closed afterwards. Thread: any; blocks while the
// devices play out their buffers (bounded).
void shutdownSoundMixers();

} // namespace kxds::audio

#endif
