// Memory across load-and-unload cycles: resident memory before and after N
// cycles of (new graph, RenderFile, pause, stop, release). Growth after the
// warm-up means a leak.
//
//   bench_loadcycles [--cycles N] [FILE]
#include "bench_render_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <cstdio>

namespace {
// One load and unload. A failed render or pause still goes through the stop and the releases
// below, so a failing file does not hold on to its graph.
bool cycle(const QString &file)
{
    IGraphBuilder *g = kxbench::newGraph();
    if (!g)
        return false;
    bool ok = SUCCEEDED(g->RenderFile(reinterpret_cast<LPCWSTR>(file.utf16()), nullptr));
    IMediaControl *control = nullptr;
    g->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    OAFilterState state;
    // Pause may return before the graph has got there, so GetState waits up to 10 s. Only S_OK
    // counts; a state still in transition is a failure.
    if (ok)
        ok = SUCCEEDED(control->Pause()) && control->GetState(10000, &state) == S_OK;
    // The graph is stopped before the last references go.
    control->Stop();
    control->Release();
    g->Release();
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int cycles = 1000;
    const int at = int(args.indexOf(QStringLiteral("--cycles")));
    if (at >= 0 && at + 1 < args.size()) {
        cycles = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    QStringList files = args;
    if (files.isEmpty()) {
        const QStringList all = kxbench::defaultMedia();
        if (all.isEmpty())
            return 1;
        // Only the first of the generated files is used by default.
        files << all.first();
    }
    std::printf("memory across %d load-and-unload cycles (resident KiB)\n", cycles);
    std::printf("%-24s %10s %10s %10s %10s\n", "file", "start", "warm", "end", "growth");
    for (const QString &file : files) {
        const long start = kxbench::residentKiB();
        // Ten cycles let one-time allocations and library loading settle, so they do not count as
        // growth.
        for (int i = 0; i < 10; ++i)
            cycle(file);
        const long warm = kxbench::residentKiB();
        int failed = 0;
        for (int i = 0; i < cycles; ++i)
            failed += !cycle(file);
        const long end = kxbench::residentKiB();
        // Growth is counted from the warm figure: start 30000, warm 52000 and end 52100 print 100.
        std::printf("%-24s %10ld %10ld %10ld %10ld%s\n", qPrintable(QFileInfo(file).fileName()), start, warm, end,
                    end - warm, failed ? " (some cycles failed)" : "");
    }
    return 0;
}
