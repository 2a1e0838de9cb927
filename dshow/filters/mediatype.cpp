/*
 * Copies, frees and compares media types, whose format block is CoTaskMem memory and whose pUnk
 * may hold a COM reference. copyMediaType and freeMediaType do the ownership work for the heap
 * helpers, the MediaType wrapper and several of the exported Mo functions. A copy overwrites its
 * destination without freeing what was there, so a filled one has to be freed first. Zeroed
 * pointers mean that nothing is owned, which lets a failed copy or a moved-from wrapper go through
 * the normal cleanup.
 */
#include "mediatype.h"

#include <windows.h>
#include <dmort.h>

#include <cstring>

namespace kxds {

HRESULT copyMediaType(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src)
{
    if (!dst || !src)
        return E_POINTER;
    *dst = *src;
    // The struct assignment has just put the source's block pointer here; clearing it keeps two
    // owners from freeing one block. A source with a size but no block, or a block but no size,
    // ends up with an empty format.
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            // pUnk still points at the source's object without a counted reference of its own, so
            // wiping it stops a later free from releasing what was not taken.
            std::memset(dst, 0, sizeof(*dst));
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
        dst->cbFormat = src->cbFormat;
    }
    if (dst->pUnk)
        dst->pUnk->AddRef();
    return S_OK;
}

void freeMediaType(AM_MEDIA_TYPE &mt)
{
    if (mt.pbFormat)
        CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk)
        mt.pUnk->Release();
    mt.pUnk = nullptr;
}

AM_MEDIA_TYPE *createMediaType(const AM_MEDIA_TYPE &src)
{
    auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt)
        return nullptr;
    if (FAILED(copyMediaType(mt, &src))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

void deleteMediaType(AM_MEDIA_TYPE *mt)
{
    if (!mt)
        return;
    freeMediaType(*mt);
    CoTaskMemFree(mt);
}

// Compares the three GUIDs and not the format block. A partial type with just a major type set
// accepts every full type of that major type.
bool mediaTypeMatches(const AM_MEDIA_TYPE *partial, const AM_MEDIA_TYPE &full)
{
    if (!partial)
        return true;
    if (partial->majortype != GUID_NULL && partial->majortype != full.majortype)
        return false;
    if (partial->subtype != GUID_NULL && partial->subtype != full.subtype)
        return false;
    if (partial->formattype != GUID_NULL && partial->formattype != full.formattype)
        return false;
    return true;
}

bool isCompleteMediaType(const AM_MEDIA_TYPE &mt)
{
    return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}

MediaType::MediaType()
{
    std::memset(&m_mt, 0, sizeof(m_mt));
}

MediaType::MediaType(const AM_MEDIA_TYPE &mt)
{
    if (FAILED(copyMediaType(&m_mt, &mt)))
        std::memset(&m_mt, 0, sizeof(m_mt));
}

MediaType::MediaType(REFGUID major, REFGUID sub, REFGUID format, const void *formatBlock, ULONG formatSize)
    : MediaType()
{
    m_mt.majortype = major;
    m_mt.subtype = sub;
    m_mt.formattype = format;
    m_mt.bFixedSizeSamples = TRUE;
    m_mt.lSampleSize = 1;
    if (formatBlock && formatSize)
        setFormat(format, formatBlock, formatSize);
}

MediaType::MediaType(const MediaType &other)
    : MediaType(other.m_mt)
{
}

MediaType::MediaType(MediaType &&other) noexcept
{
    m_mt = other.m_mt;
    // Block and pUnk now belong to this object; the zeroed source has nothing left for its
    // destructor to free.
    std::memset(&other.m_mt, 0, sizeof(other.m_mt));
}

MediaType &MediaType::operator=(const MediaType &other)
{
    if (this != &other) {
        // The old block has to be freed before the copy overwrites its pointer. On self-assignment
        // that would free the source as well, hence the check above.
        reset();
        if (FAILED(copyMediaType(&m_mt, &other.m_mt)))
            std::memset(&m_mt, 0, sizeof(m_mt));
    }
    return *this;
}

MediaType &MediaType::operator=(MediaType &&other) noexcept
{
    if (this != &other) {
        reset();
        m_mt = other.m_mt;
        std::memset(&other.m_mt, 0, sizeof(other.m_mt));
    }
    return *this;
}

MediaType::~MediaType()
{
    freeMediaType(m_mt);
}

bool MediaType::isNull() const
{
    return m_mt.majortype == GUID_NULL;
}

void MediaType::reset()
{
    freeMediaType(m_mt);
    std::memset(&m_mt, 0, sizeof(m_mt));
}

bool MediaType::setFormat(REFGUID formatType, const void *data, ULONG size)
{
    if (m_mt.pbFormat)
        CoTaskMemFree(m_mt.pbFormat);
    m_mt.pbFormat = nullptr;
    m_mt.cbFormat = 0;
    m_mt.formattype = formatType;
    if (!size)
        return true;
    m_mt.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(size));
    if (!m_mt.pbFormat)
        return false;
    // Without data the block is zero-filled, so a caller can reserve the size and write the
    // contents through ptr().
    if (data)
        std::memcpy(m_mt.pbFormat, data, size);
    else
        std::memset(m_mt.pbFormat, 0, size);
    // Set last, so a failed allocation leaves a null block with size 0.
    m_mt.cbFormat = size;
    return true;
}

