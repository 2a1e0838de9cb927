/*
 * The null device: a sink that plays nothing, at the pace of the system
 * clock.
 *
 * It behaves like a device with a SinkTargetLatencyMs buffer that starts as
 * soon as it holds something: frames "play" at the nominal rate from the
 * moment they are written, the played count never passes the written count
 * (an empty buffer is an underrun; the count resumes with the next write),
 * and writers are held back once the buffer is full. So a renderer on it
 * runs in real time and its clock advances, with no sound server at all.
 */
#include "soundsink.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace kxds::audio {

namespace {

using Clock = std::chrono::steady_clock;

class NullSink final : public SoundSink
{
public:
    SoundError open() override { return SoundError::None; }
    SinkFormat format() const override { return SinkFormat{}; }
    size_t writableFrames() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t queued = m_written - playedLocked();
        const int64_t room = int64_t(targetFrames()) - queued;
        return room > 0 ? size_t(room) : 0;
    }
    SoundError write(const float *, size_t frames) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t played = playedLocked();
        if (!m_running) {
            m_running = true;
            m_startTime = Clock::now();
            m_startFrames = played;
        }
        m_written += int64_t(frames);
        return SoundError::None;
    }
    int64_t writtenFrames() const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_written;
    }
    int64_t playedFrames() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return playedLocked();
    }
    void kick() override {}
    void drain(int timeoutMs) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (playedLocked() >= m_written)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void close() override {}
    SoundError error() const override { return SoundError::None; }
    size_t targetFrames() const override { return size_t(format().rate) * SinkTargetLatencyMs / 1000; }

private:
    // m_lock held.
    int64_t playedLocked() const
    {
        if (!m_running)
            return m_stoppedAt;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_startTime);
        int64_t played = m_startFrames + elapsed.count() * format().rate / 1000000;
        if (played >= m_written) {
            // Underrun: the count waits for the next write.
            played = m_written;
            m_running = false;
            m_stoppedAt = played;
        }
        return played;
    }

    mutable std::mutex m_lock; // guards everything below
    mutable bool m_running = false;
    mutable int64_t m_stoppedAt = 0;
    Clock::time_point m_startTime;
    int64_t m_startFrames = 0;
    int64_t m_written = 0;
};

} // namespace

std::unique_ptr<SoundSink> createNullSink()
{
    return std::make_unique<NullSink>();
}

} // namespace kxds::audio
