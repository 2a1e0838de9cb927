// Network sources as real servers behave, through the engine: a small HTTP
// server in the test serves the generated media with and without byte
// ranges, chunked or without any length, slowly, stalling, dropping the
// connection, redirecting, or failing; other rows name hosts and ports
// where nobody answers. Each row either plays to the end (every packet up
// to the media's length, then the end) or fails with the error, and the
// sentence, that says what happened.
#include <QtCore/QFile>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "demuxer.h"
#include "mediaerror.h"
#include "testmedia.h"

using namespace kxds;

// Checks a demuxer's network errors and playback against a scripted loopback HTTP server. A row of
// the first table pairs a media body with a set of server faults; its test starts the server,
// opens the server's URL, reads packets until the end or a failure, and compares the resulting
// error with the row's. The server answers from its own thread while the test thread reads, and
// the only state that changes under both is an atomic stop flag. The second table needs no server:
// its URLs must already fail at opening.
Q_DECLARE_METATYPE(kxds::MediaError)

namespace
{

// How the server answers GET /media.
struct Behaviour {
    int status = 200;
    bool ranges = false;      // Accept-Ranges, 206 for "bytes=A-"
    bool length = true;       // Content-Length (otherwise the body ends at the close)
    // Takes precedence over length: with both set, only the chunked header is sent.
    bool chunked = false;     // chunked transfer coding, no Content-Length
    qint64 rate = 0;          // bytes a second; 0: at once
    // Counted in body bytes, after the header; -1 turns it off, and 0 sends the header and then no
    // body at all.
    qint64 stallAt = -1;      // nothing from this offset on; the connection stays open
    // The header still announces the whole body when length is set, so a client can tell that
    // bytes are missing.
    qint64 cutAt = -1;        // the connection closes at this offset
    // The value "loop" is special: it makes two paths redirect to each other without end. Empty
    // means no redirect.
    QByteArray redirect;      // answers 302 to this path
};

// Binds to port 0 of the loopback address, so the system picks a free port, which getsockname then
// reads back. The socket is bound but not yet listening, and the caller must close it.
int openListener(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Serves GET requests for /media (and 302s for other paths when asked) from
// a thread of its own, one connection at a time in arrival order; a stalled
// connection is held until the server goes.
class Server
{
public:
    // The socket is bound and listening before the thread starts, so url() is valid, and
    // connections queue, as soon as the constructor returns. The thread starts in the body, after
    // the members it reads are initialised.
    Server(const QByteArray &body, const QByteArray &mime, const Behaviour &b)
        : m_body(body), m_mime(mime), m_b(b)
    {
        m_fd = openListener(&m_port);
        ::listen(m_fd, 16);
        m_thread = std::thread([this] { run(); });
    }
    ~Server()
    {
        // The flag goes up first so that the body and stall loops end; the shutdown then wakes a
        // waiting accept, whose negative result ends run(). The join keeps the members alive until
        // the thread has finished with them.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    QString url(const char *path = "/media") const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }

private:
    void run()
    {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            serve(c);
            ::close(c);
        }
    }
    // A send may take only part of the bytes, so it repeats from where the last one stopped.
    // MSG_NOSIGNAL turns a connection closed by the client into an error return; otherwise SIGPIPE
    // could end the whole test program.
    bool send(int c, const QByteArray &bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(c, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // Answers one request and returns; run() closes the socket, which also marks the end of a body
    // sent without a length. The checks go from redirects to the failure status to the media, and
    // each that applies ends the answer.
    void serve(int c)
    {
        QByteArray request;
        char buf[2048];
        // The request can arrive in several pieces; the blank line ends its headers. A client that
        // leaves before that gets no answer.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, int(n));
        }
        // "GET /media HTTP/1.1" splits at its spaces, so element 1 is "/media".
        const QByteArray path = request.split(' ').value(1);
        if (m_b.redirect == "loop") {
            send(c, "HTTP/1.1 302 Found\r\nLocation: " + QByteArray(path == "/media" ? "/media-loop" : "/media")
                            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // The target itself must fall through to the media: with redirect "/media", a request for
        // "/elsewhere" gets the 302 and the following one for "/media" gets the body.
        if (!m_b.redirect.isEmpty() && path != m_b.redirect) {
            send(c, "HTTP/1.1 302 Found\r\nLocation: " + m_b.redirect + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Past this point the path no longer matters, so "/media.m3u8" is served the same way as
        // "/media".
        if (m_b.status != 200) {
            send(c, "HTTP/1.1 " + QByteArray::number(m_b.status) + " Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        qint64 from = 0;
        // The prefix is 13 characters long, so "Range: bytes=20000-" gives 20000, the text between
        // the prefix and the next dash. An end after the dash is ignored: the answer runs to the
        // end of the body. Without ranges the header is disregarded and the body starts at 0.
        const int range = request.indexOf("Range: bytes=");
        if (m_b.ranges && range >= 0)
            from = request.mid(range + 13, request.indexOf('-', range) - range - 13).toLongLong();
        from = std::min<qint64>(from, m_body.size());
        QByteArray head = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        head += "Content-Type: " + m_mime + "\r\nConnection: close\r\n";
        if (m_b.ranges)
            head += "Accept-Ranges: bytes\r\n";
        if (from > 0)
            head += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(m_body.size() - 1) + '/'
                    + QByteArray::number(m_body.size()) + "\r\n";
        if (m_b.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (m_b.length)
            head += "Content-Length: " + QByteArray::number(m_body.size() - from) + "\r\n";
        if (!send(c, head + "\r\n"))
            return;
        const auto start = std::chrono::steady_clock::now();
        constexpr qint64 kChunk = 4096;
        for (qint64 at = from; at < m_body.size() && !m_stop;) {
            // Pieces are shortened to land exactly on the stall or cut offset, which the equality
            // tests below rely on. With cutAt 20000, four pieces reach 16384; the fifth would
            // reach 20480, so it shrinks to 3616 bytes and ends at 20000.
            qint64 n = std::min(kChunk, m_body.size() - at);
            if (m_b.stallAt >= 0 && at + n > m_b.stallAt)
                n = std::max<qint64>(0, m_b.stallAt - at);
            if (m_b.cutAt >= 0 && at + n > m_b.cutAt)
                n = std::max<qint64>(0, m_b.cutAt - at);
            if (n > 0) {
                // A chunk is preceded by its size in hexadecimal: 4096 bytes go out after "1000".
                const QByteArray part = m_body.mid(at, n);
                if (!send(c, m_b.chunked ? QByteArray::number(n, 16) + "\r\n" + part + "\r\n" : part))
                    return;
                at += n;
            }
            // Returning here also skips the closing zero chunk. An offset of -1 never matches,
            // since at is not negative.
            if (at == m_b.cutAt)
                return;
            if (at == m_b.stallAt) {
                // Sleeps in short steps so that the destructor's join waits only about 10 ms for a
                // stalled connection.
                while (!m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            // The deadline is counted from the start of the body, not from the last piece, so time
            // spent sending and rounding do not add up. At 49152 bytes a second, 4096 bytes are
            // due at 83 ms and 8192 at 166 ms.
            if (m_b.rate > 0)
                std::this_thread::sleep_until(start + std::chrono::milliseconds((at - from) * 1000 / m_b.rate));
        }
        if (m_b.chunked)
            send(c, "0\r\n\r\n");
    }

    const QByteArray m_body;
    const QByteArray m_mime;
    const Behaviour m_b;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The port was just free and nothing ever listened on it, so a connection to it is refused.
quint16 closedPort()
{
    quint16 port = 0;
    ::close(openListener(&port));
    return port;
}

// An unreadable file gives an empty array, which servers() rejects before it starts a server.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

enum class Body { Ogg, Mp3, M4a, Random, Text, RefusedPlaylist };

} // namespace

// QTest columns and QFETCH carry these types in a QVariant, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Body)
Q_DECLARE_METATYPE(Behaviour)

class TestNetworkTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void servers_data();
    void servers();
    void addresses_data();
    void addresses();
};

void TestNetworkTable::servers_data()
{
    QTest::addColumn<Body>("body");
    QTest::addColumn<Behaviour>("behaviour");
    // None: plays to its end.
    QTest::addColumn<MediaError>("error");

    // One variable is reused for the rows: assigning {} restores a plain 200 answer with a length,
    // and rows without it in between, such as the two with ranges, share the settings above them.
    Behaviour b;
    QTest::newRow("ogg, length, no ranges") << Body::Ogg << b << MediaError::None;
    b = {};
    b.ranges = true;
    QTest::newRow("mp3, ranges") << Body::Mp3 << b << MediaError::None;
    QTest::newRow("m4a, ranges") << Body::M4a << b << MediaError::None;
    b = {};
    QTest::newRow("m4a, no ranges") << Body::M4a << b << MediaError::None;
    b = {};
    b.chunked = true;
    QTest::newRow("ogg, chunked without a length") << Body::Ogg << b << MediaError::None;
    b = {};
    b.length = false;
    QTest::newRow("mp3, no length, ends at the close") << Body::Mp3 << b << MediaError::None;
    b = {};
    b.rate = 48 * 1024;
    QTest::newRow("ogg, slow") << Body::Ogg << b << MediaError::None;
    b = {};
    b.redirect = "/media";
    QTest::newRow("ogg, redirected") << Body::Ogg << b << MediaError::None;

    b = {};
    b.cutAt = 20000;
    QTest::newRow("mp3, dropped after 20000 bytes") << Body::Mp3 << b << MediaError::Truncated;
    b = {};
    b.stallAt = 20000;
    QTest::newRow("mp3, stalls after 20000 bytes") << Body::Mp3 << b << MediaError::Stalled;
    // Differs from the row above only in that no media byte arrives, and expects a different
    // error: a timeout instead of a stall.
    b.stallAt = 0;
    QTest::newRow("mp3, answers and sends nothing") << Body::Mp3 << b << MediaError::NetworkTimeout;
    b = {};
    b.status = 404;
    QTest::newRow("404") << Body::Ogg << b << MediaError::FileNotFound;
    b.status = 403;
    QTest::newRow("403") << Body::Ogg << b << MediaError::AccessDenied;
    b = {};
    b.redirect = "loop";
    QTest::newRow("redirect loop") << Body::Ogg << b << MediaError::NetworkUnreachable;
    b = {};
    QTest::newRow("random bytes served as audio") << Body::Random << b << MediaError::NotMedia;
    QTest::newRow("text served as audio") << Body::Text << b << MediaError::NotMedia;
    QTest::newRow("playlist of local files") << Body::RefusedPlaylist << b << MediaError::UnsupportedProtocol;
}

void TestNetworkTable::servers()
{
    QFETCH(Body, body);
    QFETCH(Behaviour, behaviour);
    QFETCH(MediaError, error);

    QByteArray bytes;
    QByteArray mime = "audio/mpeg";
    switch (body) {
    case Body::Ogg:
        bytes = fileBytes(TestMedia::path(TestMedia::OggVorbis));
        mime = "audio/ogg";
        break;
    case Body::Mp3:
        bytes = fileBytes(TestMedia::path(TestMedia::Mp3));
        break;
    case Body::M4a:
        bytes = fileBytes(TestMedia::path(TestMedia::M4aAac));
        mime = "audio/mp4";
        break;
    case Body::Random:
        bytes = fileBytes(TestMedia::path(TestMedia::RandomBytes));
        break;
    case Body::Text:
        bytes = fileBytes(TestMedia::path(TestMedia::TextFile));
        mime = "audio/ogg";
        break;
    case Body::RefusedPlaylist:
        bytes = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" + TestMedia::path(TestMedia::OggVorbis).toUtf8()
                + "\n#EXT-X-ENDLIST\n";
        mime = "application/vnd.apple.mpegurl";
        break;
    }
    QVERIFY(!bytes.isEmpty());
    Server server(bytes, mime, behaviour);

    Demuxer::Options options;
    // The rows that stall have to wait for this timeout, so it is kept short.
    options.readTimeoutMs = 1500;
    Demuxer demuxer(options);
    const char *path = body == Body::RefusedPlaylist ? "/media.m3u8" : "/media";
    // Starts at another path, so that the first answer is a redirect to the media.
    if (behaviour.redirect == "/media")
        path = "/elsewhere";
    // Failures at opening and during reading end up in the same variable, so a row does not say at
    // which stage its error must appear.
    MediaError got = demuxer.openUrl(server.url(path));
    MediaTime reached = 0;
    if (got == MediaError::None) {
        for (;;) {
            Packet packet;
            const Demuxer::ReadStatus status = demuxer.readPacket(&packet);
            if (status == Demuxer::ReadStatus::EndOfStream)
                break;
            if (status == Demuxer::ReadStatus::Failed) {
                got = demuxer.error();
                break;
            }
            // Keeps the furthest packet end, whatever order the packets come in; packets without a
            // time are skipped and a negative duration counts as zero.
            if (packet.start != kNoMediaTime)
                reached = std::max(reached, packet.start + std::max<MediaTime>(0, packet.duration));
        }
    }
    const QString text = mediaErrorString(got);
    QVERIFY2(got == error, qPrintable(QStringLiteral("%1 (\"%2\"), expected %3 (\"%4\")")
                                              .arg(QLatin1String(mediaErrorName(got)), text,
                                                   QLatin1String(mediaErrorName(error)), mediaErrorString(error))));
    // Media time is in units of 100 ns, so dividing by 10000 gives milliseconds: 20000000 becomes
    // 2000. The end may differ from the nominal length by 60 ms either way.
    if (error == MediaError::None) {
        // Every packet up to the end arrived.
        QVERIFY2(qAbs(reached / 10000 - TestMedia::kDurationMs) <= 60, qPrintable(QString::number(reached / 10000)));
    }
}

void TestNetworkTable::addresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<MediaError>("error");
    // The .invalid top-level domain is reserved and never resolves, so the row does not depend on
    // which hosts exist.
    QTest::newRow("host that does not exist") << QStringLiteral("http://no-such-host.invalid/radio.mp3")
                                              << MediaError::HostNotFound;
    QTest::newRow("port where nobody listens") << QStringLiteral("http://127.0.0.1:%1/radio.mp3").arg(closedPort())
                                               << MediaError::ConnectionRefused;
    QTest::newRow("rtsp, port where nobody listens") << QStringLiteral("rtsp://127.0.0.1:%1/live").arg(closedPort())
                                                     << MediaError::ConnectionRefused;
    QTest::newRow("unknown scheme") << QStringLiteral("gopher://127.0.0.1/") << MediaError::UnsupportedProtocol;
    // Refused for its scheme, whether or not the file exists.
    QTest::newRow("file url") << QStringLiteral("file:///etc/hostname") << MediaError::UnsupportedProtocol;
}

// Uses the default options, and opening alone must give the error; no packet is read.
void TestNetworkTable::addresses()
{
    QFETCH(QString, url);
    QFETCH(MediaError, error);
    Demuxer demuxer;
    const MediaError got = demuxer.openUrl(url);
    QVERIFY2(got == error, qPrintable(QStringLiteral("%1 (\"%2\"), expected %3 (\"%4\")")
                                              .arg(QLatin1String(mediaErrorName(got)), mediaErrorString(got),
                                                   QLatin1String(mediaErrorName(error)), mediaErrorString(error))));
}

QTEST_GUILESS_MAIN(TestNetworkTable)
#include "tst_networktable.moc"
