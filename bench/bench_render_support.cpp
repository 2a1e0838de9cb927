/*
 * Gives the graph benchmarks their input files, their graphs, renderers that discard what they
 * receive, and process figures. The registrations at the end make the two sinks default renderers,
 * so a graph that renders a file can end in them without a device. Each sample then goes through
 * Sink::render to g_sampleHook, where a benchmark can watch it arrive. Media files are generated
 * once and reused by later runs, while runToEnd drives a graph made by newGraph until it
 * completes, fails or runs out of time.
 */
#include "bench_render_support.h"

#include <uuids.h>
#include <evcode.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "com/classtable.h"
#include "filters/base/renderer.h"
#include "graph/filterregistry.h"

DEFINE_GUID(CLSID_KxBenchVideoSink, 0x6b786201, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08);
DEFINE_GUID(CLSID_KxBenchAudioSink, 0x6b786202, 0x1f2e, 0x4c3d, 0x9a, 0x8b, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08);

namespace kxbench {

// Read without a lock on the streaming threads, so it has to be set before a graph runs and left
// alone until that graph has stopped.
std::function<void(IMediaSample *)> g_sampleHook;

namespace {

// GUID_NULL leaves the subtype open in the description; Sink::checkMediaType does the narrowing to
// formats the sink takes.
const kxds::FilterDescription kVideoSink = {
    u"Bench Video Sink", CLSID_KxBenchVideoSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {{MEDIATYPE_Video, GUID_NULL}}}}};
const kxds::FilterDescription kAudioSink = {
    u"Bench Audio Sink", CLSID_KxBenchAudioSink, MERIT_DO_NOT_USE, true, {{u"In", PINDIR_INPUT, {{MEDIATYPE_Audio, GUID_NULL}}}}};

// Takes YV12 pictures or PCM, as the renderers do.
class Sink final : public kxds::RendererFilter
{
public:
    explicit Sink(bool video)
        : RendererFilter(video ? kVideoSink : kAudioSink)
        , m_video(video)
    {
    }
    // Refusing compressed types with S_FALSE is what forces a decoder into the graph ahead of the
    // sink. Video must be YV12, while sound may be integer PCM or float. The pin is ignored
    // because each description has a single input.
    HRESULT checkMediaType(kxds::BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (m_video)
            return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_YV12 ? S_OK : S_FALSE;
        return mt->majortype == MEDIATYPE_Audio && (mt->subtype == MEDIASUBTYPE_PCM || mt->subtype == MEDIASUBTYPE_IEEE_FLOAT)
                   ? S_OK
                   : S_FALSE;
    }
    // The sink proposes no types of its own, so a connection has to settle on one the upstream pin
    // offers.
    HRESULT getMediaType(kxds::BasePin *, int, AM_MEDIA_TYPE *) override { return VFW_S_NO_MORE_ITEMS; }

protected:
    HRESULT render(IMediaSample *s) override
    {
        // Calling an empty std::function throws, hence the test.
        if (g_sampleHook)
            g_sampleHook(s);
        return S_OK;
    }

private:
    const bool m_video;
};

} // namespace

// QueryInterface takes the caller's reference before Release drops the one from creation. On
// success the caller's reference keeps the sink alive; on failure the Release destroys it and the
// error is returned.
HRESULT createSink(bool video, REFIID riid, void **ppv)
{
    auto *f = new Sink(video);
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

namespace {

double seconds(const timeval &tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

} // namespace

QString makeMedia(const QString &name, const QStringList &args)
{
    const QString dir = QString::fromUtf8(KELVOX_BENCH_MEDIA_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    // An existing file is reused whatever the arguments say, so changed arguments need a new name
    // or the old file deleted.
    if (QFileInfo::exists(path))
        return path;
    // Encoding goes to a temporary name, so an interrupted run leaves no partial file under the
    // final name for later runs to pick up. The process id keeps simultaneous benchmarks apart,
    // and the real name stays at the end because ffmpeg picks the container from the extension, as
    // in tmp-1234-tone-300s.mp3.
    const QString temp = dir + QStringLiteral("/tmp-") + QString::number(getpid()) + QLatin1Char('-') + name;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-y")}
                     + args + QStringList{temp});
    // The wait is up to ten minutes. It also returns false when ffmpeg could not be started, so a
    // missing program ends here too.
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(name));
        return QString();
    }
    QFile::rename(temp, path);
    return path;
}

