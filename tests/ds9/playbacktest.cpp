/*
 * Supplies playback tests with things to play and ways to judge what was heard. Media can come
 * from an HTTP server, an in-memory stream or a disc image; recorded samples are then examined for
 * tones or followed frame by frame against the seam counter. HttpServer hands a Shared block to a
 * ServerThread, which parses requests in serve(), decides the reply in answer() and writes bodies
 * in sendBody(). After start() returns, that thread alone works on the options and stalled
 * connections, so resume() posts its work there; the counters are atomics that the test may read
 * at any time.
 */
#include "playbacktest.h"

#include "audiotest.h"
#include "testmedia.h"

#include <kelvox/backendinterface.h>
#include <kelvox/factory.h>
#include <kelvox/mediaobject.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#include <cmath>

namespace PlaybackTest
{

void useBuildTreePlugins()
{
    // Replaces the whole search list instead of adding to it, so the default plug-in directories
    // are dropped too.
    QCoreApplication::setLibraryPaths({QStringLiteral(KELVOX_BUILD_PLUGIN_DIR)});
}

// Tries each class by really creating an object and deleting it again, since a loaded plug-in may
// still return null for a class. `why` must not be null; it is written only when the result is
// false.
bool backendMakesPlayers(QString *why)
{
    QObject *root = Kelvox::Factory::backend();
    // qobject_cast also gives null for a null root, so a missing backend and one without the
    // interface take the same path.
    auto *backend = qobject_cast<Kelvox::BackendInterface *>(root);
    if (!backend) {
        *why = QStringLiteral("the factory found no backend plug-in");
        return false;
    }
    const struct {
        Kelvox::BackendInterface::Class c;
        const char *name;
    } classes[] = {{Kelvox::BackendInterface::MediaObjectClass, "media objects"},
                   {Kelvox::BackendInterface::AudioOutputClass, "audio outputs"}};
    for (const auto &entry : classes) {
        QObject parent;
        QObject *object = backend->createObject(entry.c, &parent);
        if (!object) {
            *why = QStringLiteral("the plug-in makes no %1 yet").arg(QLatin1String(entry.name));
            return false;
        }
        delete object;
    }
    return true;
}

bool soundServer()
{
    return audiotest::soundServerAvailable();
}

// Readiness is checked first, so the sound server is not probed when the plug-in could not play
// anyway.
QString skipReason(bool ready, const QString &why)
{
    if (!ready)
        return why;
    if (!soundServer())
        return QStringLiteral("needs the private sound server of scripts/test-services.sh");
    return QString();
}

bool pactl(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A program that cannot be started, runs longer than 20 seconds, crashes or exits with a
    // non-zero code all count as failure, and `output` is then left untouched.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

ExtraSink::~ExtraSink()
{
    unload();
}

bool ExtraSink::load(const QString &name)
{
    // One object holds at most one sink: loading again drops the earlier one first. This also
    // clears both members, so a failed load leaves name() empty.
    unload();
    QString module;
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                QStringLiteral("sink_properties=device.description=") + name},
               &module)
        || module.isEmpty())
        return false;
    // What pactl printed for load-module identifies the loaded module, and unload() passes it
    // back. It is stored only on success, so a non-empty m_module means there is something to
    // unload.
    m_module = module;
    m_name = name;
    return true;
}

void ExtraSink::unload()
{
    if (!m_module.isEmpty())
        pactl({QStringLiteral("unload-module"), m_module});
    // Cleared even if pactl failed, so a second call, such as the one from the destructor, does
    // nothing.
    m_module.clear();
    m_name.clear();
}

