/*
 * Serves bytes at a given offset from a local file, which must be opened first, or from a memory
 * copy; both report the end of data as zero bytes without an error.
 */
#include "bytereader.h"

#include <algorithm>
#include <cstring>

#include <QtCore/QFileInfo>

namespace kxds {

ByteReader::~ByteReader() = default;

MediaError FileByteReader::open(const QString &path)
{
    m_file.close();
    m_file.setFileName(path);
    const QFileInfo info(path);
    if (!info.exists())
        return MediaError::FileNotFound;
    if (info.isDir())
        return MediaError::NotMedia;
    // The file exists by now, so a failed open is put down to permissions only when the path is
    // not readable.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return info.isReadable() ? MediaError::ReadFailed : MediaError::AccessDenied;
    m_size = m_file.size();
    return MediaError::None;
}

ReadResult FileByteReader::read(int64_t offset, uint8_t *buffer, int64_t length)
{
    ReadResult r;
    if (!m_file.isOpen()) {
        r.error = MediaError::ReadFailed;
        return r;
    }
    if (!m_file.seek(offset)) {
        // Past the end of a file that shrank: no data there.
        return r;
    }
    const qint64 n = m_file.read(reinterpret_cast<char *>(buffer), length);
    if (n < 0)
        r.error = MediaError::ReadFailed;
    else
        r.bytes = n;
    return r;
}

MemoryByteReader::MemoryByteReader(const uint8_t *data, size_t size, bool seekable)
    : m_data(data, data + size)
    , m_seekable(seekable)
{
}

ReadResult MemoryByteReader::read(int64_t offset, uint8_t *buffer, int64_t length)
{
    ReadResult r;
    // Also keeps the subtraction below positive.
    if (offset < 0 || offset >= int64_t(m_data.size()) || length <= 0)
        return r;
    // With 10 bytes held, offset 8 and length 4 give min(4, 2) = 2, a short read.
    r.bytes = std::min<int64_t>(length, int64_t(m_data.size()) - offset);
    std::memcpy(buffer, m_data.data() + offset, size_t(r.bytes));
    return r;
}

} // namespace kxds
