// Start latency through the public classes, to the first sample heard at
// the test sink's monitor (which adds its own delivery delay of up to a
// 10 ms fragment, so the figures are upper bounds):
//   play()            on a source that has finished loading (StoppedState);
//   setCurrentSource  followed at once by play(), so loading is included.
// Each round starts from silence at the sink; the figures are median,
// minimum and maximum over the rounds.
//
// Run:  eval "$(scripts/test-services.sh start /tmp/x)"
//       build/DIR/bench/bench_playback_start [--rounds N]
// (the backend plug-in kelvox_ds9 must be built in the same tree)
#include "playbackbench.h"

#include <QtWidgets/QApplication>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace playbackbench;

namespace
{
void report(const char *what, std::vector<double> ms, int failed)
{
    if (ms.empty()) {
        std::printf("%s: no round heard (%d failed)\n", what, failed);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms over %zu rounds", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
    if (failed)
        std::printf(" (%d rounds not heard)", failed);
    std::printf("\n");
}

// Milliseconds from `from` to the first sound the recorder hears, or -1.
double untilHeard(audiotest::MonitorRecorder &recorder, Clock::time_point from, size_t startFrame)
{
    size_t first = SIZE_MAX;
    waitUntil(
        [&] {
            first = firstSound(recorder.samples(), -1, startFrame);
            return first != SIZE_MAX;
        },
        5000);
    if (first == SIZE_MAX)
        return -1;
    return std::chrono::duration<double, std::milli>(heardAt(recorder, first) - from).count();
}

void stopAndDrain(Player &player)
{
    player.media->stop();
    waitUntil([&] { return player.media->state() == Kelvox::StoppedState; }, 5000);
    spin(400); // the sink plays out what was already sent
}
} // namespace

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    int rounds = 10;
    if (!readCountOption(argc, argv, "--rounds", "N", 1, &rounds))
        return 2;
    if (!ready("bench_playback_start"))
        return 0;
    const QString wav = mediaPath(QStringLiteral("start-tone.wav"));
    if (!writeWav(wav, audiotest::sine(size_t(Rate) * 2, Rate, 2, 1000, 0.5)))
        return 0;
    const QString ogg = makeWithFfmpeg(QStringLiteral("start-tone.ogg"),
                                       QStringLiteral("sine=frequency=1000:duration=2:sample_rate=44100"),
                                       {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                        QStringLiteral("libvorbis")});
    Player player;
    if (!player.valid)
        return 0;
    std::printf("device: %s\n", qPrintable(player.deviceName));
    for (const QString &file : {wav, ogg}) {
        if (file.isEmpty())
            continue;
        const char *kind = file.endsWith(QLatin1String(".wav")) ? "wav" : "ogg";
        std::vector<double> fromPlay, fromSource;
        int playFailed = 0, sourceFailed = 0;
        for (int round = 0; round < rounds; ++round) {
            if (!player.load(Kelvox::MediaSource(file)))
                return 0;
            // A recorder per measurement, started before the clock runs.
            auto recorder = std::make_unique<audiotest::MonitorRecorder>();
            if (!recorder->start()) {
                std::printf("cannot record the sink's monitor: %s\n", qPrintable(recorder->errorString()));
                return 0;
            }
            const size_t mark = recorder->frames();
            const auto t0 = Clock::now();
            player.media->play();
            const double ms = untilHeard(*recorder, t0, mark);
            if (ms >= 0) {
                fromPlay.push_back(ms);
            } else {
                ++playFailed;
                std::printf("%s, round %d: play() on the loaded source: nothing heard in 5 s (state %d%s%s)\n", kind,
                            round + 1, int(player.media->state()), player.media->errorString().isEmpty() ? "" : ": ",
                            qPrintable(player.media->errorString()));
            }
            stopAndDrain(player);

            recorder = std::make_unique<audiotest::MonitorRecorder>();
            if (!recorder->start())
                return 0;
            const size_t mark2 = recorder->frames();
            const auto t1 = Clock::now();
            player.media->setCurrentSource(Kelvox::MediaSource(file));
            player.media->play();
            const double ms2 = untilHeard(*recorder, t1, mark2);
            if (ms2 >= 0) {
                fromSource.push_back(ms2);
            } else {
                ++sourceFailed;
                std::printf("%s, round %d: setCurrentSource + play(): nothing heard in 5 s (state %d%s%s)\n", kind,
                            round + 1, int(player.media->state()), player.media->errorString().isEmpty() ? "" : ": ",
                            qPrintable(player.media->errorString()));
            }
            stopAndDrain(player);
        }
        std::printf("%s, ", kind);
        report("play() on a loaded source to the first sample", fromPlay, playFailed);
        std::printf("%s, ", kind);
        report("setCurrentSource + play() to the first sample", fromSource, sourceFailed);
    }
    return 0;
}
