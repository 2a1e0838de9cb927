// Chapters of containers that carry them (Matroska, MP4 chapter tracks)
// through MediaController on the real plug-in: the marks a file was made
// with are listed, choosing one moves playback to its mark, and playback
// that runs across a mark announces the chapter it entered. A file
// without chapters offers none, also after one that had them.
#include "playbacktest.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediacontroller.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{
constexpr int kLoadTimeout = 20000;
constexpr int kLengthMs = 6000;
// Where the test files' chapters start.
const QList<qint64> kMarks = {0, 2000, 4500};
// A chapter position is exact up to what the audio packets allow (an AAC
// frame is 21 ms, a Vorbis block up to 46 ms at 44.1 kHz).
constexpr qint64 kSlackMs = 60;
// On a slow machine (the sanitizer builds) a paused graph has been seen to
// report the position of the first sample its renderer got after the seek,
// up to about a quarter second after the mark; a wrong chapter is off by
// 1.5 s or more.
constexpr qint64 kLateMs = 300;

bool atMark(qint64 position, qint64 mark)
{
    return position >= mark - kSlackMs && position <= mark + kLateMs;
}

// Makes `path` with ffmpeg: a sine of kLengthMs in `codec`, with chapters
// at kMarks when `withChapters`.
QString makeFile(const QString &dir, const QString &path, const QString &codec, bool withChapters)
{
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-f"),
                        QStringLiteral("lavfi"),    QStringLiteral("-i"),
                        QStringLiteral("sine=f=440:d=%1:r=44100").arg(kLengthMs / 1000.0)};
    if (withChapters) {
        QString meta = QStringLiteral(";FFMETADATA1\ntitle=Chapters\n");
        for (int i = 0; i < kMarks.size(); ++i) {
            const qint64 end = i + 1 < kMarks.size() ? kMarks.at(i + 1) : kLengthMs;
            meta += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=Part %3\n")
                        .arg(kMarks.at(i))
                        .arg(end)
                        .arg(i + 1);
        }
        QFile file(dir + QStringLiteral("/chapters.txt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(meta.toUtf8()) < 0)
            return QStringLiteral("cannot write the chapter list");
        file.close();
        args << QStringLiteral("-i") << file.fileName() << QStringLiteral("-map_metadata") << QStringLiteral("1")
             << QStringLiteral("-map_chapters") << QStringLiteral("1") << QStringLiteral("-map")
             << QStringLiteral("0:a");
    }
    args << QStringLiteral("-c:a") << codec << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return QString();
}
} // namespace

class tst_PlaybackChapters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void chooseChapters_data();
    void chooseChapters();
    void crossesMarks_data();
    void crossesMarks();
    void fileWithoutChapters();

private:
    struct Player {
        std::unique_ptr<MediaObject> media;
        MediaController *controller = nullptr; // owned by media
        std::unique_ptr<QSignalSpy> counts;    // availableChaptersChanged, from before the load
    };
    bool open(Player *player, const QString &path);
    void addRows();

    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
    QString m_mkv, m_m4a, m_plain;
};

