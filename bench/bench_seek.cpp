// Seek latency: wall time from IMediaSeeking::SetPositions on a running
// graph (no clock) to the first sample of the new segment at a renderer,
// for seeks to spread-out positions. Target: at most 50 ms for a local file.
//
//   bench_seek [--seeks N] [FILE...]
#include "bench_render_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
// Time on g_clock at which the awaited sample arrived; 0 means none yet. Written on a streaming
// thread and polled by main.
std::atomic<qint64> g_firstSampleNs{0};
// Set by main for each seek and cleared by the sample that answers it.
std::atomic<bool> g_armed{false};
// Started once and never restarted, so times taken on different threads can be subtracted.
QElapsedTimer g_clock;
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seeks = 20;
    const int at = int(args.indexOf(QStringLiteral("--seeks")));
    if (at >= 0 && at + 1 < args.size()) {
        seeks = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    const QStringList files = args.isEmpty() ? kxbench::defaultMedia() : args;
    g_clock.start();
    // Video and sound may arrive on different threads. The exchange lets just one sample through
    // per arming, so later ones cannot overwrite the first time.
    kxbench::g_sampleHook = [](IMediaSample *) {
        if (g_armed.exchange(false))
            g_firstSampleNs = g_clock.nsecsElapsed();
    };
    std::printf("seek latency: SetPositions to the first sample at a renderer (ms)\n");
    std::printf("%-24s %8s %8s %8s\n", "file", "median", "max", "seeks");
    for (const QString &file : files) {
        IGraphBuilder *g = kxbench::newGraph();
        if (!g || FAILED(g->RenderFile(reinterpret_cast<LPCWSTR>(file.utf16()), nullptr))) {
            std::printf("%-24s failed\n", qPrintable(QFileInfo(file).fileName()));
            continue;
        }
        IMediaFilter *mf = nullptr;
        IMediaControl *control = nullptr;
        IMediaSeeking *seeking = nullptr;
        g->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&mf));
        g->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
        g->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking));
        // On the system clock, so the graph is still playing at each seek.
        control->Run();
        LONGLONG duration = 0;
        seeking->GetDuration(&duration);
        std::vector<double> latencies;
        for (int i = 0; i < seeks; ++i) {
            // Steps of 7 modulo the count make the seeks jump about instead of moving steadily
            // forward. With 20 seeks in a file of 21 s the positions are 0, 7, 14, 1, 8 s and so
            // on. Dividing by one more than the count keeps the last position, here 19 s, short of
            // the end.
            LONGLONG pos = duration * ((i * 7) % seeks) / (seeks + 1);
            // The old time is cleared before arming; the other way round, a sample arriving in
            // between would have its time wiped. Arming comes before SetPositions because a sample
            // can arrive before that call returns.
            g_firstSampleNs = 0;
            const qint64 t0 = g_clock.nsecsElapsed();
            g_armed = true;
            // A failed seek ends the loop for this file, but the latencies gathered so far are
            // still reported.
            if (FAILED(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
                break;
            // Polls for about a second at least. The sleep does not coarsen the result, since the
            // hook takes the time itself.
            for (int w = 0; w < 2000 && g_firstSampleNs.load() == 0; ++w)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            // A seek that brought no sample in time is left out, so the printed count can be lower
            // than the number asked for.
            if (g_firstSampleNs.load())
                latencies.push_back(double(g_firstSampleNs.load() - t0) / 1e6);
        }
        control->Stop();
        seeking->Release();
        control->Release();
        mf->Release();
        g->Release();
        // Sorting puts the median in the middle and the maximum at the back. Both reads need a
        // list that is not empty, which the next test ensures.
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty())
            std::printf("%-24s no samples\n", qPrintable(QFileInfo(file).fileName()));
        else
            std::printf("%-24s %8.2f %8.2f %8zu\n", qPrintable(QFileInfo(file).fileName()),
                        latencies[latencies.size() / 2], latencies.back(), latencies.size());
    }
    return 0;
}
