#ifndef KELVOX_PLATFORM_DESKTOPPLATFORM_H
#define KELVOX_PLATFORM_DESKTOPPLATFORM_H

/*
 * The platform plug-in for Linux desktops (kelvox_platform/): what a
 * freedesktop.org desktop offers the library.
 *
 *  - icon():          the desktop's icon theme (QIcon::fromTheme), with the
 *                     library's own icon names mapped to the theme's;
 *  - notification():  a desktop notification through the session bus's
 *                     org.freedesktop.Notifications service; its actions
 *                     call the receiver's slot when the user picks one;
 *  - applicationName(): the application's display name.
 *
 * What a desktop does not serve keeps the library's fallback: no stream for
 * URLs the backend cannot open (null), the library's own backend search
 * (null), every MIME type left to the backend (true), no stored volumes
 * (1.0; the sound server keeps each stream's volume itself).
 *
 * Thread: the GUI thread, like the library. Nothing here waits on the bus:
 * notifications are sent asynchronously and their actions arrive as bus
 * signals through the event loop.
 */

#include <kelvox/platformplugin.h>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace Kelvox
{
namespace Desktop
{
class DesktopPlatform : public QObject, public PlatformPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "kelvox.platform.Desktop")
    Q_INTERFACES(Kelvox::PlatformPlugin)
public:
    explicit DesktopPlatform(QObject *parent = nullptr);
    ~DesktopPlatform() override;

    /// Returns: null; the desktop has no stream of its own for a URL.
    AbstractMediaStream *createMediaStream(const QUrl &url, QObject *parent) override;
    /// Returns: the theme's icon for `name` (or for the theme's name of it); a null icon when the theme has none.
    QIcon icon(const QString &name) const override;
    /// Sends a desktop notification; nothing happens without a session bus or a notification service.
    void notification(const char *notificationName, const QString &text, const QStringList &actions,
                      QObject *receiver, const char *actionSlot) const override;
    /// Returns: the application's display name, else its name, else its file path.
    QString applicationName() const override;
    /// Returns: null, so the library searches its plug-in directories.
    QObject *createBackend() override;
    /// Returns: true; the backend decides.
    bool isMimeTypeAvailable(const QString &mimeType) const override;
    /// Does nothing: the sound server keeps the volume of each stream.
    void saveVolume(const QString &outputName, qreal volume) override;
    /// Returns: 1.0, the library's own default.
    qreal loadVolume(const QString &outputName) const override;

    /// The plain text a notification carries for the library's HTML text.
    static QString plainText(const QString &html);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Pending
    {
        QPointer<QObject> receiver;
        QByteArray slot; // normalized signature, without SLOT()'s code
    };
    void remember(uint id, QObject *receiver, const QByteArray &slot) const;
    static void invoke(const Pending &pending, int index);

    // Notifications with actions that the service still shows, by the id it
    // gave them. GUI thread only.
    mutable QHash<uint, Pending> m_pending;
    bool m_listening = false;
};
} // namespace Desktop
} // namespace Kelvox

#endif
