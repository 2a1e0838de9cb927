// The video renderer in windowless mode: frames on the graph clock,
// converted with libswscale, drawn by RepaintVideo on the GUI thread.
#include "vmr9.h"

#include <dshow.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <vmr9.h>

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "../com/classtable.h"
#include "../filters/base/renderer.h"
#include "../filters/mediatype.h"
#include "../filters/systemclock.h"
#include "../graph/filterregistry.h"
#include "../win32/gdi.h"
#include "videoframe.h"
#include "videolog.h"

namespace kxds {

namespace {

const std::vector<std::pair<GUID, GUID>> kInputTypes = {
    {MEDIATYPE_Video, MEDIASUBTYPE_YV12}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
    {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}, {MEDIATYPE_Video, MEDIASUBTYPE_I420},
    {MEDIATYPE_Video, MEDIASUBTYPE_IYUV}, {MEDIATYPE_Video, MEDIASUBTYPE_NV12},
    {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
};

const FilterDescription kVmr9 = {
    u"Video Mixing Renderer 9",
    CLSID_VideoMixingRenderer9,
    MERIT_DO_NOT_USE, // reached as the default video renderer, not by merit
    /*isRenderer=*/true,
    {
        {u"VMR Input0", PINDIR_INPUT, kInputTypes},
    },
};

constexpr REFERENCE_TIME kLateDrop = 50 * 10000;  // 50 ms behind the clock
constexpr REFERENCE_TIME kMaxFreeze = 250 * 10000; // show something this often
constexpr DWORD kMaxStreams = 16;

struct Range
{
    VMR9ProcAmpControlFlags flag;
    float min, max, def, step;
};
const Range kRanges[] = {
    {ProcAmpControl9_Brightness, -100.f, 100.f, 0.f, 1.f},
    {ProcAmpControl9_Contrast, 0.f, 10.f, 1.f, 0.01f},
    {ProcAmpControl9_Hue, -180.f, 180.f, 0.f, 1.f},
    {ProcAmpControl9_Saturation, 0.f, 10.f, 1.f, 0.01f},
};

const Range *rangeOf(DWORD flag)
{
    for (const Range &r : kRanges)
        if (DWORD(r.flag) == flag)
            return &r;
    return nullptr;
}

bool inRange(float v, const Range &r)
{
    return std::isfinite(v) && v >= r.min && v <= r.max;
}

QColor toQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QRect toQRect(const RECT &r)
{
    return QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
}

// Not inverted, and small enough that sizes and scaled positions stay far
// from integer overflow.
bool validRect(const RECT &r)
{
    constexpr LONG kLimit = 1 << 24;
    auto inLimit = [](LONG v) { return v >= -kLimit && v <= kLimit; };
    return r.right >= r.left && r.bottom >= r.top && inLimit(r.left) && inLimit(r.top) && inLimit(r.right)
           && inLimit(r.bottom);
}

// Asks the clipping window to repaint, from any thread, without painting
// there: a request posts one event to this object on the GUI thread, which
// then calls InvalidateRect; requests made while one is pending merge.
// The shared state outlives the filter until the last event is handled.
class RepaintRequester final : public QObject
{
public:
    struct State
    {
        std::mutex lock;
        // guarded by lock:
        HWND window = nullptr;
        bool pending = false;
    };
    static constexpr QEvent::Type kRepaint = QEvent::Type(QEvent::User + 0x564d);

    explicit RepaintRequester(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    /* Thread: any. */
    static void request(RepaintRequester *requester, State &state)
    {
        if (!requester)
            return;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            if (!state.window || state.pending)
                return;
            state.pending = true;
        }
        QCoreApplication::postEvent(requester, new QEvent(kRepaint));
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != kRepaint)
            return QObject::event(e);
        HWND window;
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            window = m_state->window;
            m_state->pending = false;
        }
        if (window)
            InvalidateRect(window, nullptr, FALSE);
        return true;
    }

private:
    const std::shared_ptr<State> m_state;
};

class VideoMixingRenderer9 final : public RendererFilter,
                                   public IVMRFilterConfig9,
                                   public IVMRWindowlessControl9,
                                   public IVMRMixerControl9
{
public:
    VideoMixingRenderer9()
        : RendererFilter(kVmr9)
        , m_repaintState(std::make_shared<RepaintRequester::State>())
    {
        // The requester lives on the GUI thread, where InvalidateRect
        // updates the widget directly.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            m_repainter = new RepaintRequester(m_repaintState);
            m_repainter->moveToThread(app->thread());
        }
    }

