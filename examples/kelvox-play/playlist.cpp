/*
 * Turns each name given to add() into queue entries, appended to one list in play order. add()
 * sorts a name into URL or local path, and a local path goes on to the directory walk, the
 * playlist reader or a single entry. Playlist items are fed back into add(), so nesting is plain
 * recursion, with m_reading as the stack of open playlists and m_directories as the set of
 * directories already walked. Nothing is thrown or returned on failure: fail() appends an entry
 * with an error text, so the problem keeps its place in the order.
 */
#include "playlist.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>
#include <QtCore/QXmlStreamReader>

#include <algorithm>
#include <functional>

namespace KelvoxPlay
{
namespace
{
// A URL as a user or a playlist writes one: "scheme://...". Plain paths
// with a colon in them ("a:b.ogg") stay paths.
bool looksLikeUrl(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    return scheme.match(text).hasMatch();
}

// Looser than looksLikeUrl(): "file:/music/a.ogg" has no "//" after the colon and still counts.
// add() therefore has to ask both.
bool isFileUrl(const QString &text)
{
    return text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

// An absolute path passes through unaffected by the base. cleanPath() folds the dots: "../a.ogg"
// in "/music/lists" gives "/music/a.ogg".
QString absoluteIn(const QString &baseDirectory, const QString &path)
{
    const QDir base(baseDirectory.isEmpty() ? QDir::currentPath() : baseDirectory);
    return QDir::cleanPath(base.absoluteFilePath(path));
}

// ".m3u" has no declared encoding: UTF-8 when it decodes as such, Latin-1
// otherwise (what older programs wrote).
QString decodeText(const QByteArray &bytes, bool utf8Only)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // The decoder knows about errors only after the conversion above has run. With utf8Only the
    // text is kept even then, with replacement characters where bytes did not decode.
    if (utf8.hasError() && !utf8Only)
        text = QString::fromLatin1(bytes);
    // A mark left in front would hide a leading '#', so the "#EXTM3U" line would be read as a file
    // name.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QStringList m3uEntries(const QString &text)
{
    QStringList entries;
    // Splitting at either character and dropping empty parts handles LF, CR LF and lone CR line
    // ends alike.
    for (const QString &raw : text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            entries << line;
    }
    return entries;
}

QStringList plsEntries(const QString &text)
{
    // Anchored at both ends, so that keys such as "Title1" or "NumberOfEntries" do not match.
    static const QRegularExpression fileKey(QStringLiteral("^file(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    QMap<qint64, QString> byNumber;
    for (const QString &raw : text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        // An '=' at position 0 leaves no key, and -1 means there is none at all; section headers
        // such as "[playlist]" drop out here.
        if (equals <= 0 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch m = fileKey.match(line.left(equals).trimmed());
        const QString value = line.mid(equals + 1).trimmed();
        // The map sorts by number, so File10 comes after File2 wherever the lines stand. A number
        // used twice keeps the later value.
        if (m.hasMatch() && !value.isEmpty())
            byNumber.insert(m.captured(1).toLongLong(), value);
    }
    return byNumber.values();
}

// The first location of each track, as written (URI references).
QStringList xspfLocations(const QByteArray &bytes, QString *errorString)
{
    QStringList locations;
    QXmlStreamReader xml(bytes);
    bool inTrack = false;
    bool haveLocation = false;
    bool sawPlaylist = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("playlist"))
                sawPlaylist = true;
            else if (xml.name() == QLatin1String("track")) {
                inTrack = true;
                haveLocation = false;
            } else if (inTrack && !haveLocation && xml.name() == QLatin1String("location")) {
                // This moves the reader on to the end tag of the location, so the loop does not
                // see its text again. A child element inside raises an XML error, which ends the
                // loop.
                const QString location = xml.readElementText().trimmed();
                if (!location.isEmpty()) {
                    // Only a location with text settles the track; after an empty one the next
                    // location of the same track still gets its chance.
                    locations << location;
                    haveLocation = true;
                }
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("track")) {
            inTrack = false;
        }
    }
    // Broken XML discards the tracks read before the error as well, so a damaged playlist gives
    // one failed entry rather than part of a queue.
    if (xml.hasError()) {
        *errorString = QStringLiteral("not a valid XSPF playlist (line %1: %2)")
                           .arg(xml.lineNumber())
                           .arg(xml.errorString());
        return {};
    }
    // The locations are still returned here, but addPlaylist() looks at the error first and drops
    // them.
    if (!sawPlaylist)
        *errorString = QStringLiteral("not an XSPF playlist (no <playlist> element)");
    return locations;
}

// Three-way natural comparison: negative, zero or positive. Both strings are walked in step, a
// digit run against a digit run as one number, otherwise one character at a time without case.
// "2.ogg" against "10.ogg" compares run lengths 1 and 2 and gives -1. Zero does not mean
// identical: "A07" and "a7" compare equal, which is why naturalLess() has a second test.
int compareRuns(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ie = i;
            qsizetype je = j;
            while (ie < a.size() && a.at(ie).isDigit())
                ++ie;
            while (je < b.size() && b.at(je).isDigit())
                ++je;
            // Compare the numbers without their leading zeros: first by
            // length, then digit by digit, so that no run is too long.
            qsizetype is = i;
            qsizetype js = j;
            // The last digit is kept even when it is a zero, so "000" counts as "0" and not as an
            // empty run.
            while (is + 1 < ie && a.at(is) == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b.at(js) == QLatin1Char('0'))
                ++js;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order by their digits. No conversion to an integer takes place that could overflow.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            const int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js));
            if (c != 0)
                return c;
            i = ie;
            j = je;
            continue;
        }
        const int c = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (c != 0)
            return c;
        ++i;
        ++j;
    }
    // One string is a prefix of the other as far as the comparison goes; the shorter one sorts
    // first.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}
} // namespace