bool isReadableError(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() < 8)
        return false;
    // Words, not just a code: at least two words of letters, and not the
    // fallback texts that only carry the number.
    static const QRegularExpression bareCode(QStringLiteral("^(unknown error|idispatch error)?\\s*[#]?(0x)?[0-9a-f]+$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Matches the whole text, so "Unknown error 0x80004005" is refused here, while a sentence that
    // merely contains a code goes on to the word count.
    if (bareCode.match(t).hasMatch())
        return false;
    // Single letters do not count as words, so the "x" of a hex prefix adds nothing: "Error:
    // 0x80004005" has one word and is refused, "Cannot open file" has three and passes.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    auto it = word.globalMatch(t);
    int words = 0;
    while (it.hasNext()) {
        it.next();
        ++words;
    }
    return words >= 2;
}

QString describe(const Kelvox::MediaObject &media)
{
    // The error string is inserted last, so a percent sign followed by a digit inside it is not
    // taken for a place marker.
    return QStringLiteral("state %1, error type %2, error \"%3\"")
            .arg(int(media.state()))
            .arg(int(media.errorType()))
            .arg(media.errorString());
}

// ---- HTTP server ------------------------------------------------------------

struct HttpServer::Shared {
    QByteArray content;
    QByteArray mimeType;
    QByteArray path;
    HttpServer::Options options; // the server thread's once started
    // Released once by the server thread when port and context are set; start() waits on it before
    // reading the port.
    QSemaphore ready;
    // Stays 0 when listening failed.
    quint16 port = 0;
    QObject *context = nullptr; // lives in the server thread while it runs
    // The server thread's only: connections held by a stall, and where
    // their body goes on (from, to inclusive).
    struct Stalled {
        // Turns null when the socket is deleted after a disconnect, so resume() can skip clients
        // that gave up during the stall.
        QPointer<QTcpSocket> socket;
        qint64 from;
        qint64 to;
        // Whether the client asked for "Connection: close", kept so that the resumed body ends the
        // connection as the first attempt would have.
        bool close;
    };
    QList<Stalled> stalled;
};

namespace
{

class ServerThread : public QThread
{
public:
    ServerThread(HttpServer::Shared *shared, std::atomic<int> *requests, std::atomic<int> *ranges,
                 std::atomic<qint64> *sent, std::atomic<int> *stalled)
        : m_shared(shared), m_requests(requests), m_ranges(ranges), m_sent(sent), m_stalled(stalled)
    {
    }

    // Thread: the server's.
    void resume()
    {
        // Must come before the bodies are sent again: sendBody() reads this option and would
        // otherwise stall the same connections once more.
        m_shared->options.stallAt = -1;
        // Works on a copy with the shared list already emptied, because sendBody() may itself
        // append to that list.
        const QList<HttpServer::Shared::Stalled> held = m_shared->stalled;
        m_shared->stalled.clear();
        *m_stalled = 0;
        for (const HttpServer::Shared::Stalled &s : held) {
            if (!s.socket)
                continue;
            sendBody(s.socket, s.from, s.to, s.close);
        }
    }

protected:
    void run() override
    {
        // Created inside run() so that the server and its sockets belong to this thread and their
        // signals are handled by its event loop.
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost))
            m_shared->port = server.serverPort();
        m_shared->context = &server;
        // Released also when listening failed; otherwise start() would block forever.
        m_shared->ready.release();
        if (!m_shared->port)
            return;
        // The server and the socket serve as context objects, not `this`: the QThread object
        // belongs to the thread that created it, and using it as context would run the handlers
        // there.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, this] { serve(socket); });
            }
        });
        exec();
        // The sockets are the server's children: a stalled one closes here.
        m_shared->stalled.clear();
        *m_stalled = 0;
    }

