// CPU per second of playback of an audio file (Ogg Vorbis, 20 s by
// default), to the test sink:
//   in process    the framework's classes in this program, from
//                 setCurrentSource to finished();
//   kelvox-play   the command-line player as a whole process;
//   mpv           mpv --no-video --ao=pulse to the same sink, as a whole
//                 process; skipped when mpv is not installed.
// Each figure is CPU seconds (user + system) per second of sound; the
// ratios compare the framework's figures with mpv's.
//
// Run:  eval "$(scripts/test-services.sh start /tmp/x)"
//       build/DIR/bench/bench_playback_cpu [--seconds S]
// (the backend plug-in kelvox_ds9 must be built in the same tree)
#include "playbackbench.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace playbackbench;

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    int seconds = 20;
    if (!readCountOption(argc, argv, "--seconds", "S", 2, &seconds))
        return 2;
    if (!ready("bench_playback_cpu"))
        return 0;
    // Music-like content: a chord with some noise, so that the decoder has
    // real work at every frequency.
    const QString expr = QStringLiteral(
        "0.25*sin(2*PI*220*t)+0.15*sin(2*PI*277.18*t)+0.12*sin(2*PI*329.63*t)+0.05*sin(2*PI*3520*t)"
        "+0.04*(random(0)-0.5)");
    const QString file = makeWithFfmpeg(
        QStringLiteral("cpu-%1s.ogg").arg(seconds),
        QStringLiteral("aevalsrc='%1|%1':s=44100:d=%2").arg(expr).arg(seconds),
        {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("5")});
    if (file.isEmpty())
        return 0;

    double inProcess = -1;
    {
        Player player;
        if (!player.valid)
            return 0;
        std::printf("device: %s\n", qPrintable(player.deviceName));
        bool finished = false, failed = false;
        QObject::connect(player.media, &Kelvox::MediaObject::finished, [&] { finished = true; });
        QObject::connect(player.media, &Kelvox::MediaObject::stateChanged, [&](Kelvox::State s) {
            failed = failed || s == Kelvox::ErrorState;
        });
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        player.media->setCurrentSource(Kelvox::MediaSource(file));
        player.media->play();
        waitUntil([&] { return finished || failed; }, (seconds + 20) * 1000, 100);
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (finished) {
            inProcess = cpu / seconds;
            std::printf("in process: %.3f CPU s for %d s of sound (%.1f s wall): %.2f%% of a core\n", cpu, seconds,
                        wall, 100 * inProcess);
        } else {
            std::printf("in process: playback %s\n",
                        failed ? qPrintable(QStringLiteral("failed: ") + player.media->errorString()) : "timed out");
        }
    }

    double wholePlayer = -1;
#ifdef KELVOX_PLAY_PROGRAM
    if (QFileInfo::exists(QStringLiteral(KELVOX_PLAY_PROGRAM))) {
        double cpu = 0, wall = 0;
        const int rc = runMeasured({QStringLiteral(KELVOX_PLAY_PROGRAM), QStringLiteral("--quiet"),
                                    QStringLiteral("--no-video"), QStringLiteral("--device"),
                                    QStringLiteral("Kelvox-Null-Sink"), file},
                                   &cpu, &wall, (seconds + 30) * 1000);
        if (rc == 0) {
            wholePlayer = cpu / seconds;
            std::printf("kelvox-play: %.3f CPU s (%.1f s wall): %.2f%% of a core\n", cpu, wall, 100 * wholePlayer);
        } else {
            std::printf("kelvox-play: did not play the file (exit %d)\n", rc);
        }
    }
#endif

    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty()) {
        std::printf("mpv: not installed; no comparison\n");
        return 0;
    }
    double cpu = 0, wall = 0;
    const int rc = runMeasured({mpv, QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                                QStringLiteral("--ao=pulse"), QStringLiteral("--audio-device=pulse/kelvox_null"),
                                QStringLiteral("--really-quiet"), file},
                               &cpu, &wall, (seconds + 30) * 1000);
    if (rc != 0) {
        std::printf("mpv: did not play the file (exit %d); no comparison\n", rc);
        return 0;
    }
    const double reference = cpu / seconds;
    std::printf("mpv: %.3f CPU s (%.1f s wall): %.2f%% of a core\n", cpu, wall, 100 * reference);
    if (reference > 0) {
        if (inProcess >= 0)
            std::printf("ratio in process / mpv: %.2f\n", inProcess / reference);
        if (wholePlayer >= 0)
            std::printf("ratio kelvox-play / mpv: %.2f\n", wholePlayer / reference);
    }
    return 0;
}
