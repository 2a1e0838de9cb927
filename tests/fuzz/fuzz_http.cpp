// libFuzzer target: network responses. An HTTP peer on loopback, in this
// process, answers every request with the input, status line and headers
// included, and closes the connection; the engine opens the URL through
// its HTTP layer (FFmpeg's client with the byte-range and truncation
// handling on top), reads packets and seeks. Whatever the peer says, the
// open fails with an error code or the media reads to an end or a
// failure, within the engine's time-outs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QString>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "demuxer.h"
#include "fuzzinput.h"

using namespace kxds;

namespace {

class Peer
{
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(m_listener >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        FUZZ_CHECK(::listen(m_listener, 16) == 0);
        socklen_t len = sizeof addr;
        FUZZ_CHECK(::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    int port() const { return m_port; }
    void setResponse(std::string response)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_response = std::move(response);
    }

private:
    // Thread: the peer's own. Lives as long as the process.
    void serve()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // The request: up to its blank line, at most 1 s and 16 KiB.
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    break;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            std::string response;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                response = m_response;
            }
            size_t sent = 0;
            while (sent < response.size()) {
                const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_response; // guarded by m_lock
};

Peer *g_peer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietQt();
    g_peer = new Peer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_peer->setResponse(std::string(reinterpret_cast<const char *>(data), size));
    Demuxer::Options options;
    options.openTimeoutMs = 3000;
    options.readTimeoutMs = 2000;
    options.keepLimitBytes = 1 << 20;
    Demuxer demuxer(options);
    const MediaError opened = demuxer.openUrl(QStringLiteral("http://127.0.0.1:%1/media.ogg").arg(g_peer->port()));
    if (opened != MediaError::None)
        return 0;
    FUZZ_CHECK(!demuxer.streams().empty());
    Packet packet;
    bool seeked = false;
    for (int n = 0; n < 400; ++n) {
        const Demuxer::ReadStatus status = demuxer.readPacket(&packet);
        if (status != Demuxer::ReadStatus::Packet) {
            FUZZ_CHECK(status == Demuxer::ReadStatus::EndOfStream || demuxer.error() != MediaError::None);
            break;
        }
        if (n == 10 && !seeked && demuxer.isSeekable() && demuxer.duration() > 0) {
            seeked = true;
            demuxer.seek(demuxer.duration() / 3);
        }
    }
    return 0;
}
