// Source transitions through the public classes, heard at the test sink:
//   gapless    two WAV sources of the same format queued with transition
//              time 0: samples of gap (or overlap) at the seam, frames
//              never heard at the start of each source and frames out of
//              place after that; expected 0 everywhere. The first source
//              carries a counter in the left channel only, the second in
//              the right only, so that an overlap shows instead of mixing.
//   crossfade  two tones (500 Hz, then 1000 Hz) with transition time -MS.
//              The level of each tone by Goertzel filters over 20 ms
//              windows, on the time axis of the switch to the new source
//              (currentSourceChanged), against the split the backend should
//              give: the new source at share p = its position / MS, the old
//              one at 1 - p, each through the renderer's gain for that
//              factor. Printed: when each source is heard, drop-outs of the
//              old source before the switch, stalls of the event loop, and
//              the largest deviations in dB over the parts of the fade
//              expected above -6, -20 and -40 dB, for the fade starting at
//              the new source's onset and for a fitted start.
//
// Run:  eval "$(scripts/test-services.sh start /tmp/x)"
//       build/DIR/bench/bench_playback_seam [--crossfade MS] [--length S] [--rounds N] [--verbose]
// (--length: seconds of each crossfade tone; by default two runs, with the fade
// plus 5 s and the fade plus 3 s)
// (--verbose prints the measured levels over the whole fade)
// (the backend plug-in kelvox_ds9 must be built in the same tree)
#include "playbackbench.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <Kelvox/MediaObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace playbackbench;

