// Decoding overhead of the runtime's graph: CPU time of RenderFile + Run
// without a clock (demultiplexer, decoders, sinks that take YV12 and PCM as
// the renderers do) against the CPU time of `ffmpeg -i FILE -f null -` on
// the same file. Prints one line per file with the ratio; the target is at
// most 1.2.
//
//   bench_decode_graph [--runs N] [FILE...]
#include "bench_render_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    if (at >= 0 && at + 1 < args.size()) {
        runs = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    const QStringList files = args.isEmpty() ? kxbench::defaultMedia() : args;
    std::printf("decoding overhead: graph without clock vs `ffmpeg -i FILE -f null -` (best of %d, CPU s)\n", runs);
    std::printf("%-24s %10s %10s %8s\n", "file", "graph", "ffmpeg", "ratio");
    int failures = 0;
    for (const QString &file : files) {
        double graphCpu = 1e30, ffmpegCpu = 1e30;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) {
            const double start = kxbench::selfCpuSeconds();
            IGraphBuilder *g = kxbench::newGraph();
            ok = g && SUCCEEDED(g->RenderFile(reinterpret_cast<LPCWSTR>(file.utf16()), nullptr))
                 && kxbench::runToEnd(g, 600000);
            if (g)
                g->Release();
            graphCpu = std::min(graphCpu, kxbench::selfCpuSeconds() - start);
            bool fok = false;
            const double f = kxbench::childCpuSeconds(
                QStringLiteral("ffmpeg"),
                {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                 QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("null"),
                 QStringLiteral("-")},
                &fok);
            ok = ok && fok;
            ffmpegCpu = std::min(ffmpegCpu, f);
        }
        if (!ok) {
            std::printf("%-24s failed\n", qPrintable(QFileInfo(file).fileName()));
            ++failures;
            continue;
        }
        std::printf("%-24s %10.3f %10.3f %8.2f\n", qPrintable(QFileInfo(file).fileName()), graphCpu, ffmpegCpu,
                    graphCpu / std::max(ffmpegCpu, 1e-6));
    }
    return failures ? 1 : 0;
}
