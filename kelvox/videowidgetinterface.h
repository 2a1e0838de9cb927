#ifndef KELVOX_VIDEOWIDGETINTERFACE_H
#define KELVOX_VIDEOWIDGETINTERFACE_H

/*
 * The backend object of a video widget (BackendInterface::VideoWidgetClass).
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
    virtual ~VideoWidgetInterface() {}

    virtual VideoWidget::AspectRatio aspectRatio() const = 0;
    virtual void setAspectRatio(VideoWidget::AspectRatio aspectRatio) = 0;
    virtual qreal brightness() const = 0;
    virtual void setBrightness(qreal) = 0;
    virtual VideoWidget::ScaleMode scaleMode() const = 0;
    virtual void setScaleMode(VideoWidget::ScaleMode scaleMode) = 0;
    virtual qreal contrast() const = 0;
    virtual void setContrast(qreal) = 0;
    virtual qreal hue() const = 0;
    virtual void setHue(qreal) = 0;
    virtual qreal saturation() const = 0;
    virtual void setSaturation(qreal) = 0;
    /// Returns: the widget showing the video (put into the front end's layout), or null.
    virtual QWidget *widget() = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::VideoWidgetInterface, KELVOX_INTERFACE_ID("VideoWidgetInterface3"))

#endif
