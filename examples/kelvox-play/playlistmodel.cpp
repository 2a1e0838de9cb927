/*
 * Holds the player's playlist as a Qt list model and turns what the user names into locations for
 * it. expand() flattens directories and playlist files into plain strings, append() makes rows of
 * such strings, and sourceFor() later turns one into a media source. Each row carries an id that
 * stays with it while rows around it come and go, so a caller can keep an id and ask rowOf() for
 * its present place. The row marked as current is a plain index, which each change to the rows has
 * to keep in step.
 */
#include "playlistmodel.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QUrl>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <algorithm>

using namespace Kelvox;

namespace KelvoxPlay
{
namespace
{
// What a directory contributes: the usual audio and video containers. The
// backend decides later whether it can really play one.
const char *const kMediaSuffixes[] = {"aac",  "ac3", "aif", "aiff", "ape", "avi", "flac", "m4a",  "m4v",
                                      "mka",  "mkv", "mov", "mp2",  "mp3", "mp4", "mpc",  "mpeg", "mpg",
                                      "oga",  "ogg", "ogv", "opus", "spx", "ts",  "wav",  "webm", "wma",
                                      "wmv",  "wv"};

// Judged by the suffix alone, ignoring case; the file is not opened.
bool isMediaFile(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return std::any_of(std::begin(kMediaSuffixes), std::end(kMediaSuffixes),
                       [&](const char *s) { return suffix == QLatin1String(s); });
}

// Something must stand before the "://", so a name that begins with it is not a URL.
bool hasScheme(const QString &name)
{
    const int scheme = name.indexOf(QLatin1String("://"));
    return scheme > 0;
}

// An entry of a playlist file: a URL, a file: URL, or a path relative to
// the playlist's directory.
QString resolveEntry(const QString &entry, const QDir &base)
{
    if (hasScheme(entry)) {
        const QUrl url(entry);
        // A file URL becomes a plain path, so that expandInto() and the views treat it like any
        // other file; other URLs stay exactly as written.
        return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : entry;
    }
    return QDir::cleanPath(base.absoluteFilePath(entry));
}

QStringList readM3u(const QByteArray &bytes, const QDir &base)
{
    QStringList out;
    for (const QByteArray &raw : bytes.split('\n')) {
        // Splitting at '\n' leaves a '\r' at the end of lines from CR LF files; trimmed() removes
        // it.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        out << resolveEntry(line, base);
    }
    return out;
}

QStringList readPls(const QByteArray &bytes, const QDir &base)
{
    // FileN= lines in the order of N, which need not be the order of lines.
    QMap<int, QString> files;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        // The shortest key with a number, "File1", puts the '=' at position 5; a smaller position,
        // or -1, cannot be one.
        if (eq < 5 || !line.startsWith(QLatin1String("File"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        // The number lies between "File" and the '='. For "File12=a.ogg" eq is 6, so two
        // characters from position 4 give 12. A key with other text there fails the conversion and
        // is skipped.
        const int n = line.mid(4, eq - 4).toInt(&ok);
        if (ok)
            files.insert(n, resolveEntry(line.mid(eq + 1).trimmed(), base));
    }
    // QMap returns its values in ascending key order, which gives the order of N; for a repeated
    // number the last line wins.
    return files.values();
}

QStringList readXspf(const QByteArray &bytes, const QDir &base)
{
    QStringList out;
    QXmlStreamReader xml(bytes);
    bool inTrack = false;
    // atEnd() also turns true on an XML error, so a damaged file gives the locations read up to
    // that point.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("track"))
                inTrack = true;
            else if (inTrack && xml.name() == QLatin1String("location"))
                out << resolveEntry(xml.readElementText().trimmed(), base);
        } else if (xml.isEndElement() && xml.name() == QLatin1String("track")) {
            // Cleared so that a location outside a track, such as the one of the playlist itself,
            // is not taken as an entry.
            inTrack = false;
        }
    }
    return out;
}

QStringList readPlaylist(const QString &fileName)
{
    QFile file(fileName);
    // The caller cannot tell this from a playlist without entries: in both cases it adds nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Playlists are small; a huge file is not one.
    const QByteArray bytes = file.read(8 * 1024 * 1024);
    const QDir base = QFileInfo(fileName).absoluteDir();
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("pls"))
        return readPls(bytes, base);
    if (suffix == QLatin1String("xspf"))
        return readXspf(bytes, base);
    // Both ".m3u" and ".m3u8" end up here and are read as UTF-8.
    return readM3u(bytes, base);
}

// Appends to `out` what one name stands for. `depth` counts the playlists that led here: 0 for a
// name from the user, 1 for an entry of a playlist, 2 for an entry of a playlist inside that one.
void expandInto(const QString &name, QStringList &out, int depth)
{
    if (name.isEmpty())
        return;
    if (hasScheme(name)) {
        const QUrl url(name);
        if (!url.isLocalFile()) {
            out << name;
            return;
        }
        // Goes round again as a path, so that a file URL of a directory or playlist is expanded
        // too. The depth stays, since no playlist was opened.
        expandInto(url.toLocalFile(), out, depth);
        return;
    }
    // Disc names have no "://" and must leave before QFileInfo, which would turn them into paths
    // below the working directory.
    if (name.startsWith(QLatin1String("cd:")) || name.startsWith(QLatin1String("dvd:"))) {
        out << name;
        return;
    }
    const QFileInfo info(name);
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    if (info.isDir()) {
        QStringList files;
        QDirIterator it(path, QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString f = it.next();
            if (isMediaFile(f))
                files << f;
        }
        // The iterator promises no order, so the full paths are sorted, ignoring case. This is
        // plain text order: "10.ogg" comes before "2.ogg".
        std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        out << files;
        return;
    }
    // A playlist naming another playlist is expanded once more; deeper
    // nesting (or a loop) keeps the name, which then fails visibly.
    if (info.isFile() && PlaylistModel::isPlaylistFile(path) && depth < 2) {
        for (const QString &entry : readPlaylist(path))
            expandInto(entry, out, depth + 1);
        return;
    }
    // Reached by ordinary files and also by paths that do not exist, so a missing file still gets
    // a row on which its error can be shown.
    out << path;
}
} // namespace

