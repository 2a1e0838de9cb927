// Streams whose length nobody knows while they play (internet radio, a
// live HTTP transfer without Content-Length, an application's pipe without
// a size), through the public classes on the real plug-in. While data
// still comes, totalTime() is -1 and nothing that counts down to the end
// fires: no aboutToFinish, no prefinish mark, no crossfade into a queued
// source. Once the data ends the length is known, totalTimeChanged says
// so, and the source ends as any other.
//
// A length that is only a guess (a variable-rate MP3 without an encoder
// header, whose first second is loud and dense, the rest silent and
// sparse) grows as the packets pass it, and ends as the real one.
//
// The HTTP server runs in a thread of its own and sends the bytes at twice
// their playing rate, so that the transfer ends well before the sound does.
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/abstractmediastream.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <atomic>
#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

constexpr int kSeconds = 6;
// The transfer runs at this many times the playing rate.
constexpr int kSpeedUp = 2;
constexpr qint64 kChunk = 4096;

enum class Transfer {
    Chunked,     // HTTP/1.1 chunked transfer coding, no Content-Length
    UntilClose,  // no length at all: the body ends when the server closes
    Application, // an application stream, sequential, without a size
};

// Sends one body to every GET at a set rate, without a length, from its
// own thread (a GUI thread busy in a call must not slow the transfer).
class LiveServer : public QThread
{
public:
    LiveServer(const QByteArray &body, const QByteArray &mimeType, bool chunked, qint64 bytesPerSecond)
        : m_body(body), m_mime(mimeType), m_chunked(chunked), m_rate(bytesPerSecond)
    {
    }
    ~LiveServer() override
    {
        m_quit = true;
        wait();
    }
    bool begin()
    {
        start();
        while (!m_port.load() && !m_failed.load() && isRunning())
            QThread::msleep(5);
        return m_port.load() != 0;
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/live").arg(m_port.load())); }
    // A whole body has been sent (the stream really ended).
    bool ended() const { return m_ended.load(); }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost)) {
            m_failed = true;
            return;
        }
        m_port = server.serverPort();
        while (!m_quit) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            serve(socket.get());
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray request;
        while (!m_quit && !request.contains("\r\n\r\n") && socket->state() == QAbstractSocket::ConnectedState) {
            if (socket->waitForReadyRead(50))
                request += socket->readAll();
        }
        if (!request.startsWith("GET ")) {
            socket->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->waitForBytesWritten(1000);
            return;
        }
        QByteArray header = (m_chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" : "HTTP/1.0 200 OK\r\n");
        header += "Content-Type: " + m_mime + "\r\nConnection: close\r\n\r\n";
        socket->write(header);
        QElapsedTimer clock;
        clock.start();
        for (qint64 at = 0; at < m_body.size() && !m_quit; at += kChunk) {
            const QByteArray part = m_body.mid(at, kChunk);
            if (m_chunked)
                socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
            else
                socket->write(part);
            while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForBytesWritten(50);
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            // The next chunk is due when the rate allows it.
            const qint64 due = (at + part.size()) * 1000 / m_rate;
            while (!m_quit && clock.elapsed() < due)
                QThread::msleep(5);
        }
        if (m_chunked)
            socket->write("0\r\n\r\n");
        while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState)
            socket->waitForBytesWritten(50);
        if (!m_quit)
            m_ended = true;
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    }

    const QByteArray m_body;
    const QByteArray m_mime;
    const bool m_chunked;
    const qint64 m_rate;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_failed{false};
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_ended{false};
};