    // IUnknown, shared by every interface of the filter.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return RendererFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return RendererFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return RendererFilter::Release(); }

    void *queryInterface(REFIID riid) override
    {
        if (IsEqualGUID(riid, IID_IVMRFilterConfig9))
            return static_cast<IVMRFilterConfig9 *>(this);
        if (IsEqualGUID(riid, IID_IVMRWindowlessControl9))
            return static_cast<IVMRWindowlessControl9 *>(this);
        // The mixer exists once the application asked for mixing streams.
        if (IsEqualGUID(riid, IID_IVMRMixerControl9)) {
            std::lock_guard<std::mutex> lock(m_videoLock);
            return m_streams ? static_cast<IVMRMixerControl9 *>(this) : nullptr;
        }
        return RendererFilter::queryInterface(riid);
    }

    // ---- negotiation -------------------------------------------------
    HRESULT checkMediaType(BasePin *, const AM_MEDIA_TYPE *mt) override
    {
        if (!mt)
            return E_POINTER;
        QString why;
        HRESULT hr = parseVideoType(*mt, nullptr, &why);
        if (SUCCEEDED(hr))
            return hr;
        // An upstream pin that stands in for a decoder not there yet offers
        // an uncompressed type with an empty format block. No sample ever
        // comes through it; the renderer moves to the real decoder later.
        // Until a usable type arrives, samples are refused (present()).
        if (isUnsizedPlaceholder(*mt))
            return S_OK;
        qCDebug(lcVideo) << "refusing media type:" << why;
        return hr;
    }

    // A video type of a layout the renderer knows whose VIDEOINFOHEADER is
    // all zero: no frame size, no bit count.
    static bool isUnsizedPlaceholder(const AM_MEDIA_TYPE &mt)
    {
        if (!IsEqualGUID(mt.majortype, MEDIATYPE_Video) || !IsEqualGUID(mt.formattype, FORMAT_VideoInfo)
            || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
            return false;
        AM_MEDIA_TYPE probe = mt;
        VIDEOINFOHEADER vih{};
        vih.bmiHeader.biWidth = 2;
        vih.bmiHeader.biHeight = 2;
        vih.bmiHeader.biBitCount = IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24) ? 24 : 32;
        probe.pbFormat = reinterpret_cast<BYTE *>(&vih);
        probe.cbFormat = sizeof(vih);
        if (FAILED(parseVideoType(probe, nullptr)))
            return false; // not a layout the renderer draws
        const auto *bytes = mt.pbFormat;
        return std::all_of(bytes, bytes + sizeof(VIDEOINFOHEADER), [](BYTE b) { return b == 0; });
    }

    void pinConnected(BasePin *pin) override
    {
        FrameFormat format;
        MediaType mt = pin->connectionType();
        if (FAILED(parseVideoType(mt.get(), &format)))
            return;
        adoptFormat(format);
    }

    void pinDisconnected(BasePin *) override
    {
        {
            std::lock_guard<std::mutex> convert(m_convertLock);
            std::lock_guard<std::mutex> lock(m_videoLock);
            m_haveFormat = false;
            m_frame = QImage();
            m_raw.clear();
            m_scaled = QImage();
            ++m_serial;
        }
        requestRepaint();
    }

    // ---- streaming ---------------------------------------------------
    HRESULT render(IMediaSample *sample) override
    {
        Ref<IReferenceClock> c = clock();
        REFERENCE_TIME start = 0, stop = 0, now = 0;
        if (c && SUCCEEDED(sample->GetTime(&start, &stop)) && SUCCEEDED(c->GetTime(&now))) {
            const REFERENCE_TIME late = now - (startTime() + start);
            if (late > kLateDrop && monotonicTime() - m_lastShown.load() < kMaxFreeze) {
                const long dropped = ++m_dropped;
                qCDebug(lcVideo) << "dropping a frame" << late / 10000 << "ms late;" << dropped << "so far";
                return S_OK;
            }
        }
        return present(sample);
    }

