/*
 * Keeps the video widget's picture settings on the front-end side, with defaults that leave the
 * picture unchanged, beside the hooks for making its backend object and for the moment before that
 * object is deleted.
 */
#ifndef KELVOX_VIDEOWIDGET_P_H
#define KELVOX_VIDEOWIDGET_P_H

#include <QtWidgets/QBoxLayout>

#include "abstractvideooutput_p.h"
#include "videowidget.h"

namespace Kelvox
{
class VideoWidgetPrivate : public AbstractVideoOutputPrivate
{
    K_DECLARE_PUBLIC(VideoWidget)
public:
    explicit VideoWidgetPrivate(VideoWidget *parent);

    QObject *qObject() override { return q_func(); }
    bool aboutToDeleteBackendObject() override;
    void createBackendObject() override;
    void setupBackendObject();

    QHBoxLayout *layout = nullptr; // child of the widget
    VideoWidget::AspectRatio aspectRatio = VideoWidget::AspectRatioAuto;
    VideoWidget::ScaleMode scaleMode = VideoWidget::FitInView;
    // Needed because full screen turns an embedded widget into a window.
    bool embeddedBeforeFullScreen = false;
    qreal brightness = 0;
    qreal contrast = 0;
    qreal hue = 0;
    qreal saturation = 0;
};
} // namespace Kelvox

#endif
