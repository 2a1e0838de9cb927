// CPU per second of playback through the runtime's own graph, as a player
// uses it: RenderFile on a generated file, the audio renderer on a chosen
// device, and for video the video renderer (windowless) drawing into a
// shown widget. Figures for an MP3 file on the null device and on the
// sound server's default device, and for a 720p H.264 + AAC file with the
// picture in a window (Xvfb under scripts/test-services.sh, through
// KELVOX_TEST_DISPLAY or DISPLAY; Qt's offscreen platform otherwise) and
// the sound on the null device. Also the process's context switches per
// second, which show how often its threads wake.
//
//   bench_runtime_cpu [SECONDS [CASE]]
//     SECONDS: measured playback per case, 10 s by default
//     CASE: mp3-null, mp3-server or video (all by default)
#include <windows.h>
#include <dshow.h>
#include <vmr9.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "bench_render_support.h"
#include "filters/base/comref.h"
#include "win32/gdi.h"

using namespace kxds;

namespace {

struct Usage
{
    double cpu = 0;     // seconds, user + system
    long switches = 0;  // voluntary + involuntary context switches
};

Usage usage()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.switches = ru.ru_nvcsw + ru.ru_nivcsw;
    return u;
}

// The renderer of the audio device called `name`, or null.
Ref<IBaseFilter> audioDevice(const QString &name)
{
    Ref<ICreateDevEnum> devEnum;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void **>(devEnum.out()))))
        return {};
    Ref<IEnumMoniker> e;
    if (devEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, e.out(), 0) != S_OK)
        return {};
    Ref<IMoniker> m;
    while (e->Next(1, m.out(), nullptr) == S_OK) {
        Ref<IPropertyBag> bag;
        QString friendly;
        if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(bag.out())))) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
                friendly = QString::fromUtf16(v.bstrVal);
            VariantClear(&v);
        }
        // The first device is the server's default one.
        if (friendly == name || name.isEmpty()) {
            Ref<IBaseFilter> f;
            m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(f.out()));
            return f;
        }
    }
    return {};
}

class VideoWindow final : public QWidget
{
public:
    IVMRWindowlessControl9 *video = nullptr; // borrowed
    std::atomic<long> paints{0};

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (!video) {
            p.fillRect(rect(), Qt::black);
            return;
        }
        const HWND hwnd = reinterpret_cast<HWND>(static_cast<quintptr>(winId()));
        PainterDC dc(&p, hwnd);
        video->RepaintVideo(hwnd, dc.hdc());
        ++paints;
    }
};

// Plays `file` for `seconds` after a second of warm-up and prints the CPU
// it took per second. `device` "" is the default device.
bool measure(const char *label, const QString &file, const QString &device, bool video, int seconds)
{
    Ref<IGraphBuilder> graph = Ref<IGraphBuilder>::adopt(kxbench::newGraph());
    Ref<IBaseFilter> sound = audioDevice(device);
    if (!graph || !sound) {
        std::printf("%-44s no such audio device\n", label);
        return false;
    }
    graph->AddFilter(sound.get(), u"sound");
    Ref<IBaseFilter> vmr;
    Ref<IVMRWindowlessControl9> control;
    VideoWindow window;
    if (video) {
        if (FAILED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void **>(vmr.out()))))
            return false;
        Ref<IVMRFilterConfig9> config = vmr.query<IVMRFilterConfig9>(IID_IVMRFilterConfig9);
        config->SetRenderingMode(VMR9Mode_Windowless);
        graph->AddFilter(vmr.get(), u"video");
        control = vmr.query<IVMRWindowlessControl9>(IID_IVMRWindowlessControl9);
    }
    const HRESULT rendered = graph->RenderFile(reinterpret_cast<LPCWSTR>(file.utf16()), nullptr);
    if (FAILED(rendered)) {
        std::printf("%-44s cannot render: 0x%08x\n", label, unsigned(rendered));
        return false;
    }
    if (video) {
        LONG w = 0, h = 0;
        control->GetNativeVideoSize(&w, &h, nullptr, nullptr);
        window.resize(int(w), int(h));
        window.video = control.get();
        window.show();
        control->SetVideoClippingWindow(reinterpret_cast<HWND>(static_cast<quintptr>(window.winId())));
        RECT dst{0, 0, w, h};
        control->SetVideoPosition(nullptr, &dst);
    }
    Ref<IMediaControl> media = graph.query<IMediaControl>(IID_IMediaControl);
    if (FAILED(media->Run())) {
        std::printf("%-44s cannot run\n", label);
        return false;
    }
    auto playFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    playFor(1000);
    const Usage u0 = usage();
    const long paints0 = window.paints.load();
    QElapsedTimer wall;
    wall.start();
    playFor(seconds * 1000);
    const Usage u1 = usage();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const long painted = window.paints.load() - paints0;
    media->Stop();
    window.video = nullptr;
    window.hide();
    std::printf("%-44s %7.1f ms CPU per second, %6.0f context switches per second", label,
                (u1.cpu - u0.cpu) * 1000.0 / elapsed, double(u1.switches - u0.switches) / elapsed);
    if (video)
        std::printf(", %.1f pictures painted per second", double(painted) / elapsed);
    std::printf("\n");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds < 1)
        seconds = 10;
    const QByteArray display = qgetenv("KELVOX_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_LOGGING_RULES", "kelvox.*.debug=false");
    QApplication app(argc, argv);

    const QString lavfi = QStringLiteral("lavfi");
    const QString mp3 = kxbench::makeMedia(
        QStringLiteral("tone-300s.mp3"),
        {QStringLiteral("-f"), lavfi, QStringLiteral("-i"), QStringLiteral("sine=f=440:r=48000:d=300"),
         QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-b:a"), QStringLiteral("192k")});
    const QString h264 = kxbench::makeMedia(
        QStringLiteral("h264-aac-720p.mp4"),
        {QStringLiteral("-f"), lavfi, QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30:duration=20"),
         QStringLiteral("-f"), lavfi, QStringLiteral("-i"), QStringLiteral("sine=f=440:r=48000:d=20"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
         QStringLiteral("-ac"), QStringLiteral("2")});
    if (mp3.isEmpty() || h264.isEmpty())
        return 1;
    std::printf("platform %s, %d s measured per case after 1 s of warm-up\n",
                qPrintable(QGuiApplication::platformName()), seconds);
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    const QString null = QStringLiteral("Null audio device");
    if (wanted("mp3-null"))
        measure("MP3 192 kb/s, null device", mp3, null, false, seconds);
    if (wanted("mp3-server") && !qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        measure("MP3 192 kb/s, sound server's default device", mp3, QString(), false, seconds);
    // 20 s of video: the measured part must end before the file does.
    if (wanted("video"))
        measure("720p30 H.264 + AAC, window + null device", h264, null, true, std::min(seconds, 18));
    return 0;
}
