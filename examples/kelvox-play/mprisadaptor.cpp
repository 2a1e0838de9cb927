/*
 * Puts the player window on the D-Bus session bus as an MPRIS media player. Calls and property
 * reads reach two adaptors, which hold nothing but a pointer to the service and go through it to
 * the window, its playlist, media object and audio output. Changes travel the other way: the
 * service listens to those objects and announce() sends out PropertiesChanged signals. Nothing is
 * sent until registerOnSessionBus() has stored a service name, and that name also tells the
 * destructor whether there is anything to take down. Times are microseconds on the bus and
 * milliseconds in the player.
 */
#include "mprisadaptor.h"

#include "playerwindow.h"
#include "playlistmodel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <Kelvox/AudioOutput>
#include <Kelvox/MediaObject>

#include <algorithm>

#include <unistd.h>

using namespace Kelvox;

namespace KelvoxPlay
{
namespace
{
const char kObjectPath[] = "/org/mpris/MediaPlayer2";
const char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
const char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Maps a playlist id to the object path by which clients name a track: id 7 becomes
// /org/kelvox/player/track/7. Id 0 stands for no entry and gives the NoTrack path. The id is used
// instead of the row, so a path stays with its entry when rows are moved or removed.
QDBusObjectPath trackPath(quint64 id)
{
    return id ? QDBusObjectPath(QStringLiteral("/org/kelvox/player/track/%1").arg(id))
              : QDBusObjectPath(QString::fromLatin1(kNoTrack));
}
} // namespace

// org.mpris.MediaPlayer2: who the player is.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool CanSetFullscreen READ canRaise)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mimeTypes)
public:
    explicit MprisRootAdaptor(MprisService *service)
        : QDBusAbstractAdaptor(service)
        , m_service(service)
    {
    }
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool fullscreen() const { return m_service->window()->isFullScreen(); }
    void setFullscreen(bool on) { m_service->window()->setFullScreen(on); }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Kelvox Player"); }
    QString desktopEntry() const { return QStringLiteral("kelvox-player"); }
    QStringList uriSchemes() const { return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}; }
    QStringList mimeTypes() const
    {
        return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/ogg"), QStringLiteral("audio/flac"),
                QStringLiteral("audio/x-wav"), QStringLiteral("audio/mp4"), QStringLiteral("video/mp4"),
                QStringLiteral("video/webm"), QStringLiteral("video/x-matroska")};
    }

public Q_SLOTS:
    // The window is shown first, since raising or activating has no visible effect on a hidden
    // one.
    void Raise()
    {
        m_service->window()->show();
        m_service->window()->raise();
        m_service->window()->activateWindow();
    }
    // Closes the window instead of ending the application directly, so closeEvent() still runs and
    // closes the effect editors.
    void Quit() { m_service->window()->close(); }

private:
    MprisService *m_service;
};

// org.mpris.MediaPlayer2.Player: transport, position, volume, metadata.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(MprisService *service)
        : QDBusAbstractAdaptor(service)
        , m_service(service)
    {
    }
    QString playbackStatus() const { return m_service->playbackStatus(); }
    // The same value serves as Rate, MinimumRate and MaximumRate, which tells clients that the
    // speed is fixed; setRate() ignores what they write.
    double rate() const { return 1.0; }
    void setRate(double) {}
    QVariantMap metadata() const { return m_service->metadata(); }
    double volume() const { return audio()->volume(); }
    // A client may write any number: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    void setVolume(double v) { audio()->setVolume(std::clamp(v, 0.0, 1.0)); }
    // Milliseconds to microseconds: 2500 ms is reported as 2500000.
    qlonglong position() const { return media()->currentTime() * 1000; }
    // The same test as PlayerWindow::next(): with three rows, row 1 can go on (2 < 3) and row 2
    // cannot (3 < 3).
    bool canGoNext() const { return playing() + 1 < m_service->window()->playlist()->rowCount(); }
    // True on the first entry as well, because previous() then seeks back to its start.
    bool canGoPrevious() const { return playing() >= 0; }
    bool canPlay() const { return m_service->window()->playlist()->rowCount() > 0; }
    bool canSeek() const { return media()->isSeekable(); }
    bool canControl() const { return true; }

public Q_SLOTS:
    void Next() { m_service->window()->next(); }
    void Previous() { m_service->window()->previous(); }
    void PlayPause() { m_service->window()->togglePlayPause(); }
    // Unlike PlayPause this must not toggle: a Pause that arrives while paused or stopped changes
    // nothing.
    void Pause()
    {
        if (media()->state() == PlayingState || media()->state() == BufferingState)
            media()->pause();
    }
    // Goes through the window's toggle, which also knows how to restart a finished playlist, begin
    // a restored one or retry after an error. The state test keeps a second Play from pausing what
    // already plays.
    void Play()
    {
        const State s = media()->state();
        if (s != PlayingState && s != BufferingState && s != LoadingState)
            m_service->window()->togglePlayPause();
    }
    void Stop() { media()->stop(); }
    // Offsets and positions are microseconds on the bus.
    void Seek(qlonglong offsetUs)
    {
        // The offset is relative and may be negative: -5000000 becomes -5000 ms. seekBy() keeps
        // the target inside the entry and does nothing when the source cannot seek.
        m_service->window()->seekBy(offsetUs / 1000);
        emit Seeked(position());
    }
    void SetPosition(const QDBusObjectPath &track, qlonglong positionUs)
    {
        // Only for the track that plays: a stale request is ignored.
        if (track != trackPath(m_service->window()->playlist()->id(playing())) || positionUs < 0)
            return;
        // A negative total means the length is not known, and the request passes. Otherwise a
        // position past the end is dropped, not clamped: with a total of 180000 ms, 180001000 us
        // is ignored.
        const qint64 total = media()->totalTime();
        if (total >= 0 && positionUs / 1000 > total)
            return;
        media()->seek(positionUs / 1000);
        emit Seeked(positionUs);
    }
    // Adds to the playlist and does not replace it; addToPlaylist() starts the new entry when the
    // player is idle. A file: URL is turned into a plain path first, while other URLs keep their
    // text.
    void OpenUri(const QString &uri)
    {
        const QUrl url(uri);
        m_service->window()->addToPlaylist({url.isLocalFile() ? url.toLocalFile() : uri});
    }

