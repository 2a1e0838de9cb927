/*
 * Media-type helpers for the runtime's filters.
 *
 * AM_MEDIA_TYPE owns a CoTaskMemAlloc'd format block and may own a pUnk
 * reference; MediaType wraps one with value semantics so no filter frees
 * a format block by hand.
 */
#ifndef KXDS_FILTERS_MEDIATYPE_H
#define KXDS_FILTERS_MEDIATYPE_H

#include <strmif.h>

#include <utility>

namespace kxds {

/* Deep copy into an uninitialised `dst`. Returns: S_OK; E_OUTOFMEMORY
 * (dst then zeroed). */
HRESULT copyMediaType(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src);
/* Frees the format block and releases pUnk; zeroes the fields. */
void freeMediaType(AM_MEDIA_TYPE &mt);
/* CoTaskMemAlloc'd deep copy (null on failure); free with
 * deleteMediaType. This is what IEnumMediaTypes::Next hands out. */
AM_MEDIA_TYPE *createMediaType(const AM_MEDIA_TYPE &src);
void deleteMediaType(AM_MEDIA_TYPE *mt);

/* True when `full` satisfies `partial`: every non-null GUID of `partial`
 * (major, sub, format) equals that of `full`; a null `partial` matches
 * everything. */
bool mediaTypeMatches(const AM_MEDIA_TYPE *partial, const AM_MEDIA_TYPE &full);
/* True when major, sub and format type are all set. */
bool isCompleteMediaType(const AM_MEDIA_TYPE &mt);

/* Value wrapper. Thread: not thread-safe; guard like any field. */
class MediaType
{
public:
    MediaType();
    explicit MediaType(const AM_MEDIA_TYPE &mt);
    MediaType(REFGUID major, REFGUID sub, REFGUID format = GUID_NULL, const void *format_block = nullptr,
              ULONG formatSize = 0);
    MediaType(const MediaType &other);
    MediaType(MediaType &&other) noexcept;
    MediaType &operator=(const MediaType &other);
    MediaType &operator=(MediaType &&other) noexcept;
    ~MediaType();

    const AM_MEDIA_TYPE &get() const { return m_mt; }
    AM_MEDIA_TYPE *ptr() { return &m_mt; }
    const AM_MEDIA_TYPE *ptr() const { return &m_mt; }
    bool isNull() const;
    void reset();
    /* Replaces the format block with a copy of `data`. */
    bool setFormat(REFGUID formatType, const void *data, ULONG size);
    /* Hands the content over to `dst` (uninitialised). */
    void detachTo(AM_MEDIA_TYPE *dst);

private:
    AM_MEDIA_TYPE m_mt;
};

} // namespace kxds

#endif
