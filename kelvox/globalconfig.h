#ifndef KELVOX_GLOBALCONFIG_H
#define KELVOX_GLOBALCONFIG_H

/*
 * The user's audio device preferences, read from Qt's settings
 * (organisation "kelvox", application "libkelvox"):
 *   General/HideAdvancedDevices     bool, default true
 *   AudioOutputDevice/Category<N>   QList<int>, most preferred first; the
 *                                   key of NoCategory (Category-1) is the
 *                                   fallback for every category without one
 * The library only reads them; a configuration tool writes them. Settings
 * are read anew on every query, so construct one on the stack per query.
 */

#include <QtCore/QList>
#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>
#include <kelvox/kelvoxdefs.h>
#include <kelvox/kelvoxnamespace.h>

namespace Kelvox
{
class GlobalConfigPrivate;

class KELVOX_EXPORT GlobalConfig : public QObject
{
    Q_OBJECT
    K_DECLARE_PRIVATE(GlobalConfig)
public:
    enum HideMode {
        ShowAdvancedDevices = 0,
        HideAdvancedDevices = 1,
        AdvancedDevicesFromSettings = 2
    };

    explicit GlobalConfig(QObject *parent = nullptr);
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
    GlobalConfigPrivate *const k_ptr;
};
} // namespace Kelvox

#endif
