#ifndef KELVOX_PLAY_MPRISADAPTOR_H
#define KELVOX_PLAY_MPRISADAPTOR_H

/*
 * The window player on the session bus as a media player that desktop
 * controls and playerctl drive: the service org.mpris.MediaPlayer2.kelvox
 * (with ".instance<pid>" added when another player has the name), object
 * /org/mpris/MediaPlayer2, the root and the Player interfaces. Play, pause,
 * next, previous, seek, position, volume; the metadata of what plays, with
 * the cover picture's file URL. Changes are announced with
 * org.freedesktop.DBus.Properties.PropertiesChanged.
 *
 * Thread: the GUI thread (Qt D-Bus calls the adaptors there).
 */

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

namespace KelvoxPlay
{
class PlayerWindow;

class MprisService : public QObject
{
    Q_OBJECT
public:
    /// Ownership: a child of the window, whose lifetime it shares.
    explicit MprisService(PlayerWindow *window);
    ~MprisService() override;

    /// Returns: whether the object and a service name were registered on the session bus.
    bool registerOnSessionBus();
    QString serviceName() const { return m_serviceName; }

    PlayerWindow *window() const { return m_window; }
    QVariantMap metadata() const;
    QString playbackStatus() const;
    /// Sends PropertiesChanged for the Player interface.
    void announce(const QVariantMap &changed);

private:
    PlayerWindow *m_window;
    QString m_serviceName;
};
} // namespace KelvoxPlay

#endif