namespace
{
// Plays `first` then `second` (queued), recording the sink from before the
// start until after finished(). Returns false when playback did not finish.
bool playPair(Player &player, const QString &first, const QString &second, qint32 transitionTime,
              audiotest::MonitorRecorder &recorder)
{
    player.media->setTransitionTime(transitionTime);
    if (!player.load(Kelvox::MediaSource(first)))
        return false;
    std::printf("(first source loaded: totalTime() %lld ms for a file of %lld ms)\n",
                (long long)player.media->totalTime(), (long long)((QFileInfo(first).size() - 44) / 4 * 1000 / Rate));
    player.media->enqueue(Kelvox::MediaSource(second));
    if (!recorder.start()) {
        std::printf("cannot record the sink's monitor: %s\n", qPrintable(recorder.errorString()));
        return false;
    }
    bool finished = false;
    bool failed = false;
    QObject::connect(player.media, &Kelvox::MediaObject::finished, [&] { finished = true; });
    QObject::connect(player.media, &Kelvox::MediaObject::stateChanged, [&](Kelvox::State s) {
        if (s == Kelvox::ErrorState)
            failed = true;
    });
    player.media->play();
    const qint64 total = (QFileInfo(first).size() + QFileInfo(second).size()) / (Rate * 4) * 1000;
    const bool ok = waitUntil([&] { return finished || failed; }, int(total) + 15000);
    spin(300);
    recorder.stop();
    QObject::disconnect(player.media, nullptr, nullptr, nullptr);
    if (failed)
        std::printf("playback failed: %s\n", qPrintable(player.media->errorString()));
    else if (!ok)
        std::printf("playback did not finish in time\n");
    player.media->stop();
    player.media->clearQueue();
    return ok && !failed;
}

void gapless(Player &player, int rounds)
{
    const size_t framesA = size_t(Rate) * 5 / 2, framesB = size_t(Rate) * 2;
    const QString a = mediaPath(QStringLiteral("seam-left.wav"));
    const QString b = mediaPath(QStringLiteral("seam-right.wav"));
    std::vector<int16_t> left(framesA * 2, 0), right(framesB * 2, 0);
    for (size_t i = 0; i < framesA; ++i)
        left[2 * i] = audiotest::counterValue(i);
    for (size_t i = 0; i < framesB; ++i)
        right[2 * i + 1] = audiotest::counterValue(i);
    if (!writeWav(a, left) || !writeWav(b, right)) {
        std::printf("gapless: cannot write the media\n");
        return;
    }
    for (int round = 1; round <= rounds; ++round) {
        audiotest::MonitorRecorder recorder;
        if (!playPair(player, a, b, 0, recorder))
            return;
        const auto rec = recorder.samples();
        const size_t firstA = firstSound(rec, 0);
        const size_t firstB = firstSound(rec, 1);
        if (firstA == SIZE_MAX || firstB == SIZE_MAX) {
            std::printf("gapless: round %d: %s not heard\n", round, firstA == SIZE_MAX ? "first source" : "second source");
            continue;
        }
        size_t lastA = firstA, lastB = firstB;
        for (size_t i = firstA; i < rec.size() / 2; ++i) {
            if (rec[2 * i] != 0)
                lastA = i;
            if (rec[2 * i + 1] != 0)
                lastB = i;
        }
        // The counter value of the first frame heard says how many frames
        // of the start were never heard; the rest is compared from there.
        const size_t skippedA = size_t(rec[2 * firstA] - 1), skippedB = size_t(rec[2 * firstB + 1] - 1);
        auto wrongFrom = [&](size_t from, size_t skipped, size_t count, int channel) {
            size_t bad = 0;
            for (size_t k = skipped; k < count; ++k) {
                const size_t i = from + k - skipped;
                if (i >= rec.size() / 2 || rec[2 * i + size_t(channel)] != audiotest::counterValue(k))
                    ++bad;
            }
            return bad;
        };
        const long gap = long(firstB) - long(lastA) - 1;
        std::printf("gapless: round %d: %ld samples of %s at the seam; first source: %zu of %zu frames heard, "
                    "%zu missing at its start, %zu out of place after that; second source: %zu of %zu heard, "
                    "%zu missing at its start, %zu out of place\n",
                    round, std::labs(gap), gap >= 0 ? "gap" : "overlap", lastA - firstA + 1, framesA, skippedA,
                    wrongFrom(firstA, skippedA, framesA, 0), lastB - firstB + 1, framesB, skippedB,
                    wrongFrom(firstB, skippedB, framesB, 1));
    }
}

struct Window {
    double ms;     // when the window was heard, from the switch to the new source
    double oldDb;  // level of the old source's tone relative to its full level
    double newDb;
};

bool s_verbose = false;

void crossfade(Player &player, int fadeMs, int lengthSeconds)
{
    const double fOld = 500, fNew = 1000;
    const size_t seconds = size_t(lengthSeconds);
    std::printf("crossfade %d ms between two sources of %zu s:\n", fadeMs, seconds);
    const QString a = mediaPath(QStringLiteral("fade-500.wav"));
    const QString b = mediaPath(QStringLiteral("fade-1000.wav"));
    if (!writeWav(a, audiotest::sine(seconds * Rate, Rate, 2, fOld, 0.5))
        || !writeWav(b, audiotest::sine(seconds * Rate, Rate, 2, fNew, 0.5))) {
        std::printf("crossfade: cannot write the media\n");
        return;
    }
    // What the media object says during the fade: when it switched, and the
    // new source's position from then on, to set beside what was heard.
    Clock::time_point switchedAt{};
    std::vector<std::pair<Clock::time_point, qint64>> positions, positionsBefore;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        (switchedAt == Clock::time_point{} ? positionsBefore : positions)
            .emplace_back(Clock::now(), player.media->currentTime());
    });
    QObject::connect(player.media, &Kelvox::MediaObject::stateChanged, [&](Kelvox::State s) {
        if (s == Kelvox::PlayingState && !sampler.isActive())
            sampler.start();
    });
    QObject::connect(player.media, &Kelvox::MediaObject::currentSourceChanged, [&] { switchedAt = Clock::now(); });
    audiotest::MonitorRecorder recorder;
    const bool played = playPair(player, a, b, -fadeMs, recorder);
    sampler.stop();
    if (!played)
        return;
    const auto rec = recorder.samples();
    const size_t frames = rec.size() / 2;
    const size_t win = Rate / 50; // 20 ms: whole periods of both tones
    std::vector<double> oldLevel, newLevel;
    for (size_t at = 0; at + win <= frames; at += win) {
        oldLevel.push_back(goertzel(rec.data() + 2 * at, win, 2, 0, fOld));
        newLevel.push_back(goertzel(rec.data() + 2 * at, win, 2, 0, fNew));
    }
    // Full levels: the median of the loudest windows of each tone.
    auto fullLevel = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n ? v[n - 1 - std::min(n - 1, n / 20)] : 0.0;
    };
    const double fullOld = fullLevel(oldLevel), fullNew = fullLevel(newLevel);
    if (fullOld <= 0 || fullNew <= 0) {
        std::printf("crossfade: a tone was not heard\n");
        return;
    }
    if (switchedAt == Clock::time_point{}) {
        std::printf("crossfade %d ms: the media object never switched to the second source\n", fadeMs);
        return;
    }
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const double windowMs = 1000.0 * double(win) / Rate;
    // Time axis: when each window was heard, from the switch to the new source.
    std::vector<Window> windows;
    for (size_t w = 0; w < newLevel.size(); ++w)
        windows.push_back({ms(heardAt(recorder, w * win) - switchedAt) - windowMs, toDb(oldLevel[w] / fullOld),
                           toDb(newLevel[w] / fullNew)});
    // The new source's onset: the first window after which it stays above
    // -40 dB for 100 ms (a click elsewhere also reaches its frequency).
    const Window *onset = nullptr;
    for (size_t w = 0; w + 5 < windows.size() && !onset; ++w) {
        bool above = true;
        for (size_t k = w; k < w + 5; ++k)
            above = above && windows[k].newDb > -40;
        if (above)
            onset = &windows[w];
    }
    // Drop-outs: windows in which the old source, playing alone at full
    // level before the switch, lost more than 1 dB.
    int dropouts = 0;
    double firstDropout = 0;
    for (size_t w = 1; w < windows.size(); ++w) {
        if (windows[w].ms >= -100 || windows[w - 1].oldDb < -1 || windows[w].oldDb > -1)
            continue;
        if (!dropouts++)
            firstDropout = windows[w].ms;
    }
    if (dropouts)
        std::printf("crossfade %d ms: %d drop-outs of the old source before the switch, the first %.0f ms before it\n",
                    fadeMs, dropouts, -firstDropout);
    else
        std::printf("crossfade %d ms: no drop-out of the old source before the switch\n", fadeMs);
    const Window *oldGone = nullptr;
    for (size_t w = 0; w + 10 < windows.size(); ++w) {
        if (windows[w].ms < 0)
            continue;
        bool silent = true;
        for (size_t k = w; k < w + 10; ++k)
            silent = silent && windows[k].oldDb < -60;
        if (silent) {
            oldGone = &windows[w];
            break;
        }
    }
    if (!onset) {
        std::printf("crossfade %d ms: the new source was not heard\n", fadeMs);
        return;
    }
    std::printf("crossfade %d ms: the new source heard from %.0f ms after the switch (above -40 dB); the old one "
                "until %.0f ms after it (expected: the fade length plus the output latency)\n",
                fadeMs, onset->ms, oldGone ? oldGone->ms : -1.0);
    // The old source's position against the time it had been heard for.
    const Window *oldOnset = nullptr;
    for (const Window &w : windows) {
        if (w.oldDb > -40) {
            oldOnset = &w;
            break;
        }
    }
    if (oldOnset && !positionsBefore.empty()) {
        double most = -1e9, least = 1e9, mostAt = 0;
        for (const auto &[when, position] : positionsBefore) {
            const double heardFor = ms(when - switchedAt) - oldOnset->ms;
            if (heardFor < 100 || position <= 0)
                continue;
            const double d = double(position) - heardFor;
            if (d > most) {
                most = d;
                mostAt = heardFor;
            }
            least = std::min(least, d);
        }
        std::printf("crossfade %d ms: the old source's position against the time it was heard: from %.0f to %.0f ms "
                    "(largest %.0f ms in)\n",
                    fadeMs, least, most, mostAt);
        // A 10 ms timer that fires late means the event loop was blocked;
        // the backend's own timer, which switches and fades, was too.
        double stall = 0, stallAt = 0;
        for (size_t i = 1; i < positionsBefore.size(); ++i) {
            const double gap = ms(positionsBefore[i].first - positionsBefore[i - 1].first);
            if (gap > stall) {
                stall = gap;
                stallAt = ms(positionsBefore[i - 1].first - switchedAt);
            }
        }
        std::printf("crossfade %d ms: longest stall of the event loop before the switch: %.0f ms, from %.0f ms "
                    "before the switch\n",
                    fadeMs, stall, -stallAt);
    }
    if (s_verbose) {
        for (const auto &[when, position] : positions)
            if (int(ms(when - switchedAt)) % 250 < 10)
                std::printf("  %6.0f ms after the switch: position %lld ms\n", ms(when - switchedAt),
                            (long long)position);
    }
    if (positions.size() > 20) {
        const auto &first = positions[5], &last = positions.back();
        std::printf("crossfade %d ms: the new source's position ran %.3f ms per ms of wall clock over %.0f ms\n",
                    fadeMs, double(last.second - first.second) / ms(last.first - first.first),
                    ms(last.first - first.first));
    }

    // Expected levels for a fade whose share p starts rising at t0; the
    // window's level is the power mean of the gain over the window.
    auto expected = [&](double t, double t0, bool isNew) {
        double power = 0;
        const int steps = 20;
        for (int k = 0; k < steps; ++k) {
            const double tt = t + windowMs * (k + 0.5) / steps;
            const double p = std::clamp((tt - t0) / fadeMs, 0.0, 1.0);
            power += std::pow(10.0, rendererGainDb(isNew ? p : 1.0 - p) / 10.0);
        }
        return 10.0 * std::log10(power / steps);
    };
    auto cost = [&](double t0) {
        double sum = 0;
        for (const Window &w : windows) {
            for (bool isNew : {false, true}) {
                const double e = expected(w.ms, t0, isNew);
                if (e < -40)
                    continue;
                const double m = std::max(isNew ? w.newDb : w.oldDb, -60.0);
                sum += (m - e) * (m - e);
            }
        }
        return sum;
    };
    double bestT0 = 0, bestCost = 1e300;
    for (double t0 = -3000; t0 <= 3000; t0 += 1) {
        const double c = cost(t0);
        if (c < bestCost) {
            bestCost = c;
            bestT0 = t0;
        }
    }
    // Largest deviations over the fade for a fade starting at t0, for each
    // source, over the parts expected above -6, -20 and -40 dB.
    auto report = [&](const char *what, double t0) {
        double worst[2][3] = {};
        for (const Window &w : windows) {
            if (w.ms < t0 - 200 || w.ms > t0 + fadeMs + 200)
                continue;
            for (int isNew = 0; isNew < 2; ++isNew) {
                const double e = expected(w.ms, t0, isNew);
                const double d = std::abs((isNew ? w.newDb : w.oldDb) - e);
                const double floors[3] = {-6, -20, -40};
                for (int f = 0; f < 3; ++f)
                    if (e >= floors[f])
                        worst[isNew][f] = std::max(worst[isNew][f], d);
            }
        }
        std::printf("crossfade %d ms, %s (%.0f ms after the switch): largest deviation from the split, "
                    "above -6/-20/-40 dB: old %.2f/%.2f/%.2f dB, new %.2f/%.2f/%.2f dB\n",
                    fadeMs, what, t0, worst[0][0], worst[0][1], worst[0][2], worst[1][0], worst[1][1], worst[1][2]);
    };
    // The share at which the new source passes -40 dB in the renderer's mapping.
    const double onsetShare = std::exp(-40.0 / (100.0 * 0.11512925464970228));
    report("fade from the new source's onset", onset->ms - onsetShare * fadeMs);
    report("fade start fitted", bestT0);
    if (s_verbose) {
        std::printf("  ms after switch  old dB  new dB   expected old  new\n");
        for (const Window &w : windows)
            if ((w.ms > bestT0 - 500 && w.ms < bestT0 + fadeMs + 500) || (w.ms < 0 && w.newDb > -60))
                std::printf("  %8.0f  %7.2f %7.2f   %7.2f %7.2f\n", w.ms, w.oldDb, w.newDb, expected(w.ms, bestT0, false),
                            expected(w.ms, bestT0, true));
    }
    std::printf("  progress  old: expected measured   new: expected measured   (dB)\n");
    for (double p = 0.1; p < 0.95; p += 0.1) {
        const double t = bestT0 + p * fadeMs - windowMs / 2;
        const Window *nearest = nullptr;
        for (const Window &w : windows)
            if (!nearest || std::abs(w.ms - t) < std::abs(nearest->ms - t))
                nearest = &w;
        if (!nearest)
            break;
        std::printf("  %8.1f  %9.2f %8.2f   %9.2f %8.2f\n", p, expected(nearest->ms, bestT0, false), nearest->oldDb,
                    expected(nearest->ms, bestT0, true), nearest->newDb);
    }
}
} // namespace

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    int fadeMs = 3000, rounds = 3, length = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--crossfade") && i + 1 < argc) {
            fadeMs = std::max(100, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--length") && i + 1 < argc) {
            length = std::max(2, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--verbose")) {
            s_verbose = true;
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--crossfade MS] [--length S] [--rounds N] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    if (!ready("bench_playback_seam"))
        return 0;
    Player player;
    if (!player.valid)
        return 0;
    std::printf("device: %s\n", qPrintable(player.deviceName));
    gapless(player, rounds);
    if (length > 0) {
        crossfade(player, fadeMs, length);
    } else {
        // Long sources: the next one is set well before the fade. Short
        // ones: it is set (aboutToFinish, 2 s plus the fade before the end)
        // a second after the first one started.
        crossfade(player, fadeMs, fadeMs / 1000 + 5);
        crossfade(player, fadeMs, fadeMs / 1000 + 3);
    }
    return 0;
}
