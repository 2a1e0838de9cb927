// Application streams that misbehave, through the library's public classes
// on the real plug-in: a stream that never answers needData, one that
// answers only after the reader stopped waiting, one that announces a size
// and sends more, one that sends less than it announced and then nothing,
// and one that reports an error. Each ends in ErrorState with a readable
// text (or plays what it has and finishes) within the reader's bound, and
// deleting the media object returns at once in every state it can be in
// with such a stream: loading, playing, paused, ended.
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/abstractmediastream.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <atomic>
#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

// The reader gives up on a stream that delivers nothing for this long (its
// own default is 15 s); many rows wait for that bound, so a short one keeps
// the test short.
constexpr const char *kNoDataTimeoutMs = "5000";
// The longest a row may take to end; allows for a slow machine on top.
constexpr int kEndTimeout = 45000;
// A stream that answers later than this is too late for the reader.
constexpr int kLateMs = 10000;
// Guards against a hang only: a destructor that waits for a stream takes
// tens of seconds or never returns.
constexpr qint64 kDeleteLimitMs = 5000;

enum class Misbehaviour {
    Silent,   // needData never delivers anything
    Late,     // each needData is answered only after kLateMs, from the stream's thread
    Overlong, // announces a third of its bytes and delivers all of them
    Short,    // announces all its bytes, delivers the first third, then nothing
    Fails,    // reports an error at its first needData and delivers nothing
};

// When the media object is deleted.
enum class Moment { Loading, Playing, Paused, End };

const char *name(Misbehaviour how)
{
    switch (how) {
    case Misbehaviour::Silent:
        return "never answers";
    case Misbehaviour::Late:
        return "answers too late";
    case Misbehaviour::Overlong:
        return "sends more than announced";
    case Misbehaviour::Short:
        return "sends less than announced";
    case Misbehaviour::Fails:
        return "reports an error";
    }
    return "";
}

const char *name(Moment when)
{
    switch (when) {
    case Moment::Loading:
        return "deleted while loading";
    case Moment::Playing:
        return "deleted while playing";
    case Moment::Paused:
        return "deleted while paused";
    case Moment::End:
        return "deleted after the end";
    }
    return "";
}

const QString kFailure = QStringLiteral("The test stream's source went away.");

// What a stream saw, kept by the test: the stream goes with the media object.
struct StreamLog {
    std::atomic<int> needData{0};
    std::atomic<bool> answeredLate{false};
};

// needData and seekStream come on the reader's thread, reset on the GUI
// thread; a late answer comes from the GUI thread's timer.
class BadStream : public AbstractMediaStream
{
public:
    BadStream(const QByteArray &data, Misbehaviour how, bool seekable, std::shared_ptr<StreamLog> log)
        : m_data(data),
          m_how(how),
          m_limit(how == Misbehaviour::Short ? data.size() / 3 : data.size()),
          m_log(std::move(log))
    {
        setStreamSeekable(seekable);
        setStreamSize(how == Misbehaviour::Overlong ? data.size() / 3 : data.size());
    }
    ~BadStream() override { disconnectFromReader(); }

protected:
    void reset() override
    {
        QMutexLocker locker(&m_lock);
        m_at = 0;
    }
    void seekStream(qint64 offset) override
    {
        QMutexLocker locker(&m_lock);
        m_at = qBound<qint64>(0, offset, m_data.size());
    }
    void needData() override
    {
        ++m_log->needData;
        switch (m_how) {
        case Misbehaviour::Silent:
            return;
        case Misbehaviour::Fails:
            if (!m_failed.exchange(true))
                error(NormalError, kFailure);
            return;
        case Misbehaviour::Late:
            if (m_pending.exchange(true))
                return;
            QMetaObject::invokeMethod(this, [this] {
                QTimer::singleShot(kLateMs, this, [this] {
                    deliver();
                    m_log->answeredLate = true;
                    m_pending = false;
                });
            });
            return;
        case Misbehaviour::Overlong:
        case Misbehaviour::Short:
            deliver();
            return;
        }
    }

private:
    void deliver()
    {
        QMutexLocker locker(&m_lock);
        const qint64 n = qMin<qint64>(4096, m_limit - m_at);
        if (n <= 0)
            return;
        const QByteArray chunk = m_data.mid(m_at, n);
        m_at += n;
        locker.unlock();
        writeData(chunk);
    }

    const QByteArray m_data;
    const Misbehaviour m_how;
    const qint64 m_limit; // nothing from here on
    QMutex m_lock;
    qint64 m_at = 0; // guarded by m_lock
    const std::shared_ptr<StreamLog> m_log;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_pending{false};
};

} // namespace

Q_DECLARE_METATYPE(Misbehaviour)
Q_DECLARE_METATYPE(Moment)

class tst_PlaybackStreams : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void misbehavingStream_data();
    void misbehavingStream();