Q_SIGNALS:
    // Position is not among the properties announce() is given, so jumps asked for over the bus
    // are told to clients by this signal.
    void Seeked(qlonglong positionUs);

private:
    MediaObject *media() const { return m_service->window()->mediaObject(); }
    AudioOutput *audio() const { return m_service->window()->audioOutput(); }
    int playing() const { return m_service->window()->playingRow(); }

    MprisService *m_service;
};

MprisService::MprisService(PlayerWindow *window)
    : QObject(window)
    , m_window(window)
{
    // Both adaptors become children of the service. registerObject() finds them there through
    // ExportAdaptors, so they have to exist before registerOnSessionBus() is called.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    MediaObject *media = window->mediaObject();
    // The connections can be made before registration, because announce() drops everything while
    // there is no service name.
    connect(media, &MediaObject::stateChanged, this, [this] {
        announce({{QStringLiteral("PlaybackStatus"), playbackStatus()},
                  {QStringLiteral("CanSeek"), m_window->mediaObject()->isSeekable()}});
    });
    // Shared by three signals, since title, length and playing entry all end up in the one
    // Metadata map. CanGoNext goes along because it depends on the playing row.
    auto announceMetadata = [this] {
        announce({{QStringLiteral("Metadata"), metadata()},
                  {QStringLiteral("CanGoNext"), m_window->playingRow() + 1 < m_window->playlist()->rowCount()}});
    };
    connect(media, &MediaObject::metaDataChanged, this, announceMetadata);
    connect(media, &MediaObject::totalTimeChanged, this, announceMetadata);
    connect(window, &PlayerWindow::nowPlayingChanged, this, announceMetadata);
    connect(window->audioOutput(), &AudioOutput::volumeChanged, this,
            [this](qreal v) { announce({{QStringLiteral("Volume"), double(v)}}); });
}

// A name is stored only after both object and service were registered, so an empty one means there
// is nothing to undo.
MprisService::~MprisService()
{
    if (!m_serviceName.isEmpty()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(m_serviceName);
    }
}

// The object is registered before the name, so that a client that sees the name appear finds the
// object already there. If neither name can be had, the object is withdrawn again and the service
// stays silent.
bool MprisService::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    QString name = QStringLiteral("org.mpris.MediaPlayer2.kelvox");
    if (!bus.registerService(name)) {
        // Another player has the name: the second one tells itself apart.
        name += QStringLiteral(".instance%1").arg(::getpid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(QString::fromLatin1(kObjectPath));
            return false;
        }
    }
    // From here on announce() sends.
    m_serviceName = name;
    return true;
}

// The finished flag is asked before the state, so a playlist that has played through reads Stopped
// whatever the media object says. Loading and error states also fall under Stopped.
QString MprisService::playbackStatus() const
{
    if (m_window->isFinished())
        return QStringLiteral("Stopped");
    switch (m_window->mediaObject()->state()) {
    case PlayingState:
    case BufferingState:
        return QStringLiteral("Playing");
    case PausedState:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

// The track id is present even when nothing plays, and is then the sole entry. Other keys are left
// out when their value is unknown. The title falls back to the file name: /music/a.flac gives
// a.flac.
QVariantMap MprisService::metadata() const
{
    QVariantMap m;
    const int row = m_window->playingRow();
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackPath(m_window->playlist()->id(row))));
    if (row < 0)
        return m;
    MediaObject *media = m_window->mediaObject();
    const QString location = m_window->playlist()->location(row);
    const QString title = media->metaData(TitleMetaData).join(QStringLiteral(", "));
    m.insert(QStringLiteral("xesam:title"), title.isEmpty() ? QFileInfo(location).fileName() : title);
    const QStringList artist = media->metaData(ArtistMetaData);
    if (!artist.isEmpty())
        m.insert(QStringLiteral("xesam:artist"), artist);
    const QString album = media->metaData(AlbumMetaData).join(QStringLiteral(", "));
    if (!album.isEmpty())
        m.insert(QStringLiteral("xesam:album"), album);
    const QUrl url = location.contains(QLatin1String("://")) ? QUrl(location) : QUrl::fromLocalFile(location);
    m.insert(QStringLiteral("xesam:url"), url.toString());
    // A length of 200000 ms is sent as 200000000; an unknown or zero length is omitted.
    if (media->totalTime() > 0)
        m.insert(QStringLiteral("mpris:length"), qlonglong(media->totalTime()) * 1000);
    const QString cover = m_window->coverFile();
    if (!cover.isEmpty())
        m.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(cover).toString());
    return m;
}

void MprisService::announce(const QVariantMap &changed)
{
    if (m_serviceName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The three arguments PropertiesChanged requires: the interface, the new values, and the names
    // of properties that changed without a value. The last list is empty because the values are
    // sent along.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}
} // namespace KelvoxPlay

#include "mprisadaptor.moc"
