#ifndef KELVOX_VIDEOWIDGET_H
#define KELVOX_VIDEOWIDGET_H

#include <QtWidgets/QWidget>

#include <kelvox/abstractvideooutput.h>
#include <kelvox/kelvox_export.h>

namespace Kelvox
{
class VideoWidgetPrivate;

/**
 * @brief The video sink: a widget showing the picture of a media object.
 *
 * Connect a MediaObject to it with createPath() (a second path next to the
 * one to the AudioOutput). The widget makes its backend object at once;
 * the picture is drawn by a widget of the backend, which fills this one
 * through a layout. While the media object has no video
 * (MediaObject::hasVideo()) the widget shows no picture.
 *
 * Picture settings are kept and forwarded unchanged; the ranges are the
 * backend's (the ds9 backend takes -1 to 1 for the colour values, 0 meaning
 * unchanged). After a backend switch aspect ratio and scale mode carry
 * over, the colour values start again from the new backend's.
 *
 * **Full screen.** An embedded widget becomes a top-level window while full
 * screen and returns into its parent afterwards; a top-level widget keeps
 * its window flags. The widget does not leave full screen by itself (no key
 * handling): the application connects a key or a double click to
 * exitFullScreen(). Mouse tracking is on, so mouseMoveEvent() comes without
 * a button held (for showing controls over the picture).
 *
 * Thread: the GUI thread, like every widget.
 */
class KELVOX_EXPORT VideoWidget : public QWidget, public AbstractVideoOutput
{
    Q_OBJECT
    K_DECLARE_PRIVATE(VideoWidget)
    /// Whether the widget fills the screen (see setFullScreen()).
    Q_PROPERTY(bool fullScreen READ isFullScreen WRITE setFullScreen)
    /// Which picture shape is assumed (see AspectRatio).
    Q_PROPERTY(AspectRatio aspectRatio READ aspectRatio WRITE setAspectRatio)
    /// How the picture fits the widget (see ScaleMode).
    Q_PROPERTY(ScaleMode scaleMode READ scaleMode WRITE setScaleMode)
    /// Brightness correction; 0 leaves the picture unchanged.
    Q_PROPERTY(qreal brightness READ brightness WRITE setBrightness)
    /// Contrast correction; 0 leaves the picture unchanged.
    Q_PROPERTY(qreal contrast READ contrast WRITE setContrast)
    /// Hue correction; 0 leaves the picture unchanged.
    Q_PROPERTY(qreal hue READ hue WRITE setHue)
    /// Saturation correction; 0 leaves the picture unchanged.
    Q_PROPERTY(qreal saturation READ saturation WRITE setSaturation)
public:
    /// The picture's shape. Values cross the plug-in contract.
    enum AspectRatio {
        AspectRatioAuto = 0,   ///< the video's own (the default)
        AspectRatioWidget = 1, ///< the widget's: the picture is stretched to fill it
        AspectRatio4_3 = 2,    ///< 4:3, whatever the video says
        AspectRatio16_9 = 3    ///< 16:9, whatever the video says
    };
    Q_ENUM(AspectRatio)
    /// How a picture of another shape than the widget fits. Values cross the plug-in contract.
    enum ScaleMode {
        FitInView = 0,   ///< the whole picture shows, with bars (the default)
        ScaleAndCrop = 1 ///< the picture fills the widget; what sticks out is cut off
    };
    Q_ENUM(ScaleMode)

    /// Makes the backend object at once and places its picture widget into this one.
    explicit VideoWidget(QWidget *parent = nullptr);
    /// Ends the widget's paths and deletes the backend's picture widget.
    ~VideoWidget() override;

    /// The aspect ratio asked for (AspectRatioAuto by default).
    AspectRatio aspectRatio() const;
    /// The scale mode asked for (FitInView by default).
    ScaleMode scaleMode() const;
    /// The brightness correction (0 by default).
    qreal brightness() const;
    /// The contrast correction (0 by default).
    qreal contrast() const;
    /// The hue correction (0 by default).
    qreal hue() const;
    /// The saturation correction (0 by default).
    qreal saturation() const;

public Q_SLOTS:
    /// Enters (true) or leaves (false) full screen.
    void setFullScreen(bool fullscreen);
    /// setFullScreen(false).
    void exitFullScreen();
    /// setFullScreen(true).
    void enterFullScreen();
    /// Sets the picture's shape; takes effect at once, also while paused.
    void setAspectRatio(Kelvox::VideoWidget::AspectRatio);
    /// Sets how the picture fits the widget.
    void setScaleMode(Kelvox::VideoWidget::ScaleMode);
    /// Sets the brightness correction, passed to the backend unchanged.
    void setBrightness(qreal value);
    /// Sets the contrast correction, passed to the backend unchanged.
    void setContrast(qreal value);
    /// Sets the hue correction, passed to the backend unchanged.
    void setHue(qreal value);
    /// Sets the saturation correction, passed to the backend unchanged.
    void setSaturation(qreal value);

protected:
    /// For derived widgets: makes no backend object. Ownership: takes `d`.
    VideoWidget(VideoWidgetPrivate &d, QWidget *parent);
    /// Passed on to QWidget; comes also without a button held (mouse tracking is on).
    void mouseMoveEvent(QMouseEvent *) override;
};
} // namespace Kelvox

#endif
