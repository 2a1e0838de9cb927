/*
 * Helpers for the sound tests: a recorder of a sink's monitor, a second
 * private sound server a test may kill, and signals whose samples can be
 * told apart after they went through the server.
 */
#ifndef KELVOX_TESTS_AUDIOTEST_H
#define KELVOX_TESTS_AUDIOTEST_H

#include <QtCore/QStringList>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace audiotest {

// True when the test runner started the private sound server
// (scripts/test-services.sh sets KELVOX_TEST_PULSE and PULSE_SERVER).
bool soundServerAvailable();

// Records a source (by default the test sink's monitor) as interleaved
// signed 16-bit samples on a thread of its own, from start() to stop().
class MonitorRecorder
{
public:
    ~MonitorRecorder();
    // Returns: false with errorString() when the source cannot be opened.
    bool start(const std::string &server = {}, const char *source = "kelvox_null.monitor", int rate = 44100,
               int channels = 2);
    void stop();
    std::vector<int16_t> samples() const;
    // Frames recorded so far. Thread: any.
    size_t frames() const;
    // When each fragment arrived: (first frame of the fragment, time).
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals() const;
    // When `frame` reached the monitor: a fragment arrives once its last
    // frame was recorded. Returns: false when the frame was not recorded.
    bool timeOfFrame(size_t frame, std::chrono::steady_clock::time_point *at) const;
    int channels() const { return m_channels; }
    int rate() const { return m_rate; }
    QString errorString() const { return m_error; }

private:
    pa_simple *m_simple = nullptr; // owned
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock; // guards m_samples
    std::vector<int16_t> m_samples;
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> m_arrivals;
    int m_rate = 0;
    int m_channels = 0;
    QString m_error;
};

// A null sink renders sound ahead of its play position by its latency, and
// its monitor hears it that early; a sink that idled renders seconds ahead
// until it notices a listener that wants less. Waits until the latency of
// `sink` is below `maxUsec`, so that what the monitor hears is what plays
// now. Returns: whether it got there within timeoutMs.
bool settleSinkLatency(int maxUsec = 20000, int timeoutMs = 5000, const QString &sink = QStringLiteral("kelvox_null"));

// Runs a program to its end (posix_spawn, whose child runs no instrumented
// code on our memory, unlike a forking QProcess under ThreadSanitizer).
// `env` entries ("NAME=value") are added to, or replace, the environment.
// Returns: the exit code, or -1 when it could not run or took longer than
// timeoutMs (it is killed then). `out` receives its standard output.
int runProgram(const QStringList &args, const QStringList &env = {}, QByteArray *out = nullptr,
               int timeoutMs = 10000);

// A PulseAudio server of the test's own, with one null sink, in a temporary
// directory; kill() ends it the hard way (as a crash would). Its address is
// fixed from construction on and stays the same when it is started again,
// so that a client set up before start() (or before a kill()) reconnects
// to the new server. Thread: the test's.
class PrivateSoundServer
{
public:
    ~PrivateSoundServer();
    // Starts the server, killing a running one first. The sink's
    // device.description is `description` (by default its name).
    // Returns: false when pulseaudio cannot be started or does not answer
    // within 10 s.
    bool start(const QString &sinkName, const QString &description = QString());
    std::string address() const;
    // Runs pactl against this server; returns its exit code.
    int pactl(const QStringList &args);
    void kill();

private:
    QTemporaryDir m_dir;
    int m_pid = 0; // of the server while it runs
};

// Interleaved s16 sine in every channel, `amplitude` of full scale.
std::vector<int16_t> sine(size_t frames, int rate, int channels, double frequency, double amplitude);
// Interleaved s16 stereo counter: frame i carries (value(i), -value(i)).
std::vector<int16_t> counter(size_t first, size_t frames);
inline int16_t counterValue(size_t i)
{
    return int16_t(1 + i % 30000);
}
// Root mean square of one channel of an interleaved buffer, in full scale.
double rms(const int16_t *data, size_t frames, int channels, int channel);
// The level of the loudest steady part of a recording: the median RMS of
// the 10 ms blocks at or above half the loudest block; 0 for silence.
double steadyLevel(const std::vector<int16_t> &samples, int channels, int rate, size_t *blocks = nullptr);
// Frequency by zero crossings of channel 0 over the non-silent part.
double frequency(const std::vector<int16_t> &samples, int channels, int rate);
// The first frame of a loud burst of at least `minHz` in channel 0 (the test
// media's click: 3 kHz at 0.9 of full scale), or SIZE_MAX. Lossy codecs let
// the tone under it overshoot now and then; a loud sample alone is no click.
size_t findClick(const std::vector<int16_t> &samples, int channels, int rate, double minHz = 2000);

} // namespace audiotest

#endif