private:
    bool m_ready = false;
    QString m_why;
    QByteArray m_media;
};

void tst_PlaybackStreams::initTestCase()
{
    // Before the first reader is made.
    qputenv("KELVOX_STREAM_NO_DATA_TIMEOUT_MS", kNoDataTimeoutMs);
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    // 10 s of PCM: a third of it plays long enough to be paused, and the
    // parser reads it front to back (no probing at the end that a stream
    // cut short could not answer).
    m_media = PlaybackTest::readFile(TestMedia::path(TestMedia::FadeLongLow));
    QVERIFY(!m_media.isEmpty());
}

void tst_PlaybackStreams::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackStreams::misbehavingStream_data()
{
    QTest::addColumn<Misbehaviour>("how");
    QTest::addColumn<bool>("seekable");
    QTest::addColumn<Moment>("when");
    for (Misbehaviour how : {Misbehaviour::Silent, Misbehaviour::Late, Misbehaviour::Fails, Misbehaviour::Overlong,
                             Misbehaviour::Short}) {
        const bool plays = how == Misbehaviour::Overlong || how == Misbehaviour::Short;
        for (bool seekable : {true, false}) {
            for (Moment when : {Moment::Loading, Moment::Playing, Moment::Paused, Moment::End}) {
                if (!plays && (when == Moment::Playing || when == Moment::Paused))
                    continue;
                QTest::addRow("%s, %s, %s", name(how), seekable ? "seekable" : "sequential", name(when))
                        << how << seekable << when;
            }
        }
    }
}

void tst_PlaybackStreams::misbehavingStream()
{
    QFETCH(Misbehaviour, how);
    QFETCH(bool, seekable);
    QFETCH(Moment, when);

    const auto log = std::make_shared<StreamLog>();
    QPointer<BadStream> stream = new BadStream(m_media, how, seekable, log);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<MediaObject> media;
    {
        // The media object holds the only copy: the stream goes with it.
        MediaSource source(stream.data());
        source.setAutoDelete(true);
        media.reset(createPlayer(MusicCategory, source));
    }
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();

    switch (when) {
    case Moment::Loading:
        // The reader is inside its first reads by now.
        QTRY_VERIFY_WITH_TIMEOUT(log->needData > 0, 10000);
        QTest::qWait(200);
        break;
    case Moment::Playing:
    case Moment::Paused:
        QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState, qPrintable(describe(*media)), 20000);
        QTest::qWait(300);
        QCOMPARE(media->state(), PlayingState);
        if (when == Moment::Paused) {
            media->pause();
            QTRY_COMPARE_WITH_TIMEOUT(media->state(), PausedState, 10000);
        }
        break;
    case Moment::End: {
        const bool ended = QTest::qWaitFor(
                [&] { return media->state() == ErrorState || finished.count() > 0; }, kEndTimeout);
        QVERIFY2(ended, qPrintable(QStringLiteral("neither an error nor the end after %1 ms: %2")
                                           .arg(clock.elapsed())
                                           .arg(describe(*media))));
        qInfo("%s after %lld ms: %s", media->state() == ErrorState ? "ErrorState" : "finished", clock.elapsed(),
              qPrintable(describe(*media)));
        if (media->state() == ErrorState) {
            QVERIFY2(PlaybackTest::isReadableError(media->errorString()), qPrintable(describe(*media)));
            QVERIFY(media->errorType() != NoError);
        } else {
            QCOMPARE(finished.count(), 1);
        }
        switch (how) {
        case Misbehaviour::Silent:
        case Misbehaviour::Late:
            // Nothing to play came in time.
            QCOMPARE(media->state(), ErrorState);
            break;
        case Misbehaviour::Fails:
            QCOMPARE(media->state(), ErrorState);
            QCOMPARE(media->errorString(), kFailure);
            break;
        case Misbehaviour::Overlong:
        case Misbehaviour::Short:
            break;
        }
        if (how == Misbehaviour::Late) {
            // The answer that comes after the reader gave up goes nowhere.
            QTRY_VERIFY_WITH_TIMEOUT(log->answeredLate, kLateMs + 5000);
            QCOMPARE(media->state(), ErrorState);
        }
        break;
    }
    }

    const QString before = describe(*media);
    const qint64 lived = clock.elapsed();
    QElapsedTimer deleting;
    deleting.start();
    media.reset();
    const qint64 deleteMs = deleting.elapsed();
    qInfo("deleted after %lld ms (%s) in %lld ms", lived, qPrintable(before), deleteMs);
    QVERIFY2(deleteMs < kDeleteLimitMs, qPrintable(QStringLiteral("deleting took %1 ms").arg(deleteMs)));
    // The source was the only owner of the stream.
    QVERIFY(!stream);
}

QTEST_MAIN(tst_PlaybackStreams)
#include "tst_playback_streams.moc"
