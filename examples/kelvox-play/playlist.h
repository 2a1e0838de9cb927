#ifndef KELVOX_PLAY_PLAYLIST_H
#define KELVOX_PLAY_PLAYLIST_H

/*
 * What a user names to play — a media file, a URL, a directory or a
 * playlist file — turned into queue entries, in order.
 *
 * - A media file or URL is one entry. A file is taken whatever its suffix
 *   (the user named it); whether it plays is the backend's to say. A
 *   "file:" URL is a file.
 * - A directory gives its media files (known suffixes only), in natural
 *   order ("2.ogg" before "10.ogg", case ignored), then those of its
 *   sub-directories, each in natural order, all the way down. Hidden files
 *   and directories (a leading dot) are left out, and so are playlists
 *   inside it: an album directory usually holds a playlist of its own
 *   files, which would play them twice. A directory reached twice (through
 *   a link) is read once.
 * - A playlist: ".m3u" and ".m3u8" (one entry a line; lines starting with
 *   '#', among them #EXTM3U and #EXTINF, are skipped; ".m3u" may be UTF-8 or
 *   Latin-1), ".pls" (the FileN keys, ordered by N) and ".xspf" (the first
 *   location of each track). Relative entries resolve against the
 *   playlist's directory. An entry that names a playlist or a directory is
 *   expanded in its turn; one that leads back to a playlist being read
 *   fails instead. A URL is never fetched to look for a playlist in it.
 *
 * Something that cannot be played — a missing file, an empty directory, an
 * unreadable or empty playlist, a playlist entry that does not exist — is
 * an entry too, with an error, so that a queue can report it in its place
 * and go on.
 *
 * Thread: any; an instance is not shared between threads.
 */

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <Kelvox/MediaSource>

namespace KelvoxPlay
{
class Playlist
{
public:
    struct Entry {
        QString location; // an absolute file path, or the URL; empty when there is none
        QString name;     // what to call it in messages: the file name, the URL, or as written
        QString error;    // why it cannot be played; empty when it can be tried
        bool isUrl = false;
        bool isDvd = false; // location is a DVD-Video folder, image or drive

        bool isValid() const { return error.isEmpty(); }
        /// A new source for it (each call a separate one); Invalid with an error.
        Kelvox::MediaSource source() const;
    };

    /**
     * Appends the entries that `argument` stands for. A relative path
     * resolves against `baseDirectory`, or the working directory when that
     * is empty.
     */
    void add(const QString &argument, const QString &baseDirectory = QString());
    const QList<Entry> &entries() const { return m_entries; }

    /// A ".m3u", ".m3u8", ".pls" or ".xspf" file, by its name.
    static bool isPlaylistFile(const QString &path);
    /// A name a directory's media file has (".ogg", ".mp4", ...).
    static bool isMediaFileName(const QString &path);
    /// Natural order: digit runs compare as numbers, the rest ignoring case.
    static bool naturalLess(const QString &a, const QString &b);

private:
    void addLocal(const QString &path, const QString &written);
    void addUrl(const QString &text, const QString &written);
    void addDirectory(const QString &path, const QString &written);
    void addPlaylist(const QString &path, const QString &written);
    void fail(const QString &name, const QString &error, const QString &location = QString());

    QList<Entry> m_entries;
    QStringList m_reading;       // canonical paths of the playlists being read, outermost first
    QSet<QString> m_directories; // canonical paths of the directories read so far
};
} // namespace KelvoxPlay

#endif
