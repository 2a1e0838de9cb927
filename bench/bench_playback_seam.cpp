// Source transitions through the public classes, heard at the test sink:
//   gapless    two WAV sources queued with transition time 0, N seams in
//              each condition: a quiet machine; every core busy with busy
//              loops the bench starts and stops; another stream (silence)
//              playing on the same device; a second source of another
//              format (48 kHz mono); the first three at once; and a GUI
//              thread that is busy for 250 ms at the seam. Printed per
//              condition: seams exact, the largest gap and overlap in
//              samples, frames out of place. The first source carries a
//              counter in the left channel only, the second in the right
//              only (or a constant level on both, the other format), so
//              that an overlap shows instead of mixing. Without another
//              stream the server stops the sink's stream when it runs dry,
//              and its monitor hears nothing meanwhile: a late start shows
//              as frames never heard, not as silence.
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
//       build/DIR/bench/bench_playback_seam [--crossfade MS] [--length S] [--rounds N]
//                                           [--only gapless|crossfade] [--other-format] [--verbose]
// (--other-format: the crossfade's new source is 48 kHz mono, the old one 44.1 kHz stereo)
// (--rounds: seams per gapless condition, 50 by default)
// (--length: seconds of each crossfade tone; by default two runs, with the fade
// plus 5 s and the fade plus 3 s)
// (--verbose prints the measured levels over the whole fade)
// (the backend plug-in kelvox_ds9 must be built in the same tree)
#include "playbackbench.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <Kelvox/MediaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace playbackbench;