PlaylistModel::PlaylistModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

QStringList PlaylistModel::expand(const QStringList &names)
{
    // Names keep their order and duplicates stay: a file named twice is queued twice.
    QStringList out;
    for (const QString &name : names)
        expandInto(name, out, 0);
    return out;
}

bool PlaylistModel::isPlaylistFile(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8") || suffix == QLatin1String("pls")
        || suffix == QLatin1String("xspf");
}

MediaSource PlaylistModel::sourceFor(const QString &location)
{
    // The prefix is cut off and the rest handed over as the device: "cd:/dev/sr0" gives
    // "/dev/sr0". The tests follow the same forms that expandInto() lets through.
    if (location.startsWith(QLatin1String("cd:")))
        return MediaSource(Cd, location.mid(3));
    if (location.startsWith(QLatin1String("dvd:")))
        return MediaSource(Dvd, location.mid(4));
    if (hasScheme(location))
        return MediaSource(QUrl(location));
    // A missing file still gets a source, so that it fails through the
    // media object like any other and the user reads the backend's reason.
    if (!QFileInfo::exists(location))
        return MediaSource(QUrl::fromLocalFile(location));
    return MediaSource(location);
}

int PlaylistModel::rowCount(const QModelIndex &parent) const
{
    // A list has rows only below the invalid root index; a nonzero count for a valid parent would
    // make the rows look like a tree.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PlaylistModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        // A title once set wins over the name derived from the location, which for a file is the
        // name without its directory.
        QString name = e.title;
        if (name.isEmpty()) {
            if (e.location.startsWith(QLatin1String("cd:")))
                name = tr("Audio disc %1").arg(e.location.mid(3));
            else if (e.location.startsWith(QLatin1String("dvd:")))
                name = tr("DVD %1").arg(e.location.mid(4));
            else
                name = hasScheme(e.location) ? e.location : QFileInfo(e.location).fileName();
        }
        return e.error.isEmpty() ? name : tr("%1 — %2").arg(name, e.error);
    }
    case Qt::ToolTipRole:
        return e.error.isEmpty() ? e.location : tr("%1\n%2").arg(e.location, e.error);
    case Qt::DecorationRole:
        // The error is tested first, so a failed row shows the warning even while it is the
        // current one.
        if (!e.error.isEmpty())
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        if (index.row() == m_current)
            return QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
        return {};
    case Qt::FontRole:
        if (index.row() == m_current) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        if (!e.error.isEmpty())
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    case LocationRole:
        return e.location;
    case ErrorRole:
        return e.error;
    case IdRole:
        return e.id;
    default:
        return {};
    }
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

