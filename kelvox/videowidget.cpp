/*
 * Shows video by placing the backend's own widget in a layout that fills this one. The private
 * part creates the backend object, hands it aspect ratio and scale mode, and reads both back
 * before the object is deleted, so that a later one can take them over. Getters ask the backend
 * interface and fall back to the stored fields, while setters store first and then forward. Full
 * screen works by turning an embedded widget into a window and back.
 */
#include "videowidget.h"

#include <QtGui/QMouseEvent>

#include "factory_p.h"
#include "kelvoxdebug_p.h"
#include "videowidget_p.h"
#include "videowidgetinterface.h"

namespace Kelvox
{
// Yields null both for a missing object and for one that lacks the interface, so callers need just
// one test.
static VideoWidgetInterface *iface(QObject *backendObject)
{
    return qobject_cast<VideoWidgetInterface *>(backendObject);
}

VideoWidgetPrivate::VideoWidgetPrivate(VideoWidget *parent)
    : layout(new QHBoxLayout(parent))
{
    layout->setContentsMargins(0, 0, 0, 0);
}

// QWidget is the first base, so the widget is already built when VideoWidgetPrivate installs its
// layout on it.
VideoWidget::VideoWidget(QWidget *parent)
    : QWidget(parent)
    , AbstractVideoOutput(*new VideoWidgetPrivate(this))
{
    K_D(VideoWidget);
    d->createBackendObject();
    setMouseTracking(true);
}

VideoWidget::VideoWidget(VideoWidgetPrivate &dd, QWidget *parent)
    : QWidget(parent)
    , AbstractVideoOutput(dd)
{
}

VideoWidget::~VideoWidget() = default;

void VideoWidgetPrivate::createBackendObject()
{
    if (m_backendObject)
        return;
    K_Q(VideoWidget);
    m_backendObject = Factory::createVideoWidget(q);
    if (m_backendObject)
        setupBackendObject();
}

void VideoWidgetPrivate::setupBackendObject()
{
    K_Q(VideoWidget);
    Q_ASSERT_X(m_backendObject, "videowidget", "m_backendObject");
    VideoWidgetInterface *i = iface(m_backendObject);
    if (!i) {
        kvWarning() << "the backend object of the video widget lacks VideoWidgetInterface";
        return;
    }
    kvDebug() << "calling setAspectRatio on the backend " << int(aspectRatio);
    i->setAspectRatio(aspectRatio);
    i->setScaleMode(scaleMode);
    // Without a widget from the backend there is no picture, only this
    // empty area; playback (sound, times) is not affected.
    if (QWidget *w = i->widget()) {
        layout->addWidget(w);
        // Outer layouts see only this widget, so it takes over the size policy of the picture it
        // wraps.
        q->setSizePolicy(w->sizePolicy());
        // Tracking is set per widget, and w covers this one; without it, moves with no button
        // pressed would go unreported over the picture.
        w->setMouseTracking(true);
    }
}

bool VideoWidgetPrivate::aboutToDeleteBackendObject()
{
    if (VideoWidgetInterface *i = iface(m_backendObject)) {
        aspectRatio = i->aspectRatio();
        scaleMode = i->scaleMode();
    }
    return AbstractVideoOutputPrivate::aboutToDeleteBackendObject();
}

#define KELVOX_VW_GETTER(type, name)                                                               \
    type VideoWidget::name() const                                                                 \
    {                                                                                              \
        K_D(const VideoWidget);                                                                    \
        if (VideoWidgetInterface *i = iface(d->m_backendObject))                                   \
            return i->name();                                                                      \
        return d->name;                                                                            \
    }
// Storing comes first, so the value is kept when there is no backend interface. For example,
// (qreal, hue, setHue) makes setHue(), which writes d->hue and calls i->setHue(value); field and
// interface names must therefore match the arguments.
#define KELVOX_VW_SETTER(type, name, setter)                                                       \
    void VideoWidget::setter(type value)                                                           \
    {                                                                                              \
        K_D(VideoWidget);                                                                          \
        d->name = value;                                                                           \
        if (VideoWidgetInterface *i = iface(d->backendObject()))                                   \
            i->setter(value);                                                                      \
    }

KELVOX_VW_GETTER(VideoWidget::AspectRatio, aspectRatio)
KELVOX_VW_GETTER(VideoWidget::ScaleMode, scaleMode)
KELVOX_VW_GETTER(qreal, brightness)
KELVOX_VW_GETTER(qreal, contrast)
KELVOX_VW_GETTER(qreal, hue)
KELVOX_VW_GETTER(qreal, saturation)
KELVOX_VW_SETTER(VideoWidget::AspectRatio, aspectRatio, setAspectRatio)
KELVOX_VW_SETTER(VideoWidget::ScaleMode, scaleMode, setScaleMode)
KELVOX_VW_SETTER(qreal, brightness, setBrightness)
KELVOX_VW_SETTER(qreal, contrast, setContrast)
KELVOX_VW_SETTER(qreal, hue, setHue)
KELVOX_VW_SETTER(qreal, saturation, setSaturation)
#undef KELVOX_VW_GETTER
#undef KELVOX_VW_SETTER

void VideoWidget::setFullScreen(bool full)
{
    K_D(VideoWidget);
    kvDebug() << Q_FUNC_INFO << full;
    Qt::WindowFlags flags = windowFlags();
    if (full) {
        d->embeddedBeforeFullScreen = !(flags & Qt::Window);
        if (d->embeddedBeforeFullScreen) {
            // Qt shows only windows full screen, so an embedded widget must become one first.
            flags &= ~Qt::SubWindow;
            flags |= Qt::Window;
        }
    } else if (d->embeddedBeforeFullScreen && parent()) {
        // Without a parent there is nothing to return into, so the widget then stays a window.
        flags &= ~Qt::Window;
        flags |= Qt::SubWindow;
    }
    // Changing the flags hides the widget, which is why one of the show calls must follow.
    setWindowFlags(flags);
    if (full)
        showFullScreen();
    else
        showNormal();
}

void VideoWidget::exitFullScreen()
{
    setFullScreen(false);
}

void VideoWidget::enterFullScreen()
{
    setFullScreen(true);
}

void VideoWidget::mouseMoveEvent(QMouseEvent *e)
{
    QWidget::mouseMoveEvent(e);
}
} // namespace Kelvox
