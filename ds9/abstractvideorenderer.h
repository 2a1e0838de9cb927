/*
 * AbstractVideoRenderer: what every video renderer of the backend video
 * widget shares. It owns the renderer's DirectShow filter (the one the
 * video widget puts into its graph slot) and computes where in the widget
 * the picture goes for an aspect ratio and a scale mode.
 *
 * Ownership: one reference on the filter, released by the destructor.
 * Thread: GUI thread only (the video widget and its window call it).
 */
#ifndef KELVOX_DS9_ABSTRACTVIDEORENDERER_H
#define KELVOX_DS9_ABSTRACTVIDEORENDERER_H

#include "compointer.h"

#include <kelvox/videowidget.h>

#include <QtCore/QRect>
#include <QtCore/QSize>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Kelvox
{
namespace DS9
{

class AbstractVideoRenderer
{
public:
    typedef Kelvox::VideoWidget::AspectRatio AspectRatio;
    typedef Kelvox::VideoWidget::ScaleMode ScaleMode;

    virtual ~AbstractVideoRenderer();

    /// Paints the current frame (and the borders around it) into `target`.
    virtual void repaintCurrentFrame(QWidget *target, const QRect &rect) = 0;
    /// The widget's rectangle, aspect ratio or scale mode changed.
    virtual void notifyResize(const QRect &widgetRect, AspectRatio aspectRatio, ScaleMode scaleMode) = 0;
    /// Each setting in -1 ... 1; 0 leaves the picture unchanged.
    virtual void applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation) = 0;
    /// Whether this renderer's graph is the one being played.
    virtual void setActive(bool active) = 0;
    /// Called each time the video window is shown or hidden.
    virtual void prepareWidget(QWidget *target) = 0;
    /// True when the picture is drawn by a native window.
    virtual bool isNative() const = 0;
    /// Drops what was kept for painting (frames, textures); does nothing by default.
    virtual void freeResources();
    /// The native size of the video; 0 x 0 while unknown.
    virtual QSize videoSize() const = 0;

    /// Returns: the filter with a new reference for the caller (null when there is none).
    Filter getFilter() const;
    /// videoSize(), or 640 x 480 while that is unknown.
    QSize sizeHint() const;

    /// The picture's rectangle inside the widget, from the last resize.
    QRect destinationRect() const { return QRect(m_dstX, m_dstY, m_dstWidth, m_dstHeight); }

    /**
     * Computes the destination rectangle: the picture keeps the aspect
     * ratio's proportions and is letterboxed or pillarboxed inside the
     * widget (FitInView), or fills it and overflows on one side
     * (ScaleAndCrop, x or y negative); AspectRatioWidget stretches it.
     */
    void internalNotifyResize(const QSize &widgetSize, const QSize &videoSize, AspectRatio aspectRatio,
                              ScaleMode scaleMode);

protected:
    AbstractVideoRenderer() = default;

    Filter m_filter;
    int m_dstX = 0;
    int m_dstY = 0;
    int m_dstWidth = 0;
    int m_dstHeight = 0;

private:
    Q_DISABLE_COPY(AbstractVideoRenderer)
};

} // namespace DS9
} // namespace Kelvox

#endif
