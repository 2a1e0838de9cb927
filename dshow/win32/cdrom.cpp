// CD drives: Linux CD-ROM devices and disc images.
#include "cdrom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Answers CD table-of-contents and raw audio requests from either a Linux CD-ROM device or a disc
// image described by a text file. openCdDrive chooses the backing; cdDeviceIoControl validates a
// request, gets the contents from the drive in logical sectors, and either packs them into a
// CDROM_TOC or uses the lead-out to bound an audio read. An image is parsed once, when opened,
// while a device is queried afresh. Failures travel as Win32 codes until cdDeviceIoControl sets
// the last error.
Q_DECLARE_LOGGING_CATEGORY(lcWin32)

namespace kxds {

namespace {

// The Linux driver reads at most this many audio frames per request.
constexpr int kMaxFramesPerRead = 25;

// cdDeviceIoControl casts to this type without a check, so an object with HandleKind::CdDrive must
// derive from this class.
class CdDrive : public HandleObject
{
public:
    CdDrive()
        : HandleObject(HandleKind::CdDrive)
    {
    }
    // Returns a Win32 error code (ERROR_SUCCESS on success).
    virtual DWORD readToc(CdToc *toc) = 0;
    // The caller bounds the range by the lead-out first and supplies count * RAW_SECTOR_SIZE
    // bytes. After an error, out may be partly filled.
    virtual DWORD readAudio(uint32_t sector, uint32_t count, uint8_t *out) = 0;
};

class DeviceDrive final : public CdDrive
{
public:
    explicit DeviceDrive(int fd)
        : m_fd(fd)
    {
    }
    ~DeviceDrive() override { ::close(m_fd); }

    DWORD readToc(CdToc *toc) override
    {
        cdrom_tochdr hdr{};
        if (::ioctl(m_fd, CDROMREADTOCHDR, &hdr) != 0)
            return errnoToWin32(errno);
        toc->tracks.clear();
        // Both ends are inclusive. If an entry fails, toc keeps the tracks read so far, so callers
        // must discard it on error.
        for (int t = hdr.cdth_trk0; t <= hdr.cdth_trk1; ++t) {
            cdrom_tocentry e{};
            e.cdte_track = uint8_t(t);
            e.cdte_format = CDROM_LBA;
            if (::ioctl(m_fd, CDROMREADTOCENTRY, &e) != 0)
                return errnoToWin32(errno);
            toc->tracks.push_back(CdTrack{t, (e.cdte_ctrl & CDROM_DATA_TRACK) != 0, uint32_t(e.cdte_addr.lba)});
        }
        cdrom_tocentry lead{};
        lead.cdte_track = CDROM_LEADOUT;
        lead.cdte_format = CDROM_LBA;
        if (::ioctl(m_fd, CDROMREADTOCENTRY, &lead) != 0)
            return errnoToWin32(errno);
        toc->leadout = uint32_t(lead.cdte_addr.lba);
        return ERROR_SUCCESS;
    }

    DWORD readAudio(uint32_t sector, uint32_t count, uint8_t *out) override
    {
        while (count > 0) {
            // Sixty sectors go out as requests of 25, 25 and 10; sector, count and out advance
            // together so the pieces join without gaps.
            const int n = int(std::min<uint32_t>(count, kMaxFramesPerRead));
            cdrom_read_audio ra{};
            ra.addr.lba = int(sector);
            ra.addr_format = CDROM_LBA;
            ra.nframes = n;
            ra.buf = out;
            if (::ioctl(m_fd, CDROMREADAUDIO, &ra) != 0)
                return errnoToWin32(errno);
            sector += uint32_t(n);
            count -= uint32_t(n);
            out += size_t(n) * RAW_SECTOR_SIZE;
        }
        return ERROR_SUCCESS;
    }