private:
    // Answers every complete request waiting on the socket (keep-alive).
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in pieces, and one read may hold several. Bytes after the last
        // complete head are kept in a property of the socket, so each connection has its own
        // remainder.
        QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
        for (;;) {
            const int end = buffered.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            const QByteArray head = buffered.left(end);
            // The 4 extra bytes are the blank line that ends the head, so the buffer now starts at
            // the next request.
            buffered.remove(0, end + 4);
            answer(socket, head);
        }
        socket->setProperty("buffered", buffered);
    }

    // Settles on a status and an inclusive byte range [from, to], then writes the head. Cases are
    // tried in order: wrong method or path, redirect loop, forced status, range, and otherwise the
    // full body. A forced status therefore wins over a Range header.
    void answer(QTcpSocket *socket, const QByteArray &head)
    {
        ++*m_requests;
        const HttpServer::Options &options = m_shared->options;
        const QList<QByteArray> lines = head.split('\n');
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. value() yields an empty array for missing parts, so a malformed request line
        // ends in the 405 branch instead of an out-of-range access.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray method = requestLine.value(0);
        const QByteArray path = requestLine.value(1).split('?').value(0);
        QByteArray range;
        bool close = false;
        for (const QByteArray &line : lines.mid(1)) {
            const int colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "range")
                range = value;
            else if (name == "connection" && value.toLower() == "close")
                close = true;
        }
        const QByteArray &content = m_shared->content;
        const qint64 size = content.size();
        QByteArray status = "200 OK";
        QByteArray headers;
        // The range is inclusive, so "no body" is from 0 to -1, which gives a length of 0 below.
        // Empty content gets the same pair without a special case.
        qint64 from = 0, to = size - 1;
        const QByteArray loop = m_shared->path + "-loop";
        const bool known = path == m_shared->path || (options.redirectLoop && path == loop);
        if ((method != "GET" && method != "HEAD") || !known) {
            status = method == "GET" || method == "HEAD" ? "404 Not Found" : "405 Method Not Allowed";
            from = 0;
            to = -1;
        } else if (options.redirectLoop) {
            status = "302 Found";
            headers += "Location: " + (path == loop ? m_shared->path : loop) + "\r\n";
            from = 0;
            to = -1;
        } else if (options.status) {
            status = QByteArray::number(options.status) + (options.status == 404 ? " Not Found" : " Error");
            from = 0;
            to = -1;
        } else if (options.ranges && range.startsWith("bytes=")) {
            // Counted before the bounds are checked, so a range refused with 416 counts as well,
            // but a Range header ignored because of options.ranges does not.
            ++*m_ranges;
            const QList<QByteArray> bounds = range.mid(6).split('-');
            bool ok = false;
            from = bounds.value(0).toLongLong(&ok);
            // An open end keeps `to` at the last byte, and an end past the content is cut back to
            // it. With 1000 bytes, "bytes=900-" and "bytes=900-5000" both become 900 to 999, a
            // length of 100.
            if (!bounds.value(1).isEmpty())
                to = qMin(size - 1, bounds.value(1).toLongLong());
            if (!ok || from >= size || to < from) {
                status = "416 Range Not Satisfiable";
                headers += "Content-Range: bytes */" + QByteArray::number(size) + "\r\n";
                from = 0;
                to = -1;
            } else {
                status = "206 Partial Content";
                headers += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/'
                        + QByteArray::number(size) + "\r\n";
            }
        }
        // Taken from the requested range and not from cutAt or stallAt, so the head promises the
        // full length even when sendBody() stops early.
        const qint64 length = to - from + 1;
        QByteArray reply = "HTTP/1.1 " + status + "\r\n";
        reply += "Content-Length: " + QByteArray::number(length) + "\r\n";
        if (status.startsWith("20")) {
            reply += "Content-Type: " + m_shared->mimeType + "\r\n";
            if (options.ranges)
                reply += "Accept-Ranges: bytes\r\n";
        }
        reply += headers;
        reply += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        reply += "\r\n";
        socket->write(reply);
        // HEAD stops here after the same head, including Content-Length, that GET would get. For
        // GET, sendBody() decides about closing, because a stalled body must keep the connection
        // open.
        if (method == "GET" && length > 0) {
            sendBody(socket, from, to, close);
            return;
        }
        if (close)
            socket->disconnectFromHost();
    }

    // Sends content [from, to], as far as a stall or a cut allows.
    void sendBody(QTcpSocket *socket, qint64 from, qint64 to, bool close)
    {
        const HttpServer::Options &options = m_shared->options;
        qint64 last = to;
        // With a body of 0 to 4999 and cutAt 1000, `last` becomes 999: 1000 bytes go out and the
        // connection closes, although 5000 were announced.
        if (options.cutAt >= 0)
            last = qMin(last, options.cutAt - 1);
        if (options.stallAt >= 0)
            last = qMin(last, options.stallAt - 1);
        // False when the limit lies before the start of the range; then nothing is written or
        // counted. The count is of bytes handed to the socket, not of bytes the client has
        // received.
        if (last >= from) {
            socket->write(m_shared->content.constData() + from, last - from + 1);
            *m_sent += last - from + 1;
        }
        // Tested first, so a cut or stall beyond the end of this range has no effect on it.
        if (last == to) {
            if (close)
                socket->disconnectFromHost();
        } else if (options.cutAt >= 0 && last == options.cutAt - 1) {
            // disconnectFromHost() closes only after pending bytes are written, so the client
            // still gets everything before the cut.
            socket->disconnectFromHost();
        } else {
            m_shared->stalled.append({socket, last + 1, to, close});
            ++*m_stalled;
        }
    }

    HttpServer::Shared *m_shared;
    std::atomic<int> *m_requests;
    std::atomic<int> *m_ranges;
    std::atomic<qint64> *m_sent;
    std::atomic<int> *m_stalled;
};

} // namespace

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    if (m_thread) {
        // The order matters: the event loop has to end and the thread finish before the QThread is
        // deleted, and Shared goes last because the thread uses it until run() returns.
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
    delete m_shared;
}

