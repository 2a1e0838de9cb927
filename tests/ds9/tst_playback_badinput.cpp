// Bad input through the library's public classes on the real plug-in:
// damaged and missing files, a file that changes under the player, and an
// application stream that fails. Each ends in ErrorState with a text a
// user can read, or plays what it can and finishes, in bounded time, and
// the same media object then plays a good file.
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

constexpr int kEndTimeout = 30000;

enum class Change { Delete, Empty, CutToHalf };

} // namespace

Q_DECLARE_METATYPE(Change)

class tst_PlaybackBadInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void damagedFile_data();
    void damagedFile();
    void fileChangedWhilePlaying_data();
    void fileChangedWhilePlaying();
    void failingStream_data();
    void failingStream();

private:
    // Waits for the end of a bad source: ErrorState with a readable text,
    // or the end of what could be played. Returns: empty, or the fault.
    static QString endsCleanly(MediaObject *media, const QSignalSpy &finished);
    // The same object plays a good file to its end, with sound.
    static QString playsGoodFileNext(MediaObject *media);

    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
};

void tst_PlaybackBadInput::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    for (TestMedia::Kind kind : TestMedia::damagedKinds() + QList<TestMedia::Kind>{TestMedia::WavS16, TestMedia::LongTone})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
}

void tst_PlaybackBadInput::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

QString tst_PlaybackBadInput::endsCleanly(MediaObject *media, const QSignalSpy &finished)
{
    if (!QTest::qWaitFor([&] { return media->state() == ErrorState || finished.count() > 0; }, kEndTimeout))
        return QStringLiteral("neither an error nor the end after %1 ms: %2").arg(kEndTimeout).arg(describe(*media));
    if (media->state() == ErrorState) {
        if (!PlaybackTest::isReadableError(media->errorString()))
            return QStringLiteral("unreadable error text: ") + describe(*media);
        if (media->errorType() == NoError)
            return QStringLiteral("ErrorState without an error type: ") + describe(*media);
    } else if (finished.count() != 1) {
        return QStringLiteral("finished %1 times").arg(finished.count());
    }
    return QString();
}

QString tst_PlaybackBadInput::playsGoodFileNext(MediaObject *media)
{
    audiotest::MonitorRecorder recorder;
    if (!recorder.start())
        return recorder.errorString();
    QSignalSpy finished(media, &MediaObject::finished);
    media->setCurrentSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
    media->play();
    if (!QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; }, kEndTimeout))
        return QStringLiteral("the good file did not end: ") + describe(*media);
    if (media->state() == ErrorState || media->errorType() != NoError)
        return QStringLiteral("the good file failed: ") + describe(*media);
    QTest::qWait(300);
    recorder.stop();
    const double seconds =
            double(PlaybackTest::audibleFrames(recorder.samples(), recorder.channels())) / recorder.rate();
    if (qAbs(seconds - TestMedia::kDurationMs / 1000.0) > 0.1)
        return QStringLiteral("the good file gave %1 s of sound, finished at %2 of %3 ms")
                .arg(seconds)
                .arg(media->currentTime())
                .arg(media->totalTime());
    return QString();
}

void tst_PlaybackBadInput::damagedFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("mustFail"); // nothing in it can be played
    QTest::newRow("truncated mp4 (no index)") << TestMedia::path(TestMedia::TruncatedMp4) << false;
    QTest::newRow("truncated wav (header says more)") << TestMedia::path(TestMedia::TruncatedWav) << false;
    QTest::newRow("zero length") << TestMedia::path(TestMedia::ZeroLength) << true;
    QTest::newRow("random bytes") << TestMedia::path(TestMedia::RandomBytes) << true;
    QTest::newRow("text named .ogg") << TestMedia::path(TestMedia::TextFile) << true;
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("no-such-file.ogg")) << true;
    QTest::newRow("a directory") << m_dir.path() << true;
}

void tst_PlaybackBadInput::damagedFile()
{
    QFETCH(QString, path);
    QFETCH(bool, mustFail);
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(path)));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    const QString fault = endsCleanly(media.get(), finished);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (mustFail)
        QCOMPARE(media->state(), ErrorState);
    const QString next = playsGoodFileNext(media.get());
    QVERIFY2(next.isEmpty(), qPrintable(next));
}

void tst_PlaybackBadInput::fileChangedWhilePlaying_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("deleted") << Change::Delete;
    QTest::newRow("emptied") << Change::Empty;
    QTest::newRow("cut to half") << Change::CutToHalf;
}

// The file goes or shrinks while it plays; a seek towards its end then
// meets the change.
void tst_PlaybackBadInput::fileChangedWhilePlaying()
{
    QFETCH(Change, change);
    const QString path = m_dir.filePath(QStringLiteral("changing-%1.ogg").arg(int(change)));
    QFile::remove(path);
    QVERIFY(QFile::copy(TestMedia::path(TestMedia::LongTone), path));

    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(path)));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState && media->currentTime() >= 500,
                              qPrintable(describe(*media)), 20000);
    switch (change) {
    case Change::Delete:
        QVERIFY(QFile::remove(path));
        break;
    case Change::Empty:
        QVERIFY(QFile::resize(path, 0));
        break;
    case Change::CutToHalf:
        QVERIFY(QFile::resize(path, QFileInfo(TestMedia::path(TestMedia::LongTone)).size() / 2));
        break;
    }
    QTest::qWait(300);
    media->seek(TestMedia::kLongDurationMs - 3000);
    const QString fault = endsCleanly(media.get(), finished);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString next = playsGoodFileNext(media.get());
    QVERIFY2(next.isEmpty(), qPrintable(next));
}

void tst_PlaybackBadInput::failingStream_data()
{
    QTest::addColumn<int>("failAfterMs"); // -1: before the first byte
    QTest::newRow("fails before the first byte") << -1;
    QTest::newRow("fails while playing") << 1000;
}

// An application stream that reports an error: the object does not wait
// for bytes that never come.
void tst_PlaybackBadInput::failingStream()
{
    QFETCH(int, failAfterMs);
    const QString message = QStringLiteral("The test stream's server went away.");
    // The long file, so that the reader is still pulling when it fails.
    auto *stream = new PlaybackTest::ByteStream(PlaybackTest::readFile(TestMedia::path(TestMedia::LongTone)), true);
    if (failAfterMs < 0)
        stream->failNextRead(message);
    MediaSource source(stream);
    source.setAutoDelete(true);
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, source));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    if (failAfterMs >= 0) {
        QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState && media->currentTime() >= failAfterMs,
                                  qPrintable(describe(*media)), 20000);
        stream->failNextRead(message);
        // The reader pulls ahead; a seek makes it ask for bytes again.
        media->seek(TestMedia::kLongDurationMs / 2);
    }
    const QString fault = endsCleanly(media.get(), finished);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (failAfterMs < 0)
        QCOMPARE(media->state(), ErrorState);
    const QString next = playsGoodFileNext(media.get());
    QVERIFY2(next.isEmpty(), qPrintable(next));
}

QTEST_MAIN(tst_PlaybackBadInput)
#include "tst_playback_badinput.moc"