    // A drive opens without a disc, so ENOMEDIUM from a later ioctl is how the missing disc
    // reaches the application.
    static DWORD errnoToWin32(int e)
    {
        switch (e) {
        case ENOMEDIUM:
        case EAGAIN:
            return ERROR_NOT_READY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOTTY:
        case ENOSYS:
            return ERROR_INVALID_FUNCTION;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_IO_DEVICE;
        }
    }

private:
    const int m_fd; // owned
};

// The constructor records its outcome in m_status instead of failing, so a broken image still
// yields a drive object, much like a real drive without a disc. readToc and readAudio then answer
// with that code. Edits to the table-of-contents file take effect only when it is opened again.
class ImageDrive final : public CdDrive
{
public:
    explicit ImageDrive(const QString &tocPath)
    {
        QString error;
        if (!parseCdImage(tocPath, &m_toc, &m_sectorPath, &error)) {
            qCWarning(lcWin32, "CD image %s: %s", qPrintable(tocPath), qPrintable(error));
            m_status = QFileInfo::exists(tocPath) ? DWORD(ERROR_UNRECOGNIZED_MEDIA) : DWORD(ERROR_NOT_READY);
            return;
        }
        m_file.setFileName(m_sectorPath);
        // Only a regular file: opening a FIFO would wait for a writer
        // without bound, and its reads for data.
        if (QFileInfo(m_sectorPath).exists() && !QFileInfo(m_sectorPath).isFile()) {
            qCWarning(lcWin32, "CD image %s: %s is not a regular file", qPrintable(tocPath), qPrintable(m_sectorPath));
            m_status = ERROR_UNRECOGNIZED_MEDIA;
            return;
        }
        if (!m_file.open(QIODevice::ReadOnly)) {
            qCWarning(lcWin32, "CD image %s: cannot open %s: %s", qPrintable(tocPath), qPrintable(m_sectorPath),
                      qPrintable(m_file.errorString()));
            m_status = ERROR_NOT_READY;
            return;
        }
        // The division drops an incomplete last sector: 2352 * 9000 + 100 bytes count as 9000
        // sectors.
        const uint32_t sectors = uint32_t(m_file.size() / RAW_SECTOR_SIZE);
        if (m_toc.leadout == 0)
            m_toc.leadout = sectors;
        // back() is valid because parseCdImage succeeds only with at least one track. The second
        // test matters for a defaulted lead-out: with tracks at 0 and 4500 but only 4000 sectors,
        // the lead-out becomes 4000, before the second track.
        if (m_toc.leadout > sectors || m_toc.tracks.back().start >= m_toc.leadout) {
            qCWarning(lcWin32, "CD image %s: the tracks reach past the end of %s (%u sectors)", qPrintable(tocPath),
                      qPrintable(m_sectorPath), sectors);
            m_status = ERROR_UNRECOGNIZED_MEDIA;
            return;
        }
        m_status = ERROR_SUCCESS;
    }

    DWORD readToc(CdToc *toc) override
    {
        if (m_status == ERROR_SUCCESS)
            *toc = m_toc;
        return m_status;
    }

