#ifndef KELVOX_PLAY_PLAYERWINDOW_H
#define KELVOX_PLAY_PLAYERWINDOW_H

/*
 * The small GUI player, on the framework's public classes only: a media
 * object playing the playlist as a gapless queue (with an optional
 * crossfade) into an audio output and a video widget; the seek and volume
 * sliders; a playlist view; title, artist and album of what plays; the
 * cover picture of an audio file (its own, or one beside it) instead of an empty video area; menus
 * for the audio device, effects, the crossfade and discs; keyboard and
 * mouse control; full screen. Settings persist through QSettings
 * (organisation "kelvox", application "kelvox-player").
 *
 * The queue: the entry the backend plays (m_playingId, told by
 * currentSourceChanged) and the entries handed to the media object behind
 * it (m_queued) are tracked by the playlist's stable ids, so the rows can
 * change while playing. A source that fails is marked in the playlist,
 * named in the status bar and skipped.
 *
 * Thread: the GUI thread.
 */

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMainWindow>

#include <Kelvox/KelvoxNamespace>
#include <Kelvox/MediaSource>
#include <Kelvox/ObjectDescription>
#include <Kelvox/Path>

QT_BEGIN_NAMESPACE
class QAction;
class QActionGroup;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;
QT_END_NAMESPACE

namespace Kelvox
{
class AudioOutput;
class Effect;
class MediaObject;
class SeekSlider;
class VideoWidget;
class VolumeSlider;
}

namespace KelvoxPlay
{
class CoverView;
class PlaylistModel;

class PlayerWindow : public QMainWindow
{
    Q_OBJECT
public:
    /// `restoreSettings`: read the stored volume, device, crossfade, window size and playlist.
    explicit PlayerWindow(QWidget *parent = nullptr, bool restoreSettings = true);
    /// Stores the settings and the playlist.
    ~PlayerWindow() override;

    /**
     * Replaces the playlist by what `names` stand for (PlaylistModel::expand)
     * and plays it from the first entry. `transient`: not kept between runs.
     */
    void openAndPlay(const QStringList &names, bool transient = false);
    /// Appends what `names` stand for; starts the first new entry when nothing plays.
    void addToPlaylist(const QStringList &names);
    /// Plays the playlist from `row` on; -1 or past the end stops.
    void playRow(int row);

    Kelvox::MediaObject *mediaObject() const { return m_media; }
    Kelvox::AudioOutput *audioOutput() const { return m_audio; }
    Kelvox::VideoWidget *videoWidget() const { return m_video; }
    PlaylistModel *playlist() const { return m_playlist; }
    /// The row of the entry that plays (or played last, or failed); -1 for none.
    int playingRow() const;
    /// The state text of the status bar ("Playing 00:01 / 00:02", "Finished", ...).
    QString statusText() const;
    /// The last notice of the status bar (a skipped source, a device change).
    QString noticeText() const { return m_notice; }
    /// Whether the whole queue has played to its end.
    bool isFinished() const { return m_finished; }
    /// Whether the picture area shows the cover view (audio) rather than the video.
    bool showsCover() const;
    qint32 crossfadeMs() const { return m_crossfadeMs; }
    /// The cover picture shown for what plays; empty for none.
    QString coverFile() const { return m_coverFile; }

Q_SIGNALS:
    /// Another entry plays, or its title, artist or cover changed.
    void nowPlayingChanged();

public Q_SLOTS:
    void openFiles();
    void openDisc();
    void togglePlayPause();
    void next();
    void previous();
    void seekBy(qint64 deltaMs);
    void changeVolume(qreal delta);
    void toggleMute();
    void setFullScreen(bool on);
    void toggleFullScreen();
    void setCrossfade(qint32 ms);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void buildDeviceMenu();
    void insertEffect(int effectIndex);
    void removeEffects();
    void editEffect(Kelvox::Effect *effect);
    void chooseDevice(const Kelvox::AudioOutputDevice &device, bool store);
    void onStateChanged(Kelvox::State newState, Kelvox::State oldState);
    void onCurrentSourceChanged(const Kelvox::MediaSource &source);
    void onFinished();
    void onMetaDataChanged();
    void onDeviceChanged(const Kelvox::AudioOutputDevice &device);
    void onPlaylistRowsChanged();
    // Hands the entries after the one that plays to the media object again.
    void resyncQueue();
    void skipFailed();
    void showNotice(const QString &text, bool sticky = false);
    void updateStatus();
    void updateNowPlaying();
    void updatePicture();
    void loadSettings();
    void saveSettings() const;

    Kelvox::MediaObject *m_media = nullptr;     // child
    Kelvox::AudioOutput *m_audio = nullptr;     // child of m_media
    Kelvox::VideoWidget *m_video = nullptr;     // child (of m_screen)
    Kelvox::Path m_audioPath;                   // media object -> audio output, effects go here
    Kelvox::SeekSlider *m_seek = nullptr;       // child
    Kelvox::VolumeSlider *m_volume = nullptr;   // child
    PlaylistModel *m_playlist = nullptr;        // child
    QListView *m_playlistView = nullptr;        // child
    QWidget *m_playlistPanel = nullptr;         // child
    QWidget *m_controls = nullptr;              // child
    QStackedWidget *m_screen = nullptr;         // child: the video widget or the cover view
    CoverView *m_cover = nullptr;               // child (of m_screen)
    QLabel *m_nowPlaying = nullptr;             // child
    QLabel *m_status = nullptr;                 // child (of the status bar)
    QToolButton *m_playPause = nullptr;         // child
    QMenu *m_deviceMenu = nullptr;              // child
    QActionGroup *m_deviceGroup = nullptr;      // child
    QActionGroup *m_crossfadeGroup = nullptr;   // child
    QList<QPointer<QWidget>> m_effectEditors;   // top-level windows, deleted with the window

    quint64 m_playingId = 0;                    // the entry the backend plays; 0 for none
    QList<QPair<quint64, Kelvox::MediaSource>> m_queued; // handed to the media object behind it
    Kelvox::MediaSource m_playingSource;        // the source of m_playingId
    QString m_notice;
    QString m_coverFile;                        // the picture shown: beside the file, or in m_coverCache
    QTemporaryDir m_coverCache;                 // embedded pictures as files, for the media player bus
    QString m_storedDevice;                     // the device the user chose (by name); empty: default
    qint32 m_crossfadeMs = 0;
    int m_bufferPercent = -1;
    bool m_finished = false;
    bool m_playedAny = false;                   // a source of the current run got to play
    bool m_wasMaximized = false;
    bool m_transientPlaylist = false;           // the playlist is not stored (the built-in sample)
    bool m_restoreSettings = true;
};
} // namespace KelvoxPlay

#endif
