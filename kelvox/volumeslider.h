#ifndef KELVOX_VOLUMESLIDER_H
#define KELVOX_VOLUMESLIDER_H

/*
 * A ready-made volume control for an AudioOutput: a mute button, then a
 * slider of volume percentages (0 to 100 unless the maximum is raised). It
 * follows the output's volume and mute state and shows the volume, or
 * "Muted", in its tooltip.
 */

#include <QtWidgets/QWidget>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>

namespace Kelvox
{
class AudioOutput;
class VolumeSliderPrivate;

class KELVOX_EXPORT VolumeSlider : public QWidget
{
    Q_OBJECT
    K_DECLARE_PRIVATE(VolumeSlider)
    Q_PROPERTY(qreal maximumVolume READ maximumVolume WRITE setMaximumVolume)
    Q_PROPERTY(Qt::Orientation orientation READ orientation WRITE setOrientation)
    Q_PROPERTY(bool tracking READ hasTracking WRITE setTracking)
    Q_PROPERTY(int pageStep READ pageStep WRITE setPageStep)
    Q_PROPERTY(int singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(bool muteVisible READ isMuteVisible WRITE setMuteVisible)
    Q_PROPERTY(QSize iconSize READ iconSize WRITE setIconSize)
public:
    explicit VolumeSlider(QWidget *parent = nullptr);
    explicit VolumeSlider(AudioOutput *output, QWidget *parent = nullptr);
    ~VolumeSlider() override;

    bool hasTracking() const;
    void setTracking(bool tracking);
    int pageStep() const;
    void setPageStep(int milliseconds);
    int singleStep() const;
    void setSingleStep(int milliseconds);
    bool isMuteVisible() const;
    QSize iconSize() const;
    qreal maximumVolume() const;
    Qt::Orientation orientation() const;
    AudioOutput *audioOutput() const;

public Q_SLOTS:
    /// Above 1.0 the slider can raise the output's volume above 1.0.
    void setMaximumVolume(qreal);
    void setOrientation(Qt::Orientation);
    void setMuteVisible(bool);
    void setIconSize(const QSize &size);
    void setAudioOutput(Kelvox::AudioOutput *);

protected:
    VolumeSliderPrivate *const k_ptr;

private:
    Q_PRIVATE_SLOT(k_func(), void _k_sliderChanged(int))
    Q_PRIVATE_SLOT(k_func(), void _k_volumeChanged(qreal))
    Q_PRIVATE_SLOT(k_func(), void _k_mutedChanged(bool))
    Q_PRIVATE_SLOT(k_func(), void _k_buttonClicked())
};
} // namespace Kelvox

#endif
