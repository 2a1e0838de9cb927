// Time to render: wall time of RenderFile (source, probe, demultiplexer,
// decoders, renderers) and of the first pause (pre-roll), median of N.
//
//   bench_render [--runs N] [FILE...]
#include "bench_render_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Works on its own copy, so the caller's order stays as it was. An even count takes the upper of
// the two middle values: the default 20 runs give index 10, the 11th smallest. An empty list gives
// 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 20;
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    if (at >= 0 && at + 1 < args.size()) {
        // Text that is not a number converts to 0, which is raised to one run.
        runs = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    const QStringList files = args.isEmpty() ? kxbench::defaultMedia() : args;
    std::printf("time to render (median of %d, ms)\n%-24s %12s %12s\n", runs, "file", "RenderFile", "pause");
    for (const QString &file : files) {
        std::vector<double> render, pause;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) {
            IGraphBuilder *g = kxbench::newGraph();
            QElapsedTimer t;
            t.start();
            ok = SUCCEEDED(g->RenderFile(reinterpret_cast<LPCWSTR>(file.utf16()), nullptr));
            render.push_back(double(t.nsecsElapsed()) / 1e6);
            IMediaControl *control = nullptr;
            g->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
            // Restarting here keeps the interface query out of both figures.
            t.restart();
            OAFilterState state;
            // Pause may return before the graph has paused, so GetState waits up to 10000 ms for
            // the first samples to reach the renderers. The test is for S_OK exactly, because a
            // wait that runs out returns VFW_S_STATE_INTERMEDIATE, which SUCCEEDED would accept.
            ok = ok && SUCCEEDED(control->Pause()) && control->GetState(10000, &state) == S_OK;
            pause.push_back(double(t.nsecsElapsed()) / 1e6);
            control->Stop();
            control->Release();
            g->Release();
        }
        if (!ok)
            std::printf("%-24s failed\n", qPrintable(QFileInfo(file).fileName()));
        else
            std::printf("%-24s %12.2f %12.2f\n", qPrintable(QFileInfo(file).fileName()), median(render), median(pause));
    }
    return 0;
}
