/*
 * The runtime's own interfaces for what a container carries beyond the
 * media-content automation interface: chapter marks (Matroska chapters,
 * MP4 chapter tracks), the tags that interface has no property for, and
 * the attached picture (cover art of MP3, FLAC, M4A, Ogg).
 *
 * The media demultiplexer answers both once it has opened its media; a
 * component that finds neither interface has none of these items.
 * Times are stream times in 100-ns units from the start of the media, as
 * IMediaSeeking positions are. Strings come back as BSTRs the caller
 * frees with SysFreeString.
 * Thread: any; the answers do not change after the media is opened.
 */
#ifndef KELVOX_DSHOW_KXDSMEDIA_H
#define KELVOX_DSHOW_KXDSMEDIA_H

#include "strmif.h"
#include "oleauto.h"

/* ------------------------------------------------------------------------
 * IKxdsChapters
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IKxdsChapters, 0x6b786410, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x02, 0x01);

interface IKxdsChapters : public IUnknown
{
    /* S_OK; 0 when the media has no chapters. */
    STDMETHOD(GetChapterCount)(LONG *count) PURE;
    /* Chapter `index` (from 0, in the order of their starts): its start,
     * its end (where the next starts, or the media's end) and its name.
     * Any of the three may be null. *title is null when the chapter has
     * no name. E_INVALIDARG when `index` is out of range. */
    STDMETHOD(GetChapter)(LONG index, REFERENCE_TIME *start, REFERENCE_TIME *end, BSTR *title) PURE;
};

/* ------------------------------------------------------------------------
 * IKxdsMediaTags
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IKxdsMediaTags, 0x6b786411, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x02, 0x02);

interface IKxdsMediaTags : public IUnknown
{
    /* `key` is one of u"ALBUM", u"DATE", u"GENRE", u"TRACKNUMBER".
     * VFW_E_NOT_FOUND when the media does not have it (or for another
     * key). */
    STDMETHOD(GetTag)(LPCOLESTR key, BSTR *value) PURE;
    /* The attached picture, the front cover when there are several: its
     * encoded bytes (*data, CoTaskMemAlloc'd, freed by the caller with
     * CoTaskMemFree; *size bytes) and its MIME type ("image/jpeg",
     * "image/png"). VFW_E_NOT_FOUND when the media has none. */
    STDMETHOD(GetPicture)(BYTE **data, LONG *size, BSTR *mimeType) PURE;
};

#endif
