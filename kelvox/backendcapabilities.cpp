/*
 * Answers capability questions by forwarding them to the backend or to GlobalConfig and turning
 * the returned indexes into description objects. A single notifier relays the factory's change
 * signals, so applications need not know the factory. The queries keep no results, so callers ask
 * again after a signal.
 */
#include "backendcapabilities.h"

#include "backendcapabilities_p.h"
#include "backendinterface.h"
#include "factory_p.h"
#include "globalconfig.h"
#include "globalstatic_p.h"

namespace Kelvox
{
BackendCapabilitiesPrivate::BackendCapabilitiesPrivate()
{
    // Signal-to-signal connections: the notifier re-emits without adding any state.
    connect(Factory::sender(), &Factory::Sender::backendChanged, this,
            &Notifier::capabilitiesChanged);
    connect(Factory::sender(), &Factory::Sender::availableAudioOutputDevicesChanged, this,
            &Notifier::availableAudioOutputDevicesChanged);
}

KELVOX_GLOBAL_STATIC(Kelvox::BackendCapabilitiesPrivate, globalBCPrivate)

namespace BackendCapabilities
{
Notifier *notifier()
{
    return globalBCPrivate.instance();
}

QStringList availableMimeTypes()
{
    if (BackendInterface *backend = qobject_cast<BackendInterface *>(Factory::backend()))
        return backend->availableMimeTypes();
    return QStringList();
}

bool isMimeTypeAvailable(const QString &mimeType)
{
    // Passing false only looks for a backend already loaded. Once there is one, the platform is no
    // longer asked and the backend's list alone decides.
    if (!Factory::backend(false)) {
        // The platform's veto is cheap; loading a backend is not.
        if (!Factory::isMimeTypeAvailable(mimeType))
            return false;
        Factory::backend(true);
    }
    // Checked again because the load just attempted may have failed.
    if (!Factory::backend(false))
        return false;
    return availableMimeTypes().contains(mimeType);
}

QList<AudioOutputDevice> availableAudioOutputDevices()
{
    QList<AudioOutputDevice> ret;
    // The order comes from GlobalConfig and is kept, so the first entry is the preferred device.
    const QList<int> deviceIndexes =
        GlobalConfig().audioOutputDeviceListFor(NoCategory, GlobalConfig::AdvancedDevicesFromSettings);
    for (int index : deviceIndexes)
        ret.append(AudioOutputDevice::fromIndex(index));
    return ret;
}

QList<EffectDescription> availableAudioEffects()
{
    QList<EffectDescription> ret;
    if (BackendInterface *backend = qobject_cast<BackendInterface *>(Factory::backend())) {
        const QList<int> indexes = backend->objectDescriptionIndexes(EffectType);
        for (int index : indexes)
            ret.append(EffectDescription::fromIndex(index));
    }
    return ret;
}
} // namespace BackendCapabilities
} // namespace Kelvox
