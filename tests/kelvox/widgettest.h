/*
 * Asks the slider's style where the handle and groove lie, converts the wanted value to a pixel,
 * then sends a press on the handle, five moves and a release.
 */
#ifndef KELVOX_TESTS_WIDGETTEST_H
#define KELVOX_TESTS_WIDGETTEST_H

// Driving widgets as a user would, on the offscreen platform.

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

namespace KelvoxTest
{
/// Drags a horizontal slider's handle to about `value` with the mouse, in small steps.
inline void dragSlider(QSlider *slider, int value)
{
    QStyleOptionSlider opt;
    // initFrom fills in only general widget state, so the slider's own fields are copied by hand
    // below.
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.subControls = QStyle::SC_All;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
    const int span = groove.width() - handle.width();
    // The handle's left edge travels over span, and half its width gives the centre. With a groove
    // at 0, span 274 and handle width 10, value 30 of 0 to 100 gives 82 + 5 = 87.
    const int targetX = groove.x() + handle.width() / 2
                        + QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span);
    QPoint pos = handle.center();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, pos);
    const int steps = 5;
    const int startX = pos.x();
    for (int i = 1; i <= steps; ++i) {
        // Computed from startX each time, so rounding does not add up and the last step lands
        // exactly on targetX.
        pos.setX(startX + (targetX - startX) * i / steps);
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), slider->mapToGlobal(QPointF(pos)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &move);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, pos);
}

} // namespace KelvoxTest

#endif
