// libFuzzer target: the disc image behind a CD drive. The input is a
// table of contents (uint16 length, then its text) and the sector file
// beside it; the target parses the table directly and through drive 0
// (KELVOX_CDROM0_IMAGE), reads the table of contents and raw sectors
// around every track start and the lead-out. A table the parser takes
// yields a TOC with one entry per track plus the lead-out; every read
// inside the disc succeeds, every read outside fails.

#include <windows.h>
#include <ntddcdrm.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <vector>

#include "fuzzinput.h"
#include "win32/cdrom.h"

namespace {

QTemporaryDir *g_dir = nullptr;

void writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
}

// Reads `count` sectors from `first`; true when the drive says it did.
bool readSectors(HANDLE drive, int64_t first, uint32_t count, std::vector<uint8_t> &buffer)
{
    RAW_READ_INFO info{};
    info.DiskOffset.QuadPart = first * CD_SECTOR_SIZE;
    info.SectorCount = count;
    info.TrackMode = CDDA;
    buffer.assign(size_t(count) * RAW_SECTOR_SIZE + 1, 0);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(drive, IOCTL_CDROM_RAW_READ, &info, sizeof info, buffer.data(),
                                    DWORD(buffer.size()), &got, nullptr);
    FUZZ_CHECK(!ok || got == count * RAW_SECTOR_SIZE);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietQt();
    g_dir = new QTemporaryDir;
    FUZZ_CHECK(g_dir->isValid());
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(g_dir->filePath(QStringLiteral("disc.toc"))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const size_t tocSize = std::min<size_t>(in.take<uint16_t>(), in.restSize());
    const QString tocPath = g_dir->filePath(QStringLiteral("disc.toc"));
    writeFile(tocPath, in.rest(), tocSize);
    in.skip(tocSize);
    writeFile(g_dir->filePath(QStringLiteral("disc.bin")), in.rest(), in.restSize());

    kxds::CdToc toc;
    QString sectorFile, error;
    const bool parsed = kxds::parseCdImage(tocPath, &toc, &sectorFile, &error);
    FUZZ_CHECK(parsed || !error.isEmpty());
    if (parsed) {
        FUZZ_CHECK(!toc.tracks.empty() && !sectorFile.isEmpty());
        CDROM_TOC full;
        const DWORD bytes = kxds::fillCdromToc(toc, &full);
        FUZZ_CHECK(bytes <= sizeof full && bytes >= 4 + 8);
    }

    HANDLE drive = CreateFileA("\\\\.\\Cdrom0", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(drive != INVALID_HANDLE_VALUE);
    CDROM_TOC full;
    DWORD got = 0;
    std::vector<uint8_t> buffer;
    if (DeviceIoControl(drive, IOCTL_CDROM_READ_TOC, nullptr, 0, &full, sizeof full, &got, nullptr)) {
        FUZZ_CHECK(parsed && got >= 4 + 8 && got <= sizeof full);
        const int entries = (int(full.Length[0]) << 8 | full.Length[1]) / 8;
        FUZZ_CHECK(entries >= 2 && (got - 4) / 8 == DWORD(entries));
        auto sector = [&](const TRACK_DATA &t) {
            return int64_t((t.Address[1] * 60 + t.Address[2]) * 75 + t.Address[3]) - CD_MSF_OFFSET;
        };
        const int64_t leadout = sector(full.TrackData[entries - 1]);
        FUZZ_CHECK(full.TrackData[entries - 1].TrackNumber == 0xAA);
        for (int i = 0; i + 1 < entries; ++i) {
            const int64_t start = sector(full.TrackData[i]);
            for (uint32_t count : {1u, 3u})
                FUZZ_CHECK(readSectors(drive, start, count, buffer) == (start + count <= leadout));
        }
        FUZZ_CHECK(!readSectors(drive, leadout, 1, buffer));
        FUZZ_CHECK(readSectors(drive, leadout - 1, 1, buffer));
        FUZZ_CHECK(readSectors(drive, 0, 0, buffer));
        FUZZ_CHECK(!readSectors(drive, -1, 1, buffer));
        DWORD length = 0;
        FUZZ_CHECK(DeviceIoControl(drive, IOCTL_CDROM_CHECK_VERIFY, nullptr, 0, nullptr, 0, &length, nullptr));
    }
    CloseHandle(drive);
    return 0;
}
