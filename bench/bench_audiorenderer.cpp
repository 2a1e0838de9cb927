// The audio renderer through real graphs on the private sound server's
// test sink (run under scripts/test-services.sh): start latency from Run to
// the first sample at the sink's monitor, the gap at a seam between two
// graphs in samples, the graph clock's deviation from the sound heard over
// a period, and the CPU time per second of playback.
//
//   bench_audiorenderer [SECONDS]   (the clock period, 20 s by default)
#include "tst_audiorenderer_pcmsource.cpp"

#include "audiorenderer/audiorenderer.h"
#include "audiotest.h"

#include <windows.h>
#include <dshow.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace kxds;
using kxtest::PcmSignal;
using kxtest::PcmSource;

namespace {

struct Graph {
    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaEventEx> events;
    Ref<IBaseFilter> renderer;

    bool build(const audio::SoundDevice &device, const PcmSignal &signal)
    {
        if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void **>(graph.out()))))
            return false;
        control = graph.query<IMediaControl>(IID_IMediaControl);
        events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
        auto *source = new PcmSource(signal);
        Ref<IBaseFilter> src = Ref<IBaseFilter>::adopt(source);
        if (FAILED(createAudioRenderer(device, renderer.out())))
            return false;
        graph->AddFilter(src.get(), u"source");
        graph->AddFilter(renderer.get(), u"audio");
        Ref<IEnumPins> e;
        Ref<IPin> in;
        renderer->EnumPins(e.out());
        e->Next(1, in.out(), nullptr);
        return SUCCEEDED(graph->Connect(source->output(), in.get()));
    }
    bool preroll()
    {
        OAFilterState st;
        return SUCCEEDED(control->Pause()) && control->GetState(5000, &st) == S_OK;
    }
    bool waitComplete(int ms)
    {
        LONG code = 0;
        return events->WaitForCompletion(ms, &code) == S_OK && code == EC_COMPLETE;
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Run on a pre-rolled graph to the arrival of its first sound at the
// monitor, in milliseconds.
double startLatency(const audio::SoundDevice &sink)
{
    PcmSignal s;
    s.frames = 44100 / 2;
    s.amplitude = 0.5;
    Graph g;
    if (!g.build(sink, s) || !g.preroll())
        return -1;
    audiotest::MonitorRecorder rec;
    if (!rec.start())
        return -1;
    QThread::msleep(200);
    const auto t0 = std::chrono::steady_clock::now();
    g.control->Run();
    g.waitComplete(5000);
    QThread::msleep(100);
    rec.stop();
    const auto samples = rec.samples();
    size_t first = 0;
    while (first < samples.size() / 2 && std::abs(samples[2 * first]) < 100)
        ++first;
    for (const auto &a : rec.arrivals()) {
        if (a.first + 64 > first && a.second > t0) // the fragment holding the first sound
            return std::chrono::duration<double, std::milli>(a.second - t0).count();
    }
    g.control->Stop();
    return -1;
}

// Missing (positive) or doubled (negative) samples at the seam of two
// counter graphs, the second started on the first's EC_COMPLETE.
long seamGap(const audio::SoundDevice &sink)
{
    const size_t n1 = 44100 * 3 / 10, n2 = 44100 * 3 / 10;
    PcmSignal a, b;
    a.kind = b.kind = PcmSignal::Counter;
    a.frames = n1;
    b.firstCounter = n1;
    b.frames = n2;
    Graph ga, gb;
    if (!ga.build(sink, a) || !gb.build(sink, b) || !gb.preroll())
        return LONG_MIN;
    audiotest::MonitorRecorder rec;
    if (!rec.start())
        return LONG_MIN;
    ga.control->Run();
    ga.waitComplete(5000);
    gb.control->Run();
    gb.waitComplete(5000);
    QThread::msleep(150);
    rec.stop();
    std::vector<int16_t> heard;
    const auto s = rec.samples();
    for (size_t i = 0; i < s.size(); i += 2)
        heard.push_back(s[i]);
    // The last sample of the first graph and the first of the second.
    const int16_t last = audiotest::counterValue(n1 - 1), next = audiotest::counterValue(n1);
    auto at = std::find(heard.begin(), heard.end(), last);
    auto to = std::find(at, heard.end(), next);
    ga.control->Stop();
    gb.control->Stop();
    if (at == heard.end() || to == heard.end())
        return LONG_MIN;
    return long(to - at) - 1; // silent or foreign samples in between; 0 when joined
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
    if (!audiotest::soundServerAvailable()) {
        std::printf("bench_audiorenderer: no private sound server (run under scripts/test-services.sh)\n");
        return 1;
    }
    audio::SoundDevice sink;
    if (!audio::findSoundDevice(u"sink:kelvox_null", &sink)) {
        std::printf("bench_audiorenderer: the test sink kelvox_null is not there\n");
        return 1;
    }

    std::vector<double> latencies;
    for (int i = 0; i < 5; ++i) {
        latencies.push_back(startLatency(sink));
        QThread::msleep(2000); // let the mixer close its stream: a cold start each time
    }
    std::printf("start latency (Run to first sound at the monitor): median %.1f ms (min %.1f, max %.1f)\n",
                median(latencies), *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()));

    std::vector<long> gaps;
    for (int i = 0; i < 5; ++i)
        gaps.push_back(seamGap(sink));
    std::printf("seam gap (samples between the two graphs' sounds):");
    for (long g : gaps)
        std::printf(g == LONG_MIN ? " n/a" : " %ld", g);
    std::printf("\n");

    // The clock against the sound over a period, and the CPU it costs.
    PcmSignal s;
    s.frames = size_t(44100) * size_t(seconds + 1);
    s.amplitude = 0.3;
    Graph g;
    if (!g.build(sink, s))
        return 1;
    Ref<IReferenceClock> clock = g.renderer.query<IReferenceClock>(IID_IReferenceClock);
    audiotest::MonitorRecorder rec;
    rec.start();
    const double cpu0 = cpuSeconds();
    g.control->Run();
    QThread::msleep(500);
    REFERENCE_TIME c0 = 0;
    clock->GetTime(&c0);
    const size_t f0 = rec.frames();
    double worst = 0, last = 0;
    for (int i = 0; i < (seconds - 1) * 10; ++i) {
        QThread::msleep(100);
        REFERENCE_TIME c = 0;
        clock->GetTime(&c);
        const double clockMs = double(c - c0) / 1e4;
        const double soundMs = double(rec.frames() - f0) * 1000.0 / 44100;
        last = clockMs - soundMs;
        worst = std::max(worst, std::fabs(last));
    }
    g.waitComplete(10000);
    const double cpu = cpuSeconds() - cpu0;
    rec.stop();
    g.control->Stop();
    std::printf("clock minus sound over %d s: at the end %.1f ms, worst %.1f ms (the monitor hears in ~10 ms"
                " fragments)\n",
                seconds - 1, last, worst);
    std::printf("CPU per second of playback (44.1 kHz stereo s16, incl. the monitor recorder): %.2f ms\n",
                cpu * 1000.0 / double(seconds + 1));
    return 0;
}
