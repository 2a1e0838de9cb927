#ifndef KELVOX_AUDIOOUTPUT_H
#define KELVOX_AUDIOOUTPUT_H

#include <QtCore/QObject>
#include <QtCore/QString>

#include <kelvox/abstractaudiooutput.h>
#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxnamespace.h>
#include <kelvox/objectdescription.h>

namespace Kelvox
{
class AudioOutputPrivate;

/**
 * @brief The sink node that plays sound on an output device.
 *
 * Connect a MediaObject to it with createPath(). The output makes its
 * backend object at once (loading the backend plug-in if needed), so
 * isValid() tells right after construction whether sound can be played.
 *
 * **Volume.** The application's scale is loudness, 0 (silent) to 1 (full),
 * or an attenuation in decibels (0 dB at 1, infinity at 0). Muting is kept
 * apart from the volume: a muted output reports the volume it will return
 * to. The volume is remembered under the output's name() between runs
 * when a platform plug-in stores it.
 *
 * **Device.** The application's choice (setOutputDevice()), or else the
 * first working entry of the user's preference list for the category
 * (GlobalConfig). When the device in use fails, or one higher in the list
 * becomes available, the output moves on its own, emits
 * outputDeviceChanged() and tells the user through the platform plug-in
 * (an upgrade offers to go back). A device the application chose is not
 * replaced because a better one appears.
 *
 * Thread: the application's main thread; signals come through its event
 * loop. Ownership: an ordinary QObject.
 */
class KELVOX_EXPORT AudioOutput : public AbstractAudioOutput
{
    Q_OBJECT
    K_DECLARE_PRIVATE(AudioOutput)
    /// Name under which the volume is remembered; the application's name by default.
    Q_PROPERTY(QString name READ name WRITE setName)
    /// Loudness, 0 to 1.
    Q_PROPERTY(qreal volume READ volume WRITE setVolume NOTIFY volumeChanged)
    /// Attenuation in dB: 0 at full volume, infinity when silent.
    Q_PROPERTY(qreal volumeDecibel READ volumeDecibel WRITE setVolumeDecibel)
    /// The device the sound goes to.
    Q_PROPERTY(Kelvox::AudioOutputDevice outputDevice READ outputDevice WRITE setOutputDevice)
    /// Whether the output is muted (the volume is kept).
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
public:
    /**
     * An output for `category`, on that category's preferred device. Makes
     * the backend object at once and gives it the remembered volume and the
     * device.
     */
    explicit AudioOutput(Category category, QObject *parent = nullptr);
    /// An output of NoCategory (the general device preference list).
    explicit AudioOutput(QObject *parent = nullptr);
    /// Ends the output's paths and releases its device.
    ~AudioOutput() override;

    /// The name the volume is remembered under (by default the application's name).
    QString name() const;
    /// The volume, 0 to 1; while muted, the volume unmuting returns to.
    qreal volume() const;
    /// The volume as an attenuation in dB (0 at full volume).
    qreal volumeDecibel() const;
    /// The category given to the constructor.
    Category category() const;
    /**
     * The device in use: the backend's current device (which an automatic
     * change may have moved), or the one asked for while there is no
     * backend object.
     */
    AudioOutputDevice outputDevice() const;
    /// Whether the output is muted.
    bool isMuted() const;

public Q_SLOTS:
    /// The volume becomes the one remembered for the new name.
    void setName(const QString &newName);
    /**
     * Sets the loudness, 0 to 1, and remembers it under name().
     * volumeChanged() follows once the backend has applied it (at once
     * while muted or without backend). While muted the new volume is
     * stored and applies on unmuting.
     */
    void setVolume(qreal newVolume);
    /// setVolume() with an attenuation in dB (0: full volume).
    void setVolumeDecibel(qreal newVolumeDecibel);
    /**
     * A valid device becomes the application's choice; an invalid one
     * returns to the category's preferred device.
     * Returns: whether the backend accepted the device (true without backend).
     */
    bool setOutputDevice(const Kelvox::AudioOutputDevice &newAudioOutputDevice);
    /// Mutes or unmutes; emits mutedChanged() when that changes anything.
    void setMuted(bool mute);

Q_SIGNALS:
    /// The volume is now `newVolume` (0 to 1); not emitted while muted.
    void volumeChanged(qreal newVolume);
    /// The output was muted or unmuted.
    void mutedChanged(bool muted);
    /**
     * The output moved on its own to another device (the old one failed,
     * or a preferred one appeared). Not emitted for setOutputDevice().
     */
    void outputDeviceChanged(const Kelvox::AudioOutputDevice &newAudioOutputDevice);

private:
    Q_PRIVATE_SLOT(k_func(), void _k_volumeChanged(qreal))
    Q_PRIVATE_SLOT(k_func(), void _k_revertFallback())
    Q_PRIVATE_SLOT(k_func(), void _k_audioDeviceFailed())
    Q_PRIVATE_SLOT(k_func(), void _k_deviceListChanged())
};
} // namespace Kelvox

#endif