bool PlaylistModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // The whole range must lie inside the list; otherwise nothing is removed and no signal goes
    // out.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_entries.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    m_entries.remove(row, count);
    // Keeps the mark on the same entry. With row 5 current, removing rows 1 and 2 moves it to 3;
    // if the current row is itself in the range, no row is current. This happens before
    // endRemoveRows(), because views may ask data() again as soon as that signals.
    if (m_current >= row + count)
        m_current -= count;
    else if (m_current >= row)
        m_current = -1;
    endRemoveRows();
    return true;
}

int PlaylistModel::append(const QStringList &locations)
{
    // An empty insertion has no valid row range to announce, so it must not reach
    // beginInsertRows().
    if (locations.isEmpty())
        return -1;
    const int first = int(m_entries.size());
    beginInsertRows(QModelIndex(), first, first + int(locations.size()) - 1);
    for (const QString &l : locations) {
        Entry e;
        e.location = l;
        // clear() does not reset the counter, so an id kept from before a clear does not come to
        // name a new row.
        e.id = m_nextId++;
        m_entries.append(e);
    }
    endInsertRows();
    return first;
}

void PlaylistModel::clear()
{
    beginResetModel();
    m_entries.clear();
    // Has to go with the entries, or the first entries appended later could inherit the mark.
    m_current = -1;
    endResetModel();
}

QStringList PlaylistModel::locations() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out << e.location;
    return out;
}

QString PlaylistModel::location(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).location : QString();
}

quint64 PlaylistModel::id(int row) const
{
    // PlayerWindow uses 0 for "no entry" in m_playingId, the same value given here for a row
    // outside the list.
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).id : 0;
}

int PlaylistModel::rowOf(quint64 id) const
{
    // A linear search, because rows shift while ids do not; -1 means the entry has been removed.
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == id)
            return i;
    }
    return -1;
}

void PlaylistModel::setTitle(int row, const QString &title)
{
    // An unchanged title returns early, so repeating the same one does not make the views repaint.
    if (row < 0 || row >= m_entries.size() || m_entries.at(row).title == title)
        return;
    m_entries[row].title = title;
    emit dataChanged(index(row), index(row));
}

void PlaylistModel::setError(int row, const QString &error)
{
    // Setting an empty text clears the error, and with it the warning icon, the greyed text and
    // the suffix on the name.
    if (row < 0 || row >= m_entries.size() || m_entries.at(row).error == error)
        return;
    m_entries[row].error = error;
    emit dataChanged(index(row), index(row));
}

QString PlaylistModel::error(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).error : QString();
}

void PlaylistModel::setCurrentRow(int row)
{
    if (row == m_current)
        return;
    const int old = m_current;
    // A row outside the list means none. The new value is stored before either signal, since
    // data() compares against m_current when the views ask again: the old row must already lose
    // its bold font and icon.
    m_current = row >= 0 && row < m_entries.size() ? row : -1;
    if (old >= 0 && old < m_entries.size())
        emit dataChanged(index(old), index(old));
    if (m_current >= 0)
        emit dataChanged(index(m_current), index(m_current));
}
} // namespace KelvoxPlay