void tst_PlaybackChapters::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    m_mkv = m_dir.filePath(QStringLiteral("chapters.mkv"));
    m_m4a = m_dir.filePath(QStringLiteral("chapters.m4a"));
    m_plain = m_dir.filePath(QStringLiteral("plain.ogg"));
    QString fault = makeFile(m_dir.path(), m_mkv, QStringLiteral("libvorbis"), true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    fault = makeFile(m_dir.path(), m_m4a, QStringLiteral("aac"), true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    fault = makeFile(m_dir.path(), m_plain, QStringLiteral("libvorbis"), false);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_PlaybackChapters::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

bool tst_PlaybackChapters::open(Player *player, const QString &path)
{
    player->media = std::make_unique<MediaObject>();
    auto *output = new AudioOutput(MusicCategory, player->media.get());
    if (!createPath(player->media.get(), output).isValid())
        return false;
    player->controller = new MediaController(player->media.get());
    player->counts = std::make_unique<QSignalSpy>(player->controller, &MediaController::availableChaptersChanged);
    player->media->setCurrentSource(MediaSource(path));
    return QTest::qWaitFor(
               [&] { return player->media->state() == StoppedState || player->media->state() == ErrorState; },
               kLoadTimeout)
        && player->media->state() == StoppedState;
}

void tst_PlaybackChapters::addRows()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("matroska") << m_mkv;
    QTest::newRow("mp4 chapter track") << m_m4a;
}

void tst_PlaybackChapters::chooseChapters_data()
{
    addRows();
}

// The file's chapters are listed when it is loaded; choosing one moves the
// position to its mark (also backwards) and announces it once; a chapter
// the file does not have changes nothing.
void tst_PlaybackChapters::chooseChapters()
{
    QFETCH(QString, path);
    Player p;
    QVERIFY2(open(&p, path), qPrintable(describe(*p.media)));
    MediaController *c = p.controller;
    QVERIFY(c->supportedFeatures() & MediaController::Chapters);
    QCOMPARE(c->availableChapters(), int(kMarks.size()));
    QCOMPARE(p.counts->count(), 1);
    QCOMPARE(p.counts->first().at(0).toInt(), int(kMarks.size()));
    QCOMPARE(c->currentChapter(), 0);

    p.media->pause();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media->state() == PausedState, qPrintable(describe(*p.media)), kLoadTimeout);
    QSignalSpy changes(c, &MediaController::chapterChanged);
    for (int chapter : {2, 1, 0, 2}) {
        changes.clear();
        c->setCurrentChapter(chapter);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).toInt(), chapter);
        QTRY_VERIFY2_WITH_TIMEOUT(atMark(p.media->currentTime(), kMarks.at(chapter)),
                                  qPrintable(QStringLiteral("chapter %1: at %2 ms").arg(chapter).arg(p.media->currentTime())),
                                  5000);
        QCOMPARE(c->currentChapter(), chapter);
    }

    changes.clear();
    for (int outside : {-1, int(kMarks.size())})
        c->setCurrentChapter(outside);
    QTest::qWait(100);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(c->currentChapter(), 2);
    QVERIFY(atMark(p.media->currentTime(), kMarks.at(2)));
}

void tst_PlaybackChapters::crossesMarks_data()
{
    addRows();
}

// Playing from before the second mark to the end announces each chapter
// as the position passes its mark, in order, once.
void tst_PlaybackChapters::crossesMarks()
{
    QFETCH(QString, path);
    Player p;
    QVERIFY2(open(&p, path), qPrintable(describe(*p.media)));
    MediaController *c = p.controller;
    QList<QPair<int, qint64>> entered; // chapter, position when announced
    connect(c, &MediaController::chapterChanged, this,
            [&](int chapter) { entered << qMakePair(chapter, p.media->currentTime()); });
    QSignalSpy finished(p.media.get(), &MediaObject::finished);
    p.media->pause();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media->state() == PausedState, qPrintable(describe(*p.media)), kLoadTimeout);
    p.media->seek(kMarks.at(1) - 700);
    p.media->play();
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || p.media->state() == ErrorState; },
                             kLoadTimeout + kLengthMs),
             qPrintable(describe(*p.media)));
    QVERIFY2(p.media->state() != ErrorState, qPrintable(describe(*p.media)));

    QString seen;
    for (const auto &e : entered)
        seen += QStringLiteral(" %1@%2").arg(e.first).arg(e.second);
    QVERIFY2(entered.size() == 2, qPrintable(seen));
    for (int i = 0; i < 2; ++i) {
        const qint64 mark = kMarks.at(i + 1);
        QCOMPARE(entered.at(i).first, i + 1);
        // Announced once the position has passed the mark, within the
        // media object's 16 ms timer and a loaded machine's delay.
        QVERIFY2(entered.at(i).second >= mark - 20 && entered.at(i).second <= mark + 250, qPrintable(seen));
    }
}

// A file without chapters offers none; loading it after one with chapters
// announces that there are none now.
void tst_PlaybackChapters::fileWithoutChapters()
{
    Player p;
    QVERIFY2(open(&p, m_mkv), qPrintable(describe(*p.media)));
    QCOMPARE(p.controller->availableChapters(), int(kMarks.size()));
    p.counts->clear();
    p.media->setCurrentSource(MediaSource(m_plain));
    QTRY_VERIFY2_WITH_TIMEOUT(p.media->state() == StoppedState && p.counts->count() > 0,
                              qPrintable(describe(*p.media)), kLoadTimeout);
    QCOMPARE(p.counts->count(), 1);
    QCOMPARE(p.counts->first().at(0).toInt(), 0);
    QVERIFY(!(p.controller->supportedFeatures() & MediaController::Chapters));
    QCOMPARE(p.controller->availableChapters(), 0);
    QVERIFY(p.controller->supportedFeatures() & MediaController::Titles);
}

QTEST_MAIN(tst_PlaybackChapters)
#include "tst_playback_chapters.moc"
