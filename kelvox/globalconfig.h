#ifndef KELVOX_GLOBALCONFIG_H
#define KELVOX_GLOBALCONFIG_H

#include <QtCore/QList>
#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>
#include <kelvox/kelvoxnamespace.h>

namespace Kelvox
{
class GlobalConfigPrivate;

/**
 * @brief The user's audio device preferences.
 *
 * Read from Qt's settings (QSettings with organisation "kelvox",
 * application "libkelvox"):
 *
 * | Key | Value |
 * | --- | --- |
 * | `General/HideAdvancedDevices` | bool, default true: leave out devices whose "isAdvanced" property is set |
 * | `AudioOutputDevice/Category<N>` | list of backend device indexes, most preferred first, for Category N; the key of NoCategory (`Category-1`) serves every category without a list of its own |
 *
 * The library only reads them; a configuration tool writes them (for
 * example from an AudioOutputDeviceModel's tupleIndexOrder()). Settings are
 * read anew on every query, so make one on the stack per query; AudioOutput
 * uses it to choose and to fall back between devices.
 *
 * Thread: the application's main thread (it asks the backend).
 */
class KELVOX_EXPORT GlobalConfig : public QObject
{
    Q_OBJECT
    K_DECLARE_PRIVATE(GlobalConfig)
public:
    /// Whether device lists include the backend's advanced devices.
    enum HideMode {
        ShowAdvancedDevices = 0,        ///< include them
        HideAdvancedDevices = 1,        ///< leave them out
        AdvancedDevicesFromSettings = 2 ///< as `General/HideAdvancedDevices` says
    };

    /// Reads nothing yet; each query reads the settings.
    explicit GlobalConfig(QObject *parent = nullptr);
    /// Nothing is written back.
    ~GlobalConfig() override;

    /**
     * Returns: the user's surviving preferences for the category, in the
     * user's order, followed by every other offered device in the backend's
     * order. Stored devices that are gone or hidden are left out. Empty
     * without a backend. `hideMode`: a HideMode (any other value hides).
     */
    QList<int> audioOutputDeviceListFor(Category category,
                                        int hideMode = AdvancedDevicesFromSettings) const;
    /// Returns: the first entry of the list for the category, or -1.
    int audioOutputDeviceFor(Category category) const;

Q_SIGNALS:
    /// For configuration tools; the library never emits it.
    void audioOutputDeviceConfigChanged();

protected:
    /// The private part; for the library.
    GlobalConfigPrivate *const k_ptr;
};
} // namespace Kelvox

#endif
