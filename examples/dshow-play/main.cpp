// dshow-play FILE|URL [--seek SECONDS] [--no-clock] [--device NAME] [--no-video]
// dshow-play --list-devices
//
// Plays media through the runtime alone, as an application would: one
// RenderFile, then Run, printing the filters of the graph, the position
// about four times a second and every event. --seek starts at a position;
// --no-clock runs the graph as fast as its filters allow (no sound device
// is then in charge of time). The exit status is 0 when the media played to
// its end (or the window was closed), 1 when it could not be played, 2 for
// a usage error.
// --device plays to the audio device of that name (see --list-devices);
// without it the default device is used, and when no sound server answers
// the sound goes to the "Null audio device" instead, which the player says.
// Video is shown in a window when the media has video and a display is
// there (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM); the runtime's video
// renderer draws into it in windowless mode. --no-video leaves the video
// unrendered.
#include <windows.h>
#include <dshow.h>
#include <evcode.h>
#include <errors.h>
#include <vmr9.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "win32/gdi.h"

namespace {

QString errorText(HRESULT hr)
{
    WCHAR buffer[MAX_ERROR_TEXT_LEN] = {};
    DWORD n = AMGetErrorTextW(hr, buffer, MAX_ERROR_TEXT_LEN);
    QString text = QString::fromUtf16(buffer, n);
    if (text.isEmpty())
        text = QStringLiteral("Unknown error.");
    return QStringLiteral("%1 (0x%2)").arg(text).arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

QString seconds(LONGLONG t)
{
    return QString::number(double(t) / 1e7, 'f', 2);
}

const char *eventName(LONG code)
{
    switch (code) {
    case EC_COMPLETE: return "EC_COMPLETE";
    case EC_USERABORT: return "EC_USERABORT";
    case EC_ERRORABORT: return "EC_ERRORABORT";
    case EC_BUFFERING_DATA: return "EC_BUFFERING_DATA";
    case EC_CLOCK_CHANGED: return "EC_CLOCK_CHANGED";
    case EC_PAUSED: return "EC_PAUSED";
    case EC_VIDEO_SIZE_CHANGED: return "EC_VIDEO_SIZE_CHANGED";
    case EC_LENGTH_CHANGED: return "EC_LENGTH_CHANGED";
    default: return nullptr;
    }
}

template<class T>
T *query(IUnknown *u, REFIID iid)
{
    T *p = nullptr;
    u->QueryInterface(iid, reinterpret_cast<void **>(&p));
    return p;
}

void printFilters(IGraphBuilder *graph)
{
    IEnumFilters *e = nullptr;
    if (FAILED(graph->EnumFilters(&e)))
        return;
    IBaseFilter *f = nullptr;
    std::printf("filters:\n");
    while (e->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO info;
        if (SUCCEEDED(f->QueryFilterInfo(&info))) {
            std::printf("  %s\n", qPrintable(QString::fromUtf16(info.achName)));
            if (info.pGraph)
                info.pGraph->Release();
        }
        f->Release();
    }
    e->Release();
}

// Every audio output device: its name and its moniker (the caller releases
// the monikers).
std::vector<std::pair<QString, IMoniker *>> audioDevices()
{
    std::vector<std::pair<QString, IMoniker *>> devices;
    ICreateDevEnum *devEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void **>(&devEnum))))
        return devices;
    IEnumMoniker *e = nullptr;
    if (devEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, &e, 0) == S_OK) {
        IMoniker *m = nullptr;
        while (e->Next(1, &m, nullptr) == S_OK) {
            QString name;
            IPropertyBag *bag = nullptr;
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
                    name = QString::fromUtf16(v.bstrVal);
                VariantClear(&v);
                bag->Release();
            }
            devices.emplace_back(name, m);
        }
        e->Release();
    }
    devEnum->Release();
    return devices;
}

// The renderer of the named device, or null when there is no such device.
IBaseFilter *audioRenderer(const QString &name)
{
    IBaseFilter *renderer = nullptr;
    for (auto &[deviceName, moniker] : audioDevices()) {
        if (!renderer && deviceName == name)
            moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&renderer));
        moniker->Release();
    }
    return renderer;
}

// A new windowless video renderer, or null when the runtime has none (it
// can be disabled) or it refuses the mode.
IBaseFilter *windowlessVideoRenderer()
{
    IBaseFilter *vmr = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void **>(&vmr))))
        return nullptr;
    IVMRFilterConfig9 *config = query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    const bool ok = config && SUCCEEDED(config->SetRenderingMode(VMR9Mode_Windowless));
    if (config)
        config->Release();
    if (!ok) {
        vmr->Release();
        return nullptr;
    }
    return vmr;
}

bool inputConnected(IBaseFilter *filter)
{
    bool connected = false;
    IEnumPins *e = nullptr;
    if (FAILED(filter->EnumPins(&e)))
        return false;
    IPin *pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) {
        IPin *peer = nullptr;
        if (pin->ConnectedTo(&peer) == S_OK) {
            connected = true;
            peer->Release();
        }
        pin->Release();
    }
    e->Release();
    return connected;
}