Kelvox::MediaSource Playlist::Entry::source() const
{
    // An entry made by fail() may still carry a location, so validity is tested before it is used.
    if (!isValid())
        return Kelvox::MediaSource();
    if (isDvd)
        return Kelvox::MediaSource(Kelvox::Dvd, location);
    if (isUrl)
        return Kelvox::MediaSource(QUrl(location));
    return Kelvox::MediaSource(location);
}

bool Playlist::isPlaylistFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8") || suffix == QLatin1String("pls")
        || suffix == QLatin1String("xspf");
}

bool Playlist::isMediaFileName(const QString &path)
{
    static const QSet<QString> suffixes{
        // sound
        "aac", "ac3", "aif", "aifc", "aiff", "amr", "ape", "au", "caf", "dts", "eac3", "flac", "m4a", "m4b",
        "mka", "mp2", "mp3", "mpc", "oga", "ogg", "opus", "spx", "tta", "wav", "wma", "wv",
        // video
        "3gp", "avi", "flv", "m2ts", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "mts", "ogv", "ts", "webm",
        "wmv"};
    // The set holds lower-case suffixes, so the name is lowered first. suffix() is the part after
    // the last dot: "a.live.OGG" gives "ogg".
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

bool Playlist::naturalLess(const QString &a, const QString &b)
{
    const int c = compareRuns(a, b);
    // Names that differ only in case or leading zeros still get one order.
    return c != 0 ? c < 0 : a < b;
}

void Playlist::add(const QString &argument, const QString &baseDirectory)
{
    // An empty m_reading marks a call from outside. The set must survive the nested calls from
    // addPlaylist(), but a separate call may read the same directory again.
    if (m_reading.isEmpty())
        m_directories.clear();
    if (argument.trimmed().isEmpty()) {
        fail(argument, QStringLiteral("an empty name"));
        return;
    }
    // "file:" URLs are held back from this branch, because they need the checks and the expansion
    // a local path gets.
    if (looksLikeUrl(argument) && !isFileUrl(argument)) {
        addUrl(argument, argument);
        return;
    }
    if (isFileUrl(argument)) {
        const QUrl url(argument);
        if (!url.isValid() || !url.isLocalFile()) {
            fail(argument, QStringLiteral("not a valid URL"));
            return;
        }
        addLocal(QDir::cleanPath(url.toLocalFile()), argument);
        return;
    }
    addLocal(absoluteIn(baseDirectory, argument), argument);
}

void Playlist::addUrl(const QString &text, const QString &written)
{
    const QUrl url(text);
    if (!url.isValid() || (url.host().isEmpty() && url.path().isEmpty())) {
        fail(written, QStringLiteral("not a valid URL"));
        return;
    }
    Entry e;
    e.location = url.toString();
    // The display form leaves out a password, which the location keeps because the source is built
    // from it.
    e.name = url.toDisplayString();
    e.isUrl = true;
    m_entries << e;
}

void Playlist::addLocal(const QString &path, const QString &written)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        fail(written, QStringLiteral("no such file or directory"), path);
        return;
    }
    // Must come before the playlist test, which looks only at the name: a directory called
    // "mix.m3u" is walked as a directory.
    if (info.isDir()) {
        addDirectory(path, written);
        return;
    }
    if (!info.isReadable()) {
        fail(written, QStringLiteral("permission denied"), path);
        return;
    }
    if (isPlaylistFile(path)) {
        addPlaylist(path, written);
        return;
    }
    // No suffix test for a file that was named outright; only the directory walk filters by
    // suffix.
    Entry e;
    e.location = path;
    e.name = info.fileName();
    m_entries << e;
}

