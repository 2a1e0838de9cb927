/*
 * Builds one ordered device list per category from the backend's audio outputs and the stored
 * preferences. The backend's indexes are first stripped of advanced devices where these are
 * hidden, then the stored order is laid over what is left. The single-device query takes the head
 * of that list.
 */
#include "globalconfig.h"

#include "backendinterface.h"
#include "factory_p.h"
#include "globalconfig_p.h"

namespace Kelvox
{
GlobalConfig::GlobalConfig(QObject *parent)
    : QObject(parent)
    , k_ptr(new GlobalConfigPrivate)
{
}

GlobalConfig::~GlobalConfig()
{
    delete k_ptr;
}

static bool hidesAdvancedDevices(const QSettings &config, int hideMode)
{
    switch (hideMode) {
    case GlobalConfig::ShowAdvancedDevices: return false;
    case GlobalConfig::AdvancedDevicesFromSettings:
        return config.value(QStringLiteral("General/HideAdvancedDevices"), true).toBool();
    default: return true;
    }
}

QList<int> GlobalConfig::audioOutputDeviceListFor(Category category, int hideMode) const
{
    K_D(const GlobalConfig);
    const bool hide = hidesAdvancedDevices(d->config, hideMode);

    BackendInterface *backend = qobject_cast<BackendInterface *>(Factory::backend());
    if (!backend)
        return QList<int>();

    QList<int> offered = backend->objectDescriptionIndexes(AudioOutputDeviceType);
    if (hide) {
        QList<int> visible;
        for (int index : std::as_const(offered)) {
            const QVariant advanced =
                backend->objectDescriptionProperties(AudioOutputDeviceType, index).value("isAdvanced");
            // A device that doesn't report the property counts as ordinary and stays visible.
            if (!(advanced.isValid() && advanced.toBool()))
                visible.append(index);
        }
        offered = visible;
    }

    const QString group = QStringLiteral("AudioOutputDevice/");
    QString key = group + QLatin1String("Category") + QString::number(int(category));
    // The fallback depends on the key being absent, not on its content: an empty list stored for
    // the category still keeps NoCategory's list from being used.
    if (!d->config.contains(key)) {
        key = group + QLatin1String("Category") + QString::number(int(NoCategory));
        if (!d->config.contains(key))
            return offered;
    }
    const QVariant stored = d->config.value(key);
    QList<int> preferred;
    if (stored.metaType() == QMetaType::fromType<QList<int>>())
        preferred = stored.value<QList<int>>();

    // The user's surviving preferences first, in the user's order.
    QList<int> result;
    // Taking each match out of the offered list drops stale entries and duplicates alike: offered
    // 1, 2, 3 with preferred 3, 7, 3 gives 3, then the rest, 1, 2.
    for (int index : std::as_const(preferred)) {
        if (offered.removeAll(index) > 0)
            result.append(index);
    }
    result.append(offered);
    return result;
}

int GlobalConfig::audioOutputDeviceFor(Category category) const
{
    const QList<int> list = audioOutputDeviceListFor(category, AdvancedDevicesFromSettings);
    return list.isEmpty() ? -1 : list.first();
}
} // namespace Kelvox
