/*
 * VideoRendererVMR9: the hardware video renderer, on the system's Video
 * Mixing Renderer 9 filter in windowless mode. The filter draws the picture
 * itself into the video window; this class positions the picture, paints
 * the borders around it and sets the mixer's colour controls.
 *
 * Ownership: the filter (base) and the windowless control, one reference
 * each; both null when the filter could not be created, in which case the
 * video widget uses the software renderer instead.
 * Thread: GUI thread only.
 */
#ifndef KELVOX_DS9_VIDEORENDERER_VMR9_H
#define KELVOX_DS9_VIDEORENDERER_VMR9_H

#include "abstractvideorenderer.h"

#include <dshow.h>
#include <vmr9.h>

namespace Kelvox
{
namespace DS9
{

class VideoRendererVMR9 : public AbstractVideoRenderer
{
public:
    /// `target`: the video window (its native window is given to the filter when it is shown).
    explicit VideoRendererVMR9(QWidget *target);
    ~VideoRendererVMR9() override;

    void repaintCurrentFrame(QWidget *target, const QRect &rect) override;
    void notifyResize(const QRect &widgetRect, AspectRatio aspectRatio, ScaleMode scaleMode) override;
    void applyMixerSettings(qreal brightness, qreal contrast, qreal hue, qreal saturation) override;
    void setActive(bool active) override;
    void prepareWidget(QWidget *target) override;
    bool isNative() const override;
    QSize videoSize() const override;

    /**
     * The mixer value for a setting in -1 ... 1: the default at 0, the
     * range's minimum at -1 and its maximum at +1, linear in between on
     * each side.
     */
    static float procAmpValue(const VMR9ProcAmpControlRange &range, qreal setting);

    /// A Windows colour (red | green << 8 | blue << 16) of `color`.
    static COLORREF colorRef(const QColor &color);

private:
    IVMRWindowlessControl9 *m_windowlessControl = nullptr; // owned reference
};

} // namespace DS9
} // namespace Kelvox

#endif
