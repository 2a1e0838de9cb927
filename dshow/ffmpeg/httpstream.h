/*
 * The byte stream of an http(s) URL, between FFmpeg's own HTTP client and
 * the demultiplexer.
 *
 * FFmpeg's client alone turns two failures into a quiet end of the data:
 * a server that closes the connection before the announced length, and a
 * server without byte ranges when the container needs to go back (MP4
 * whose index follows the samples: the demultiplexer reads to the index at
 * the end, then cannot return to the samples, and the media "ends" with
 * nothing played). This layer reads through FFmpeg's client and
 *  - reports a transfer that ends before its Content-Length as Truncated,
 *    a read that timed out as NetworkTimeout, any other failure by its code;
 *  - on a server without ranges, keeps what it read from the start (at most
 *    kKeepLimit bytes by default) while the media is opened, and serves going back from
 *    there. Once the demultiplexer reads past what was kept after opening,
 *    it streams forward and the kept bytes are freed. A container that must
 *    go back further than what could be kept fails with NotStreamable.
 * A server with ranges is read as FFmpeg's client reads it, seeking there.
 *
 * Thread: the demuxer's driving thread only (the interrupt callback given
 * to open() is FFmpeg's way of being stopped from another thread).
 */
#ifndef KXDS_FFMPEG_HTTPSTREAM_H
#define KXDS_FFMPEG_HTTPSTREAM_H

#include <cstdint>
#include <vector>

#include "avhandles.h"
#include "mediaerror.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace kxds {

class HttpStream
{
public:
    // What may be kept from a server without ranges while it is opened.
    static constexpr int64_t kKeepLimit = 64 * 1024 * 1024;

    explicit HttpStream(int64_t keepLimit = kKeepLimit)
        : m_keepLimit(keepLimit)
    {
    }
    ~HttpStream();
    HttpStream(const HttpStream &) = delete;
    HttpStream &operator=(const HttpStream &) = delete;

    // Connects (following redirects) and reads the response header.
    // `options` as for avio_open2 (whitelist, time-outs, user agent).
    // Returns: None, or the failure (FileNotFound for 404, AccessDenied,
    // NetworkUnreachable, NetworkTimeout, Aborted...).
    MediaError open(const char *url, const AVIOInterruptCB &interrupt, AVDictionary **options);

    // The context to read the media from (ownership: this object's).
    AVIOContext *context() const { return m_io.get(); }

    // The media is open: from the next read beyond the kept bytes on, the
    // stream is read forward only and nothing more is kept.
    // A failure met while probing (a look at the end of a cut transfer)
    // has been dealt with by then.
    void openDone()
    {
        m_opened = true;
        m_error = MediaError::None;
    }

    // The failure behind the last failed read or seek; None otherwise.
    MediaError error() const { return m_error; }
    void clearError() { m_error = MediaError::None; }

    // The server answers byte ranges.
    bool serverSeeks() const { return m_serverSeeks; }
    // Bytes held for going back (for the memory bound's tests).
    int64_t keptBytes() const { return int64_t(m_kept.size()); }

private:
    static int readCallback(void *opaque, uint8_t *buffer, int size);
    static int64_t seekCallback(void *opaque, int64_t offset, int whence);
    int read(uint8_t *buffer, int size);
    int64_t seek(int64_t offset, int whence);
    // Reads the server's stream at m_innerPos, keeping what it may.
    int readInner(uint8_t *buffer, int size);
    int fail(MediaError error, int averror);
    void dropKept();

    const int64_t m_keepLimit;
    AVIOContext *m_inner = nullptr; // owned (avio_closep)
    AvIoContextPtr m_io;            // the demultiplexer's view
    int64_t m_size = -1;            // Content-Length; -1 unknown
    bool m_serverSeeks = false;
    int64_t m_pos = 0;              // next byte the demultiplexer reads
    int64_t m_innerPos = 0;         // next byte the server's stream delivers
    std::vector<uint8_t> m_kept;    // bytes [0, size) of the stream, while keeping
    bool m_keeping = false;
    bool m_keptLost = false;        // keeping stopped: the start cannot be read again
    bool m_opened = false;
    MediaError m_error = MediaError::None;
};

} // namespace kxds

#endif
