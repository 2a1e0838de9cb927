/*
 * VideoWidget: the backend object of a front-end video widget
 * (BackendInterface::VideoWidgetClass), and VideoWindow, the Qt widget the
 * video is shown on.
 *
 * The node holds one video renderer per graph index (a media object plays
 * through two graphs); each renderer's DirectShow filter sits in the node's
 * filter slot of the same index. The hardware renderer (VMR-9, windowless)
 * is used when its filter exists, the plug-in's software renderer
 * otherwise, and also when the window is shown inside a parent that is not
 * on screen, where a native window cannot display anything.
 *
 * Ownership: the node owns its renderers; the video window is a Qt child
 * of the node's parent widget and goes with it.
 * Thread: GUI thread only (front end, media object, widget events).
 */
#ifndef KELVOX_DS9_VIDEOWIDGET_H
#define KELVOX_DS9_VIDEOWIDGET_H

#include "backendnode.h"

#include <kelvox/videowidgetinterface.h>

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

namespace Kelvox
{
namespace DS9
{
class AbstractVideoRenderer;
class VideoWidget;

/// The widget the video is painted on; put into the front end's layout.
class VideoWindow : public QWidget
{
    Q_OBJECT
public:
    /// Ownership: a Qt child of `parent`; `node` is not owned.
    VideoWindow(QWidget *parent, VideoWidget *node);
    ~VideoWindow() override;

    void setVisible(bool visible) override;
    QSize sizeHint() const override;

    /// Hands the widget rectangle, aspect ratio and scale mode to the current renderer.
    void updateVideoSize();
    /// `renderer` is one of the node's renderers (not owned).
    void setCurrentRenderer(AbstractVideoRenderer *renderer);
    AbstractVideoRenderer *currentRenderer() const { return m_currentRenderer; }
    /// A source with video was loaded, or the video size changed.
    void notifyVideoLoaded();
    /// The widget the current renderer paints on: the OpenGL child when
    /// there is one, else the window itself.
    QWidget *paintTarget() const;
    /**
     * Whether software rendering goes through OpenGL: a context with the
     * ARB fragment-program extension can be made, and KELVOX_DS9_NO_OPENGL
     * is not set. Checked once. Thread: GUI.
     */
    static bool openGLAvailable();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class VideoSurface;
    void updateSurface();

    VideoWidget *m_node;
    AbstractVideoRenderer *m_currentRenderer = nullptr;
    // An OpenGL child covering the window, through which a software
    // renderer paints when OpenGL is usable; null otherwise.
    QWidget *m_surface = nullptr;
};

class VideoWidget : public BackendNode, public Kelvox::VideoWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::VideoWidgetInterface)
public:
    /// `parent`: the front-end widget; the video window becomes its child.
    explicit VideoWidget(QWidget *parent);
    ~VideoWidget() override;

    // VideoWidgetInterface
    Kelvox::VideoWidget::AspectRatio aspectRatio() const override;
    void setAspectRatio(Kelvox::VideoWidget::AspectRatio aspectRatio) override;
    qreal brightness() const override;
    void setBrightness(qreal value) override;
    Kelvox::VideoWidget::ScaleMode scaleMode() const override;
    void setScaleMode(Kelvox::VideoWidget::ScaleMode scaleMode) override;
    qreal contrast() const override;
    void setContrast(qreal value) override;
    qreal hue() const override;
    void setHue(qreal value) override;
    qreal saturation() const override;
    void setSaturation(qreal value) override;
    /// Returns: the VideoWindow.
    QWidget *widget() override;

    /// Hands the four colour settings to every renderer, the inactive one included.
    void applyMixerSettings();
    /// Makes renderer `index` the active one and the window's current renderer.
    /// Called by the media object when it switches graphs, and by the constructor with 0.
    void setCurrentGraph(int index);
    /**
     * Replaces every renderer by a software renderer (swapping the filters
     * in the media object's graphs, if attached).
     * Returns: the new renderer at the position `current` had.
     */
    AbstractVideoRenderer *switchRendering(AbstractVideoRenderer *current);
    /// Called by the media object when a source with video was loaded or the video size changed.
    void notifyVideoLoaded();

    void onConnected(BackendNode *source, const InputPin &inputPin) override;

    /// The renderer for graph index `index` (0 or 1); for tests and the media object.
    AbstractVideoRenderer *renderer(int index) const { return m_renderers.value(index); }
    VideoWindow *videoWindow() const { return m_videoWindow.data(); }

private:
    int m_aspectRatio = 0;
    int m_scaleMode = 0;
    QPointer<VideoWindow> m_videoWindow;
    qreal m_brightness = 0;
    qreal m_contrast = 0;
    qreal m_hue = 0;
    qreal m_saturation = 0;
    QVector<AbstractVideoRenderer *> m_renderers; // owned, one per filter slot
};

} // namespace DS9
} // namespace Kelvox

#endif
