/*
 * The DVD navigator's types and interfaces (dshow/dvd/navigator.cpp).
 *
 * The navigator implements the part of IDvdControl2 and IDvdInfo2 that
 * choosing a title or chapter needs; only those methods are declared here,
 * in this order (the vtables are our own, not the platform's full ones).
 * Commands complete synchronously: ppCmd must be null (or is set to null).
 */
#ifndef KELVOX_DSHOW_DVDIF_H
#define KELVOX_DSHOW_DVDIF_H

#include "strmif.h"

typedef enum tagDVD_DOMAIN {
    DVD_DOMAIN_FirstPlay = 1,
    DVD_DOMAIN_VideoManagerMenu = 2,
    DVD_DOMAIN_VideoTitleSetMenu = 3,
    DVD_DOMAIN_Title = 4,
    DVD_DOMAIN_Stop = 5
} DVD_DOMAIN;

typedef struct tagDVD_HMSF_TIMECODE {
    BYTE bHours;
    BYTE bMinutes;
    BYTE bSeconds;
    BYTE bFrames;
} DVD_HMSF_TIMECODE;

typedef struct tagDVD_PLAYBACK_LOCATION2 {
    ULONG TitleNum;
    ULONG ChapterNum;
    DVD_HMSF_TIMECODE TimeCode;
    ULONG TimeCodeFlags;
} DVD_PLAYBACK_LOCATION2;

typedef enum tagDVD_DISC_SIDE {
    DVD_SIDE_A = 1,
    DVD_SIDE_B = 2
} DVD_DISC_SIDE;

typedef enum tagDVD_TIMECODE_FLAGS {
    DVD_TC_FLAG_25fps = 0x1,
    DVD_TC_FLAG_30fps = 0x2,
    DVD_TC_FLAG_DropFrame = 0x4,
    DVD_TC_FLAG_Interpolated = 0x8
} DVD_TIMECODE_FLAGS;

typedef enum tagDVD_CMD_FLAGS {
    DVD_CMD_FLAG_None = 0x0,
    DVD_CMD_FLAG_Flush = 0x1
} DVD_CMD_FLAGS;

/* A pending navigator command; this navigator completes every command
 * before returning and never hands one out. */
interface IDvdCmd;

DEFINE_GUID(IID_IDvdControl2, 0x33bc7430, 0xeec0, 0x11d2, 0x82, 0x01, 0x00, 0xa0, 0xc9, 0xd7, 0x48, 0x42);
DEFINE_GUID(IID_IDvdInfo2, 0x34151510, 0xeec0, 0x11d2, 0x82, 0x01, 0x00, 0xa0, 0xc9, 0xd7, 0x48, 0x42);
DEFINE_GUID(IID_IDvdGraphBuilder, 0xfcc152b6, 0xf372, 0x11d0, 0x8e, 0x00, 0x00, 0xc0, 0x4f, 0xd7, 0xc0, 0x8b);
DEFINE_GUID(CLSID_DvdGraphBuilder, 0xfcc152b7, 0xf372, 0x11d0, 0x8e, 0x00, 0x00, 0xc0, 0x4f, 0xd7, 0xc0, 0x8b);

// The program stream a navigator delivers.
DEFINE_GUID(MEDIASUBTYPE_MPEG2_PROGRAM, 0xe06d8022, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);

/* Thread: any. Titles and chapters count from 1. PlayTitle and
 * PlayChapterInTitle move the playback of the graph the navigator is in
 * (through the graph's IMediaSeeking): call them from the thread that
 * controls the graph. */
interface IDvdControl2 : public IUnknown
{
    /* The disc: a DVD-Video folder (holding VIDEO_TS, or VIDEO_TS itself),
     * an image file or a block device; empty: the first drive that holds a
     * DVD. Opens and checks it; once, before the output pin connects. */
    STDMETHOD(SetDVDDirectory)(LPCWSTR path) PURE;
    STDMETHOD(PlayTitle)(ULONG title, DWORD flags, IDvdCmd **cmd) PURE;
    STDMETHOD(PlayChapterInTitle)(ULONG title, ULONG chapter, DWORD flags, IDvdCmd **cmd) PURE;
};

interface IDvdInfo2 : public IUnknown
{
    STDMETHOD(GetCurrentDomain)(DVD_DOMAIN *domain) PURE;
    STDMETHOD(GetCurrentLocation)(DVD_PLAYBACK_LOCATION2 *location) PURE;
    /* Of the current title. */
    STDMETHOD(GetTotalTitleTime)(DVD_HMSF_TIMECODE *total, ULONG *timeCodeFlags) PURE;
    STDMETHOD(GetDVDVolumeInfo)(ULONG *volumes, ULONG *volume, DVD_DISC_SIDE *side, ULONG *titles) PURE;
    STDMETHOD(GetNumberOfChapters)(ULONG title, ULONG *chapters) PURE;
    /* size and *actualSize in characters, the terminating null included. */
    STDMETHOD(GetDVDDirectory)(LPWSTR path, ULONG size, ULONG *actualSize) PURE;
};

#endif