    // The first sample after Stopped->Paused (or a flush while paused) is
    // shown at once, before the base counts the pause as complete, so a
    // graph that reached Paused already has its picture. A frame that
    // cannot be shown still completes the pause (a graph must never hang
    // in Paused); its failure comes back from render() when the graph
    // runs, which stops the stream with that error. Samples marked as
    // pre-roll lead up to a seek target and are never shown, not even as
    // the paused picture.
    void prerolled(IMediaSample *sample) override
    {
        if (sample->IsPreroll() != S_OK)
            present(sample);
    }

    // ---- IVMRFilterConfig9 -------------------------------------------
    STDMETHODIMP SetImageCompositor(IVMRImageCompositor9 *) override { return E_NOTIMPL; }
    STDMETHODIMP SetNumberOfStreams(DWORD maxStreams) override
    {
        if (maxStreams < 1 || maxStreams > kMaxStreams)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (m_streams)
            return VFW_E_WRONG_STATE; // fixed once set, as on the platform
        // One input pin is mixed; more streams are accepted but only the
        // first one carries pictures.
        m_streams = maxStreams;
        return S_OK;
    }
    STDMETHODIMP GetNumberOfStreams(DWORD *maxStreams) override
    {
        if (!maxStreams)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *maxStreams = m_streams;
        return m_streams ? S_OK : VFW_E_VMR_NOT_IN_MIXER_MODE;
    }
    STDMETHODIMP SetRenderingPrefs(DWORD prefs) override
    {
        if (prefs & ~DWORD(RenderPrefs9_Mask))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_renderPrefs = prefs;
        return S_OK;
    }
    STDMETHODIMP GetRenderingPrefs(DWORD *prefs) override
    {
        if (!prefs)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *prefs = m_renderPrefs;
        return S_OK;
    }
    STDMETHODIMP SetRenderingMode(DWORD mode) override
    {
        if (mode != VMR9Mode_Windowed && mode != VMR9Mode_Windowless && mode != VMR9Mode_Renderless)
            return E_INVALIDARG;
        if (input()->isConnected())
            return VFW_E_WRONG_STATE;
        if (mode == VMR9Mode_Renderless)
            return E_NOTIMPL; // no allocator-presenter
        if (mode == VMR9Mode_Windowed)
            return E_FAIL; // the runtime never owns a window of its own
        return S_OK;
    }
    STDMETHODIMP GetRenderingMode(DWORD *mode) override
    {
        if (!mode)
            return E_POINTER;
        *mode = VMR9Mode_Windowless;
        return S_OK;
    }