struct Playback
{
    IGraphBuilder *graph = nullptr;
    IVMRWindowlessControl9 *video = nullptr; // null: no video shown

    void release()
    {
        if (video)
            video->Release();
        if (graph)
            graph->Release();
        video = nullptr;
        graph = nullptr;
    }
};

// Renders the input into a new graph; with a device name its renderer is
// put into the graph first, so that RenderFile connects the sound to it.
// With `withVideo` a windowless video renderer is put in as well; it leaves
// the graph again when the media has no video.
HRESULT buildGraph(const QString &input, const QString &device, bool withVideo, Playback *out)
{
    *out = Playback();
    IGraphBuilder *graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(&graph));
    if (FAILED(hr))
        return hr;
    if (!device.isEmpty()) {
        IBaseFilter *renderer = audioRenderer(device);
        if (!renderer) {
            graph->Release();
            return VFW_E_NOT_FOUND;
        }
        hr = graph->AddFilter(renderer, reinterpret_cast<LPCWSTR>(device.utf16()));
        renderer->Release();
        if (FAILED(hr)) {
            graph->Release();
            return hr;
        }
    }
    IBaseFilter *vmr = withVideo ? windowlessVideoRenderer() : nullptr;
    if (vmr && FAILED(graph->AddFilter(vmr, u"Video Mixing Renderer 9"))) {
        vmr->Release();
        vmr = nullptr;
    }
    hr = graph->RenderFile(reinterpret_cast<LPCWSTR>(input.utf16()), nullptr);
    if (FAILED(hr)) {
        if (vmr)
            vmr->Release();
        graph->Release();
        return hr;
    }
    if (vmr) {
        if (inputConnected(vmr)) {
            out->video = query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        } else {
            graph->RemoveFilter(vmr);
        }
        vmr->Release();
    }
    out->graph = graph;
    return hr;
}

// The window the video renderer draws into: it keeps the picture fitted to
// its size (letter-boxed on black) and repaints it through the renderer.
class VideoWindow final : public QWidget
{
public:
    explicit VideoWindow(IVMRWindowlessControl9 *video)
        : m_video(video)
    {
        m_video->AddRef();
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_video->SetAspectRatioMode(VMR9ARMode_LetterBox);
        m_video->SetBorderColor(RGB(0, 0, 0));
        m_video->SetVideoClippingWindow(hwnd());
        LONG w = 0, h = 0;
        if (SUCCEEDED(m_video->GetNativeVideoSize(&w, &h, nullptr, nullptr)) && w > 0 && h > 0)
            resize(int(w), int(h));
        else
            resize(640, 360);
    }
    ~VideoWindow() override { m_video->Release(); }

