// Tags and cover art of files through MediaObject::metaData() on the real
// plug-in: album, date, genre and track number beside artist and title,
// and the attached picture of MP3, FLAC and M4A files as a data: URL the
// application decodes into the picture the file was made with. A file
// without a picture has no COVERART entry.
#include "playbacktest.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>

#include <QtCore/QLibraryInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{
// In milliseconds. The wait that uses it returns as soon as the state is reached, so only a
// failing load takes this long.
constexpr int kLoadTimeout = 20000;
// Fills the generated cover and is the reference for the decoded picture's centre pixel.
const QColor kCoverColour(30, 140, 220);
// The non-ASCII letters check that the text survives the process arguments, the tag and the
// reading back unchanged.
const QString kAlbum = QStringLiteral("Tönë Studies");
const QString kArtist = QStringLiteral("Kelvox Ensemble");
const QString kTitle = QStringLiteral("Study in A");

// Runs ffmpeg to its end and returns an empty string on success, otherwise a message with its
// error output. The message starts with a fixed prefix, so it is non-empty even when the program
// could not be started and printed nothing.
QString ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("ffmpeg: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return QString();
}
} // namespace

// Each data row encodes its own half-second tone with tags, and for three rows the shared cover,
// then loads it without playing and compares what metaData() returns with the constants above.
class tst_PlaybackMetadata : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void tagsAndCover_data();
    void tagsAndCover();

private:
    // Set once in initTestCase() and read by init() before each row, together with m_why.
    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
    QString m_cover;
};

void tst_PlaybackMetadata::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    // The pictures are decoded as an application would, with Qt's own
    // image readers (JPEG is a plug-in).
    QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    m_cover = m_dir.filePath(QStringLiteral("cover.png"));
    // Width and height differ, so swapped dimensions would fail the size check.
    QImage cover(64, 48, QImage::Format_RGB32);
    cover.fill(kCoverColour);
    QVERIFY(cover.save(m_cover));
}

// Runs before each data row, so a skip here keeps the row from encoding or loading anything.
void tst_PlaybackMetadata::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

// pictureCodec decides whether a cover is attached, and mimeType is what the data: URL must then
// announce. Both are empty in the row without a picture.
void tst_PlaybackMetadata::tagsAndCover_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QString>("pictureCodec"); // empty: no picture
    QTest::addColumn<QString>("mimeType");
    QTest::newRow("mp3, png picture") << "mp3" << "libmp3lame" << "png" << "image/png";
    QTest::newRow("flac, jpeg picture") << "flac" << "flac" << "mjpeg" << "image/jpeg";
    QTest::newRow("m4a, jpeg picture") << "m4a" << "aac" << "mjpeg" << "image/jpeg";
    QTest::newRow("ogg, no picture") << "ogg" << "libvorbis" << "" << "";
}

void tst_PlaybackMetadata::tagsAndCover()
{
    QFETCH(QString, suffix);
    QFETCH(QString, audioCodec);
    QFETCH(QString, pictureCodec);
    QFETCH(QString, mimeType);
    // The suffix differs in each row, so no row overwrites another's file, and ffmpeg picks the
    // container from it.
    const QString path = m_dir.filePath(QStringLiteral("tagged.") + suffix);
    QStringList args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=f=440:d=0.5:r=44100")};
    // The cover becomes input 1, after the tone as input 0. The explicit maps take audio from the
    // first and the picture from the second, and the disposition marks that stream as a cover
    // instead of ordinary video.
    if (!pictureCodec.isEmpty())
        args << QStringLiteral("-i") << m_cover << QStringLiteral("-map") << QStringLiteral("0:a")
             << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-c:v") << pictureCodec
             << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    if (suffix == QLatin1String("mp3"))
        args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    // The path comes last because ffmpeg applies output options to the file name that follows
    // them.
    args << QStringLiteral("-c:a") << audioCodec << QStringLiteral("-metadata") << QStringLiteral("album=") + kAlbum
         << QStringLiteral("-metadata") << QStringLiteral("artist=") + kArtist << QStringLiteral("-metadata")
         << QStringLiteral("title=") + kTitle << QStringLiteral("-metadata") << QStringLiteral("date=2026")
         << QStringLiteral("-metadata") << QStringLiteral("genre=Chamber") << QStringLiteral("-metadata")
         << QStringLiteral("track=3") << path;
    const QString fault = ffmpeg(args);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    MediaObject media;
    AudioOutput output(MusicCategory);
    QVERIFY(createPath(&media, &output).isValid());
    // Connected before the source is set, so a signal sent early in loading is counted too.
    QSignalSpy changed(&media, &MediaObject::metaDataChanged);
    media.setCurrentSource(MediaSource(path));
    // ErrorState also ends the wait, so a failed load is reported by the next comparison without
    // using up the timeout.
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == StoppedState || media.state() == ErrorState, qPrintable(describe(media)),
                              kLoadTimeout);
    QCOMPARE(media.state(), StoppedState);
    QVERIFY(changed.count() > 0);

    // Comparing with one-element lists also rejects a tag that is reported twice.
    QCOMPARE(media.metaData(AlbumMetaData), QStringList(kAlbum));
    QCOMPARE(media.metaData(ArtistMetaData), QStringList(kArtist));
    QCOMPARE(media.metaData(TitleMetaData), QStringList(kTitle));
    QCOMPARE(media.metaData(DateMetaData), QStringList(QStringLiteral("2026")));
    QCOMPARE(media.metaData(GenreMetaData), QStringList(QStringLiteral("Chamber")));
    QCOMPARE(media.metaData(TracknumberMetaData), QStringList(QStringLiteral("3")));

    const QStringList covers = media.metaData(QStringLiteral("COVERART"));
    if (pictureCodec.isEmpty()) {
        QVERIFY(covers.isEmpty());
        return;
    }
    QCOMPARE(covers.size(), 1);
    // For the MP3 row this is "data:image/png;base64,", 22 characters, which are cut off below
    // before decoding.
    const QString prefix = QStringLiteral("data:%1;base64,").arg(mimeType);
    QVERIFY2(covers.first().startsWith(prefix), qPrintable(covers.first().left(40)));
    // Data that cannot be decoded gives a null image, whose 0x0 size fails the next check.
    const QImage picture =
        QImage::fromData(QByteArray::fromBase64(covers.first().mid(prefix.size()).toLatin1()));
    QCOMPARE(picture.size(), QSize(64, 48));
    const QColor centre = picture.pixelColor(32, 24);
    // JPEG is lossy, so each channel may be off by up to 11: red 30 passes from 19 to 41.
    QVERIFY2(std::abs(centre.red() - kCoverColour.red()) < 12 && std::abs(centre.green() - kCoverColour.green()) < 12
                 && std::abs(centre.blue() - kCoverColour.blue()) < 12,
             qPrintable(centre.name()));
}

QTEST_GUILESS_MAIN(tst_PlaybackMetadata)
#include "tst_playback_metadata.moc"
