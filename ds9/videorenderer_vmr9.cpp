#include "videorenderer_vmr9.h"

#include "backendnode.h"
#include "logging_p.h"

// The runtime paints a device context with a QPainter; making one for a
// painter is runtime-specific (there is no paint-device handle to ask).
#include "../dshow/win32/gdi.h"

#include <QtCore/QtDebug>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#ifdef KELVOX_DS9_HAVE_DUMMYWIDGET
#include "dummywidget.h"
#else
#include <QtCore/QPointer>
#endif

namespace Kelvox
{
namespace DS9
{

namespace
{

HWND nativeWindowOf(QWidget *widget)
{
    return reinterpret_cast<HWND>(static_cast<quintptr>(widget->winId()));
}

// The hidden window the filter clips to before any video window is shown.
HWND hiddenWindow()
{
#ifdef KELVOX_DS9_HAVE_DUMMYWIDGET
    DummyWidget *dummy = DummyWidget::instance();
    return dummy ? dummy->windowHandle() : nullptr;
#else
    // Stand-in while the backend's shared event widget is not built into
    // the plug-in: a hidden widget of our own, created once.
    static QPointer<QWidget> widget;
    if (!widget) {
        widget = new QWidget;
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->winId();
    }
    return nativeWindowOf(widget);
#endif
}

} // namespace

VideoRendererVMR9::VideoRendererVMR9(QWidget *)
{
    HRESULT hr = CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  m_filter.voidOut());
    if (FAILED(hr) || !m_filter) {
        m_filter.reset();
        qCWarning(lcVideo, "the video widget could not be initialized correctly");
        return;
    }