// An application's stream that arrives as from a pipe: sequential, no
// size, each needData answered after the time its bytes take at the rate.
// needData comes on the reader's thread; the answer goes out from the
// stream's own (the GUI) thread.
class PacedStream : public AbstractMediaStream
{
    Q_OBJECT
public:
    PacedStream(const QByteArray &data, qint64 bytesPerSecond)
        : m_data(data), m_delayMs(int(kChunk * 1000 / bytesPerSecond))
    {
        setStreamSeekable(false);
        setStreamSize(-1);
    }
    bool ended() const { return m_ended.load(); }

protected:
    void reset() override { m_at = 0; }
    void needData() override
    {
        // The reader asks again while it waits; one answer is on its way.
        if (m_scheduled.exchange(true))
            return;
        QMetaObject::invokeMethod(
                this, [this] { QTimer::singleShot(m_delayMs, this, &PacedStream::deliver); }, Qt::QueuedConnection);
    }

private:
    void deliver()
    {
        m_scheduled = false;
        if (m_at >= m_data.size()) {
            m_ended = true;
            endOfData();
            return;
        }
        const QByteArray chunk = m_data.mid(int(m_at), int(kChunk));
        m_at += chunk.size();
        writeData(chunk);
    }

    const QByteArray m_data;
    const int m_delayMs;
    qint64 m_at = 0; // the GUI thread's
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_scheduled{false};
};

struct Format {
    const char *extension;
    const char *mime;
    QStringList codec;
};

Format formatOf(const QString &name)
{
    if (name == QLatin1String("mp3")) // no encoder header: nothing says the length
        return {"mp3", "audio/mpeg",
                {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                 QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
                 QStringLiteral("0")}};
    if (name == QLatin1String("ogg"))
        return {"ogg", "audio/ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}};
    return {"aac", "audio/aac", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts")}};
}

} // namespace

Q_DECLARE_METATYPE(Transfer)

class tst_PlaybackLive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void unknownLength_data();
    void unknownLength();
    void guessedLength();

private:
    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
};

void tst_PlaybackLive::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
}

void tst_PlaybackLive::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackLive::unknownLength_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Transfer>("transfer");
    // true: a crossfade into a queued source, which must wait for the end too.
    QTest::addColumn<bool>("queued");
    QTest::newRow("radio, mp3, chunked") << "mp3" << Transfer::Chunked << false;
    QTest::newRow("radio, mp3, chunked, crossfade queued") << "mp3" << Transfer::Chunked << true;
    QTest::newRow("live, ogg vorbis, until close") << "ogg" << Transfer::UntilClose << false;
    QTest::newRow("live, aac adts, until close, crossfade queued") << "aac" << Transfer::UntilClose << true;
    QTest::newRow("pipe, mp3, application stream") << "mp3" << Transfer::Application << false;
}