    DWORD readAudio(uint32_t sector, uint32_t count, uint8_t *out) override
    {
        if (m_status != ERROR_SUCCESS)
            return m_status;
        // Seek and read must happen as one step, because concurrent calls share the file position.
        std::lock_guard<std::mutex> g(m_lock);
        const qint64 bytes = qint64(count) * RAW_SECTOR_SIZE;
        if (!m_file.seek(qint64(sector) * RAW_SECTOR_SIZE) || m_file.read(reinterpret_cast<char *>(out), bytes) != bytes)
            return ERROR_READ_FAULT;
        return ERROR_SUCCESS;
    }

private:
    CdToc m_toc;          // immutable after construction
    QString m_sectorPath; // immutable after construction
    DWORD m_status = ERROR_NOT_READY; // immutable after construction
    std::mutex m_lock;
    QFile m_file; // guarded by m_lock (its position)
};

// Converts a logical sector to binary minute, second and frame, at 75 frames a second. Sector 4500
// becomes frame 4650 with the two-second offset: 4650 / 4500 = 1 minute, 62 % 60 = 2 seconds, 0
// frames.
void msf(uint32_t sector, UCHAR *address)
{
    const uint32_t f = sector + CD_MSF_OFFSET;
    address[0] = 0;
    address[1] = UCHAR(f / (60 * 75));
    address[2] = UCHAR((f / 75) % 60);
    address[3] = UCHAR(f % 75);
}

} // namespace

// Stops at the first bad entry. Only TRACK lines depend on their order; a repeated FILE or LEADOUT
// replaces the earlier one. The outputs may be partly filled on failure, and whether the sector
// file exists is left to ImageDrive.
bool parseCdImage(const QString &tocPath, CdToc *toc, QString *sectorFile, QString *error)
{
    QFile f(tocPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot open the table of contents: %1").arg(f.errorString());
        return false;
    }
    *toc = CdToc();
    sectorFile->clear();
    QTextStream in(&f);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList w = line.split(u' ', Qt::SkipEmptyParts);
        const QString what = w[0].toUpper();
        auto fail = [&](const QString &why) {
            *error = QStringLiteral("line %1: %2").arg(lineNo).arg(why);
            return false;
        };
        if (what == u"FILE" && w.size() >= 2) {
            // Takes the rest of the line, not just w[1], so "FILE my disc.bin" keeps its space.
            // Relative names resolve against the directory of the table of contents, not the
            // process's current directory.
            const QString name = line.mid(line.indexOf(w[1]));
            *sectorFile = QFileInfo(name).isAbsolute() ? name : QFileInfo(tocPath).dir().filePath(name);
        } else if (what == u"TRACK" && w.size() == 4) {
            bool okNumber = false, okStart = false;
            const int number = w[1].toInt(&okNumber);
            const uint start = w[3].toUInt(&okStart);
            const QString kind = w[2].toUpper();
            if (!okNumber || number < 1 || number > 99)
                return fail(QStringLiteral("track number must be 1 to 99"));
            if (!okStart)
                return fail(QStringLiteral("the first sector must be a number"));
            if (kind != u"AUDIO" && kind != u"DATA")
                return fail(QStringLiteral("track kind must be AUDIO or DATA"));
            // The first track may have any number from 1 to 99. Strictly rising starts let back()
            // stand for the highest start in the lead-out checks.
            if (!toc->tracks.empty()
                && (number != toc->tracks.back().number + 1 || start <= toc->tracks.back().start))
                return fail(QStringLiteral("tracks must be numbered in sequence with increasing sectors"));
            toc->tracks.push_back(CdTrack{number, kind == u"DATA", start});
        } else if (what == u"LEADOUT" && w.size() == 2) {
            bool ok = false;
            toc->leadout = w[1].toUInt(&ok);
            if (!ok)
                return fail(QStringLiteral("the lead-out must be a sector number"));
        } else {
            return fail(QStringLiteral("unknown entry \"%1\"").arg(line));
        }
    }
    if (sectorFile->isEmpty()) {
        *error = QStringLiteral("no FILE entry names the sector file");
        return false;
    }
    if (toc->tracks.empty()) {
        *error = QStringLiteral("no tracks");
        return false;
    }
    // Zero means no lead-out was given, and ImageDrive then derives it from the file size. An
    // equal start is refused because the last track would be empty.
    if (toc->leadout != 0 && toc->leadout <= toc->tracks.back().start) {
        *error = QStringLiteral("the lead-out lies before the last track");
        return false;
    }
    return true;
}

DWORD fillCdromToc(const CdToc &toc, CDROM_TOC *out)
{
    std::memset(out, 0, sizeof *out);
    // One slot is kept back for the lead-out entry, which directly follows the last track.
    const size_t entries = std::min<size_t>(toc.tracks.size(), MAXIMUM_NUMBER_TRACKS - 1);
    for (size_t i = 0; i < entries; ++i) {
        TRACK_DATA &d = out->TrackData[i];
        d.Control = toc.tracks[i].data ? 0x4 : 0x0;
        d.Adr = 1;
        d.TrackNumber = UCHAR(toc.tracks[i].number);
        msf(toc.tracks[i].start, d.Address);
    }
    TRACK_DATA &lead = out->TrackData[entries];
    // The lead-out repeats the last track's data flag. Testing entries first keeps the index from
    // wrapping below zero on an empty table.
    lead.Control = entries && toc.tracks[entries - 1].data ? 0x4 : 0x0;
    lead.Adr = 1;
    lead.TrackNumber = 0xAA;
    msf(toc.leadout, lead.Address);
    out->FirstTrack = entries ? UCHAR(toc.tracks.front().number) : 0;
    out->LastTrack = entries ? UCHAR(toc.tracks[entries - 1].number) : 0;
    // Length is stored high byte first and excludes its own two bytes. Two tracks give 2 + 8 * 3 =
    // 26 stored and 28 returned.
    const DWORD length = DWORD(2 + 8 * (entries + 1));
    out->Length[0] = UCHAR(length >> 8);
    out->Length[1] = UCHAR(length & 0xFF);
    return length + 2;
}

