/*
 * One mixer input with a writer thread, as an audio renderer drives it: the
 * streaming thread writes (and blocks on back-pressure), the end of stream
 * follows the last sample, and the callbacks only record what happened.
 */
#ifndef KELVOX_TESTS_AUDIOTESTPLAYBACK_H
#define KELVOX_TESTS_AUDIOTESTPLAYBACK_H

#include "soundmixer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace audiotest {

using kxds::audio::MixerInput;

// Owns one mixer input and the thread that feeds it. Call open(), then feed() once, then the wait
// functions, then close(). The callbacks and the writer leave their results under m_lock and
// signal m_cv, which the wait functions sleep on. Those results are never cleared, so an object
// serves one playback.
class Playback
{
public:
    ~Playback() { close(); }

    kxds::audio::SoundError open(const kxds::audio::SoundDevice &device, const kxds::audio::PcmFormat &format)
    {
        MixerInput::Callbacks cb;
        cb.onEndOfStream = [this] {
            std::lock_guard<std::mutex> g(m_lock);
            m_ended = true;
            m_endedAt = std::chrono::steady_clock::now();
            m_cv.notify_all();
        };
        cb.onError = [this](kxds::audio::SoundError e) {
            std::lock_guard<std::mutex> g(m_lock);
            m_error = e;
            m_cv.notify_all();
        };
        kxds::audio::SoundError e = kxds::audio::SoundError::None;
        // feed() computes the frame size from this, so open() has to come first.
        m_format = format;
        input = MixerInput::open(device, format, cb, &e);
        return e;
    }

    // Writes `bytes` in chunks of `chunkFrames` on a thread, then ends the
    // stream (unless endOfStream is false).
    void feed(std::vector<uint8_t> bytes, bool endOfStream = true, size_t chunkFrames = 1024)
    {
        // `bytes` must hold whole frames, as the loop ends on reaching its size. With 4-byte
        // frames, 35280 bytes are 8820 frames: eight chunks of 1024 and one of 628.
        const size_t frameBytes = size_t(m_format.bytesPerFrame());
        // The thread owns its copy of the data, so the caller's buffer may go away while it
        // writes.
        m_writer = std::thread([this, bytes = std::move(bytes), endOfStream, chunkFrames, frameBytes] {
            size_t at = 0;
            MixerInput::WriteResult r = MixerInput::WriteResult::Queued;
            while (at < bytes.size()) {
                const size_t n = std::min(chunkFrames, (bytes.size() - at) / frameBytes);
                r = input->write(bytes.data() + at, n);
                if (r != MixerInput::WriteResult::Queued)
                    break;
                at += n * frameBytes;
            }
            // An empty `bytes` also gets here as Queued and ends the stream; after a refused write
            // the end is not signalled.
            if (r == MixerInput::WriteResult::Queued && endOfStream)
                input->endOfStream();
            // Not held during write(), which may block while a callback needs the same lock.
            std::lock_guard<std::mutex> g(m_lock);
            m_lastWrite = r;
            m_writerDone = true;
            m_cv.notify_all();
        });
    }
    template<typename T>
    void feed(const std::vector<T> &samples, bool endOfStream = true, size_t chunkFrames = 1024)
    {
        const auto *p = reinterpret_cast<const uint8_t *>(samples.data());
        // This argument picks the non-template overload, so the call does not recurse. The samples
        // go in as they lie in memory, so T must match the sample type given to open().
        feed(std::vector<uint8_t>(p, p + samples.size() * sizeof(T)), endOfStream, chunkFrames);
    }

    bool waitEnded(int ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate also catches an end that came before this call. An error does not wake it
        // early; it then runs to the timeout.
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_ended; });
    }
    // True after a refused write too; lastWrite() tells the two apart.
    bool waitWriterDone(int ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_writerDone; });
    }
    bool waitError(int ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms),
                             [this] { return m_error != kxds::audio::SoundError::None; });
    }
    // Waits until the input's clock reaches `time` (100 ns units).
    bool waitPlayed(int64_t time, int ms)
    {
        // Polls, since no callback reports the clock's progress. One second of sound is a `time`
        // of 10,000,000.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (input->playedTime() < time) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    kxds::audio::SoundError error()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_error;
    }
    // Reads Queued until the writer has finished, so call waitWriterDone() first.
    MixerInput::WriteResult lastWrite()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lastWrite;
    }
    std::chrono::steady_clock::time_point endedAt()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_endedAt;
    }

    // Closes the input before the join, because the writer may be blocked in write(), and resets
    // it only after the join, because the writer still uses it. Can be called repeatedly.
    void close()
    {
        if (input)
            input->close();
        if (m_writer.joinable())
            m_writer.join();
        input.reset();
    }

    // Null before open() and after close(). As the first member it would be destroyed after m_lock
    // and m_cv, which its callbacks use; close() in the destructor removes it earlier.
    std::unique_ptr<MixerInput> input;

private:
    kxds::audio::PcmFormat m_format;
    std::thread m_writer;
    std::mutex m_lock; // guards the fields below
    std::condition_variable m_cv;
    bool m_ended = false;
    bool m_writerDone = false;
    std::chrono::steady_clock::time_point m_endedAt;
    kxds::audio::SoundError m_error = kxds::audio::SoundError::None;
    MixerInput::WriteResult m_lastWrite = MixerInput::WriteResult::Queued;
};

} // namespace audiotest

#endif