    // ---- IVMRWindowlessControl9 --------------------------------------
    STDMETHODIMP GetNativeVideoSize(LONG *width, LONG *height, LONG *arWidth, LONG *arHeight) override
    {
        if (!width && !height && !arWidth && !arHeight)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        const bool known = m_haveFormat;
        if (width)
            *width = known ? m_format.size().width() : 0;
        if (height)
            *height = known ? m_format.size().height() : 0;
        if (arWidth)
            *arWidth = known ? m_format.aspectX : 0;
        if (arHeight)
            *arHeight = known ? m_format.aspectY : 0;
        return known ? S_OK : VFW_E_NOT_CONNECTED;
    }
    // Bicubic scaling stays clean within a factor of four either way.
    STDMETHODIMP GetMinIdealVideoSize(LONG *width, LONG *height) override
    {
        return idealSize(width, height, 0.25);
    }
    STDMETHODIMP GetMaxIdealVideoSize(LONG *width, LONG *height) override
    {
        return idealSize(width, height, 4.0);
    }
    STDMETHODIMP SetVideoPosition(const LPRECT source, const LPRECT destination) override
    {
        if (!source && !destination)
            return E_POINTER;
        if ((source && (!validRect(*source) || source->left < 0 || source->top < 0))
            || (destination && !validRect(*destination)))
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> lock(m_videoLock);
            if (source) {
                m_source = *source;
                m_sourceSet = true;
            }
            if (destination)
                m_destination = *destination;
        }
        requestRepaint();
        return S_OK;
    }
    STDMETHODIMP GetVideoPosition(LPRECT source, LPRECT destination) override
    {
        if (!source && !destination)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (source)
            *source = m_sourceSet ? m_source : wholeFrameLocked();
        if (destination)
            *destination = m_destination;
        return S_OK;
    }
    STDMETHODIMP GetAspectRatioMode(DWORD *mode) override
    {
        if (!mode)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *mode = m_aspectMode;
        return S_OK;
    }
    STDMETHODIMP SetAspectRatioMode(DWORD mode) override
    {
        if (mode != VMR9ARMode_None && mode != VMR9ARMode_LetterBox)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_aspectMode = mode;
        return S_OK;
    }
    STDMETHODIMP SetVideoClippingWindow(HWND window) override
    {
        if (!window)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_repaintState->lock);
        m_repaintState->window = window;
        return S_OK;
    }
    STDMETHODIMP RepaintVideo(HWND window, HDC dc) override
    {
        if (!window || !dc)
            return E_POINTER;
        QPainter *painter = painterOf(dc);
        if (!painter || !painter->isActive())
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        paintLocked(painter);
        return S_OK;
    }
    STDMETHODIMP DisplayModeChanged() override
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_scaled = QImage(); // rebuilt for the new display on the next paint
        return S_OK;
    }
    STDMETHODIMP GetCurrentImage(BYTE **dib) override
    {
        if (!dib)
            return E_POINTER;
        *dib = nullptr;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (!m_haveFormat)
            return VFW_E_NOT_CONNECTED;
        if (m_frame.isNull())
            return E_FAIL; // connected, but no frame has arrived yet
        const int w = m_frame.width(), h = m_frame.height();
        const size_t rowBytes = size_t(w) * 4;
        const size_t bits = rowBytes * h;
        auto *out = static_cast<BYTE *>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + bits));
        if (!out)
            return E_OUTOFMEMORY;
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = w;
        header.biHeight = h; // bottom-up, as a DIB is by default
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = BI_RGB;
        header.biSizeImage = DWORD(bits);
        memcpy(out, &header, sizeof header);
        BYTE *pixels = out + sizeof header;
        for (int y = 0; y < h; ++y)
            memcpy(pixels + size_t(h - 1 - y) * rowBytes, m_frame.constScanLine(y), rowBytes);
        *dib = out;
        return S_OK;
    }
    STDMETHODIMP SetBorderColor(COLORREF color) override
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_borderColor = color & 0xFFFFFF;
        return S_OK;
    }
    STDMETHODIMP GetBorderColor(COLORREF *color) override
    {
        if (!color)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *color = m_borderColor;
        return S_OK;
    }

    // ---- IVMRMixerControl9 -------------------------------------------
    STDMETHODIMP SetAlpha(DWORD stream, float alpha) override
    {
        if (stream >= streams() || !std::isfinite(alpha) || alpha < 0.f || alpha > 1.f)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (stream == 0)
            m_alpha = alpha;
        return S_OK;
    }
    STDMETHODIMP GetAlpha(DWORD stream, float *alpha) override
    {
        if (!alpha)
            return E_POINTER;
        if (stream >= streams())
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *alpha = stream == 0 ? m_alpha : 1.f;
        return S_OK;
    }
    STDMETHODIMP SetZOrder(DWORD stream, DWORD z) override
    {
        if (stream >= streams())
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (stream == 0)
            m_zOrder = z;
        return S_OK;
    }
    STDMETHODIMP GetZOrder(DWORD stream, DWORD *z) override
    {
        if (!z)
            return E_POINTER;
        if (stream >= streams())
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *z = stream == 0 ? m_zOrder : 0;
        return S_OK;
    }
    STDMETHODIMP SetOutputRect(DWORD stream, const VMR9NormalizedRect *rect) override
    {
        if (!rect)
            return E_POINTER;
        // Composition space is 0..1; a little beyond is fine, NaN or huge
        // values are not.
        auto sane = [](float v) { return std::isfinite(v) && std::fabs(v) <= 16.f; };
        if (stream >= streams() || !sane(rect->left) || !sane(rect->top) || !sane(rect->right) || !sane(rect->bottom)
            || !(rect->left < rect->right) || !(rect->top < rect->bottom))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (stream == 0)
            m_outputRect = *rect;
        return S_OK;
    }
    STDMETHODIMP GetOutputRect(DWORD stream, VMR9NormalizedRect *rect) override
    {
        if (!rect)
            return E_POINTER;
        if (stream >= streams())
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *rect = stream == 0 ? m_outputRect : VMR9NormalizedRect{0.f, 0.f, 1.f, 1.f};
        return S_OK;
    }
    STDMETHODIMP SetBackgroundClr(COLORREF color) override
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_background = color & 0xFFFFFF;
        return S_OK;
    }
    STDMETHODIMP GetBackgroundClr(COLORREF *color) override
    {
        if (!color)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *color = m_background;
        return S_OK;
    }
    STDMETHODIMP SetMixingPrefs(DWORD prefs) override
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_mixingPrefs = prefs;
        return S_OK;
    }
    STDMETHODIMP GetMixingPrefs(DWORD *prefs) override
    {
        if (!prefs)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        *prefs = m_mixingPrefs;
        return S_OK;
    }
    STDMETHODIMP SetProcAmpControl(DWORD stream, VMR9ProcAmpControl *control) override
    {
        if (!control)
            return E_POINTER;
        if (stream >= streams() || control->dwSize != sizeof(VMR9ProcAmpControl)
            || (control->dwFlags & ~DWORD(ProcAmpControl9_Mask)))
            return E_INVALIDARG;
        const DWORD f = control->dwFlags;
        if (((f & ProcAmpControl9_Brightness) && !inRange(control->Brightness, kRanges[0]))
            || ((f & ProcAmpControl9_Contrast) && !inRange(control->Contrast, kRanges[1]))
            || ((f & ProcAmpControl9_Hue) && !inRange(control->Hue, kRanges[2]))
            || ((f & ProcAmpControl9_Saturation) && !inRange(control->Saturation, kRanges[3])))
            return E_INVALIDARG;
        if (stream != 0)
            return S_OK;
        {
            std::lock_guard<std::mutex> lock(m_videoLock);
            if (f & ProcAmpControl9_Brightness)
                m_procAmp.brightness = control->Brightness;
            if (f & ProcAmpControl9_Contrast)
                m_procAmp.contrast = control->Contrast;
            if (f & ProcAmpControl9_Hue)
                m_procAmp.hue = control->Hue;
            if (f & ProcAmpControl9_Saturation)
                m_procAmp.saturation = control->Saturation;
        }
        // A paused picture shows the new settings at once.
        reconvertCurrent();
        return S_OK;
    }
    STDMETHODIMP GetProcAmpControl(DWORD stream, VMR9ProcAmpControl *control) override
    {
        if (!control)
            return E_POINTER;
        if (stream >= streams() || control->dwSize != sizeof(VMR9ProcAmpControl))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_videoLock);
        const ProcAmp amp = stream == 0 ? m_procAmp : ProcAmp();
        control->dwFlags = ProcAmpControl9_Mask;
        control->Brightness = amp.brightness;
        control->Contrast = amp.contrast;
        control->Hue = amp.hue;
        control->Saturation = amp.saturation;
        return S_OK;
    }
    STDMETHODIMP GetProcAmpControlRange(DWORD stream, VMR9ProcAmpControlRange *range) override
    {
        if (!range)
            return E_POINTER;
        const Range *r = rangeOf(DWORD(range->dwProperty));
        if (stream >= streams() || range->dwSize != sizeof(VMR9ProcAmpControlRange) || !r)
            return E_INVALIDARG;
        range->MinValue = r->min;
        range->MaxValue = r->max;
        range->DefaultValue = r->def;
        range->StepSize = r->step;
        return S_OK;
    }

