// Sound output figures on the private sound server's test sink:
//   start latency  from the first write to the first sample heard at the
//                  sink's monitor (includes the monitor's own delivery delay,
//                  so it is an upper bound);
//   seam           samples missing or doubled between two inputs played one
//                  after the other (the second opened when the first
//                  completes, as a playlist does);
//   clock          the input clock against the sound heard, over a period.
// Usage: bench_audio [--duration SECONDS] (clock period, default 5)
#include "audiotest.h"
#include "audiotestplayback.h"

#include "soundmixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace kxds::audio;
using audiotest::Playback;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Rate = 44100;
constexpr int64_t Second = 10000000;

PcmFormat s16()
{
    PcmFormat f;
    f.type = SampleType::S16;
    f.rate = Rate;
    f.channels = 2;
    return f;
}

// Arrival time of recorded frame `frame`, interpolated between fragments.
Clock::time_point heardAt(const audiotest::MonitorRecorder &recorder, size_t frame)
{
    const auto arrivals = recorder.arrivals();
    for (size_t i = 0; i + 1 < arrivals.size(); ++i)
        if (arrivals[i + 1].first > frame)
            return arrivals[i + 1].second; // the fragment holding it arrived whole
    return arrivals.empty() ? Clock::now() : arrivals.back().second;
}

size_t firstSound(const std::vector<int16_t> &rec, size_t from = 0)
{
    for (size_t i = from; i < rec.size() / 2; ++i)
        if (rec[2 * i] != 0)
            return i;
    return rec.size() / 2;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool startLatency(const SoundDevice &sink)
{
    std::vector<double> ms;
    for (int round = 0; round < 5; ++round) {
        audiotest::MonitorRecorder recorder;
        if (!recorder.start())
            return false;
        Playback p;
        if (p.open(sink, s16()) != SoundError::None)
            return false;
        p.input->play();
        const auto sent = Clock::now();
        p.feed(audiotest::sine(Rate / 5, Rate, 2, 1000, 0.5));
        p.waitEnded(5000);
        p.waitPlayed(Second / 5, 5000);
        sleepMs(100);
        const auto rec = recorder.samples();
        const size_t first = firstSound(rec);
        ms.push_back(std::chrono::duration<double, std::milli>(heardAt(recorder, first) - sent).count());
        recorder.stop();
        p.close();
        sleepMs(1700); // the mixer closes its stream: every round is a cold start
    }
    std::sort(ms.begin(), ms.end());
    std::printf("start latency (cold stream, to the monitor): median %.1f ms, min %.1f ms, max %.1f ms\n",
                ms[ms.size() / 2], ms.front(), ms.back());
    return true;
}

bool seam(const SoundDevice &sink)
{
    const size_t n = Rate / 2;
    audiotest::MonitorRecorder recorder;
    if (!recorder.start())
        return false;
    Playback a, b;
    if (a.open(sink, s16()) != SoundError::None)
        return false;
    a.input->play();
    a.feed(audiotest::counter(0, n));
    a.waitEnded(5000);
    if (b.open(sink, s16()) != SoundError::None)
        return false;
    b.input->play();
    b.feed(audiotest::counter(n, n));
    b.waitEnded(5000);
    b.waitPlayed(Second / 2, 5000);
    sleepMs(100);
    recorder.stop();
    const auto rec = recorder.samples();
    // Locate A's last sample and B's first in the recording.
    size_t lastA = SIZE_MAX, firstB = SIZE_MAX;
    for (size_t i = 0; i < rec.size() / 2; ++i) {
        if (rec[2 * i] == audiotest::counterValue(n - 1) && lastA == SIZE_MAX)
            lastA = i;
        if (rec[2 * i] == audiotest::counterValue(n) && firstB == SIZE_MAX)
            firstB = i;
    }
    if (lastA == SIZE_MAX || firstB == SIZE_MAX) {
        std::printf("seam: samples at the seam not found in the recording\n");
        return true;
    }
    const long gap = long(firstB) - long(lastA) - 1;
    std::printf("seam: %ld samples of %s between two inputs\n", std::labs(gap), gap >= 0 ? "gap" : "overlap");
    return true;
}

bool clock(const SoundDevice &sink, double seconds)
{
    audiotest::MonitorRecorder recorder;
    if (!recorder.start())
        return false;
    Playback p;
    if (p.open(sink, s16()) != SoundError::None)
        return false;
    const size_t frames = size_t(seconds * Rate);
    p.input->play();
    p.feed(audiotest::sine(frames, Rate, 2, 1000, 0.5));
    std::vector<std::pair<Clock::time_point, int64_t>> readings;
    while (p.input->playedTime() < int64_t(seconds * Second)) {
        readings.emplace_back(Clock::now(), p.input->playedTime());
        sleepMs(20);
    }
    sleepMs(100);
    recorder.stop();
    const auto rec = recorder.samples();
    const size_t first = firstSound(rec);
    const auto toneHeard = heardAt(recorder, first);
    // The sound heard at time t: frames recorded by t minus the tone's start.
    const auto arrivals = recorder.arrivals();
    std::vector<double> deviation;
    size_t a = 0;
    for (const auto &r : readings) {
        if (r.second < Second / 2 || r.second > int64_t((seconds - 0.5) * Second))
            continue;
        while (a + 1 < arrivals.size() && arrivals[a + 1].second <= r.first)
            ++a;
        const double heard = (double(arrivals[a].first) - double(first)) / Rate;
        deviation.push_back(double(r.second) / Second - heard);
    }
    (void)toneHeard;
    if (deviation.empty()) {
        std::printf("clock: too short to measure\n");
        return true;
    }
    double sum = 0, worst = 0;
    for (double d : deviation) {
        sum += d;
        worst = std::max(worst, std::abs(d));
    }
    const double drift = deviation.back() - deviation.front();
    std::printf("clock over %.1f s: mean (clock - heard) %.1f ms, worst %.1f ms, drift %.2f ms "
                "(heard in 10 ms fragments)\n",
                seconds, 1000 * sum / double(deviation.size()), 1000 * worst, 1000 * drift);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--duration") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--duration SECONDS]\n", argv[0]);
            return 2;
        }
    }
    if (seconds < 1.5)
        seconds = 1.5;
    if (!audiotest::soundServerAvailable()) {
        std::printf("bench_audio: no private sound server; run it after scripts/test-services.sh start\n");
        return 0;
    }
    SoundDevice sink;
    if (!findSoundDevice(u"sink:kelvox_null", &sink)) {
        std::printf("bench_audio: the test sink kelvox_null is missing\n");
        return 1;
    }
    if (!startLatency(sink) || !seam(sink) || !clock(sink, seconds)) {
        std::printf("bench_audio: the test sink could not be used\n");
        return 1;
    }
    return 0;
}
