/*
 * VIDEOINFOHEADER2 (FORMAT_VideoInfo2): a video format block with the
 * picture aspect ratio and interlace flags.
 */
#ifndef KELVOX_DSHOW_DVDMEDIA_H
#define KELVOX_DSHOW_DVDMEDIA_H

#include "amvideo.h"

/* These bits are combined in dwInterlaceFlags: interlaced content with field 1 first is 0x1 | 0x4
   = 0x5. */
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004
#define AMCONTROL_USED 0x00000001
#define AMCONTROL_PAD_TO_4x3 0x00000002
#define AMCONTROL_PAD_TO_16x9 0x00000004
#define AMCONTROL_COLORINFO_PRESENT 0x00000080

typedef struct tagVIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    /* Both names cover the same four bytes. The other AMCONTROL_ bits count only when
       AMCONTROL_USED is set as well; otherwise the field is reserved and stays 0. */
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;
/* 32 (two RECTs) + 8 + 8 + 16 + 8 + 40 (BITMAPINFOHEADER) = 112. */
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");

#endif
