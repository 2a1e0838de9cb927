/*
 * Helpers for AM_MEDIA_TYPE, shared by the toolkit's pins and the rest of
 * the plug-in.
 *
 * A media type "owns" its format block (pbFormat, CoTaskMemAlloc'd) and a
 * reference on pUnk when either is set. Types that live in static tables
 * (the offered types of a pin) own nothing and are never freed.
 */
#ifndef KELVOX_DS9_MEDIATYPE_H
#define KELVOX_DS9_MEDIATYPE_H

#include <dshow.h>

namespace Kelvox
{
namespace DS9
{

// Deep copy. The format block is copied into CoTaskMemAlloc memory when the
// source has one (size not 0 and pointer not null); otherwise the copy has
// format type GUID_NULL, size 0 and no block. pUnk is AddRef'd.
// Ownership: the caller frees the result with freeMediaType.
AM_MEDIA_TYPE copyMediaType(const AM_MEDIA_TYPE &source);

// Frees what `type` owns (the format block, the pUnk reference) and clears
// those fields, so a second call does nothing. The structure itself stays.
void freeMediaType(AM_MEDIA_TYPE &type);

// freeMediaType, then CoTaskMemFree of the structure: for the types handed
// out by IEnumMediaTypes::Next. A null pointer is ignored.
void deleteMediaType(AM_MEDIA_TYPE *type);

// The connection type of an unconnected pin: all zero except
// bFixedSizeSamples = 1 and lSampleSize = 1.
AM_MEDIA_TYPE defaultMediaType();

} // namespace DS9
} // namespace Kelvox

#endif
