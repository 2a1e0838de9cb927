// Position accuracy through the public classes: MediaObject::currentTime()
// against the samples actually heard at the test sink, over a long play
// (60 s by default). The source is a WAV whose frames carry their own index
// (left 1 + i % 30000, right 1 + i / 30000), so every recorded frame says
// which frame of the file it is. currentTime() is read every 100 ms; the
// frame heard at that moment comes from the recorder's arrival times.
// Figures: mean, largest and smallest (currentTime - heard position), and
// the drift (their change from the first to the last ten seconds).
//
// Run:  eval "$(scripts/test-services.sh start /tmp/x)"
//       build/DIR/bench/bench_playback_position [--seconds S]
// (the backend plug-in kelvox_ds9 must be built in the same tree)
#include "playbackbench.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace playbackbench;

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    int seconds = 60;
    if (!readCountOption(argc, argv, "--seconds", "S", 5, &seconds))
        return 2;
    if (!ready("bench_playback_position"))
        return 0;
    const size_t frames = size_t(seconds + 3) * Rate;
    const QString file = mediaPath(QStringLiteral("position-%1s.wav").arg(seconds + 3));
    {
        std::vector<int16_t> data(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            data[2 * i] = int16_t(1 + i % 30000);
            data[2 * i + 1] = int16_t(1 + i / 30000);
        }
        if (!writeWav(file, data)) {
            std::printf("cannot write %s\n", qPrintable(file));
            return 0;
        }
    }
    Player player;
    if (!player.valid || !player.load(Kelvox::MediaSource(file)))
        return 0;
    std::printf("device: %s\n", qPrintable(player.deviceName));
    std::printf("totalTime() %lld ms for a file of %lld ms\n", (long long)player.media->totalTime(),
                (long long)(frames * 1000 / Rate));
    audiotest::MonitorRecorder recorder;
    if (!recorder.start()) {
        std::printf("cannot record the sink's monitor: %s\n", qPrintable(recorder.errorString()));
        return 0;
    }
    std::vector<std::pair<Clock::time_point, qint64>> readings;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 t = player.media->currentTime();
        readings.emplace_back(Clock::now(), t);
    });
    const auto started = Clock::now();
    player.media->play();
    timer.start();
    waitUntil([&] { return Clock::now() - started > std::chrono::seconds(seconds); }, (seconds + 10) * 1000);
    timer.stop();
    recorder.stop();
    player.media->stop();

    const auto rec = recorder.samples();
    const auto arrivals = recorder.arrivals();
    std::vector<std::pair<double, double>> deviation; // (seconds since start, ms)
    for (const auto &[when, position] : readings) {
        if (position <= 0)
            continue;
        const double heardFrame = frameHeardAt(arrivals, when);
        if (heardFrame < 0)
            continue;
        const size_t r = size_t(heardFrame);
        if (r >= rec.size() / 2 || rec[2 * r] == 0)
            continue;
        const double sourceFrame = double(rec[2 * r + 1] - 1) * 30000 + double(rec[2 * r] - 1) + (heardFrame - double(r));
        deviation.emplace_back(std::chrono::duration<double>(when - started).count(),
                               double(position) - 1000.0 * sourceFrame / Rate);
    }
    if (deviation.size() < 10) {
        std::printf("position: too few readings while sound was heard (%zu)\n", deviation.size());
        return 0;
    }
    double sum = 0, most = -1e9, least = 1e9, absMax = 0;
    for (const auto &d : deviation) {
        sum += d.second;
        most = std::max(most, d.second);
        least = std::min(least, d.second);
        absMax = std::max(absMax, std::abs(d.second));
    }
    const double mean = sum / double(deviation.size());
    double absSum = 0;
    for (const auto &d : deviation)
        absSum += std::abs(d.second - mean);
    auto meanOver = [&](double from, double to) {
        double s = 0;
        int n = 0;
        for (const auto &d : deviation)
            if (d.first >= from && d.first < to) {
                s += d.second;
                ++n;
            }
        return n ? s / n : 0.0;
    };
    const double span = deviation.back().first;
    std::printf("position over %.0f s (%zu readings): currentTime - heard: mean %.1f ms, max %.1f ms, min %.1f ms, "
                "largest |deviation| %.1f ms; mean spread around the mean %.1f ms; drift %.1f ms "
                "(first 10 s to last 10 s)\n",
                span, deviation.size(), mean, most, least, absMax, absSum / double(deviation.size()),
                meanOver(span - 10, span + 1) - meanOver(0, 10));
    return 0;
}