void MediaType::detachTo(AM_MEDIA_TYPE *dst)
{
    *dst = m_mt;
    std::memset(&m_mt, 0, sizeof(m_mt));
}

} // namespace kxds

// The DMO media-type helpers: DMO_MEDIA_TYPE has AM_MEDIA_TYPE's layout.
static_assert(sizeof(DMO_MEDIA_TYPE) == sizeof(AM_MEDIA_TYPE), "DMO_MEDIA_TYPE mirrors AM_MEDIA_TYPE");

STDAPI MoInitMediaType(DMO_MEDIA_TYPE *mt, DWORD cbFormat)
{
    if (!mt)
        return E_POINTER;
    // Whatever mt owned before is overwritten, not freed.
    std::memset(mt, 0, sizeof(*mt));
    if (cbFormat) {
        mt->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(cbFormat));
        if (!mt->pbFormat)
            return E_OUTOFMEMORY;
        mt->cbFormat = cbFormat;
    }
    return S_OK;
}

STDAPI MoFreeMediaType(DMO_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    kxds::freeMediaType(*reinterpret_cast<AM_MEDIA_TYPE *>(mt));
    return S_OK;
}

STDAPI MoCopyMediaType(DMO_MEDIA_TYPE *dst, const DMO_MEDIA_TYPE *src)
{
    if (!dst || !src)
        return E_POINTER;
    return kxds::copyMediaType(reinterpret_cast<AM_MEDIA_TYPE *>(dst), reinterpret_cast<const AM_MEDIA_TYPE *>(src));
}

STDAPI MoCreateMediaType(DMO_MEDIA_TYPE **mt, DWORD cbFormat)
{
    if (!mt)
        return E_POINTER;
    *mt = static_cast<DMO_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(DMO_MEDIA_TYPE)));
    if (!*mt)
        return E_OUTOFMEMORY;
    HRESULT hr = MoInitMediaType(*mt, cbFormat);
    if (FAILED(hr)) {
        // MoInitMediaType fails here when the block could not be allocated, so the struct is all
        // there is to free.
        CoTaskMemFree(*mt);
        *mt = nullptr;
    }
    return hr;
}

STDAPI MoDeleteMediaType(DMO_MEDIA_TYPE *mt)
{
    if (!mt)
        return E_POINTER;
    // The contents go first, since the pointers to them lie in the struct freed next.
    MoFreeMediaType(mt);
    CoTaskMemFree(mt);
    return S_OK;
}

STDAPI MoDuplicateMediaType(DMO_MEDIA_TYPE **dst, const DMO_MEDIA_TYPE *src)
{
    if (!dst || !src)
        return E_POINTER;
    *dst = static_cast<DMO_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(DMO_MEDIA_TYPE)));
    if (!*dst)
        return E_OUTOFMEMORY;
    HRESULT hr = MoCopyMediaType(*dst, src);
    if (FAILED(hr)) {
        CoTaskMemFree(*dst);
        *dst = nullptr;
    }
    return hr;
}
