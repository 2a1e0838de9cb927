#ifndef KELVOX_AUDIOOUTPUT_H
#define KELVOX_AUDIOOUTPUT_H

/*
 * The sink node that plays sound on an output device.
 *
 * Volume: the application's scale is loudness, 0 to 1 (or an attenuation
 * in decibels: 0 dB at 1, +inf at 0); the backend gets a voltage factor,
 * volume^(1/0.67). Muting is the front end's: the backend just sees 0.
 *
 * Device: the application's choice, or else the first entry of the user's
 * preference list for the category. When the device fails, or one higher
 * in the list becomes available, the output moves on its own, emits
 * outputDeviceChanged() and tells the user through the platform plug-in
 * (an upgrade offers to revert).
 *
 * Name: the volume is remembered under it between runs (by the platform
 * plug-in, if there is one).
 */

#include <QtCore/QObject>
#include <QtCore/QString>

#include <kelvox/abstractaudiooutput.h>
#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
class AudioOutputPrivate;

class KELVOX_EXPORT AudioOutput : public AbstractAudioOutput
{
    Q_OBJECT
    K_DECLARE_PRIVATE(AudioOutput)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(qreal volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(qreal volumeDecibel READ volumeDecibel WRITE setVolumeDecibel)
    Q_PROPERTY(Kelvox::AudioOutputDevice outputDevice READ outputDevice WRITE setOutputDevice)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
public:
    explicit AudioOutput(Category category, QObject *parent = nullptr);
    explicit AudioOutput(QObject *parent = nullptr);
    ~AudioOutput() override;

    QString name() const;
    qreal volume() const;
    qreal volumeDecibel() const;
    Category category() const;
    AudioOutputDevice outputDevice() const;
    bool isMuted() const;

public Q_SLOTS:
    /// The volume becomes the one remembered for the new name.
    void setName(const QString &newName);
    void setVolume(qreal newVolume);
    void setVolumeDecibel(qreal newVolumeDecibel);
    /**
     * A valid device becomes the application's choice; an invalid one
     * returns to the category's preferred device.
     * Returns: whether the backend accepted the device (true without backend).
     */
    bool setOutputDevice(const Kelvox::AudioOutputDevice &newAudioOutputDevice);
    void setMuted(bool mute);

Q_SIGNALS:
    void volumeChanged(qreal newVolume);
    void mutedChanged(bool muted);
    void outputDeviceChanged(const Kelvox::AudioOutputDevice &newAudioOutputDevice);

private:
    Q_PRIVATE_SLOT(k_func(), void _k_volumeChanged(qreal))
    Q_PRIVATE_SLOT(k_func(), void _k_revertFallback())
    Q_PRIVATE_SLOT(k_func(), void _k_audioDeviceFailed())
    Q_PRIVATE_SLOT(k_func(), void _k_deviceListChanged())
};
} // namespace Kelvox

#endif
