// Shared pieces of the graph benchmarks (bench_decode_graph, bench_render,
// bench_seek, bench_loadcycles): generated media, a graph, a video sink
// that takes decoded pictures (so the video decoder runs, as it would for
// the video renderer), CPU time and memory figures.
#ifndef KELVOX_BENCH_RENDER_SUPPORT_H
#define KELVOX_BENCH_RENDER_SUPPORT_H

#include <windows.h>
#include <dshow.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <functional>

namespace kxbench {

/* Makes `name` in the benchmark media directory with the ffmpeg program
 * (arguments before the output name) unless it is there; "" on failure. */
QString makeMedia(const QString &name, const QStringList &args);
/* The default set: 20 s of 720p H.264 + AAC, 20 s of VP9 + Opus, 300 s of
 * MP3 and of FLAC. */
QStringList defaultMedia();

/* A new filter graph. Ownership: the caller's reference (null on failure). */
IGraphBuilder *newGraph();
/* Runs `graph` without a clock until EC_COMPLETE (false: error or time-out). */
bool runToEnd(IGraphBuilder *graph, int timeoutMs);

/* Called on the streaming thread for every picture and every block of
 * sound the sinks receive (may be empty). */
extern std::function<void(IMediaSample *)> g_sampleHook;

double selfCpuSeconds();
double childCpuSeconds(const QString &program, const QStringList &args, bool *ok);
long residentKiB();

/* The sink's class factory (registered by the support file). */
HRESULT createSink(bool video, REFIID riid, void **ppv);

} // namespace kxbench

#endif