// The image variable wins over the device of the same number. Success does not mean that a disc is
// present or that the image parsed; the first ioctl tells.
std::shared_ptr<HandleObject> openCdDrive(int index)
{
    const QByteArray image = qgetenv(QStringLiteral("KELVOX_CDROM%1_IMAGE").arg(index).toLatin1().constData());
    if (!image.isEmpty())
        return std::make_shared<ImageDrive>(QString::fromLocal8Bit(image));
    const QByteArray device = QStringLiteral("/dev/sr%1").arg(index).toLatin1();
    // O_NONBLOCK: opening must work without a disc (the ioctls then say so).
    const int fd = ::open(device.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_FILE_NOT_FOUND));
        return nullptr;
    }
    return std::make_shared<DeviceDrive>(fd);
}

// Every path leaves through finish, so the byte count, the last error and the BOOL result agree.
BOOL cdDeviceIoControl(HandleObject *handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                       LPDWORD returned)
{
    auto *drive = static_cast<CdDrive *>(handle);
    auto finish = [&](DWORD error, DWORD bytes) {
        if (returned)
            *returned = bytes;
        SetLastError(error);
        return error == ERROR_SUCCESS ? TRUE : FALSE;
    };
    switch (code) {
    case IOCTL_CDROM_READ_TOC: {
        if (!out)
            return finish(ERROR_INVALID_PARAMETER, 0);
        CdToc toc;
        const DWORD error = drive->readToc(&toc);
        if (error != ERROR_SUCCESS)
            return finish(error, 0);
        CDROM_TOC full;
        const DWORD bytes = fillCdromToc(toc, &full);
        // Only the bytes in use must fit: 28 are enough for two tracks, and nothing is copied into
        // a smaller buffer.
        if (outSize < bytes)
            return finish(ERROR_INSUFFICIENT_BUFFER, 0);
        std::memcpy(out, &full, bytes);
        return finish(ERROR_SUCCESS, bytes);
    }
    case IOCTL_CDROM_RAW_READ: {
        if (!in || inSize < sizeof(RAW_READ_INFO) || !out)
            return finish(ERROR_INVALID_PARAMETER, 0);
        RAW_READ_INFO info;
        std::memcpy(&info, in, sizeof info);
        // The offset counts CD_SECTOR_SIZE units although RAW_SECTOR_SIZE bytes are delivered per
        // sector: 4500 * CD_SECTOR_SIZE selects sector 4500. Offsets inside a sector are refused.
        if (info.TrackMode != CDDA || info.DiskOffset.QuadPart < 0 || info.DiskOffset.QuadPart % CD_SECTOR_SIZE)
            return finish(ERROR_INVALID_PARAMETER, 0);
        // The 64-bit product cannot wrap to a small value that passes the size test. Once it
        // passes, it also fits the DWORD reported below.
        const uint64_t bytes = uint64_t(info.SectorCount) * RAW_SECTOR_SIZE;
        if (outSize < bytes)
            return finish(ERROR_INSUFFICIENT_BUFFER, 0);
        if (info.SectorCount == 0)
            return finish(ERROR_SUCCESS, 0);
        CdToc toc;
        DWORD error = drive->readToc(&toc);
        if (error != ERROR_SUCCESS)
            return finish(error, 0);
        const uint64_t first = uint64_t(info.DiskOffset.QuadPart / CD_SECTOR_SIZE);
        // A read may end exactly at the lead-out: with 9000, ten sectors from 8990 pass and eleven
        // fail. Passing also proves that first fits the uint32_t cast below.
        if (first + info.SectorCount > toc.leadout)
            return finish(ERROR_SECTOR_NOT_FOUND, 0);
        error = drive->readAudio(uint32_t(first), info.SectorCount, static_cast<uint8_t *>(out));
        return finish(error, error == ERROR_SUCCESS ? DWORD(bytes) : 0);
    }
    case IOCTL_CDROM_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY: {
        CdToc toc;
        // Being able to read the table of contents is the test for a usable disc; the table itself
        // is dropped.
        return finish(drive->readToc(&toc), 0);
    }
    default:
        return finish(ERROR_INVALID_FUNCTION, 0);
    }
}

} // namespace kxds
