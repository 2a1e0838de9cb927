/*
 * Shared parts of the playback benchmarks, which play through the
 * framework's public classes (MediaObject, AudioOutput) into the private
 * sound server's null sink and record its monitor:
 *   - media: PCM WAV files written here sample by sample (so that what the
 *     sink receives can be compared frame by frame), Ogg Vorbis files made
 *     with the ffmpeg program;
 *   - a player (media object + audio output on the test sink at full
 *     volume), waits that run the event loop, and when a recorded frame was
 *     heard;
 *   - signal measures: the level of one frequency in a window (Goertzel),
 *     the renderer's gain for a linear volume factor.
 *
 * Run: eval "$(scripts/test-services.sh start /tmp/x)"; then the program,
 * with the plug-in built (target kelvox_ds9). Each program says so and ends
 * with 0 when the sound server or the backend is missing. Figures are only
 * meaningful from an optimised build (-DCMAKE_BUILD_TYPE=Release or
 * RelWithDebInfo); each program prints a note otherwise.
 */
#ifndef KELVOX_BENCH_PLAYBACKBENCH_H
#define KELVOX_BENCH_PLAYBACKBENCH_H

#include "audiotest.h"

#include <QtCore/QString>

#include <Kelvox/AudioOutput>
#include <Kelvox/MediaObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace playbackbench
{
using Clock = std::chrono::steady_clock;
constexpr int Rate = 44100;

/**
 * Checks the sound server and the backend and points Qt's library paths at
 * the build tree's plug-ins. Returns: false (after printing why) when the
 * benchmark cannot run; the program then ends with 0.
 */
bool ready(const char *program);
/// Prints a note when this program was built without optimisation.
void noteBuildType();
/// Chooses Qt's offscreen platform unless QT_QPA_PLATFORM names one. Call
/// before the QApplication is made.
void preferOffscreenPlatform();
/**
 * Reads the one option of a program that takes `option N` (e.g. "--seconds",
 * "S"), raised to `minimum`; `value` keeps its default when it is not given.
 * Returns: false (after printing the usage) on any other argument; the
 * program then ends with 2.
 */
bool readCountOption(int argc, char **argv, const char *option, const char *metavar, int minimum, int *value);

/// A file in the benchmark media directory (made there when missing).
QString mediaPath(const QString &name);
/// Writes interleaved 16-bit stereo frames at Rate as a WAV file.
bool writeWav(const QString &path, const std::vector<int16_t> &frames);
/// Writes interleaved 16-bit samples of `channels` channels at `rate` as a WAV file.
bool writeWav(const QString &path, int rate, int channels, const std::vector<int16_t> &frames);
/**
 * Makes `name` with the ffmpeg program from a lavfi source unless it exists.
 * Returns: the path, or an empty string (message printed) on failure.
 */
QString makeWithFfmpeg(const QString &name, const QString &lavfiSource, const QStringList &codecArgs);

/// Runs the event loop until `done` (asked every pollMs) returns true or `timeoutMs` passed.
bool waitUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 2);
/// Runs the event loop for `ms`.
void spin(int ms);

/// The media object and the audio output on the test sink, volume 1.
struct Player {
    Player();
    ~Player();
    Kelvox::MediaObject *media;
    Kelvox::AudioOutput *audio;
    QString deviceName;
    bool valid = false;
    // Sets the source and waits until it is loaded (StoppedState).
    bool load(const Kelvox::MediaSource &source, int timeoutMs = 10000);
};

/**
 * When recorded frame `frame` was heard: the arrival of its fragment less
 * the frames after it in that fragment. Includes the monitor's own delivery
 * delay, so times measured to it are upper bounds.
 */
Clock::time_point heardAt(const audiotest::MonitorRecorder &recorder, size_t frame);
/// The recorded frame being heard at `when` (interpolated between fragments).
double frameHeardAt(const std::vector<std::pair<size_t, Clock::time_point>> &arrivals, Clock::time_point when);
/// First frame from `from` whose channel `channel` is not zero; SIZE_MAX if none.
size_t firstSound(const std::vector<int16_t> &rec, int channel = -1, size_t from = 0);

/// Amplitude (full scale 1) of `frequency` in `frames` frames of one channel.
double goertzel(const int16_t *data, size_t frames, int channels, int channel, double frequency, int rate = Rate);
/**
 * Gain in dB the audio renderer is asked to apply for a linear factor x:
 * level = max(0, 1 + ln(10)/20 * ln x), sent as (level - 1) * 10000
 * hundredths of a decibel truncated toward zero (so -100 dB at most).
 */
double rendererGainDb(double x);
double toDb(double amplitudeRatio);

/// CPU seconds (user + system) of this process so far.
double processCpuSeconds();
/**
 * Runs a program to its end and measures it.
 * Returns: the exit code (-1 when it could not run or was killed after
 * timeoutMs); cpuSeconds and wallSeconds of the child.
 */
int runMeasured(const QStringList &args, double *cpuSeconds, double *wallSeconds, int timeoutMs);
} // namespace playbackbench

#endif