void tst_PlaybackLive::unknownLength()
{
    QFETCH(QString, format);
    QFETCH(Transfer, transfer);
    QFETCH(bool, queued);

    const Format f = formatOf(format);
    const QString path = m_dir.filePath(format + QLatin1Char('.') + QLatin1String(f.extension));
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                 QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=f=%1:d=%2:r=44100").arg(TestMedia::kToneHz).arg(kSeconds),
                                 QStringLiteral("-ac"), QStringLiteral("2")}
                             + f.codec + QStringList{path});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
    }
    const QByteArray body = PlaybackTest::readFile(path);
    QVERIFY(!body.isEmpty());
    const qint64 rate = body.size() * kSpeedUp / kSeconds;

    std::unique_ptr<LiveServer> server;
    PacedStream *stream = nullptr;
    MediaSource source;
    if (transfer == Transfer::Application) {
        stream = new PacedStream(body, rate);
        source = MediaSource(stream);
        source.setAutoDelete(true);
    } else {
        server = std::make_unique<LiveServer>(body, f.mime, transfer == Transfer::Chunked, rate);
        QVERIFY(server->begin());
        source = MediaSource(server->url());
    }
    auto ended = [&] { return server ? server->ended() : stream->ended(); };

    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, source));
    media->setPrefinishMark(1500);
    if (queued) {
        media->setTransitionTime(-1000);
        media->enqueue(MediaSource(TestMedia::path(TestMedia::FadeHigh)));
    }
    // What fired while the data still came.
    QStringList early;
    auto note = [&](const char *what) {
        if (!ended())
            early << QString::fromLatin1(what);
    };
    connect(media.get(), &MediaObject::aboutToFinish, this, [&] { note("aboutToFinish"); });
    connect(media.get(), &MediaObject::prefinishMarkReached, this, [&] { note("prefinishMarkReached"); });
    connect(media.get(), &MediaObject::currentSourceChanged, this, [&] { note("currentSourceChanged"); });
    connect(media.get(), &MediaObject::finished, this, [&] { note("finished"); });
    // The lengths announced for the live source (not for a queued one).
    QList<qint64> lengths;
    QSignalSpy finished(media.get(), &MediaObject::finished);
    QSignalSpy switched(media.get(), &MediaObject::currentSourceChanged);
    connect(media.get(), &MediaObject::totalTimeChanged, this, [&](qint64 length) {
        if (switched.isEmpty())
            lengths << length;
    });
    media->play();

    QVERIFY2(QTest::qWaitFor([&] { return media->state() == PlayingState || media->state() == ErrorState; }, 20000),
             qPrintable(describe(*media)));
    QVERIFY2(media->state() == PlayingState, qPrintable(describe(*media)));
    // Well inside the transfer: the length is not known yet.
    QTest::qWait(500);
    QVERIFY(!ended());
    QCOMPARE(media->totalTime(), qint64(-1));
    QVERIFY2(media->currentTime() > 0, qPrintable(QString::number(media->currentTime())));
    QCOMPARE(media->remainingTime(), qint64(-1));

    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || switched.count() > 0 || media->state() == ErrorState; },
                             kSeconds * 1000 + 20000),
             qPrintable(describe(*media)));
    QVERIFY2(media->state() != ErrorState, qPrintable(describe(*media)));
    QVERIFY2(early.isEmpty(), qPrintable(QStringLiteral("before the stream ended: ") + early.join(QLatin1String(", "))));

    // The end made the length known, before the source ended.
    QVERIFY(!lengths.isEmpty());
    const qint64 announced = lengths.constLast();
    QVERIFY2(qAbs(announced - kSeconds * 1000) <= 150, qPrintable(QString::number(announced)));
    if (queued) {
        QCOMPARE(switched.count(), 1);
        QCOMPARE(finished.count(), 0);
    } else {
        QCOMPARE(finished.count(), 1);
        QVERIFY2(qAbs(media->totalTime() - kSeconds * 1000) <= 150, qPrintable(QString::number(media->totalTime())));
    }
}

void tst_PlaybackLive::guessedLength()
{
    const QString path = m_dir.filePath(QStringLiteral("guessed.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-filter_complex"),
                  QStringLiteral("anoisesrc=d=1:r=44100:a=0.5,aformat=channel_layouts=stereo[a];"
                                 "anullsrc=r=44100:cl=stereo:d=%1[b];[a][b]concat=n=2:v=0:a=1")
                          .arg(kSeconds - 1),
                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("0"),
                  QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
                  QStringLiteral("0"), path});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());

    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(path)));
    QSignalSpy lengths(media.get(), &MediaObject::totalTimeChanged);
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; },
                             kSeconds * 1000 + 20000),
             qPrintable(describe(*media)));
    QVERIFY2(media->state() != ErrorState, qPrintable(describe(*media)));
    QStringList announced;
    for (const QList<QVariant> &l : lengths)
        announced << l.at(0).toString();
    // The guess from the first second's rate is far below the real length.
    QVERIFY2(lengths.size() >= 2 && lengths.first().at(0).toLongLong() < (kSeconds - 2) * 1000,
             qPrintable(announced.join(QLatin1Char(' '))));
    QVERIFY2(qAbs(lengths.constLast().at(0).toLongLong() - kSeconds * 1000) <= 150,
             qPrintable(announced.join(QLatin1Char(' '))));
    QVERIFY2(qAbs(media->totalTime() - kSeconds * 1000) <= 150, qPrintable(QString::number(media->totalTime())));
}

QTEST_MAIN(tst_PlaybackLive)
#include "tst_playback_live.moc"
