/*
 * Builds a virtual WAV file over the sectors of a CD and serves byte ranges of it. The constructor
 * opens the drive, loads the table of contents and hands the full track range to setTrackRange,
 * which sets start sector, data size and header together under the write lock. Length, read and
 * titles then work from these values and the table under the read lock. When the table cannot be
 * loaded, the zero size and empty-file header set up first stay in place, so read serves the
 * header and makes no device request.
 */
#include "qaudiocdreader.h"

#include <QtCore/QByteArray>
#include "locks_p.h"
#include "logging_p.h"
#include <QtCore/QtEndian>

#include <cstdio>
#include <cstring>
#include <limits>

namespace Kelvox
{
namespace DS9
{

static const AM_MEDIA_TYPE s_waveStreamType = {
    MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, TRUE, FALSE, 1, GUID_NULL, nullptr, 0, nullptr};

// The block address of a TOC entry's MSF address (Address = H, M, S, F).
static qint64 blockAddress(const TRACK_DATA &entry)
{
    const qint64 h = entry.Address[0], m = entry.Address[1], s = entry.Address[2],
                 f = entry.Address[3];
    // 00:02:00 gives 2 * 75 + 0 - 150 = 0, the first block, and 00:03:10 gives 3 * 75 + 10 - 150 =
    // 85.
    return ((h * 60 + m) * 60 + s) * 75 + f - 150;
}

// RIFF header of a PCM WAV file, 44100 Hz, stereo, 16-bit, whose data
// chunk holds `dataSize` bytes.
static void writeWavHeader(BYTE *header, quint32 dataSize)
{
    std::memcpy(header + 0, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    qToLittleEndian<quint32>(36 + dataSize, header + 4);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    qToLittleEndian<quint32>(16, header + 16);
    qToLittleEndian<quint16>(1, header + 20);
    qToLittleEndian<quint16>(2, header + 22);
    qToLittleEndian<quint32>(44100, header + 24);
    // Bytes per second: 44100 frames of 4 bytes, a frame being two 16-bit samples.
    qToLittleEndian<quint32>(176400, header + 28);
    qToLittleEndian<quint16>(4, header + 32);
    qToLittleEndian<quint16>(16, header + 34);
    std::memcpy(header + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, header + 40);
}

QAudioCDReader::QAudioCDReader(QBaseFilter *parent, QChar drive)
    : QAsyncReader(parent, QVector<AM_MEDIA_TYPE>{s_waveStreamType}),
      m_device(INVALID_HANDLE_VALUE),
      m_startSector(0),
      m_dataSize(0)
{
    std::memset(&m_toc, 0, sizeof m_toc);
    writeWavHeader(m_header, 0);

    char path[16];
    if (drive.isNull())
        std::strcpy(path, "\\\\.\\Cdrom0");
    else
        std::snprintf(path, sizeof path, "\\\\.\\%c:", drive.toLatin1());

    // Opened without the overlapped flag, so each DeviceIoControl on this handle returns only once
    // its request has finished.
    m_device = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    if (m_device == INVALID_HANDLE_VALUE
        || !DeviceIoControl(m_device, IOCTL_CDROM_READ_TOC, nullptr, 0, &m_toc, sizeof m_toc,
                            &returned, nullptr)) {
        // A failed request may have filled part of the table. Zeros make FirstTrack 0, which
        // tocIsValid rejects, so titles gives just the 0 entry.
        std::memset(&m_toc, 0, sizeof m_toc);
        qCWarning(lcAudioCd, "unable to load the TOC from the CD");
        return;
    }
    setTrackRange(m_toc.FirstTrack, m_toc.LastTrack);
}

QAudioCDReader::~QAudioCDReader()
{
    if (m_device != INVALID_HANDLE_VALUE)
        CloseHandle(m_device);
}

bool QAudioCDReader::tocIsValid() const
{
    // Entries 0 .. (last - first) are the tracks, the next one the
    // lead-out; all of them must fit into the table.
    return m_toc.FirstTrack >= 1 && m_toc.LastTrack >= m_toc.FirstTrack
        && m_toc.LastTrack - m_toc.FirstTrack + 1 < MAXIMUM_NUMBER_TRACKS;
}

void QAudioCDReader::setTrackRange(int first, int last)
{
    WriteLocker locker(&m_lock);
    // A rejected range leaves start, size and header as they were, so the three keep matching each
    // other.
    if (!tocIsValid() || first < m_toc.FirstTrack || last > m_toc.LastTrack || last < first) {
        qCWarning(lcAudioCd, "unable to load the TOC from the CD");
        return;
    }
    m_startSector = blockAddress(m_toc.TrackData[first - m_toc.FirstTrack]);
    // The entry after the last track holds the next track's start or the lead-out, so its address
    // ends the range. For tracks 1 to 3, last = 3 picks entry 3, the lead-out.
    const qint64 end = blockAddress(m_toc.TrackData[last + 1 - m_toc.FirstTrack]);
    // A WAV data chunk counts its size in 32 bits.
    const qint64 limit = (std::numeric_limits<quint32>::max() - 36) / kSectorSize;
    // The limit is 1826091 sectors, which also keeps the header's 36 + size within 32 bits. An end
    // before the start gives an empty stream.
    const qint64 sectors = qBound<qint64>(0, end - m_startSector, limit);
    m_dataSize = sectors * kSectorSize;
    writeWavHeader(m_header, quint32(m_dataSize));
}

qint64 QAudioCDReader::dataSize() const
{
    ReadLocker locker(&m_lock);
    return m_dataSize;
}

STDMETHODIMP QAudioCDReader::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_ITitleInterface) {
        *out = static_cast<ITitleInterface *>(this);
        AddRef();
        return S_OK;
    }
    return QAsyncReader::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) QAudioCDReader::AddRef()
{
    return QPin::AddRef();
}

STDMETHODIMP_(ULONG) QAudioCDReader::Release()
{
    return QPin::Release();
}

STDMETHODIMP QAudioCDReader::Length(LONGLONG *total, LONGLONG *available)
{
    ReadLocker locker(&m_lock);
    const LONGLONG length = m_dataSize + kHeaderSize;
    if (total)
        *total = length;
    if (available)
        *available = length;
    return S_OK;
}

HRESULT QAudioCDReader::read(LONGLONG position, LONG length, BYTE *buffer, LONG *actual)
{
    // Held across the device requests too, so a change of range waits until a running read has
    // finished with the old start sector and size.
    ReadLocker locker(&m_lock);
    if (actual)
        *actual = 0;
    if (position < 0 || length < 0 || (!buffer && length > 0))
        return E_INVALIDARG;

    LONG written = 0;
    if (position < kHeaderSize) {
        const LONG k = LONG(qMin<LONGLONG>(kHeaderSize - position, length));
        std::memcpy(buffer, m_header + position, size_t(k));
        written = k;
    }

    const qint64 d = position + written - kHeaderSize;   // offset in the audio data
    // Negative or zero when the request ends inside the header or starts at or past the end of the
    // audio; the device is then left alone.
    const qint64 m = qMin<qint64>(m_dataSize - d, length - written);
    if (m > 0) {
        // Whole sectors are read and the wanted bytes cut out. For d = 4656 and m = 1000, first =
        // 1, skip = 2304 and last = 5655 / 2352 = 2, so two sectors are fetched.
        const qint64 first = d / kSectorSize;
        const qint64 skip = d % kSectorSize;
        const qint64 last = (d + m - 1) / kSectorSize;
        const qint64 sectors = last - first + 1;
        QByteArray sectorData(sectors * kSectorSize, Qt::Uninitialized);

        RAW_READ_INFO request;
        std::memset(&request, 0, sizeof request);
        request.DiskOffset.QuadPart = (m_startSector + first) * kRawReadUnit;
        request.TrackMode = CDDA;
        // 50 sectors go out as requests of 20, 20 and 10, with the disk offset moved on by 2048
        // per sector although each one delivers 2352 bytes.
        for (qint64 done = 0; done < sectors;) {
            const qint64 chunk = qMin<qint64>(kMaxSectorsPerRead, sectors - done);
            request.SectorCount = ULONG(chunk);
            DWORD returned = 0;
            if (!DeviceIoControl(m_device, IOCTL_CDROM_RAW_READ, &request, sizeof request,
                                 sectorData.data() + done * kSectorSize, DWORD(chunk * kSectorSize),
                                 &returned, nullptr)) {
                qCWarning(lcAudioCd, "an error occurred while reading from the media");
                // *actual is still 0 here, even if header bytes were already copied to the buffer.
                return S_FALSE;
            }
            request.DiskOffset.QuadPart += chunk * kRawReadUnit;
            done += chunk;
        }
        std::memcpy(buffer + written, sectorData.constData() + skip, size_t(m));
        written += LONG(m);
    }

    if (actual)
        *actual = written;
    // A read cut short by the end of the stream is S_FALSE, with the bytes delivered in *actual.
    return written == length ? S_OK : S_FALSE;
}

QList<qint64> QAudioCDReader::titles() const
{
    ReadLocker locker(&m_lock);
    QList<qint64> result{0};
    if (!tocIsValid())
        return result;
    // Entries 1 .. count are the starts of tracks 2 .. N and the lead-out.
    // Measured from the stream's first sector rather than from the disc's
    // first block, so they are stream positions even for a disc whose first
    // track does not start at 00:02:00.
    const int count = m_toc.LastTrack - m_toc.FirstTrack + 1;
    for (int i = 1; i <= count; ++i) {
        const qint64 sectors = blockAddress(m_toc.TrackData[i]) - m_startSector;
        // 75 sectors play for one second, so a track 15000 sectors into the stream starts at
        // 200000 ms. Multiplying first keeps the fraction of a second.
        result.append(sectors * 1000 / 75);
    }
    return result;
}

} // namespace DS9
} // namespace Kelvox
