#ifndef KELVOX_PLAY_PLAYLISTMODEL_H
#define KELVOX_PLAY_PLAYLISTMODEL_H

/*
 * The window player's playlist: a list model of locations (local paths,
 * URLs, "cd://DEVICE" for an audio disc), each with a stable id, the title
 * learnt while it played and the error it failed with. Locations come from
 * expand(), which turns what a user names (files, directories, playlist
 * files, URLs) into entries.
 *
 * The model knows nothing about playback; the window maps entries to media
 * sources and keeps the media object's queue in line with the rows.
 *
 * Thread: the GUI thread.
 */

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <Kelvox/MediaSource>

namespace KelvoxPlay
{
class PlaylistModel : public QAbstractListModel
{
    Q_OBJECT
public:
    /// Extra data roles besides Qt's display, tool tip, decoration and foreground.
    enum Role { LocationRole = Qt::UserRole + 1, ErrorRole, IdRole };

    explicit PlaylistModel(QObject *parent = nullptr);

    /**
     * The locations `names` stand for, in order: a directory gives its
     * media files (recursively, sorted by path); a .m3u/.m3u8/.pls/.xspf
     * file the entries it lists (relative ones against its directory,
     * nested playlists expanded once); anything with "scheme://" stays a
     * URL; any other name becomes an absolute path (missing files are kept:
     * they fail when played, and the user sees why).
     */
    static QStringList expand(const QStringList &names);
    /// Whether the file name looks like a playlist file (by its suffix).
    static bool isPlaylistFile(const QString &fileName);
    /// The source a location stands for (Invalid for a missing file).
    static Kelvox::MediaSource sourceFor(const QString &location);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    /// Appends the locations (not expanded again). Returns: the first new row, or -1 for none.
    int append(const QStringList &locations);
    void clear();
    QStringList locations() const;
    QString location(int row) const;
    quint64 id(int row) const;
    /// Returns: the row of the entry, -1 when it is gone.
    int rowOf(quint64 id) const;
    void setTitle(int row, const QString &title);
    /// An empty text clears the error.
    void setError(int row, const QString &error);
    QString error(int row) const;
    /// The entry the player is on: drawn in bold. -1 for none.
    void setCurrentRow(int row);
    int currentRow() const { return m_current; }

private:
    struct Entry {
        QString location;
        QString title;
        QString error;
        quint64 id = 0;
    };
    QList<Entry> m_entries;
    quint64 m_nextId = 1;
    int m_current = -1;
};
} // namespace KelvoxPlay

#endif
