/*
 * Joins a slider and a mute button to one audio output, the slider counting whole percent and the
 * output a factor. A slider move goes through _k_sliderChanged() to the output, and volume or mute
 * changes come back through _k_volumeChanged() and _k_mutedChanged(), with movingByProgram
 * breaking the loop between the two directions. The output is not owned and may be destroyed
 * first; the next slider move or click then disables the controls.
 */
#include "volumeslider.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <cmath>

#include "audiooutput.h"
#include "factory.h"
#include "kelvoxdebug_p.h"

namespace Kelvox
{
// The context is spelled out because a free function has no tr() of the class. The percent sign
// after %1 stays, so 37 gives "Volume: 37%".
static QString volumeText(int percent)
{
    return QCoreApplication::translate("Kelvox::VolumeSlider", "Volume: %1%").arg(percent);
}

static QString whatsThisText(int maximum)
{
    return QCoreApplication::translate("Kelvox::VolumeSlider",
                                       "Use this slider to adjust the volume. The leftmost position is 0%, "
                                       "the rightmost is %1%")
        .arg(maximum);
}

/// Halves away from zero, as std::lround does.
static int percentOf(qreal volume)
{
    // 0.29 * 100.0 is slightly below 29 in binary floating point; rounding yields 29 where a cast
    // would give 28.
    return int(std::lround(volume * 100.0));
}

class VolumeSliderPrivate
{
    K_DECLARE_PUBLIC(VolumeSlider)
public:
    explicit VolumeSliderPrivate(VolumeSlider *parent)
        : q_ptr(parent)
        , layout(QBoxLayout::LeftToRight, parent)
        , slider(Qt::Horizontal, parent)
        , muteButton(parent)
        , volumeIcon(Platform::icon(QStringLiteral("player-volume")))
        , mutedIcon(Platform::icon(QStringLiteral("player-volume-muted")))
    {
        slider.setRange(0, 100);
        slider.setPageStep(5);
        slider.setSingleStep(1);
        muteButton.setIcon(volumeIcon);
        muteButton.setAutoRaise(true);
        layout.setContentsMargins(0, 0, 0, 0);
        layout.setSpacing(2);
        layout.addWidget(&muteButton, 0, Qt::AlignVCenter);
        layout.addWidget(&slider, 0, Qt::AlignVCenter);
        slider.setEnabled(false);
        muteButton.setEnabled(false);
        if (volumeIcon.isNull())
            muteButton.setVisible(false);
    }

    void setControlsEnabled(bool on)
    {
        slider.setEnabled(on);
        muteButton.setEnabled(on);
    }

    void _k_sliderChanged(int value)
    {
        K_Q(VolumeSlider);
        if (!output) {
            setControlsEnabled(false);
            return;
        }
        // While muted, the tool tip keeps saying so, yet the new volume still goes to the output.
        if (!output->isMuted())
            q->setToolTip(volumeText(value));
        // A volumeChanged emitted during the call is ignored by _k_volumeChanged(), so the
        // output's echo cannot move the slider again.
        movingByProgram = true;
        output->setVolume(value * 0.01);
        movingByProgram = false;
    }
    void _k_volumeChanged(qreal volume)
    {
        if (!movingByProgram)
            slider.setValue(percentOf(volume));
    }
    void _k_mutedChanged(bool muted)
    {
        K_Q(VolumeSlider);
        if (muted) {
            q->setToolTip(QCoreApplication::translate("Kelvox::VolumeSlider", "Muted"));
            muteButton.setIcon(mutedIcon);
        } else {
            q->setToolTip(volumeText(output ? int(output->volume() * 100.0) : slider.value()));
            muteButton.setIcon(volumeIcon);
        }
    }
    void _k_buttonClicked()
    {
        if (output)
            output->setMuted(!output->isMuted());
        else
            setControlsEnabled(false);
    }