bool HttpServer::start(const QByteArray &content, const QByteArray &mimeType, const QString &path)
{
    return start(content, mimeType, path, Options());
}

bool HttpServer::start(const QByteArray &content, const QByteArray &mimeType, const QString &path,
                       const Options &options)
{
    // One start per object, even after a failed one, since the thread stays set until destruction.
    if (m_thread)
        return false;
    m_shared = new Shared;
    m_shared->content = content;
    m_shared->mimeType = mimeType;
    m_shared->path = path.toUtf8();
    m_shared->options = options;
    m_path = path;
    m_thread = new ServerThread(m_shared, &m_requests, &m_rangeRequests, &m_bytesSent, &m_stalled);
    m_thread->start();
    // Blocks until the server thread has tried to listen, so url() is usable as soon as this
    // returns true.
    m_shared->ready.acquire();
    m_port = m_shared->port;
    return m_port != 0;
}

void HttpServer::resume()
{
    if (!m_thread || !m_shared->context)
        return;
    auto *thread = static_cast<ServerThread *>(m_thread);
    // The context object makes the lambda run in the server thread, which owns the sockets. The
    // blocking connection means the held bodies have been handed to their sockets when this
    // returns; calling it from the server thread itself would deadlock.
    QMetaObject::invokeMethod(m_shared->context, [thread] { thread->resume(); }, Qt::BlockingQueuedConnection);
}

QUrl HttpServer::url() const
{
    // Holds the real port only after a successful start(). The path goes in last, so percent
    // escapes in it are left alone.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(m_path));
}

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 1; // a privileged port nothing of ours listens on
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// ---- disc images --------------------------------------------------------------