void Playlist::addDirectory(const QString &path, const QString &written)
{
    // The count before the walk is what tells, at the end, whether any level below gave an entry.
    const qsizetype before = m_entries.size();
    // Breadth by level would interleave albums; depth first keeps each
    // directory's files together, in the order a file manager shows them.
    std::function<void(const QString &)> walk = [&](const QString &dirPath) {
        const QString canonical = QFileInfo(dirPath).canonicalFilePath();
        // The canonical path has links resolved, so a link back to a parent is recognised. It is
        // entered in the set before the descent, which is what ends such a loop. An empty result
        // means the path does not exist, as with a dangling link.
        if (canonical.isEmpty() || m_directories.contains(canonical))
            return;
        m_directories.insert(canonical);
        const QDir dir(dirPath);
        // No hidden entries: QDir leaves them out without QDir::Hidden.
        QStringList files = dir.entryList(QDir::Files | QDir::Readable);
        QStringList subdirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [](const QString &f) { return !isMediaFileName(f) || isPlaylistFile(f); }),
                    files.end());
        std::sort(files.begin(), files.end(), naturalLess);
        std::sort(subdirs.begin(), subdirs.end(), naturalLess);
        for (const QString &f : std::as_const(files)) {
            Entry e;
            e.location = dir.absoluteFilePath(f);
            e.name = f;
            m_entries << e;
        }
        for (const QString &d : std::as_const(subdirs))
            walk(dir.absoluteFilePath(d));
    };
    walk(path);
    if (m_entries.size() == before)
        fail(written, QStringLiteral("the directory holds no media files"), path);
}

void Playlist::addPlaylist(const QString &path, const QString &written)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Only playlists still open are in m_reading, so listing the same one twice in a row is
    // allowed. If a.m3u lists b.m3u and b.m3u lists a.m3u, the stack is [a, b] when a comes up
    // again, and the entry fails as listed in b.m3u.
    if (m_reading.contains(canonical)) {
        fail(written, QStringLiteral("the playlist includes itself"), path);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(written, QStringLiteral("the playlist cannot be read: %1").arg(file.errorString()), path);
        return;
    }
    const QByteArray bytes = file.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString directory = QFileInfo(path).absolutePath();

    QStringList items;
    QString error;
    if (suffix == QLatin1String("xspf")) {
        // Locations are URI references: relative ones resolve against the
        // playlist's own URL, and file URLs become paths (with %20 decoded).
        const QUrl base = QUrl::fromLocalFile(directory + QLatin1Char('/'));
        // The trailing slash on the base matters: without it, resolving would replace the last
        // directory name instead of going below it.
        for (const QString &location : xspfLocations(bytes, &error)) {
            const QUrl url = base.resolved(QUrl(location));
            items << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        }
    } else if (suffix == QLatin1String("pls")) {
        items = plsEntries(decodeText(bytes, false));
    } else {
        // Any suffix other than the two above lands here; only ".m3u8" rules out the Latin-1
        // fallback.
        items = m3uEntries(decodeText(bytes, suffix == QLatin1String("m3u8")));
    }
    if (!error.isEmpty()) {
        fail(written, error, path);
        return;
    }
    if (items.isEmpty()) {
        fail(written, QStringLiteral("the playlist holds no entries"), path);
        return;
    }
    // Pushed only now, so the failures above are reported against the enclosing playlist and those
    // of the items against this one. The pop below has to match it, since add() reads an empty
    // list as an outside call.
    m_reading << canonical;
    for (const QString &item : std::as_const(items))
        add(item, directory);
    m_reading.removeLast();
}

void Playlist::fail(const QString &name, const QString &error, const QString &location)
{
    Entry e;
    e.location = location;
    e.name = name;
    e.error = error;
    // Say where a bad entry came from; the name alone may be relative.
    if (!m_reading.isEmpty())
        e.error += QStringLiteral(" (listed in %1)").arg(QFileInfo(m_reading.last()).fileName());
    m_entries << e;
}
} // namespace KelvoxPlay