    VolumeSlider *q_ptr;
    QBoxLayout layout;
    QSlider slider;
    QToolButton muteButton;
    QIcon volumeIcon;
    QIcon mutedIcon;
    // Turns null by itself when the output is destroyed.
    QPointer<AudioOutput> output;
    bool movingByProgram = false;
};

VolumeSlider::VolumeSlider(QWidget *parent)
    : QWidget(parent)
    , k_ptr(new VolumeSliderPrivate(this))
{
    setToolTip(volumeText(100));
    setWhatsThis(whatsThisText(100));
    connect(&k_ptr->slider, SIGNAL(valueChanged(int)), SLOT(_k_sliderChanged(int)));
    connect(&k_ptr->muteButton, SIGNAL(clicked()), SLOT(_k_buttonClicked()));
    setFocusProxy(&k_ptr->slider);
}

VolumeSlider::VolumeSlider(AudioOutput *output, QWidget *parent)
    : QWidget(parent)
    , k_ptr(new VolumeSliderPrivate(this))
{
    K_D(VolumeSlider);
    setToolTip(volumeText(100));
    setWhatsThis(whatsThisText(100));
    connect(&d->slider, SIGNAL(valueChanged(int)), SLOT(_k_sliderChanged(int)));
    connect(&d->muteButton, SIGNAL(clicked()), SLOT(_k_buttonClicked()));
    if (output) {
        // Set before the slider moves, because the move calls _k_sliderChanged(), which disables
        // the controls when there is no output.
        d->output = output;
        d->slider.setValue(percentOf(output->volume()));
        d->setControlsEnabled(true);
        connect(output, SIGNAL(volumeChanged(qreal)), SLOT(_k_volumeChanged(qreal)));
        connect(output, SIGNAL(mutedChanged(bool)), SLOT(_k_mutedChanged(bool)));
    }
    setFocusProxy(&d->slider);
}

VolumeSlider::~VolumeSlider()
{
    // Must happen before ~QWidget() runs: layout, slider and button are members, not separate heap
    // objects, and leave their parent as they are destroyed. Left as children, they would be
    // deleted by QWidget.
    delete k_ptr;
}

void VolumeSlider::setAudioOutput(AudioOutput *output)
{
    K_D(VolumeSlider);
    // Drops both signal connections; otherwise the old output would go on moving the slider, and
    // passing the same output again would connect it twice.
    if (d->output)
        disconnect(d->output, nullptr, this, nullptr);
    d->output = output;
    if (output) {
        d->slider.setValue(percentOf(output->volume()));
        d->setControlsEnabled(true);
        d->_k_volumeChanged(output->volume());
        d->_k_mutedChanged(output->isMuted());
        connect(output, SIGNAL(volumeChanged(qreal)), SLOT(_k_volumeChanged(qreal)));
        connect(output, SIGNAL(mutedChanged(bool)), SLOT(_k_mutedChanged(bool)));
    } else {
        // The stored output is already null, so this move cannot turn the old output up to full
        // volume.
        d->slider.setValue(100);
        d->setControlsEnabled(false);
    }
}

AudioOutput *VolumeSlider::audioOutput() const
{
    return k_func()->output;
}

qreal VolumeSlider::maximumVolume() const
{
    return k_func()->slider.maximum() * 0.01;
}

void VolumeSlider::setMaximumVolume(qreal volume)
{
    K_D(VolumeSlider);
    const int max = int(volume * 100);
    // Lowering the maximum below the slider's value pulls the value down, and through
    // _k_sliderChanged() the output too: from 120 with a new maximum of 100, the output gets 1.0.
    d->slider.setMaximum(max);
    setWhatsThis(whatsThisText(max));
}

bool VolumeSlider::hasTracking() const { return k_func()->slider.hasTracking(); }
// With tracking off the slider reports its value on release only, so a drag changes the volume
// once.
void VolumeSlider::setTracking(bool tracking) { k_func()->slider.setTracking(tracking); }
int VolumeSlider::pageStep() const { return k_func()->slider.pageStep(); }
void VolumeSlider::setPageStep(int steps) { k_func()->slider.setPageStep(steps); }
int VolumeSlider::singleStep() const { return k_func()->slider.singleStep(); }
void VolumeSlider::setSingleStep(int steps) { k_func()->slider.setSingleStep(steps); }
Qt::Orientation VolumeSlider::orientation() const { return k_func()->slider.orientation(); }
// isHidden() tells the button's own setting; isVisible() would also be false while the window
// around it is not shown.
bool VolumeSlider::isMuteVisible() const { return !k_func()->muteButton.isHidden(); }
void VolumeSlider::setMuteVisible(bool visible) { k_func()->muteButton.setVisible(visible); }
QSize VolumeSlider::iconSize() const { return k_func()->muteButton.iconSize(); }

void VolumeSlider::setIconSize(const QSize &size)
{
    kvDebug() << Q_FUNC_INFO << size;
    k_func()->muteButton.setIconSize(size);
}

void VolumeSlider::setOrientation(Qt::Orientation o)
{
    K_D(VolumeSlider);
    // Alignment applies across the layout's direction: items in a row centre vertically, in a
    // column horizontally.
    const Qt::Alignment align = o == Qt::Horizontal ? Qt::AlignVCenter : Qt::AlignHCenter;
    d->layout.setAlignment(&d->muteButton, align);
    d->layout.setAlignment(&d->slider, align);
    d->layout.setDirection(o == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    d->slider.setOrientation(o);
}
} // namespace Kelvox

#include "moc_volumeslider.cpp"
