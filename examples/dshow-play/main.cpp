// dshow-play FILE|URL [--seek SECONDS] [--no-clock] [--device NAME]
// dshow-play --list-devices
//
// Plays media through the runtime alone, as an application would: one
// RenderFile, then Run, printing the filters of the graph, the position
// about four times a second and every event. --seek starts at a position;
// --no-clock runs the graph as fast as its filters allow (no sound device
// is then in charge of time). The exit status is 0 when the media played to
// its end, 1 when it could not be played, 2 for a usage error.
// --device plays to the audio device of that name (see --list-devices);
// without it the default device is used, and when no sound server answers
// the sound goes to the "Null audio device" instead, which the player says.
#include <windows.h>
#include <dshow.h>
#include <evcode.h>
#include <errors.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <cstdio>
#include <utility>
#include <vector>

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

// Renders the input into a new graph; with a device name its renderer is
// put into the graph first, so that RenderFile connects the sound to it.
HRESULT buildGraph(const QString &input, const QString &device, IGraphBuilder **out)
{
    *out = nullptr;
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
    hr = graph->RenderFile(reinterpret_cast<LPCWSTR>(input.utf16()), nullptr);
    if (FAILED(hr)) {
        graph->Release();
        return hr;
    }
    *out = graph;
    return hr;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    double seekTo = -1;
    bool noClock = false;
    QString input;
    QString device;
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
        } else if (a == QLatin1String("--device") && i + 1 < args.size()) {
            device = args[++i];
        } else if (a == QLatin1String("--list-devices")) {
            for (auto &[name, moniker] : audioDevices()) {
                std::printf("%s\n", qPrintable(name));
                moniker->Release();
            }
            return 0;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::printf("usage: dshow-play FILE|URL [--seek SECONDS] [--no-clock] [--device NAME] | --list-devices\n");
            return 0;
        } else if (input.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            input = a;
        } else {
            std::fprintf(stderr, "dshow-play: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (input.isEmpty()) {
        std::fprintf(stderr, "usage: dshow-play FILE|URL [--seek SECONDS] [--no-clock] [--device NAME] | --list-devices\n");
        return 2;
    }
    // A relative path is taken from the current directory; URLs as given.
    if (!input.contains(QLatin1String("://")) && QFileInfo(input).isRelative())
        input = QDir::current().absoluteFilePath(input);

    IGraphBuilder *graph = nullptr;
    HRESULT hr = buildGraph(input, device, &graph);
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
    printFilters(graph);

    IMediaControl *control = query<IMediaControl>(graph, IID_IMediaControl);
    IMediaSeeking *seeking = query<IMediaSeeking>(graph, IID_IMediaSeeking);
    IMediaEventEx *events = query<IMediaEventEx>(graph, IID_IMediaEventEx);
    if (noClock) {
        if (IMediaFilter *mf = query<IMediaFilter>(graph, IID_IMediaFilter)) {
            mf->SetSyncSource(nullptr);
            mf->Release();
        }
    }
    LONGLONG duration = 0;
    if (seeking && SUCCEEDED(seeking->GetDuration(&duration)))
        std::printf("duration: %s s\n", qPrintable(seconds(duration)));
    if (seekTo >= 0 && seeking) {
        LONGLONG pos = LONGLONG(seekTo * 1e7);
        hr = seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        std::printf("seek to %s s: %s\n", qPrintable(seconds(pos)), SUCCEEDED(hr) ? "ok" : qPrintable(errorText(hr)));
    }
    hr = control->Run();
    if (FAILED(hr) && device.isEmpty() && HRESULT_FACILITY(hr) == FACILITY_ITF) {
        // The default device could not be opened (no sound server, for
        // instance): play on the null device rather than not at all.
        std::printf("note: %s\nnote: playing on the Null audio device instead\n", qPrintable(errorText(hr)));
        control->Stop();
        events->Release();
        if (seeking)
            seeking->Release();
        control->Release();
        graph->Release();
        device = QStringLiteral("Null audio device");
        hr = buildGraph(input, device, &graph);
        if (FAILED(hr)) {
            std::fprintf(stderr, "dshow-play: cannot play %s: %s\n", qPrintable(input), qPrintable(errorText(hr)));
            return 1;
        }
        control = query<IMediaControl>(graph, IID_IMediaControl);
        seeking = query<IMediaSeeking>(graph, IID_IMediaSeeking);
        events = query<IMediaEventEx>(graph, IID_IMediaEventEx);
        if (seekTo >= 0 && seeking) {
            LONGLONG pos = LONGLONG(seekTo * 1e7);
            seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
        hr = control->Run();
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "dshow-play: cannot run: %s\n", qPrintable(errorText(hr)));
        return 1;
    }
    int status = 1;
    bool done = false;
    while (!done) {
        LONG code;
        LONG_PTR p1, p2;
        if (events->GetEvent(&code, &p1, &p2, 250) == S_OK) {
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
        LONGLONG pos = 0;
        if (seeking && SUCCEEDED(seeking->GetCurrentPosition(&pos)))
            std::printf("position %s / %s s\n", qPrintable(seconds(pos)), qPrintable(seconds(duration)));
        std::fflush(stdout);
    }
    control->Stop();
    events->Release();
    if (seeking)
        seeking->Release();
    control->Release();
    graph->Release();
    return status;
}