    ComPointer<IVMRFilterConfig9> config;
    m_filter->QueryInterface(IID_IVMRFilterConfig9, config.voidOut());
    Q_ASSERT_X(config, "ds9/videorenderer_vmr9", "config");
    if (config) {
        hr = config->SetRenderingMode(VMR9Mode_Windowless);
        Q_ASSERT_X(SUCCEEDED(hr), "ds9/videorenderer_vmr9", "SUCCEEDED(hr)");
        hr = config->SetNumberOfStreams(1);
        Q_ASSERT_X(SUCCEEDED(hr), "ds9/videorenderer_vmr9", "SUCCEEDED(hr)");
    }
    m_filter->QueryInterface(IID_IVMRWindowlessControl9, reinterpret_cast<void **>(&m_windowlessControl));
    if (m_windowlessControl) {
        if (HWND window = hiddenWindow())
            m_windowlessControl->SetVideoClippingWindow(window);
    }
}

VideoRendererVMR9::~VideoRendererVMR9()
{
    if (m_windowlessControl)
        m_windowlessControl->Release();
}

bool VideoRendererVMR9::isNative() const
{
    return true;
}

QSize VideoRendererVMR9::videoSize() const
{
    LONG width = 0, height = 0;
    if (m_windowlessControl && SUCCEEDED(m_windowlessControl->GetNativeVideoSize(&width, &height, nullptr, nullptr)))
        return QSize(int(width), int(height));
    return QSize(0, 0);
}

COLORREF VideoRendererVMR9::colorRef(const QColor &color)
{
    return COLORREF(color.red()) | (COLORREF(color.green()) << 8) | (COLORREF(color.blue()) << 16);
}

void VideoRendererVMR9::repaintCurrentFrame(QWidget *target, const QRect &)
{
    // The runtime's device context draws with a QPainter; GetDC on the
    // window finds it while it lives.
    QPainter painter(target);
    const HWND window = nativeWindowOf(target);
    kxds::PainterDC painterDC(&painter, window);
    HDC dc = GetDC(window);
    if (!dc)
        dc = painterDC.hdc();

    HRESULT hr = E_POINTER;
    if (m_windowlessControl)
        hr = m_windowlessControl->RepaintVideo(window, dc);

    const COLORREF colour = colorRef(target->palette().color(target->backgroundRole()));
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HBRUSH brush = CreateSolidBrush(colour);
    SelectObject(dc, pen);
    SelectObject(dc, brush);

    const int width = target->width();
    const int height = target->height();
    if (FAILED(hr)) {
        Rectangle(dc, 0, 0, width, height);
    } else {
        if (m_dstY > 0) {
            Rectangle(dc, 0, 0, width, m_dstY);
            Rectangle(dc, 0, height - m_dstY, width, height);
        }
        if (m_dstX > 0) {
            Rectangle(dc, 0, m_dstY, m_dstX, m_dstY + m_dstHeight);
            Rectangle(dc, m_dstX + m_dstWidth, m_dstY, width, m_dstY + m_dstHeight);
        }
    }

    DeleteObject(pen);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

void VideoRendererVMR9::notifyResize(const QRect &widgetRect, AspectRatio aspectRatio, ScaleMode scaleMode)
{
    const QSize video = videoSize();
    internalNotifyResize(widgetRect.size(), video, aspectRatio, scaleMode);
    if (m_windowlessControl) {
        RECT source = {0, 0, LONG(video.width()), LONG(video.height())};
        RECT destination = {LONG(m_dstX), LONG(m_dstY), LONG(m_dstX + m_dstWidth), LONG(m_dstY + m_dstHeight)};
        m_windowlessControl->SetVideoPosition(&source, &destination);
    }
}

float VideoRendererVMR9::procAmpValue(const VMR9ProcAmpControlRange &range, qreal setting)
{
    const qreal limit = setting < 0 ? range.MinValue : range.MaxValue;
    return float((limit - range.DefaultValue) * qAbs(setting) + range.DefaultValue);
}

void VideoRendererVMR9::applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation)
{
    // The mixer exists only once the input is connected.
    const QList<InputPin> inputs = BackendNode::pinsOf(m_filter, PINDIR_INPUT);
    if (inputs.isEmpty())
        return;
    InputPin peer;
    if (FAILED(inputs.first()->ConnectedTo(peer.pout())) || !peer)
        return;

    ComPointer<IVMRMixerControl9> mixer;
    m_filter->QueryInterface(IID_IVMRMixerControl9, mixer.voidOut());
    Q_ASSERT_X(mixer, "ds9/videorenderer_vmr9", "mixer");
    if (!mixer)
        return;

    VMR9ProcAmpControl control = {};
    control.dwSize = sizeof(VMR9ProcAmpControl);
    control.dwFlags = ProcAmpControl9_Mask;

    struct Property
    {
        VMR9ProcAmpControlFlags flag;
        qreal setting;
        float *value;
    };
    const Property properties[] = {
        {ProcAmpControl9_Contrast, contrast, &control.Contrast},
        {ProcAmpControl9_Brightness, brightness, &control.Brightness},
        {ProcAmpControl9_Saturation, saturation, &control.Saturation},
        {ProcAmpControl9_Hue, hue, &control.Hue},
    };
    for (const Property &property : properties) {
        VMR9ProcAmpControlRange range = {};
        range.dwSize = sizeof(VMR9ProcAmpControlRange);
        range.dwProperty = property.flag;
        if (FAILED(mixer->GetProcAmpControlRange(0, &range)))
            return;
        *property.value = procAmpValue(range, property.setting);
    }
    mixer->SetProcAmpControl(0, &control);
}

void VideoRendererVMR9::setActive(bool active)
{
    if (active || !m_windowlessControl)
        return;
    // An empty position hides the picture of the graph that is not played.
    RECT empty = {0, 0, 0, 0};
    m_windowlessControl->SetVideoPosition(&empty, &empty);
}

void VideoRendererVMR9::prepareWidget(QWidget *target)
{
    // The filter paints every pixel itself. Painting straight onto the
    // screen would bypass Qt's backing store, but on X11 such a widget
    // gets no paint engine at all, so the backing store stays in use.
    target->setAttribute(Qt::WA_OpaquePaintEvent);
    target->setAttribute(Qt::WA_NoSystemBackground);
    target->setAutoFillBackground(false);
    if (m_windowlessControl)
        m_windowlessControl->SetVideoClippingWindow(nativeWindowOf(target));
}

} // namespace DS9
} // namespace Kelvox
