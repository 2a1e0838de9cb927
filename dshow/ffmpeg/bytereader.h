/*
 * Byte sources for the demultiplexer.
 *
 * The demultiplexer reads its input through a ByteReader, never through a
 * path, so that one code path serves a local file, the graph's IAsyncReader
 * (the file source, an application's stream, the audio-CD reader's WAVE
 * stream) and test fixtures. Reads are positional, like IAsyncReader's
 * SyncRead: the reader keeps no file position of its own.
 *
 * Thread: read(), size() and isSeekable() are called from one thread at a
 * time (the thread that drives the demuxer). cancel() may be called from any
 * thread, also while read() blocks in another.
 */
#ifndef KXDS_FFMPEG_BYTEREADER_H
#define KXDS_FFMPEG_BYTEREADER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <QtCore/QFile>
#include <QtCore/QString>

#include "mediaerror.h"

namespace kxds {

struct ReadResult {
    int64_t bytes = 0;                    // bytes stored; 0 with no error = end of data
    MediaError error = MediaError::None;  // set when the read failed
    bool ok() const { return error == MediaError::None; }
};

class ByteReader
{
public:
    virtual ~ByteReader();

    // Reads up to `length` bytes at `offset` into `buffer`. A short read is
    // allowed (the caller asks again); 0 bytes means the data ends at
    // `offset`. A non-seekable reader is only asked for the offset that
    // follows the previous read.
    // Returns: the bytes read, or an error (ReadFailed, Aborted, ...).
    virtual ReadResult read(int64_t offset, uint8_t *buffer, int64_t length) = 0;

    // Returns: the total size in bytes, or -1 when it is not known (a live
    // stream). A growing source returns what is available now.
    virtual int64_t size() const = 0;

    virtual bool isSeekable() const = 0;

    // Makes a blocked or later read() return MediaError::Aborted soon, so that
    // an abort of the demuxer is not held up by a slow source. The default
    // does nothing (reads that never block need nothing).
    // Thread: any.
    virtual void cancel() {}
};

// A local file. Opening is separate from construction so that the caller
// sees why a file could not be opened.
class FileByteReader : public ByteReader
{
public:
    FileByteReader() = default;

    // Returns: None, FileNotFound or AccessDenied.
    MediaError open(const QString &path);

    ReadResult read(int64_t offset, uint8_t *buffer, int64_t length) override;
    // The size found at open(): a file that shrinks later makes the
    // demuxer report the data as truncated.
    int64_t size() const override { return m_size; }
    bool isSeekable() const override { return true; }

private:
    QFile m_file;
    int64_t m_size = -1;
};

// Bytes in memory (fuzzing, in-memory fixtures). The data is copied.
class MemoryByteReader : public ByteReader
{
public:
    MemoryByteReader(const uint8_t *data, size_t size, bool seekable = true);

    ReadResult read(int64_t offset, uint8_t *buffer, int64_t length) override;
    int64_t size() const override { return m_seekable ? int64_t(m_data.size()) : -1; }
    bool isSeekable() const override { return m_seekable; }

private:
    std::vector<uint8_t> m_data; // immutable after construction
    bool m_seekable;
};

} // namespace kxds

#endif