    HWND hwnd() { return reinterpret_cast<HWND>(static_cast<quintptr>(winId())); }
    bool closed() const { return m_closed; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        RECT dst{0, 0, LONG(width()), LONG(height())};
        m_video->SetVideoPosition(nullptr, &dst);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        kxds::PainterDC dc(&painter, hwnd());
        if (FAILED(m_video->RepaintVideo(hwnd(), dc.hdc())))
            painter.fillRect(rect(), Qt::black);
    }
    void closeEvent(QCloseEvent *) override { m_closed = true; }

private:
    IVMRWindowlessControl9 *m_video; // owned reference
    bool m_closed = false;
};

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    double seekTo = -1;
    bool noClock = false;
    bool noVideo = false;
    QString input;
    QString device;
    bool listDevices = false;
    const char *usage =
        "usage: dshow-play FILE|URL [--seek SECONDS] [--no-clock] [--device NAME] [--no-video] | --list-devices\n";
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--seek") && i + 1 < args.size()) {
            bool ok = false;
            seekTo = args[++i].toDouble(&ok);
            if (!ok || seekTo < 0) {
                std::fprintf(stderr, "dshow-play: --seek needs a number of seconds\n");
                return 2;
            }
        } else if (a == QLatin1String("--no-clock")) {
            noClock = true;
        } else if (a == QLatin1String("--no-video")) {
            noVideo = true;
        } else if (a == QLatin1String("--device") && i + 1 < args.size()) {
            device = args[++i];
        } else if (a == QLatin1String("--list-devices")) {
            listDevices = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::printf("%s", usage);
            return 0;
        } else if (input.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            input = a;
        } else {
            std::fprintf(stderr, "dshow-play: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    // Widgets only where a window can be shown; the rest runs on a plain
    // event loop (a terminal, a machine without a display).
    const bool withVideo = !noVideo && !listDevices && displayAvailable();
    // The runtime's own setting takes its video renderer away, so RenderFile
    // leaves the video unconnected instead of decoding it for nobody.
    if (noVideo)
        qputenv("KELVOX_DSHOW_NO_VMR9", "1");
    std::unique_ptr<QCoreApplication> app;
    if (withVideo)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    if (listDevices) {
        for (auto &[name, moniker] : audioDevices()) {
            std::printf("%s\n", qPrintable(name));
            moniker->Release();
        }
        return 0;
    }
    if (input.isEmpty()) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    // A relative path is taken from the current directory; URLs as given.
    if (!input.contains(QLatin1String("://")) && QFileInfo(input).isRelative())
        input = QDir::current().absoluteFilePath(input);

    Playback play;
    HRESULT hr = buildGraph(input, device, withVideo, &play);
    if (FAILED(hr)) {
        if (hr == VFW_E_NOT_FOUND && !device.isEmpty())
            std::fprintf(stderr, "dshow-play: no audio device is called \"%s\" (see --list-devices)\n",
                         qPrintable(device));
        else
            std::fprintf(stderr, "dshow-play: cannot play %s: %s\n", qPrintable(input), qPrintable(errorText(hr)));
        return 1;
    }
    if (hr != S_OK)
        std::printf("note: %s\n", qPrintable(errorText(hr)));
    printFilters(play.graph);

    IMediaControl *control = nullptr;
    IMediaSeeking *seeking = nullptr;
    IMediaEventEx *events = nullptr;
    LONGLONG duration = 0;
    auto prepare = [&] {
        control = query<IMediaControl>(play.graph, IID_IMediaControl);
        seeking = query<IMediaSeeking>(play.graph, IID_IMediaSeeking);
        events = query<IMediaEventEx>(play.graph, IID_IMediaEventEx);
        if (noClock) {
            if (IMediaFilter *mf = query<IMediaFilter>(play.graph, IID_IMediaFilter)) {
                mf->SetSyncSource(nullptr);
                mf->Release();
            }
        }
        if (seeking && FAILED(seeking->GetDuration(&duration)))
            duration = 0;
        if (seekTo >= 0 && seeking) {
            LONGLONG pos = LONGLONG(seekTo * 1e7);
            HRESULT s = seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            std::printf("seek to %s s: %s\n", qPrintable(seconds(pos)), SUCCEEDED(s) ? "ok" : qPrintable(errorText(s)));
        }
    };
    auto releaseAll = [&] {
        if (control)
            control->Stop();
        if (events)
            events->Release();
        if (seeking)
            seeking->Release();
        if (control)
            control->Release();
        play.release();
        control = nullptr;
        seeking = nullptr;
        events = nullptr;
    };
    prepare();
    if (seeking && duration > 0)
        std::printf("duration: %s s\n", qPrintable(seconds(duration)));
    hr = control->Run();
    if (FAILED(hr) && device.isEmpty() && HRESULT_FACILITY(hr) == FACILITY_ITF) {
        // The default device could not be opened (no sound server, for
        // instance): play on the null device rather than not at all.
        std::printf("note: %s\nnote: playing on the Null audio device instead\n", qPrintable(errorText(hr)));
        releaseAll();
        device = QStringLiteral("Null audio device");
        hr = buildGraph(input, device, withVideo, &play);
        if (FAILED(hr)) {
            std::fprintf(stderr, "dshow-play: cannot play %s: %s\n", qPrintable(input), qPrintable(errorText(hr)));
            return 1;
        }
        prepare();
        hr = control->Run();
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "dshow-play: cannot run: %s\n", qPrintable(errorText(hr)));
        releaseAll();
        return 1;
    }

    std::unique_ptr<VideoWindow> window;
    if (play.video) {
        window = std::make_unique<VideoWindow>(play.video);
        window->setWindowTitle(QFileInfo(input).fileName() + QStringLiteral(" - dshow-play"));
        window->show();
        std::printf("video: %dx%d in a window\n", window->width(), window->height());
    }

    // Events are polled from the event loop, so the window paints while the
    // graph plays; the position is printed about four times a second.
    int status = 1;
    QElapsedTimer sincePrint;
    sincePrint.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, app.get(), [&] {
        bool done = false;
        LONG code;
        LONG_PTR p1, p2;
        while (!done && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            const char *name = eventName(code);
            if (name)
                std::printf("event %s", name);
            else
                std::printf("event 0x%02lx", long(code));
            if (code == EC_ERRORABORT)
                std::printf(": %s", qPrintable(errorText(HRESULT(p1))));
            else if (code == EC_VIDEO_SIZE_CHANGED)
                std::printf(" %ldx%ld", long(LOWORD(p1)), long(HIWORD(p1)));
            else if (code == EC_BUFFERING_DATA)
                std::printf(" %s", p1 ? "started" : "finished");
            std::printf("\n");
            if (code == EC_COMPLETE) {
                status = 0;
                done = true;
            } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
                done = true;
            }
            events->FreeEventParams(code, p1, p2);
        }
        if (window && window->closed()) {
            std::printf("window closed\n");
            status = 0;
            done = true;
        }
        if (done || sincePrint.elapsed() >= 250) {
            sincePrint.restart();
            LONGLONG pos = 0;
            if (seeking && SUCCEEDED(seeking->GetCurrentPosition(&pos)))
                std::printf("position %s / %s s\n", qPrintable(seconds(pos)), qPrintable(seconds(duration)));
        }
        std::fflush(stdout);
        if (done)
            app->quit();
    });
    poll.start(20);
    app->exec();
    poll.stop();
    // The graph stops before the window goes, so no repaint request is left
    // for a window that no longer exists.
    if (control)
        control->Stop();
    window.reset();
    releaseAll();
    return status;
}
