#ifndef KELVOX_VOLUMESLIDER_H
#define KELVOX_VOLUMESLIDER_H

#include <QtWidgets/QWidget>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>

namespace Kelvox
{
class AudioOutput;
class VolumeSliderPrivate;

/**
 * @brief A ready-made volume control for an AudioOutput.
 *
 * A mute button (the platform's "player-volume" icon, hidden when there is
 * none), then a slider of volume percentages, 0 to 100 unless
 * setMaximumVolume() raises the top. Moving the slider sets the output's
 * volume; the slider follows the output's volumeChanged() and
 * mutedChanged(), and the tooltip shows the volume, or "Muted". The button
 * toggles the output's mute state.
 *
 * Ownership: the slider does not own the output, and forgets it when it
 * is destroyed. Thread: the GUI thread.
 */
class KELVOX_EXPORT VolumeSlider : public QWidget
{
    Q_OBJECT
    K_DECLARE_PRIVATE(VolumeSlider)
    /// The volume at the slider's top, 1.0 (100 %) by default.
    Q_PROPERTY(qreal maximumVolume READ maximumVolume WRITE setMaximumVolume)
    /// Horizontal (the default) or vertical.
    Q_PROPERTY(Qt::Orientation orientation READ orientation WRITE setOrientation)
    /// Whether dragging changes the volume continuously (true) or on release.
    Q_PROPERTY(bool tracking READ hasTracking WRITE setTracking)
    /// Step of Page Up/Down, in percent (5).
    Q_PROPERTY(int pageStep READ pageStep WRITE setPageStep)
    /// Step of the arrow keys, in percent (1).
    Q_PROPERTY(int singleStep READ singleStep WRITE setSingleStep)
    /// Whether the mute button shows.
    Q_PROPERTY(bool muteVisible READ isMuteVisible WRITE setMuteVisible)
    /// Size of the mute button's icon.
    Q_PROPERTY(QSize iconSize READ iconSize WRITE setIconSize)
public:
    /// A disabled slider without output; see setAudioOutput().
    explicit VolumeSlider(QWidget *parent = nullptr);
    /// A slider for `output`, at its volume.
    explicit VolumeSlider(AudioOutput *output, QWidget *parent = nullptr);
    /// The output is left as it is.
    ~VolumeSlider() override;

    /// Whether dragging changes the volume continuously.
    bool hasTracking() const;
    /// With tracking off, a drag sets the volume once, on release.
    void setTracking(bool tracking);
    /// The page step in percent.
    int pageStep() const;
    /// Sets the page step in percent.
    void setPageStep(int percent);
    /// The single step in percent.
    int singleStep() const;
    /// Sets the single step in percent.
    void setSingleStep(int percent);
    /// Whether the mute button shows.
    bool isMuteVisible() const;
    /// The mute button's icon size.
    QSize iconSize() const;
    /// The volume at the slider's top (1.0 is 100 %).
    qreal maximumVolume() const;
    /// The slider's orientation.
    Qt::Orientation orientation() const;
    /// The output controlled, or null (none set, or it was destroyed).
    AudioOutput *audioOutput() const;

public Q_SLOTS:
    /// Above 1.0 the slider can raise the output's volume above 1.0.
    void setMaximumVolume(qreal);
    /// Lays out button and slider side by side (horizontal) or stacked (vertical).
    void setOrientation(Qt::Orientation);
    /// Shows or hides the mute button.
    void setMuteVisible(bool);
    /// Sets the mute button's icon size.
    void setIconSize(const QSize &size);
    /**
     * Controls `output` from now on (its volume and mute state at once), and
     * no longer the previous one; null disables the slider.
     */
    void setAudioOutput(Kelvox::AudioOutput *);

protected:
    /// The private part; for the library.
    VolumeSliderPrivate *const k_ptr;

private:
    Q_PRIVATE_SLOT(k_func(), void _k_sliderChanged(int))
    Q_PRIVATE_SLOT(k_func(), void _k_volumeChanged(qreal))
    Q_PRIVATE_SLOT(k_func(), void _k_mutedChanged(bool))
    Q_PRIVATE_SLOT(k_func(), void _k_buttonClicked())
};
} // namespace Kelvox

#endif
