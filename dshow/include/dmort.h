/*
 * Media-type helpers for DMOs. The format block is CoTaskMemAlloc'd.
 * Thread: any thread; no shared state.
 */
#ifndef KELVOX_DSHOW_DMORT_H
#define KELVOX_DSHOW_DMORT_H

#include "mediaobj.h"

/* Zeroes `mt` and allocates a format block of `cbFormat` bytes (none for
 * 0). Returns: S_OK; E_POINTER; E_OUTOFMEMORY. */
STDAPI MoInitMediaType(DMO_MEDIA_TYPE *mt, DWORD cbFormat);
/* Frees the format block and releases pUnk; the structure stays. */
STDAPI MoFreeMediaType(DMO_MEDIA_TYPE *mt);
/* Deep copy into an uninitialised `dst`. */
STDAPI MoCopyMediaType(DMO_MEDIA_TYPE *dst, const DMO_MEDIA_TYPE *src);
/* Allocates the structure too; free with MoDeleteMediaType. */
STDAPI MoCreateMediaType(DMO_MEDIA_TYPE **mt, DWORD cbFormat);
STDAPI MoDeleteMediaType(DMO_MEDIA_TYPE *mt);
STDAPI MoDuplicateMediaType(DMO_MEDIA_TYPE **dst, const DMO_MEDIA_TYPE *src);

#endif
