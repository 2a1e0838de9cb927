/*
 * Video format blocks: VIDEOINFOHEADER (FORMAT_VideoInfo) and the bitmap
 * header inside it.
 *
 * BITMAPINFOHEADER is GDI's structure; it is declared here, behind the
 * guard KXDS_BITMAPINFOHEADER_DEFINED, so the video format blocks do not
 * pull in all of GDI. wingdi.h uses the same guard.
 */
#ifndef KELVOX_DSHOW_AMVIDEO_H
#define KELVOX_DSHOW_AMVIDEO_H

#include "wtypes.h"

#ifndef KXDS_BITMAPINFOHEADER_DEFINED
#define KXDS_BITMAPINFOHEADER_DEFINED
/* biHeight > 0: bottom-up rows; < 0: top-down (RGB only). biSizeImage is
 * the frame's size in bytes (may be 0 for uncompressed RGB). */
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#endif

/* rcSource/rcTarget empty: the whole frame. AvgTimePerFrame in 100 ns. */
typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");

#define iPALETTE_COLORS 256
#define iMASK_COLORS 3

/* VIDEOINFOHEADER followed by a palette or the bit-field masks. */
typedef struct tagVIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
    union {
        RGBQUAD bmiColors[iPALETTE_COLORS];
        DWORD dwBitMasks[iMASK_COLORS];
    };
} VIDEOINFO;

/* Bytes per row of a DIB: rounded up to 4 bytes. */
#define WIDTHBYTES(bits) ((DWORD)(((bits) + 31) & (~31)) / 8)
#define DIBWIDTHBYTES(bi) (DWORD) WIDTHBYTES((DWORD)(bi).biWidth * (DWORD)(bi).biBitCount)
#define DIBSIZE(bi) ((bi).biHeight < 0 ? (-1) * (bi).biHeight * DIBWIDTHBYTES(bi) : (bi).biHeight * DIBWIDTHBYTES(bi))
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER *)(pVideoInfo))->bmiHeader))

#endif