private:
    ~VideoMixingRenderer9() override
    {
        if (m_repainter)
            m_repainter->deleteLater(); // its thread may be another one
    }

    void requestRepaint() { RepaintRequester::request(m_repainter, *m_repaintState); }

    DWORD streams() const
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        return m_streams;
    }

    HRESULT idealSize(LONG *width, LONG *height, double factor)
    {
        if (!width || !height)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (!m_haveFormat) {
            *width = *height = 0;
            return VFW_E_NOT_CONNECTED;
        }
        *width = std::max(1L, long(std::lround(m_format.size().width() * factor)));
        *height = std::max(1L, long(std::lround(m_format.size().height() * factor)));
        return S_OK;
    }

    RECT wholeFrameLocked() const
    {
        if (!m_haveFormat)
            return RECT{0, 0, 0, 0};
        return RECT{0, 0, LONG(m_format.size().width()), LONG(m_format.size().height())};
    }

    // Stores a new format and reports a changed native size.
    void adoptFormat(const FrameFormat &format)
    {
        bool changed;
        {
            std::lock_guard<std::mutex> lock(m_videoLock);
            changed = format.size() != m_reportedSize;
            m_format = format;
            m_haveFormat = true;
            m_reportedSize = format.size();
        }
        if (changed)
            notifyEvent(EC_VIDEO_SIZE_CHANGED, MAKELONG(format.size().width(), format.size().height()), 0);
    }

    // Converts the sample and makes it the current picture. Streaming
    // thread.
    HRESULT present(IMediaSample *sample)
    {
        AM_MEDIA_TYPE *changed = nullptr;
        if (sample->GetMediaType(&changed) == S_OK && changed) {
            FrameFormat format;
            const HRESULT hr = parseVideoType(*changed, &format);
            deleteMediaType(changed);
            if (FAILED(hr))
                return VFW_E_INVALIDMEDIATYPE; // a placeholder's type: nothing to draw
            adoptFormat(format);
        }
        BYTE *data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data)
            return E_POINTER;
        const LONG length = sample->GetActualDataLength();
        {
            std::lock_guard<std::mutex> convert(m_convertLock);
            FrameFormat format;
            ProcAmp amp;
            {
                std::lock_guard<std::mutex> lock(m_videoLock);
                // Connected through a placeholder's type: no frame layout.
                if (!m_haveFormat)
                    return VFW_E_INVALIDMEDIATYPE;
                format = m_format;
                amp = m_procAmp;
            }
            if (length < 0 || size_t(length) < format.frameBytes) {
                qCWarning(lcVideo) << "a video sample of" << length << "bytes is shorter than its frame of"
                                   << format.frameBytes << "bytes";
                return VFW_E_BUFFER_UNDERFLOW;
            }
            QImage image = m_converter.convert(data, size_t(length), format, amp);
            if (image.isNull()) {
                qCWarning(lcVideo) << "could not convert a video frame of" << format.size();
                return E_OUTOFMEMORY;
            }
            std::lock_guard<std::mutex> lock(m_videoLock);
            m_raw.assign(data, data + format.frameBytes);
            m_rawFormat = format;
            m_frame = std::move(image);
            ++m_serial;
        }
        m_lastShown = monotonicTime();
        requestRepaint();
        return S_OK;
    }

    // Applies changed colour controls to the frame on screen.
    void reconvertCurrent()
    {
        {
            std::lock_guard<std::mutex> convert(m_convertLock);
            FrameFormat format;
            ProcAmp amp;
            {
                std::lock_guard<std::mutex> lock(m_videoLock);
                if (m_raw.empty())
                    return;
                format = m_rawFormat;
                amp = m_procAmp;
            }
            // m_raw changes only under m_convertLock, which we hold.
            QImage image = m_converter.convert(m_raw.data(), m_raw.size(), format, amp);
            if (image.isNull())
                return;
            std::lock_guard<std::mutex> lock(m_videoLock);
            m_frame = std::move(image);
            ++m_serial;
        }
        requestRepaint();
    }

    // Draws the current picture into its destination rectangle. GUI
    // thread, m_videoLock held.
    void paintLocked(QPainter *painter)
    {
        const QRect dst = toQRect(m_destination);
        if (dst.isEmpty())
            return; // an empty position hides the picture
        if (m_frame.isNull()) {
            painter->fillRect(dst, toQColor(m_borderColor));
            return;
        }
        QRect src = (m_sourceSet ? toQRect(m_source) : m_frame.rect()).intersected(m_frame.rect());
        if (src.isEmpty())
            return;

        QRect picture = dst;
        if (m_aspectMode == VMR9ARMode_LetterBox) {
            // The picture aspect of the source rectangle, kept inside dst.
            const double ratio = (double(src.width()) / m_frame.width() * m_rawFormat.aspectX)
                                 / (double(src.height()) / m_frame.height() * m_rawFormat.aspectY);
            const double dstRatio = double(dst.width()) / dst.height();
            if (ratio > dstRatio) {
                const int h = int(std::lround(dst.width() / ratio));
                picture = QRect(dst.x(), dst.y() + (dst.height() - h) / 2, dst.width(), h);
            } else {
                const int w = int(std::lround(dst.height() * ratio));
                picture = QRect(dst.x() + (dst.width() - w) / 2, dst.y(), w, dst.height());
            }
            if (picture != dst && !(m_renderPrefs & RenderPrefs9_DoNotRenderBorder))
                painter->fillRect(dst, toQColor(m_borderColor));
        }
        const VMR9NormalizedRect &o = m_outputRect;
        const QRect target(QPoint(picture.x() + int(std::lround(o.left * picture.width())),
                                  picture.y() + int(std::lround(o.top * picture.height()))),
                           QPoint(picture.x() + int(std::lround(o.right * picture.width())) - 1,
                                  picture.y() + int(std::lround(o.bottom * picture.height())) - 1));
        if (target != picture || m_alpha < 1.f)
            painter->fillRect(picture, toQColor(m_background));
        if (target.isEmpty())
            return;

        const bool stale = m_scaled.isNull() || m_scaledSerial != m_serial || m_scaledSource != src
                           || m_scaled.size() != target.size();
        if (stale) {
            const bool asIs = target.size() == src.size() && src == m_frame.rect();
            m_scaled = asIs ? m_frame : m_scaler.scale(m_frame, src, target.size());
            m_scaledSerial = m_serial;
            m_scaledSource = src;
        }
        painter->save();
        painter->setOpacity(m_alpha);
        if (!m_scaled.isNull()) {
            painter->drawImage(target.topLeft(), m_scaled);
        } else {
            // Too large for libswscale's limits: let the painter scale
            // (slower, and spread over Qt's painting threads).
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(QRectF(target), m_frame, QRectF(src));
        }
        painter->restore();
    }

    // Lock order: m_convertLock before m_videoLock before the repaint
    // state's lock; none is held while calling into the graph.
    std::mutex m_convertLock;
    // guarded by m_convertLock:
    FrameConverter m_converter;

    const std::shared_ptr<RepaintRequester::State> m_repaintState;
    RepaintRequester *m_repainter = nullptr; // deleted later on its own thread

    mutable std::mutex m_videoLock;
    // guarded by m_videoLock:
    DWORD m_streams = 0;
    DWORD m_renderPrefs = 0;
    DWORD m_mixingPrefs = MixerPref9_BiLinearFiltering | MixerPref9_RenderTargetRGB;
    RECT m_source{0, 0, 0, 0};
    bool m_sourceSet = false; // until set, the whole frame
    RECT m_destination{0, 0, 0, 0};
    DWORD m_aspectMode = VMR9ARMode_None;
    COLORREF m_borderColor = 0;
    COLORREF m_background = 0;
    float m_alpha = 1.f;
    DWORD m_zOrder = 0;
    VMR9NormalizedRect m_outputRect{0.f, 0.f, 1.f, 1.f};
    ProcAmp m_procAmp;
    bool m_haveFormat = false;
    FrameFormat m_format;  // of the connection or the last format change
    QSize m_reportedSize;  // last size sent with EC_VIDEO_SIZE_CHANGED
    std::vector<uint8_t> m_raw; // the current frame's bytes (also under m_convertLock for writes)
    FrameFormat m_rawFormat;
    QImage m_frame; // native size, colour controls applied
    quint64 m_serial = 0;
    // The painting thread's cache of the scaled picture:
    FrameScaler m_scaler;
    QImage m_scaled;
    quint64 m_scaledSerial = 0;
    QRect m_scaledSource;

    // Streaming thread only (atomic for the odd reader elsewhere):
    std::atomic<REFERENCE_TIME> m_lastShown{0};
    std::atomic<long> m_dropped{0};
};

} // namespace

bool videoRendererDisabled()
{
    const QByteArray v = qgetenv("KELVOX_DSHOW_NO_VMR9");
    return !v.isEmpty() && v != "0";
}

HRESULT createVideoMixingRenderer9(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (videoRendererDisabled())
        return REGDB_E_CLASSNOTREG;
    auto *f = new VideoMixingRenderer9;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_VideoMixingRenderer9, "Video Mixing Renderer 9", kxds::createVideoMixingRenderer9);
KXDS_REGISTER_FILTER((kxds::FilterRegistration{CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9",
                                               MERIT_DO_NOT_USE, kxds::kInputTypes, {}, true}));
KXDS_REGISTER_DEFAULT_RENDERER(MEDIATYPE_Video, CLSID_VideoMixingRenderer9, 0);