QStringList defaultMedia()
{
    // The same files as bench_decode, so the figures compare.
    const QString tone = QStringLiteral("sine=f=440:r=48000:d=%1");
    const QString lavfi = QStringLiteral("lavfi");
    QStringList files;
    files << makeMedia(QStringLiteral("h264-aac-720p.mp4"),
                       {QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
                        QStringLiteral("testsrc2=size=1280x720:rate=30:duration=20"), QStringLiteral("-f"), lavfi,
                        QStringLiteral("-i"), tone.arg(20), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                        QStringLiteral("veryfast"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac"),
                        QStringLiteral("2")});
    files << makeMedia(QStringLiteral("vp9-opus-360p.webm"),
                       {QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
                        QStringLiteral("testsrc2=size=640x360:rate=30:duration=20"), QStringLiteral("-f"), lavfi,
                        QStringLiteral("-i"), tone.arg(20), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                        QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8"),
                        QStringLiteral("-b:v"), QStringLiteral("1M"), QStringLiteral("-c:a"), QStringLiteral("libopus"),
                        QStringLiteral("-ac"), QStringLiteral("2")});
    files << makeMedia(QStringLiteral("tone-300s.mp3"),
                       {QStringLiteral("-f"), lavfi, QStringLiteral("-i"), tone.arg(300), QStringLiteral("-ac"),
                        QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                        QStringLiteral("192k")});
    files << makeMedia(QStringLiteral("tone-300s.flac"),
                       {QStringLiteral("-f"), lavfi, QStringLiteral("-i"), tone.arg(300), QStringLiteral("-ac"),
                        QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("flac")});
    // A file that could not be made comes back as an empty string. Dropping those lets the
    // benchmarks go on with the rest, and the list may end up empty.
    files.removeAll(QString());
    return files;
}

IGraphBuilder *newGraph()
{
    IGraphBuilder *g = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void **>(&g));
    return g;
}

// Leaves the graph stopped but still owned by the caller; only the interfaces queried here are
// released.
bool runToEnd(IGraphBuilder *graph, int timeoutMs)
{
    IMediaFilter *mf = nullptr;
    IMediaControl *control = nullptr;
    IMediaEventEx *events = nullptr;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&mf));
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void **>(&events));
    // Must come before Run. With no clock the renderers do not wait for presentation times, so the
    // graph runs as fast as it can decode.
    mf->SetSyncSource(nullptr);
    bool ok = SUCCEEDED(control->Run());
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    while (ok && !done && timer.elapsed() < timeoutMs) {
        LONG code;
        LONG_PTR p1, p2;
        // Each wait is at most 100 ms, so the time limit is checked regularly even when no events
        // arrive, and can be overrun by about that much.
        if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
            // Event parameters may own memory, so they are freed for every event received,
            // including those ignored below. The code is a plain value and stays usable.
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE)
                done = true;
            else if (code == EC_ERRORABORT || code == EC_USERABORT)
                ok = false;
        }
    }
    control->Stop();
    events->Release();
    control->Release();
    mf->Release();
    // A time-out leaves done false and an abort clears ok, so both give false.
    return ok && done;
}

// Sums user and system time over all threads since the process began; take the difference of two
// calls to measure a stretch of work.
double selfCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

double childCpuSeconds(const QString &program, const QStringList &args, bool *ok)
{
    *ok = false;
    // The byte arrays own the text that argv points into, so the pointers are taken only once this
    // list is complete. All of it is built before fork, since a child forked from a threaded
    // process should not allocate memory before exec.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return 0;
    if (pid == 0) {
        // Returns only on failure. _exit then skips the exit handlers and stdio buffers copied
        // from the parent, and status 127 makes the parent report false through ok.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up every child
    // waited for so far.
    if (wait4(pid, &status, 0, &ru) != pid)
        return 0;
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The second field counts resident pages. With 4096-byte pages the factor is 4, so 2500 pages
    // give 10000 KiB. Too few fields give -1, as does a file that cannot be opened.
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

} // namespace kxbench

namespace {
// The registration macro takes a function without a media argument, so each sink gets a wrapper
// that fixes the choice.
HRESULT createVideoSink(REFIID riid, void **ppv)
{
    return kxbench::createSink(true, riid, ppv);
}
HRESULT createAudioSink(REFIID riid, void **ppv)
{
    return kxbench::createSink(false, riid, ppv);
}
} // namespace

KXDS_REGISTER_CLASS(CLSID_KxBenchVideoSink, "Bench Video Sink", createVideoSink);
KXDS_REGISTER_CLASS(CLSID_KxBenchAudioSink, "Bench Audio Sink", createAudioSink);
// This merit keeps the sink out of the ordinary search by merit; the default renderer entry below
// is what offers it for sound.
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxBenchAudioSink, u"Bench Audio Sink", MERIT_DO_NOT_USE,
                                               {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Audio, CLSID_KxBenchAudioSink, 100);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_KxBenchVideoSink, u"Bench Video Sink", MERIT_DO_NOT_USE,
                                               {{MEDIATYPE_Video, MEDIASUBTYPE_YV12}}, {}, true}));
// As for sound, this entry offers the video sink despite its merit.
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Video, CLSID_KxBenchVideoSink, 100);
