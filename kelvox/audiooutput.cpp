/*
 * Keeps the wanted volume, mute state and device on the front-end side and pushes them to a
 * backend object, which may be absent or replaced. init() picks the device and creates the backend
 * object; setupBackendObject() then connects its signals and replays the stored state. The volume
 * and device setters store first and forward afterwards, while the getters prefer the backend's
 * live value, except for the volume of a muted output. Device failures and list changes arrive as
 * signals, walk the preference list and end in handleAutomaticDeviceChange().
 */
#include "audiooutput.h"

#include <QtCore/QCoreApplication>

#include <cmath>

#include "audiooutput_p.h"
#include "audiooutputinterface.h"
#include "factory_p.h"
#include "globalconfig.h"
#include "kelvoxdebug_p.h"

namespace Kelvox
{
// Loudness (what the application sees) against voltage (what the backend
// applies): loudness = voltage^0.67.
static const qreal loudnessToVoltageExponent = qreal(1.0 / 0.67);
// The inverse, so that a round trip keeps the volume: 0.5 goes out as 0.5^(1/0.67), about 0.355,
// and 0.355^0.67 is 0.5 again.
static const qreal voltageToLoudnessExponent = qreal(0.67);
// ln(10) / 20: decibels to the natural logarithm of an amplitude factor.
static const qreal log10over20 = qreal(0.11512925464970228);

// Null both for a missing backend object and for one without the interface, so callers need a
// single check.
static AudioOutputInterface *iface(QObject *backendObject)
{
    return qobject_cast<AudioOutputInterface *>(backendObject);
}

AudioOutputPrivate::AudioOutputPrivate()
    : AbstractAudioOutputPrivate(AudioOutputType)
    , volume(Platform::loadVolume(Platform::applicationName()))
    , name(Platform::applicationName())
{
}

AudioOutput::AudioOutput(Category category, QObject *parent)
    : AbstractAudioOutput(*new AudioOutputPrivate, parent)
{
    k_func()->init(category);
}

AudioOutput::AudioOutput(QObject *parent)
    : AbstractAudioOutput(*new AudioOutputPrivate, parent)
{
    k_func()->init(NoCategory);
}

AudioOutput::~AudioOutput() = default;

void AudioOutputPrivate::init(Category c)
{
    K_Q(AudioOutput);
    category = c;
    // Must be known before the backend object is created, because setupBackendObject() hands this
    // index over.
    device = GlobalConfig().audioOutputDeviceFor(category);
    createBackendObject();
    QObject::connect(Factory::sender(), SIGNAL(availableAudioOutputDevicesChanged()), q,
                     SLOT(_k_deviceListChanged()));
}

void AudioOutputPrivate::createBackendObject()
{
    if (m_backendObject)
        return;
    K_Q(AudioOutput);
    m_backendObject = Factory::createAudioOutput(q);
    // Without a backend object the stored values simply wait; a later successful call replays
    // them.
    if (m_backendObject)
        setupBackendObject();
}

void AudioOutputPrivate::setupBackendObject()
{
    K_Q(AudioOutput);
    Q_ASSERT_X(m_backendObject, "audiooutput", "m_backendObject");
    AbstractAudioOutputPrivate::setupBackendObject();

    QObject::connect(m_backendObject, SIGNAL(volumeChanged(qreal)), q, SLOT(_k_volumeChanged(qreal)));
    QObject::connect(m_backendObject, SIGNAL(audioDeviceFailed()), q, SLOT(_k_audioDeviceFailed()));

    AudioOutputInterface *i = iface(m_backendObject);
    if (!i) {
        kvWarning() << "the backend object of the audio output lacks AudioOutputInterface";
        return;
    }
    // A new backend object knows nothing of earlier settings. A muted output starts it at 0, while
    // `volume` keeps the value that unmuting restores.
    i->setVolume(muted ? 0.0 : std::pow(volume, loudnessToVoltageExponent));

    if (i->setOutputDevice(device))
        return;
    if (deviceChosenByApplication)
        return; // a refused choice of the application stays its choice
    const QList<int> list = GlobalConfig().audioOutputDeviceListFor(category, GlobalConfig::AdvancedDevicesFromSettings);
    // The fallback is only for the top preference; with any other refused device the output stays
    // on it and tells nobody.
    if (list.isEmpty() || list.first() != device)
        return;
    // The preferred device was refused: walk the list (the refused device
    // included, it may work on a second try).
    for (int dev : list) {
        if (i->setOutputDevice(dev)) {
            handleAutomaticDeviceChange(dev, FailureFallback);
            return;
        }
    }
}

bool AudioOutputPrivate::aboutToDeleteBackendObject()
{
    K_Q(AudioOutput);
    // Saves the live value for the next backend object. While muted, volume() returns the stored
    // value, so the backend's 0 does not overwrite it.
    if (m_backendObject)
        volume = q->volume();
    return AbstractAudioOutputPrivate::aboutToDeleteBackendObject();
}

// ---- volume -----------------------------------------------------------------

void AudioOutput::setVolume(qreal newVolume)
{
    K_D(AudioOutput);
    d->volume = newVolume;
    AudioOutputInterface *i = iface(d->backendObject());
    // While muted, the backend must stay at 0 and is not told of the new value, so the change is
    // announced from here instead.
    if (i && !d->muted)
        i->setVolume(std::pow(newVolume, loudnessToVoltageExponent)); // the backend's answer tells
    else
        Q_EMIT volumeChanged(newVolume);
    Platform::saveVolume(d->name, newVolume);
}

qreal AudioOutput::volume() const
{
    K_D(const AudioOutput);
    AudioOutputInterface *i = iface(d->m_backendObject);
    // The backend holds 0 while muted; the stored value is the one that unmuting brings back.
    if (d->muted || !i)
        return d->volume;
    return std::pow(i->volume(), voltageToLoudnessExponent);
}

void AudioOutput::setVolumeDecibel(qreal newVolumeDecibel)
{
    // Positive decibels attenuate: 6 dB gives exp(-6 * 0.1151), about 0.5 on the loudness scale.
    setVolume(std::exp(-newVolumeDecibel * log10over20));
}

qreal AudioOutput::volumeDecibel() const
{
    K_D(const AudioOutput);
    AudioOutputInterface *i = iface(d->m_backendObject);
    if (d->muted || !i)
        return -std::log(d->volume) / log10over20;
    // The logarithm of v^0.67 is 0.67 * log(v), so the backend's factor converts without a pow():
    // 0.355 gives about 6 dB, matching a loudness of 0.5.
    return -voltageToLoudnessExponent * std::log(i->volume()) / log10over20;
}

void AudioOutput::setMuted(bool mute)
{
    K_D(AudioOutput);
    if (mute == d->muted)
        return;
    if (mute) {
        // Set before the backend call, so that a volumeChanged(0) emitted during it is dropped by
        // _k_volumeChanged().
        d->muted = true;
        if (AudioOutputInterface *i = iface(d->backendObject()))
            i->setVolume(0.0);
    } else {
        if (AudioOutputInterface *i = iface(d->backendObject()))
            i->setVolume(std::pow(d->volume, loudnessToVoltageExponent));
        // Cleared only after the backend call, so that the restored volume, if signalled during
        // it, is not reported as a volume change.
        d->muted = false;
    }
    Q_EMIT mutedChanged(mute);
}

bool AudioOutput::isMuted() const
{
    return k_func()->muted;
}

void AudioOutputPrivate::_k_volumeChanged(qreal backendVolume)
{
    K_Q(AudioOutput);
    if (!muted)
        Q_EMIT q->volumeChanged(std::pow(backendVolume, voltageToLoudnessExponent));
}

// ---- name and category ------------------------------------------------------

QString AudioOutput::name() const
{
    return k_func()->name;
}

void AudioOutput::setName(const QString &newName)
{
    K_D(AudioOutput);
    d->name = newName;
    // The name has to be replaced first: setVolume() also saves, and would otherwise store the
    // loaded volume under the old name.
    setVolume(Platform::loadVolume(newName));
}

Category AudioOutput::category() const
{
    return k_func()->category;
}

// ---- devices ------------------------------------------------------------------

AudioOutputDevice AudioOutput::outputDevice() const
{
    K_D(const AudioOutput);
    int index = d->device;
    // The backend's index wins over the stored one, so a device it refused is not reported as
    // being in use.
    if (AudioOutputInterface *i = iface(d->m_backendObject))
        index = i->outputDevice();
    return AudioOutputDevice::fromIndex(index);
}

bool AudioOutput::setOutputDevice(const AudioOutputDevice &newAudioOutputDevice)
{
    K_D(AudioOutput);
    if (newAudioOutputDevice.isValid()) {
        // Besides recording the choice, this flag stops setupBackendObject() from walking the
        // preference list when the device is refused.
        d->deviceChosenByApplication = true;
        d->device = newAudioOutputDevice.index();
    } else {
        d->deviceChosenByApplication = false;
        d->device = GlobalConfig().audioOutputDeviceFor(d->category);
    }
    if (AudioOutputInterface *i = iface(d->backendObject()))
        return i->setOutputDevice(d->device);
    return true;
}

void AudioOutputPrivate::_k_audioDeviceFailed()
{
    kvDebug() << Q_FUNC_INFO;
    AudioOutputInterface *i = iface(m_backendObject);
    if (!i)
        return;
    const QList<int> list = GlobalConfig().audioOutputDeviceListFor(category, GlobalConfig::AdvancedDevicesFromSettings);
    // Starts at the top, so a device preferred to the failed one gets the first chance. If all
    // refuse, `device` stays as it is and no signal is emitted.
    for (int dev : list) {
        if (dev == device)
            continue;
        if (i->setOutputDevice(dev)) {
            handleAutomaticDeviceChange(dev, FailureFallback);
            return;
        }
    }
}

void AudioOutputPrivate::_k_deviceListChanged()
{
    kvDebug() << Q_FUNC_INFO;
    AudioOutputInterface *i = iface(m_backendObject);
    if (!i)
        return;
    const QList<int> list = GlobalConfig().audioOutputDeviceListFor(category, GlobalConfig::AdvancedDevicesFromSettings);
    // Entries before the current device are upgrades, those after it are fallbacks. With the list
    // 3, 5, 7 and device 5, 3 is tried as an upgrade; if it refuses, an available 5 ends the walk,
    // and an unavailable 5 leads to 7 as a fallback.
    DeviceChangeKind kind = PreferenceUpgrade;
    for (int dev : list) {
        kvDebug() << dev;
        if (dev == device) {
            if (AudioOutputDevice::fromIndex(dev).property("available").toBool())
                return; // nothing above the device in use works
            kind = FailureFallback;
            continue;
        }
        if (i->setOutputDevice(dev)) {
            handleAutomaticDeviceChange(dev, kind);
            return;
        }
    }
}

// Callers have already switched the backend; this only updates the record, emits the signal and
// notifies the user.
void AudioOutputPrivate::handleAutomaticDeviceChange(int index, DeviceChangeKind kind)
{
    K_Q(AudioOutput);
    // Remembered for _k_revertFallback(), and must be taken before `device` is overwritten.
    deviceBeforeChange = device;
    device = index;
    const AudioOutputDevice previous = AudioOutputDevice::fromIndex(deviceBeforeChange);
    const AudioOutputDevice now = AudioOutputDevice::fromIndex(index);
    Q_EMIT q->outputDeviceChanged(now);
    if (kind == FailureFallback) {
        const QString text =
            QCoreApplication::translate("Kelvox::AudioOutput", "<html>The audio playback device <b>%1</b> does not work.<br/>Falling back to <b>%2</b>.</html>")
                .arg(previous.name(), now.name());
        Platform::notification("AudioDeviceFallback", text);
    } else {
        const QString text = QCoreApplication::translate("Kelvox::AudioOutput", "<html>Switching to the audio playback device <b>%1</b><br/>which just "
                                "became available and has higher preference.</html>")
                                 .arg(now.name());
        Platform::notification("AudioDeviceFallback", text,
                               QStringList(QCoreApplication::translate("Kelvox::AudioOutput", "Revert back to device '%1'").arg(previous.name())), q,
                               SLOT(_k_revertFallback()));
    }
}

void AudioOutputPrivate::_k_revertFallback()
{
    K_Q(AudioOutput);
    // No automatic change has happened yet, so there is nothing to return to.
    if (deviceBeforeChange == -1)
        return;
    device = deviceBeforeChange;
    if (AudioOutputInterface *i = iface(m_backendObject))
        (void)i->setOutputDevice(device);
    Q_EMIT q->outputDeviceChanged(AudioOutputDevice::fromIndex(device));
}
} // namespace Kelvox

#include "moc_audiooutput.cpp"
