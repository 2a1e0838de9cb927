#ifndef KELVOX_VIDEOWIDGETINTERFACE_H
#define KELVOX_VIDEOWIDGETINTERFACE_H

/**
 * @class Kelvox::VideoWidgetInterface
 * @brief The backend object of a video widget (BackendInterface::VideoWidgetClass).
 *
 * createObject gets the front-end VideoWidget as parent, so the backend may
 * make its picture widget a child of it. After createObject the front end
 * sends setAspectRatio(), setScaleMode(), then asks for widget(). The
 * colour values are passed as the application set them, unclamped; the
 * backend chooses their range.
 *
 * Aspect ratio and scale mode are the front end's VideoWidget::AspectRatio
 * (AspectRatioAuto 0, AspectRatioWidget 1, AspectRatio4_3 2,
 * AspectRatio16_9 3) and VideoWidget::ScaleMode (FitInView 0,
 * ScaleAndCrop 1); their numbers cross the contract unchanged.
 */

#include <QtCore/QtGlobal>

#include <kelvox/kelvoxinterfaceid.h>
#include <kelvox/videowidget.h>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Kelvox
{
class VideoWidgetInterface
{
public:
    /// Deletes the picture widget.
    virtual ~VideoWidgetInterface() {}

    /// The aspect ratio in use.
    virtual VideoWidget::AspectRatio aspectRatio() const = 0;
    /// Sets the aspect ratio; the picture follows at once.
    virtual void setAspectRatio(VideoWidget::AspectRatio aspectRatio) = 0;
    /// The brightness correction in use.
    virtual qreal brightness() const = 0;
    /// Sets the brightness correction (0: unchanged).
    virtual void setBrightness(qreal) = 0;
    /// The scale mode in use.
    virtual VideoWidget::ScaleMode scaleMode() const = 0;
    /// Sets the scale mode; the picture follows at once.
    virtual void setScaleMode(VideoWidget::ScaleMode scaleMode) = 0;
    /// The contrast correction in use.
    virtual qreal contrast() const = 0;
    /// Sets the contrast correction (0: unchanged).
    virtual void setContrast(qreal) = 0;
    /// The hue correction in use.
    virtual qreal hue() const = 0;
    /// Sets the hue correction (0: unchanged).
    virtual void setHue(qreal) = 0;
    /// The saturation correction in use.
    virtual qreal saturation() const = 0;
    /// Sets the saturation correction (0: unchanged).
    virtual void setSaturation(qreal) = 0;
    /// Returns: the widget showing the video (put into the front end's layout), or null.
    virtual QWidget *widget() = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::VideoWidgetInterface, KELVOX_INTERFACE_ID("VideoWidgetInterface3"))

#endif
