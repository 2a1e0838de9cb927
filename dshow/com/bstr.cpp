// BSTR and VARIANT functions.
//
// A BSTR's block is [DWORD byte count][characters][16-bit zero], and the
// BSTR points at the characters, as on the platform, so code that reads
// the count in front of the string works.
#include <objbase.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

namespace {

// Builds the block for the three SysAlloc functions, which check the size limit first. Three bytes
// of text take 4 + 3 + 3 = 10 bytes: the zeros fill offsets 3 to 5 of the text, so the 16-bit unit
// at offset 4 reads as zero despite the odd length. Null data gives zeroed text of the requested
// size.
BSTR allocBytes(const void *data, UINT bytes)
{
    // Count, the bytes, a zero character (and one more byte for odd sizes).
    const size_t total = sizeof(DWORD) + size_t(bytes) + sizeof(OLECHAR) + 1;
    auto *block = static_cast<unsigned char *>(std::malloc(total));
    if (!block)
        return nullptr;
    const DWORD count = bytes;
    std::memcpy(block, &count, sizeof count);
    unsigned char *chars = block + sizeof(DWORD);
    if (data)
        std::memcpy(chars, data, bytes);
    else
        std::memset(chars, 0, bytes);
    std::memset(chars + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(chars);
}

size_t wideLength(const OLECHAR *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

STDAPI_(BSTR) SysAllocString(const OLECHAR *psz)
{
    if (!psz)
        return nullptr;
    const size_t len = wideLength(psz);
    // The limit is checked in characters, before the multiplication, so the byte count fits the
    // UINT passed on.
    if (len > 0x7ffffff0u / sizeof(OLECHAR))
        return nullptr;
    return allocBytes(psz, UINT(len * sizeof(OLECHAR)));
}

// Copies exactly len characters without looking for a terminator, so embedded zeros survive.
STDAPI_(BSTR) SysAllocStringLen(const OLECHAR *strIn, UINT len)
{
    if (len > 0x7ffffff0u / sizeof(OLECHAR))
        return nullptr;
    return allocBytes(strIn, UINT(len * sizeof(OLECHAR)));
}

STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    if (len > 0x7ffffff0u)
        return nullptr;
    return allocBytes(psz, len);
}

STDAPI_(INT) SysReAllocString(BSTR *pbstr, const OLECHAR *psz)
{
    if (!pbstr)
        return FALSE;
    // The copy is made before the old string is freed, so psz may point into *pbstr, and a failed
    // allocation leaves *pbstr as it was. A null psz frees the old string and stores null.
    BSTR fresh = SysAllocString(psz);
    if (psz && !fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

STDAPI_(void) SysFreeString(BSTR bstrString)
{
    // The allocation begins at the count, four bytes before the characters, and that address is
    // what free needs.
    if (bstrString)
        std::free(reinterpret_cast<unsigned char *>(bstrString) - sizeof(DWORD));
}

STDAPI_(UINT) SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    DWORD count;
    std::memcpy(&count, reinterpret_cast<unsigned char *>(bstr) - sizeof(DWORD), sizeof count);
    return count;
}

STDAPI_(UINT) SysStringLen(BSTR pbstr)
{
    // Rounds down: a 5-byte string reports 2 characters.
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

STDAPI_(void) VariantInit(VARIANTARG *pvarg)
{
    if (!pvarg)
        return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

namespace {

// Types that VariantClear and VariantCopy handle by value. Arrays miss the list because VT_ARRAY
// is an extra bit in the type.
bool knownScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return true;
    default:
        return false;
    }
}

} // namespace

STDAPI VariantClear(VARIANTARG *pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (vt & VT_BYREF) {
        // A reference owns nothing.
    } else if (!knownScalar(vt)) {
        // The variant is left untouched here.
        return DISP_E_BADVARTYPE;
    } else if (vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (pvarg->punkVal)
            pvarg->punkVal->Release();
    }
    VariantInit(pvarg);
    return S_OK;
}

STDAPI VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    // Checked before the destination is cleared, so an unsupported source costs the caller
    // nothing.
    if (!(pvargSrc->vt & VT_BYREF) && !knownScalar(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr))
        return hr;
    *pvargDest = *pvargSrc;
    if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
        // Copying by byte count keeps embedded zeros and odd lengths. A VT_BYREF string fails the
        // equality test above and keeps sharing its pointer.
        pvargDest->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                                   SysStringByteLen(pvargSrc->bstrVal));
        if (!pvargDest->bstrVal) {
            // The old value is already gone, so the destination ends up VT_EMPTY.
            VariantInit(pvargDest);
            return E_OUTOFMEMORY;
        }
    } else if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal) {
        // The structure assignment copied only the pointer; the destination needs its own
        // reference for VariantClear to release.
        pvargDest->punkVal->AddRef();
    }
    return S_OK;
}
