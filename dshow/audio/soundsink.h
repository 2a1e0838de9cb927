/*
 * The far end of a mixer: one long-lived playback stream on a device.
 *
 * A sink takes interleaved float frames in the mixer's layout and plays
 * them, converting to its own sample format on the way (16-bit output is
 * rounded and clipped here, so a sum that overflows clips instead of
 * wrapping). Frames are counted from the stream's start; the sink reports
 * how many it has played (the frame audible now), which is what the mixer's
 * clocks follow.
 *
 * Thread: open(), write(), writableFrames(), kick(), drain() and close() are
 * called by the mixer's thread only (or by whoever owns the sink while that
 * thread is not running); playedFrames() and error() may be called from any
 * thread. The wake-up function runs on the sound server's thread and must
 * only wake the mixer.
 */
#ifndef KXDS_AUDIO_SOUNDSINK_H
#define KXDS_AUDIO_SOUNDSINK_H

#include "sounddevices.h"
#include "sounderror.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kxds::audio {

struct SinkFormat {
    bool float32 = true; // false: signed 16-bit
    int rate = 48000;
    int channels = 2;
    uint64_t channelMask = 3; // WAVE/FFmpeg speaker bits, in interleaving order
};

class SoundSink
{
public:
    virtual ~SoundSink() = default;

    // Opens the stream (blocks for at most the server's time-outs).
    // Returns: NoServer, DeviceNotFound, StreamFailed.
    virtual SoundError open() = 0;
    virtual SinkFormat format() const = 0;
    // Frames the sink takes now without growing its buffer beyond the target
    // latency.
    virtual size_t writableFrames() = 0;
    // Queues `frames` interleaved frames after everything written before.
    virtual SoundError write(const float *data, size_t frames) = 0;
    // Frames written since open.
    virtual int64_t writtenFrames() const = 0;
    // Frames of the stream played so far: monotonic, never above
    // writtenFrames(); smooth between the server's timing updates.
    virtual int64_t playedFrames() = 0;
    // Starts playing what is buffered even if it is less than the start
    // threshold (the last sound before a pause in the input).
    virtual void kick() = 0;
    // Waits until what was written has played, at most timeoutMs.
    virtual void drain(int timeoutMs) = 0;
    virtual void close() = 0;
    // None while the stream works; ServerLost or DeviceLost once it broke.
    virtual SoundError error() const = 0;
    // The target amount of buffered sound, in frames.
    virtual size_t targetFrames() const = 0;
    // Times the device ran dry since open: the end of the sound, or the
    // mixer falling behind (a starved machine). Thread: any.
    virtual int64_t dropouts() const { return 0; }

    void setWakeup(std::function<void()> fn) { m_wakeup = std::move(fn); }

protected:
    void wake()
    {
        if (m_wakeup)
            m_wakeup();
    }

private:
    std::function<void()> m_wakeup; // set before open(), immutable afterwards
};

// A stream on a PulseAudio device (default or a named sink).
std::unique_ptr<SoundSink> createPulseSink(const SoundDevice &device);
// The null device: discards sound at the pace of the system clock.
std::unique_ptr<SoundSink> createNullSink();

// Target latency of a stream, which is also about its start latency.
constexpr int SinkTargetLatencyMs = 40;

} // namespace kxds::audio

#endif
