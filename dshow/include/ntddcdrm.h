/*
 * CD-ROM device I/O (DeviceIoControl on a handle from
 * CreateFileA("\\\\.\\CdromN")): the table of contents and raw audio
 * sector reads. Structures have the platform's sizes and layouts, since
 * callers fill and read them byte for byte.
 */
#ifndef KELVOX_DSHOW_NTDDCDRM_H
#define KELVOX_DSHOW_NTDDCDRM_H

#include "wtypes.h"
#include "winioctl.h"

#define IOCTL_CDROM_BASE FILE_DEVICE_CD_ROM
#define IOCTL_CDROM_READ_TOC CTL_CODE(IOCTL_CDROM_BASE, 0x0000, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_CDROM_GET_LAST_SESSION CTL_CODE(IOCTL_CDROM_BASE, 0x000E, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_CDROM_RAW_READ CTL_CODE(IOCTL_CDROM_BASE, 0x000F, METHOD_OUT_DIRECT, FILE_READ_ACCESS)
#define IOCTL_CDROM_CHECK_VERIFY CTL_CODE(IOCTL_CDROM_BASE, 0x0200, METHOD_BUFFERED, FILE_READ_ACCESS)

#define MAXIMUM_NUMBER_TRACKS 100
/* A raw CDDA sector: 588 stereo 16-bit frames (1/75 s). */
#define RAW_SECTOR_SIZE 2352
/* The sector size that IOCTL_CDROM_RAW_READ's DiskOffset counts in. */
#define CD_SECTOR_SIZE 2048
/* Sector address 0 lies 2 seconds (150 frames) after MSF 00:00:00. */
#define CD_MSF_OFFSET 150

/* One TOC entry; Address holds [0, minute, second, frame]. Control bit 2
 * (0x4) marks a data track. The entry after the last track (TrackNumber
 * 0xAA) is the lead-out, where the disc ends. */
typedef struct _TRACK_DATA {
    UCHAR Reserved;
    UCHAR Control : 4;
    UCHAR Adr : 4;
    UCHAR TrackNumber;
    UCHAR Reserved1;
    UCHAR Address[4];
} TRACK_DATA, *PTRACK_DATA;

/* Length is big-endian: the number of bytes that follow it (2 + 8 per
 * entry, the lead-out included). */
typedef struct _CDROM_TOC {
    UCHAR Length[2];
    UCHAR FirstTrack;
    UCHAR LastTrack;
    TRACK_DATA TrackData[MAXIMUM_NUMBER_TRACKS];
} CDROM_TOC, *PCDROM_TOC;

#define CDROM_TOC_SIZE sizeof(CDROM_TOC)

typedef enum _TRACK_MODE_TYPE {
    YellowMode2,
    XAForm2,
    CDDA,
    RawWithC2AndSubCode,
    RawWithC2,
    RawWithSubCode
} TRACK_MODE_TYPE, *PTRACK_MODE_TYPE;

/* DiskOffset: the first sector's number times 2048 (CD_SECTOR_SIZE);
 * SectorCount sectors of RAW_SECTOR_SIZE bytes are read into the output
 * buffer. Only CDDA is supported. */
typedef struct __RAW_READ_INFO {
    LARGE_INTEGER DiskOffset;
    ULONG SectorCount;
    TRACK_MODE_TYPE TrackMode;
} RAW_READ_INFO, *PRAW_READ_INFO;

static_assert(sizeof(TRACK_DATA) == 8, "TRACK_DATA layout");
static_assert(sizeof(CDROM_TOC) == 804, "CDROM_TOC layout");
static_assert(sizeof(RAW_READ_INFO) == 16, "RAW_READ_INFO layout");

#endif
