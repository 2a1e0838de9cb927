#ifndef KELVOX_PLATFORMPLUGIN_H
#define KELVOX_PLATFORMPLUGIN_H

/**
 * @class Kelvox::PlatformPlugin
 * @brief The optional platform plug-in: desktop integration.
 *
 * Icons, notifications, stored volumes, and a stream for URLs the backend
 * cannot open. Its instance is a QObject deriving from PlatformPlugin,
 * loaded from the `kelvox_platform` plug-in directory; the library owns
 * and deletes it. The library works fully without one: every use goes
 * through the Platform functions (factory.h), which fall back as each
 * operation says. Thread: every call comes from the application's main
 * thread.
 */

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QIcon>

#include <kelvox/kelvoxinterfaceid.h>

namespace Kelvox
{
class AbstractMediaStream;

class PlatformPlugin
{
public:
    /// Called by the library at exit.
    virtual ~PlatformPlugin() {}

    /// Ownership: the stream is a child of `parent`. Returns: null when the URL is not supported.
    virtual AbstractMediaStream *createMediaStream(const QUrl &url, QObject *parent) = 0;
    /**
     * The icon of the desktop's theme named `name` ("player-time",
     * "player-volume", "player-volume-muted", device icons). Without the
     * plug-in: a null icon, and the widgets hide their icon.
     */
    virtual QIcon icon(const QString &name) const = 0;
    /**
     * Shows a notification whose actions call `actionSlot` of `receiver` with the action's index.
     * `notificationName` names the event ("AudioDeviceFallback" when an
     * audio output moved to another device). Must return at once (no
     * waiting for the user). Without the plug-in nothing is shown.
     */
    virtual void notification(const char *notificationName, const QString &text,
                              const QStringList &actions = QStringList(), QObject *receiver = nullptr,
                              const char *actionSlot = nullptr) const = 0;
    /**
     * The application's name for the user, under which AudioOutput keeps
     * its volume. Without the plug-in: QCoreApplication's name, or its
     * executable path when that is empty.
     */
    virtual QString applicationName() const = 0;
    /// Never called by the library; keeps the slot order of the contract.
    virtual void reserved() {}
    /// Returns: a backend root object (the library owns it), or null to let the library search.
    virtual QObject *createBackend() = 0;
    /**
     * Asked before the backend: false vetoes the type (it is unavailable
     * and no backend is loaded for the question). Without the plug-in: true.
     */
    virtual bool isMimeTypeAvailable(const QString &mimeType) const = 0;
    /// Remembers the volume (0 to 1) of the output named `outputName` between runs.
    virtual void saveVolume(const QString &outputName, qreal volume) = 0;
    /// The volume remembered for `outputName`; 1.0 when none is (and without the plug-in).
    virtual qreal loadVolume(const QString &outputName) const = 0;
};
} // namespace Kelvox

Q_DECLARE_INTERFACE(Kelvox::PlatformPlugin, KELVOX_INTERFACE_ID("PlatformPlugin1"))

#endif
