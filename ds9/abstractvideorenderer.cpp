/*
 * Works out where the picture lies in the widget and hands out the filter that subclasses set;
 * they pass their sizes to internalNotifyResize, and destinationRect then serves painting from the
 * stored result.
 */
#include "abstractvideorenderer.h"

namespace Kelvox
{
namespace DS9
{

AbstractVideoRenderer::~AbstractVideoRenderer() = default;

void AbstractVideoRenderer::freeResources()
{
}

Filter AbstractVideoRenderer::getFilter() const
{
    return m_filter;
}

QSize AbstractVideoRenderer::sizeHint() const
{
    const QSize size = videoSize();
    // isNull() holds only when both sides are 0.
    if (size.isNull())
        return QSize(640, 480);
    return size;
}

void AbstractVideoRenderer::internalNotifyResize(const QSize &widgetSize, const QSize &videoSize,
                                                 AspectRatio aspectRatio, ScaleMode scaleMode)
{
    const double w = widgetSize.width();
    const double h = widgetSize.height();
    // Stays negative for AspectRatioWidget and for an unknown video size, which selects plain
    // stretching below.
    double ratio = -1.0;
    switch (aspectRatio) {
    case Kelvox::VideoWidget::AspectRatioAuto:
        if (videoSize.width() != 0 && videoSize.height() != 0)
            ratio = double(videoSize.width()) / double(videoSize.height());
        break;
    case Kelvox::VideoWidget::AspectRatio4_3:
        ratio = 4.0 / 3.0;
        break;
    case Kelvox::VideoWidget::AspectRatio16_9:
        ratio = 16.0 / 9.0;
        break;
    default:
        break;
    }

    m_dstX = 0;
    m_dstY = 0;
    m_dstWidth = widgetSize.width();
    m_dstHeight = widgetSize.height();
    // A widget of height 0 has no proportions to compare with; stretching
    // (nothing to show anyway) avoids dividing by zero.
    if (ratio <= 0 || h <= 0 || w <= 0)
        return;
    const double widgetRatio = w / h;
    const bool fit = scaleMode == Kelvox::VideoWidget::FitInView;
    // In an 800 x 600 widget (1.33), fitting 16:9 takes the other branch: height 450, y 75.
    // Cropping takes this one: width 1067, x -133.
    if ((fit && ratio < widgetRatio) || (!fit && ratio > widgetRatio)) {
        m_dstWidth = qRound(h * ratio);
        m_dstX = qRound((w - h * ratio) / 2.0);
    } else {
        m_dstHeight = qRound(w / ratio);
        m_dstY = qRound((h - w / ratio) / 2.0);
    }
}

} // namespace DS9
} // namespace Kelvox
