/*
 * CD drives for CreateFileA("\\\\.\\CdromN") / DeviceIoControl: a real
 * drive (/dev/srN through the Linux CD-ROM ioctls) or a disc image named
 * by the environment variable KELVOX_CDROM<N>_IMAGE.
 *
 * The image is a small text table of contents beside a raw file of
 * 2352-byte CDDA sectors (see docs/design/win32.md):
 *
 *   # comment
 *   FILE disc.bin          path of the sectors, relative to this file
 *   TRACK 1 AUDIO 0        track number, AUDIO or DATA, first sector
 *   TRACK 2 AUDIO 4500
 *   LEADOUT 9000           optional: defaults to the sector file's end
 *
 * Sector numbers are logical (sector 0 is MSF 00:02:00); the sector file
 * starts at sector 0.
 */
#ifndef KXDS_WIN32_CDROM_H
#define KXDS_WIN32_CDROM_H

#include <windows.h>
#include <ntddcdrm.h>

#include <QString>

#include <memory>
#include <vector>

#include "handles.h"

namespace kxds {

struct CdTrack
{
    int number;
    bool data;
    uint32_t start; // logical sector
};

/* A disc's table of contents, in logical sectors. */
struct CdToc
{
    std::vector<CdTrack> tracks;
    uint32_t leadout = 0;
};

/* Parses a table-of-contents image file. Returns false with a readable
 * reason (line number and what is wrong) in *error. */
bool parseCdImage(const QString &tocPath, CdToc *toc, QString *sectorFile, QString *error);

/* Fills a CDROM_TOC (MSF addresses, lead-out entry 0xAA); returns the
 * number of bytes used (4 + 8 per entry). */
DWORD fillCdromToc(const CdToc &toc, CDROM_TOC *out);

/* Opens drive N; null with the last error set when it does not exist.
 * Opening never needs a disc: without one, the ioctls fail with
 * ERROR_NOT_READY. */
std::shared_ptr<HandleObject> openCdDrive(int index);

BOOL cdDeviceIoControl(HandleObject *drive, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                       LPDWORD returned);

} // namespace kxds

#endif
