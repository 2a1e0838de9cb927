/*
 * Converts GUIDs to and from the 38-character braced text form and builds the COM string functions
 * on those conversions. Formatting goes through guidToString and parsing through guidFromString,
 * so the COM entry points add only argument checks, task memory and error codes.
 */
#include "guidstring.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>

namespace kxds {

std::u16string guidToString(REFGUID g)
{
    // The text is 38 characters plus a terminator, 39 bytes in all.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return std::u16string(buf, buf + 38);
}

QString guidToQString(REFGUID guid)
{
    const std::u16string s = guidToString(guid);
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

bool guidFromString(const char16_t *text, GUID *guid)
{
    // {8-4-4-4-12}
    static const char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (!text)
        return false;
    uint8_t nibbles[32];
    int n = 0;
    // A string that ends early is rejected at its terminator, which matches neither punctuation
    // nor a hex digit, so nothing beyond it is read.
    for (int i = 0; i < 38; ++i) {
        const char16_t c = text[i];
        if (kPattern[i] != 'x') {
            if (c != char16_t(kPattern[i]))
                return false;
            continue;
        }
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else
            return false;
        nibbles[n++] = uint8_t(v);
    }
    // Refuses trailing text after the closing brace.
    if (text[38] != 0)
        return false;
    // Joins hex digits with the most significant first: the digits 1, 2, A, B give 0x12AB.
    auto take = [&](int from, int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | nibbles[from + i];
        return v;
    };
    // The output is written only after the whole text has been accepted, so a failed parse leaves
    // it untouched and the callers below set GUID_NULL themselves.
    guid->Data1 = take(0, 8);
    guid->Data2 = uint16_t(take(8, 4));
    guid->Data3 = uint16_t(take(12, 4));
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = uint8_t(take(16 + 2 * i, 2));
    return true;
}

} // namespace kxds

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // 39 counts the terminator, as does the return value; 0 means nothing was written.
    if (!lpsz || cchMax < 39)
        return 0;
    const std::u16string s = kxds::guidToString(rguid);
    std::copy(s.begin(), s.end(), lpsz);
    lpsz[38] = 0;
    return 39;
}

STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz)
{
    if (!lplpsz)
        return E_INVALIDARG;
    // The caller owns the string and frees it with CoTaskMemFree.
    auto *p = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    *lplpsz = p;
    if (!p)
        return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, p, 39);
    return S_OK;
}

STDAPI StringFromIID(REFIID riid, LPOLESTR *lplpsz)
{
    return StringFromCLSID(riid, lplpsz);
}

STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!pclsid)
        return E_INVALIDARG;
    if (!kxds::guidFromString(lpsz, pclsid)) {
        *pclsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}

STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (!lpiid)
        return E_INVALIDARG;
    if (!kxds::guidFromString(lpsz, lpiid)) {
        *lpiid = GUID_NULL;
        // The same parse failure is CO_E_CLASSSTRING in CLSIDFromString.
        return E_INVALIDARG;
    }
    return S_OK;
}