QString writeDiscImage(const QString &dir, const QList<int> &trackSectors, const QList<double> &trackHz)
{
    // A stereo frame of 16-bit samples takes 4 bytes, so a sector holds 588 frames, and 75 sectors
    // make 44100 frames, one second.
    constexpr int kFramesPerSector = 2352 / 4;
    QFile bin(QDir(dir).filePath(QStringLiteral("disc.bin")));
    if (!bin.open(QIODevice::WriteOnly))
        return QString();
    QList<int> starts;
    int sector = 0;
    for (int t = 0; t < trackSectors.size(); ++t) {
        // Start sectors are running sums: tracks of 75 and 150 sectors start at 0 and 75, and the
        // lead-out is at 225.
        starts << sector;
        const qint64 frames = qint64(trackSectors[t]) * kFramesPerSector;
        QByteArray data(int(frames * 4), Qt::Uninitialized);
        for (qint64 i = 0; i < frames; ++i) {
            // The phase starts at zero in each track. A track without an entry in trackHz gets 0
            // Hz and so is silent.
            const auto v = qint16(std::lround(0.4 * 32767 * std::sin(2 * M_PI * trackHz.value(t) * double(i) / 44100)));
            for (int c = 0; c < 2; ++c) {
                // Low byte first, written byte by byte so that the image does not depend on the
                // host's byte order.
                data[int(i * 4 + c * 2)] = char(v & 0xff);
                data[int(i * 4 + c * 2 + 1)] = char((v >> 8) & 0xff);
            }
        }
        if (bin.write(data) != data.size())
            return QString();
        sector += trackSectors[t];
    }
    bin.close();
    QFile toc(QDir(dir).filePath(QStringLiteral("disc.toc")));
    if (!toc.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString();
    toc.write("FILE disc.bin\n");
    for (int i = 0; i < starts.size(); ++i)
        toc.write(QStringLiteral("TRACK %1 AUDIO %2\n").arg(i + 1).arg(starts[i]).toUtf8());
    toc.write(QStringLiteral("LEADOUT %1\n").arg(sector).toUtf8());
    return toc.fileName();
}

// An empty file and an unreadable one give the same result.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- application stream -------------------------------------------------------

ByteStream::ByteStream(const QByteArray &data, bool seekable, bool sizeKnown, QObject *parent)
    : Kelvox::AbstractMediaStream(parent), m_data(data)
{
    setStreamSeekable(seekable);
    // -1 stands for a size the stream does not tell.
    setStreamSize(sizeKnown ? data.size() : -1);
}

void ByteStream::failNextRead(const QString &message)
{
    QMutexLocker locker(&m_lock);
    m_failure = message;
}

// Only the position goes back; a failure set by failNextRead() stays pending.
void ByteStream::reset()
{
    QMutexLocker locker(&m_lock);
    m_at = 0;
}

// Hands out one chunk of at most 4096 bytes per call: 10000 bytes go as 4096, 4096 and 1808. A
// pending failure comes before data and is used up by the call that reports it.
void ByteStream::needData()
{
    ++m_needData;
    constexpr qint64 kChunk = 4096;
    QMutexLocker locker(&m_lock);
    if (!m_failure.isEmpty()) {
        const QString message = m_failure;
        m_failure.clear();
        // The lock is released before each call into the base class. The mutex is not recursive,
        // so a reset() or seekStream() made from within such a call would deadlock if it were
        // still held.
        locker.unlock();
        error(Kelvox::NormalError, message);
        endOfData();
        return;
    }
    if (m_at >= m_data.size()) {
        locker.unlock();
        endOfData();
        return;
    }
    const QByteArray chunk = m_data.mid(int(m_at), int(kChunk));
    m_at += chunk.size();
    const bool last = m_at == m_data.size();
    if (last)
        m_delivered = true;
    locker.unlock();
    if (m_later) {
        // Queued to the thread this object belongs to, which therefore needs a running event loop.
        // The chunk is captured by value, and the end follows the last chunk in the same step.
        QMetaObject::invokeMethod(
            this,
            [this, chunk, last] {
                writeData(chunk);
                if (last)
                    endOfData();
            },
            Qt::QueuedConnection);
        return;
    }
    // No end is reported here, even after the last chunk: the next needData() finds nothing left
    // and calls endOfData().
    writeData(chunk);
}

void ByteStream::seekStream(qint64 offset)
{
    ++m_seeks;
    QMutexLocker locker(&m_lock);
    // An offset past the data is moved to its end, so the next needData() reports the end of data.
    m_at = qBound<qint64>(0, offset, m_data.size());
}

// ---- signal analysis ------------------------------------------------------------

double toneAmplitude(const std::vector<int16_t> &samples, int channels, int rate, double hz, size_t first,
                     size_t frames)
{
    // Counts frames, not samples. A stretch that runs past the recording is shortened, and one
    // that starts beyond it gives 0.
    const size_t total = samples.size() / size_t(channels);
    if (first >= total)
        return 0;
    frames = std::min(frames, total - first);
    if (frames == 0)
        return 0;
    const double w = 2 * M_PI * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = samples[(first + i) * size_t(channels)] / 32768.0;
        // The recurrence keeps just two past values, which is enough to get the strength of one
        // frequency without a full transform.
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push this slightly below zero for a near-silent stretch, hence the clamp before
    // the root. A sine of amplitude A over N frames gives a root of about A * N / 2, so doubling
    // and dividing by N returns A: 0.4 over 882 frames gives 176.4, then 0.4.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(frames);
}

std::vector<bool> tonePresence(const std::vector<int16_t> &samples, int channels, int rate, double hz, double floor)
{
    // At 44100 Hz a block is 882 frames, and entry i covers the 20 ms from i * 20 ms on. An
    // incomplete block at the end is dropped. The rate must be at least 50, since a block of 0
    // frames would never advance.
    const size_t block = size_t(rate / 50);
    const size_t total = samples.size() / size_t(channels);
    std::vector<bool> present;
    for (size_t at = 0; at + block <= total; at += block)
        present.push_back(toneAmplitude(samples, channels, rate, hz, at, block) >= floor);
    return present;
}

QString toneProfile(const std::vector<int16_t> &samples, int channels, int rate, double hz, int stepMs)
{
    QStringList parts;
    // Needs rate * stepMs of at least 1000, so that a step is at least one frame and the loop
    // moves on.
    const size_t step = size_t(rate) * size_t(stepMs) / 1000;
    for (size_t at = 0; at + step <= samples.size() / size_t(channels); at += step)
        parts << QString::number(toneAmplitude(samples, channels, rate, hz, at, step), 'f', 2);
    return parts.join(QLatin1Char(' '));
}

size_t audibleFrames(const std::vector<int16_t> &samples, int channels)
{
    size_t n = 0;
    for (size_t i = 0; i < samples.size(); i += size_t(channels)) {
        if (std::abs(int(samples[i])) > 2)
            ++n;
    }
    return n;
}

CounterRun followCounter(const std::vector<int16_t> &stereo)
{
    CounterRun run;
    const size_t frames = stereo.size() / 2;
    size_t f = 0;
    while (f < frames && stereo[2 * f] == 0 && stereo[2 * f + 1] == 0)
        ++f;
    // Pure silence is not a fault: `heard` stays 0 and `fault` empty, so a caller has to look at
    // both.
    if (f == frames)
        return run;
    // The starting index is read from the sound itself, so a recording may begin anywhere in the
    // counter: a first frame of (5, -5) gives index 4. The loop then checks this same frame
    // against seamValue().
    qint64 j = qint64(stereo[2 * f]) - 1;
    if (j < 0) {
        run.fault = QStringLiteral("the first sound (%1, %2) is no counter frame").arg(stereo[2 * f]).arg(stereo[2 * f + 1]);
        return run;
    }
    run.firstValue = j;
    qint64 silentRun = 0;
    for (; f < frames; ++f) {
        const int16_t l = stereo[2 * f], r = stereo[2 * f + 1];
        if (l == 0 && r == 0) {
            ++silentRun;
            continue;
        }
        // A lost, repeated or altered frame shows up here, because `j` advances only on a match.
        // The first mismatch ends the walk, and the counts so far stay in the result.
        if (l != TestMedia::seamValue(j) || r != -l) {
            run.fault = QStringLiteral("recorded frame %1 carries (%2, %3) where counter frame %4 (%5) was due, "
                                       "after %6 silent frames")
                                .arg(f)
                                .arg(l)
                                .arg(r)
                                .arg(j)
                                .arg(TestMedia::seamValue(j))
                                .arg(silentRun);
            break;
        }
        // Silence is added only once a counter frame follows it, so silence at the end of the
        // recording is not counted as inside.
        run.silentInside += silentRun;
        silentRun = 0;
        ++run.heard;
        run.lastValue = j;
        ++j;
    }
    return run;
}

QString counterRuns(const std::vector<int16_t> &stereo, int maxRuns)
{
    QStringList parts;
    const size_t frames = stereo.size() / 2;
    size_t f = 0;
    qint64 silent = 0;
    // Each run may bring a silence entry with it, hence two parts per run.
    while (f < frames && int(parts.size()) < 2 * maxRuns) {
        if (stereo[2 * f] == 0 && stereo[2 * f + 1] == 0) {
            ++silent;
            ++f;
            continue;
        }
        if (silent) {
            parts << QStringLiteral("(%1 silent)").arg(silent);
            silent = 0;
        }
        const qint64 first = qint64(stereo[2 * f]) - 1;
        qint64 j = first;
        // A jump in the counter ends the run, and the outer loop starts a new one at the same
        // frame. Where seamValue(j) is j + 1, left values 5, 6, three silent frames, then 9 print
        // as "4..5 (3 silent) 8..8".
        while (f < frames && stereo[2 * f] == TestMedia::seamValue(j) && stereo[2 * f + 1] == -stereo[2 * f]) {
            ++j;
            ++f;
        }
        if (j == first) { // not a counter frame
            parts << QStringLiteral("[%1,%2]").arg(stereo[2 * f]).arg(stereo[2 * f + 1]);
            // The inner loop did not move past this frame, so without this step the outer loop
            // would never end.
            ++f;
        } else {
            parts << QStringLiteral("%1..%2").arg(first).arg(j - 1);
        }
    }
    if (silent)
        parts << QStringLiteral("(%1 silent)").arg(silent);
    return parts.join(QLatin1Char(' '));
}

SilentCarrier::SilentCarrier() = default;

SilentCarrier::~SilentCarrier()
{
    delete m_media;
}

bool SilentCarrier::start()
{
    // A repeated start() replaces the earlier player; deleting null on the first call does
    // nothing.
    delete m_media;
    m_media = Kelvox::createPlayer(Kelvox::MusicCategory, Kelvox::MediaSource(TestMedia::path(TestMedia::Silence)));
    m_media->play();
    // Waits for the position to pass 100 ms as well as for the playing state, so success means
    // that playback is advancing. qWaitFor() keeps processing events meanwhile, for at most 20
    // seconds.
    return QTest::qWaitFor([this] { return m_media->state() == Kelvox::PlayingState && m_media->currentTime() > 100; },
                           20000);
}

} // namespace PlaybackTest