namespace
{
bool s_verbose = false;
// The GUI thread does something else for 250 ms from 60 ms before the
// first source's end (a slow slot, a machine that does not schedule it).
bool s_stallAtEnd = false;

// Plays `first` then `second` (queued), recording the sink from before the
// start until after finished(). Returns false when playback did not finish.
bool playPair(Player &player, const QString &first, const QString &second, qint32 transitionTime,
              audiotest::MonitorRecorder &recorder)
{
    player.media->setTransitionTime(transitionTime);
    if (!player.load(Kelvox::MediaSource(first)))
        return false;
    if (s_verbose)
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
    QTimer stall;
    bool stalled = false;
    if (s_stallAtEnd) {
        QObject::connect(&stall, &QTimer::timeout, [&] {
            const qint64 length = player.media->totalTime();
            if (stalled || length <= 0 || player.media->currentTime() < length - 60)
                return;
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
        stall.start(5);
    }
    player.media->play();
    const qint64 total = (QFileInfo(first).size() + QFileInfo(second).size()) / (Rate * 4) * 1000;
    const bool ok = waitUntil([&] { return finished || failed; }, int(total) + 15000);
    stall.stop();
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

// Busy loops on every core, started and stopped by the bench: a loaded
// machine, on which the GUI thread handles a source's end late.
class CpuHog
{
public:
    void start()
    {
        m_stop = false;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    void stop()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }
    ~CpuHog() { stop(); }
    size_t threads() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct Condition {
    const char *name;
    bool stallGui;
    bool hog;
    bool beside;      // another stream plays on the same device
    bool otherFormat; // the second source is 48 kHz mono
};

// One seam: the first source carries a counter in the left channel only;
// the second one a counter in the right only (same format), or a constant
// level on both channels at 48 kHz mono (another format, resampled by the
// mixer). Returns false when the round could not be measured.
bool seamRound(Player &player, const QString &a, const QString &b, size_t framesA, size_t framesB,
               bool otherFormat, long *gap, size_t *wrong, QString *why)
{
    audiotest::MonitorRecorder recorder;
    if (!playPair(player, a, b, 0, recorder)) {
        *why = QStringLiteral("playback failed");
        return false;
    }
    const auto rec = recorder.samples();
    const size_t firstA = firstSound(rec, 0);
    const size_t firstB = firstSound(rec, 1);
    if (firstA == SIZE_MAX || firstB == SIZE_MAX) {
        *why = firstA == SIZE_MAX ? QStringLiteral("first source not heard") : QStringLiteral("second source not heard");
        return false;
    }
    // The counter value of the first frame heard says how many frames of
    // the start were never heard.
    const size_t skippedA = size_t(std::max(0, rec[2 * firstA] - 1));
    size_t bad = 0;
    for (size_t k = skippedA; k < framesA; ++k) {
        const size_t i = firstA + k - skippedA;
        if (i >= rec.size() / 2 || rec[2 * i] != audiotest::counterValue(k))
            ++bad;
    }
    // The seam itself: A's last two frames (its counter wraps, so two),
    // nearest to B's first frame, wherever a starved machine's dropout
    // inside A put them.
    const int16_t last = audiotest::counterValue(framesA - 1), beforeLast = audiotest::counterValue(framesA - 2);
    size_t lastA = SIZE_MAX;
    const size_t frames = rec.size() / 2;
    for (size_t d = 0; d < size_t(Rate) && lastA == SIZE_MAX; ++d) {
        for (size_t i : {firstB + d, firstB - d - 1}) {
            if (i >= 1 && i < frames && i <= firstB + d && rec[2 * i] == last && rec[2 * (i - 1)] == beforeLast) {
                lastA = i;
                break;
            }
        }
    }
    if (lastA == SIZE_MAX) {
        *why = QStringLiteral("the first source's end was not heard in place (%1 of its frames out of place)").arg(bad);
        return false;
    }
    if (!otherFormat) {
        const size_t skippedB = size_t(std::max(0, rec[2 * firstB + 1] - 1));
        for (size_t k = skippedB; k < framesB; ++k) {
            const size_t i = firstB + k - skippedB;
            if (i >= frames || rec[2 * i + 1] != audiotest::counterValue(k))
                ++bad;
        }
        // A start not heard (the server restarted the stream) is a gap of its length.
        *gap = long(firstB) - long(skippedB) - long(lastA) - 1;
    } else {
        *gap = long(firstB) - long(lastA) - 1;
    }
    *wrong = bad;
    return true;
}

void gapless(Player &player, int rounds)
{
    const size_t framesA = size_t(Rate) * 3 / 2, framesB = size_t(Rate) / 2;
    const int otherRate = 48000;
    const size_t otherFrames = size_t(otherRate) / 2;
    const QString a = mediaPath(QStringLiteral("seam-left.wav"));
    const QString b = mediaPath(QStringLiteral("seam-right.wav"));
    const QString bOther = mediaPath(QStringLiteral("seam-48k-mono.wav"));
    const QString quiet = mediaPath(QStringLiteral("seam-silence.wav"));
    std::vector<int16_t> left(framesA * 2, 0), right(framesB * 2, 0);
    for (size_t i = 0; i < framesA; ++i)
        left[2 * i] = audiotest::counterValue(i);
    for (size_t i = 0; i < framesB; ++i)
        right[2 * i + 1] = audiotest::counterValue(i);
    if (!writeWav(a, left) || !writeWav(b, right) || !writeWav(bOther, otherRate, 1, std::vector<int16_t>(otherFrames, 8000))
        || !writeWav(quiet, std::vector<int16_t>(size_t(Rate) * 2 * 600, 0))) {
        std::printf("gapless: cannot write the media\n");
        return;
    }
    const Condition conditions[] = {
        {"quiet machine", false, false, false, false},
        {"every core busy", false, true, false, false},
        {"beside another stream", false, false, true, false},
        {"different formats (44.1 kHz stereo, then 48 kHz mono)", false, false, false, true},
        {"every core busy, beside another stream, different formats", false, true, true, true},
        {"GUI thread busy for 250 ms at the seam, beside another stream", true, false, true, false},
    };
    for (const Condition &c : conditions) {
        std::unique_ptr<Player> other;
        if (c.beside) {
            other = std::make_unique<Player>();
            if (!other->valid || !other->load(Kelvox::MediaSource(quiet))) {
                std::printf("gapless, %s: the other stream does not play\n", c.name);
                continue;
            }
            other->media->play();
            waitUntil([&] { return other->media->currentTime() > 100; }, 10000);
        }
        CpuHog hog;
        if (c.hog)
            hog.start();
        s_stallAtEnd = c.stallGui;
        int exact = 0, measured = 0;
        long worstGap = 0, worstOverlap = 0;
        size_t wrongTotal = 0;
        int roundsWithLoss = 0;
        QStringList off;
        for (int round = 1; round <= rounds; ++round) {
            long gap = 0;
            size_t wrong = 0;
            QString why;
            if (!seamRound(player, a, c.otherFormat ? bOther : b, framesA, framesB, c.otherFormat, &gap, &wrong, &why)) {
                std::printf("gapless, %s: round %d: %s\n", c.name, round, qPrintable(why));
                continue;
            }
            ++measured;
            wrongTotal += wrong;
            if (gap == 0)
                ++exact;
            else
                off << QStringLiteral("%1%2").arg(gap >= 0 ? QStringLiteral("+") : QString()).arg(gap);
            if (wrong)
                ++roundsWithLoss;
            worstGap = std::max(worstGap, gap);
            worstOverlap = std::min(worstOverlap, gap);
        }
        hog.stop();
        s_stallAtEnd = false;
        if (other)
            other->media->stop();
        // Frames out of place away from the seam: dropouts of the device
        // on a starved machine (the server ran dry inside a source).
        std::printf("gapless, %s%s: %d of %d seams exact; largest gap %ld samples, largest overlap %ld samples%s%s; "
                    "%d rounds with %zu frames out of place inside the sources\n",
                    c.name, c.hog ? qPrintable(QStringLiteral(" (%1 busy threads)").arg(std::max(1u, std::thread::hardware_concurrency()))) : "",
                    exact, measured, worstGap, -worstOverlap, off.isEmpty() ? "" : "; seams off by: ",
                    qPrintable(off.join(QStringLiteral(", "))), roundsWithLoss, wrongTotal);
        std::fflush(stdout);
    }
}

struct Window {
    double ms;     // when the window was heard, from the switch to the new source
    double oldDb;  // level of the old source's tone relative to its full level
    double newDb;
};

bool s_otherFormat = false; // the new source of a crossfade is 48 kHz mono

void crossfade(Player &player, int fadeMs, int lengthSeconds)
{
    const double fOld = 500, fNew = 1000;
    const size_t seconds = size_t(lengthSeconds);
    std::printf("crossfade %d ms between two sources of %zu s%s:\n", fadeMs, seconds,
                s_otherFormat ? ", the new one 48 kHz mono" : "");
    const QString a = mediaPath(QStringLiteral("fade-500.wav"));
    const QString b = mediaPath(s_otherFormat ? QStringLiteral("fade-1000-48k-mono.wav") : QStringLiteral("fade-1000.wav"));
    const bool written = s_otherFormat ? writeWav(b, 48000, 1, audiotest::sine(seconds * 48000, 48000, 1, fNew, 0.5))
                                       : writeWav(b, audiotest::sine(seconds * Rate, Rate, 2, fNew, 0.5));
    if (!writeWav(a, audiotest::sine(seconds * Rate, Rate, 2, fOld, 0.5)) || !written) {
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
    int fadeMs = 3000, rounds = 50, length = 0;
    bool doGapless = true, doCrossfade = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--crossfade") && i + 1 < argc) {
            fadeMs = std::max(100, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--length") && i + 1 < argc) {
            length = std::max(2, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--other-format")) {
            s_otherFormat = true;
        } else if (!std::strcmp(argv[i], "--verbose")) {
            s_verbose = true;
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            ++i;
            doGapless = !std::strcmp(argv[i], "gapless");
            doCrossfade = !std::strcmp(argv[i], "crossfade");
        } else {
            std::fprintf(stderr, "usage: %s [--crossfade MS] [--length S] [--rounds N] [--only gapless|crossfade] [--other-format] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    if (!ready("bench_playback_seam"))
        return 0;
    Player player;
    if (!player.valid)
        return 0;
    std::printf("device: %s\n", qPrintable(player.deviceName));
    if (doGapless)
        gapless(player, rounds);
    if (!doCrossfade)
        return 0;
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
