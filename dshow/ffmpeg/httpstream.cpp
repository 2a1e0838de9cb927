#include "httpstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "ffmpeglog.h"

namespace kxds {

namespace {
constexpr int kBufferSize = 64 * 1024;
}

HttpStream::~HttpStream()
{
    m_io.reset();
    if (m_inner)
        avio_closep(&m_inner);
}

MediaError HttpStream::open(const char *url, const AVIOInterruptCB &interrupt, AVDictionary **options)
{
    const int r = avio_open2(&m_inner, url, AVIO_FLAG_READ, &interrupt, options);
    if (r < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, text, sizeof text);
        qCDebug(lcDemux) << "cannot connect to" << url << text;
        m_inner = nullptr;
        if (r == AVERROR_EXIT)
            return MediaError::Aborted;
        if (r == AVERROR(ETIMEDOUT))
            return MediaError::NetworkTimeout;
        // FFmpeg's client gives up a redirect chain that does not end with
        // an I/O error: the address leads nowhere.
        const MediaError e = mediaErrorFromAv(r, MediaError::NetworkUnreachable);
        return e == MediaError::ReadFailed ? MediaError::NetworkUnreachable : e;
    }
    m_size = avio_size(m_inner);
    m_serverSeeks = (m_inner->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    m_keeping = !m_serverSeeks;

    AvBufferPtr buffer(static_cast<uint8_t *>(av_malloc(kBufferSize)));
    if (!buffer)
        return MediaError::OutOfMemory;
    m_io.reset(avio_alloc_context(buffer.get(), kBufferSize, 0, this, &HttpStream::readCallback, nullptr,
                                  &HttpStream::seekCallback));
    if (!m_io)
        return MediaError::OutOfMemory;
    buffer.release();
    // Without ranges the demultiplexer must treat the stream as one that
    // cannot seek (no looking at the end for tags or a duration); going
    // back to bytes it has read still works, through what is kept.
    m_io->seekable = m_serverSeeks ? AVIO_SEEKABLE_NORMAL : 0;
    qCDebug(lcDemux) << "connected to" << url << "size" << m_size << (m_serverSeeks ? "with ranges" : "without ranges");
    return MediaError::None;
}

int HttpStream::readCallback(void *opaque, uint8_t *buffer, int size)
{
    return static_cast<HttpStream *>(opaque)->read(buffer, size);
}

int64_t HttpStream::seekCallback(void *opaque, int64_t offset, int whence)
{
    return static_cast<HttpStream *>(opaque)->seek(offset, whence);
}

int HttpStream::fail(MediaError error, int averror)
{
    m_error = error;
    return averror;
}

void HttpStream::dropKept()
{
    if (m_keeping || !m_kept.empty())
        qCDebug(lcDemux) << "no longer keeping the stream's start:" << m_kept.size() << "bytes freed";
    m_keeping = false;
    m_keptLost = true;
    std::vector<uint8_t>().swap(m_kept);
}

int HttpStream::read(uint8_t *buffer, int size)
{
    if (size <= 0)
        return 0;
    const int64_t kept = int64_t(m_kept.size());
    if (m_pos < kept) {
        const int n = int(std::min<int64_t>(size, kept - m_pos));
        std::memcpy(buffer, m_kept.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    if (m_pos != m_innerPos) {
        // The kept bytes were freed, and a server without ranges can only
        // send the whole body again (FFmpeg's client reconnects for that).
        if (!m_serverSeeks && m_pos != 0)
            return fail(MediaError::NotStreamable, AVERROR(ESPIPE));
        const int64_t r = avio_seek(m_inner, m_pos, SEEK_SET);
        if (r < 0)
            return fail(r == AVERROR_EXIT ? MediaError::Aborted : mediaErrorFromAv(int(r), MediaError::ReadFailed),
                        int(r));
        m_innerPos = m_pos;
    }
    // The media is open and reads go on past all that was kept: from here
    // the stream only moves forward.
    if (m_opened && (m_keeping || !m_kept.empty()))
        dropKept();
    const int n = readInner(buffer, size);
    if (n > 0)
        m_pos += n;
    return n;
}

int HttpStream::readInner(uint8_t *buffer, int size)
{
    const int n = avio_read_partial(m_inner, buffer, size);
    if (n > 0) {
        if (m_keeping && m_innerPos == int64_t(m_kept.size())) {
            if (int64_t(m_kept.size()) + n <= m_keepLimit) {
                m_kept.insert(m_kept.end(), buffer, buffer + n);
            } else {
                qCDebug(lcDemux) << "the stream's start is larger than" << m_keepLimit << "bytes; it is not kept";
                dropKept();
            }
        }
        m_innerPos += n;
        return n;
    }
    const int e = n < 0 ? n : (m_inner->error < 0 ? m_inner->error : AVERROR_EOF);
    if (e == AVERROR_EXIT)
        return fail(MediaError::Aborted, AVERROR_EXIT);
    const bool early = m_size > 0 && m_innerPos < m_size;
    if (e == AVERROR_EOF) {
        if (!early)
            return AVERROR_EOF;
        qCDebug(lcDemux) << "the server ended the transfer at" << m_innerPos << "of" << m_size << "bytes";
        return fail(MediaError::Truncated, AVERROR(EIO));
    }
    // Silent from the start: no answer; silent after data: a stall.
    if (e == AVERROR(ETIMEDOUT))
        return fail(m_innerPos > 0 ? MediaError::Stalled : MediaError::NetworkTimeout, e);
    if (e == AVERROR(EIO) && early)
        return fail(MediaError::Truncated, e); // "stream ends prematurely"
    // A body without a length (a live stream, HTTP/1.0 style) ends when the
    // server closes the connection; FFmpeg's client calls that premature
    // against a size it never knew. Nothing announced more: it is the end.
    if (e == AVERROR(EIO) && m_size < 0 && m_innerPos > 0) {
        qCDebug(lcDemux) << "the server closed a transfer without a length at" << m_innerPos << "bytes";
        return AVERROR_EOF;
    }
    return fail(mediaErrorFromAv(e, MediaError::NetworkUnreachable), e);
}

int64_t HttpStream::seek(int64_t offset, int whence)
{
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return m_size >= 0 ? m_size : AVERROR(ENOSYS);
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = m_pos + offset;
        break;
    case SEEK_END:
        if (m_size < 0)
            return AVERROR(ENOSYS);
        target = m_size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    if (m_serverSeeks || target <= int64_t(m_kept.size()) || target == m_innerPos || target == 0) {
        m_pos = target;
        return target;
    }
    if (target < m_innerPos)
        return fail(MediaError::NotStreamable, AVERROR(ESPIPE));
    // Forward on a server without ranges: read up to the target, keeping
    // what may be kept (an MP4's index lies beyond its samples).
    uint8_t scratch[16 * 1024];
    while (m_innerPos < target) {
        if (m_opened && (m_keeping || !m_kept.empty()))
            dropKept();
        const int n = readInner(scratch, int(std::min<int64_t>(sizeof scratch, target - m_innerPos)));
        if (n < 0)
            return n;
    }
    m_pos = target;
    return target;
}

} // namespace kxds
