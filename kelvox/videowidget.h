#ifndef KELVOX_VIDEOWIDGET_H
#define KELVOX_VIDEOWIDGET_H

/*
 * The video sink: a widget showing the video of the media object it is
 * joined to by a path. The picture itself is drawn by the widget the
 * backend object provides, which fills this one. Picture settings are
 * forwarded unchanged (ranges are the backend's matter).
 *
 * Full screen: an embedded widget becomes a top-level window while full
 * screen and returns into its parent afterwards; a top-level widget keeps
 * its window flags.
 */

#include <QtWidgets/QWidget>

#include <kelvox/abstractvideooutput.h>
#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class VideoWidgetPrivate;

class KELVOX_EXPORT VideoWidget : public QWidget, public AbstractVideoOutput
{
    Q_OBJECT
    K_DECLARE_PRIVATE(VideoWidget)
    Q_PROPERTY(bool fullScreen READ isFullScreen WRITE setFullScreen)
    Q_PROPERTY(AspectRatio aspectRatio READ aspectRatio WRITE setAspectRatio)
    Q_PROPERTY(ScaleMode scaleMode READ scaleMode WRITE setScaleMode)
    Q_PROPERTY(qreal brightness READ brightness WRITE setBrightness)
    Q_PROPERTY(qreal contrast READ contrast WRITE setContrast)
    Q_PROPERTY(qreal hue READ hue WRITE setHue)
    Q_PROPERTY(qreal saturation READ saturation WRITE setSaturation)
public:
    /// Values cross the plug-in contract.
    enum AspectRatio {
        AspectRatioAuto = 0,
        AspectRatioWidget = 1,
        AspectRatio4_3 = 2,
        AspectRatio16_9 = 3
    };
    Q_ENUM(AspectRatio)
    /// Values cross the plug-in contract.
    enum ScaleMode {
        FitInView = 0,
        ScaleAndCrop = 1
    };
    Q_ENUM(ScaleMode)

    explicit VideoWidget(QWidget *parent = nullptr);
    ~VideoWidget() override;

    AspectRatio aspectRatio() const;
    ScaleMode scaleMode() const;
    qreal brightness() const;
    qreal contrast() const;
    qreal hue() const;
    qreal saturation() const;

public Q_SLOTS:
    void setFullScreen(bool fullscreen);
    void exitFullScreen();
    void enterFullScreen();
    void setAspectRatio(Kelvox::VideoWidget::AspectRatio);
    void setScaleMode(Kelvox::VideoWidget::ScaleMode);
    void setBrightness(qreal value);
    void setContrast(qreal value);
    void setHue(qreal value);
    void setSaturation(qreal value);

protected:
    /// For derived widgets: makes no backend object. Ownership: takes `d`.
    VideoWidget(VideoWidgetPrivate &d, QWidget *parent);
    void mouseMoveEvent(QMouseEvent *) override;
};
} // namespace Kelvox

#endif
