// The message table, FormatMessageW/A and the LocalAlloc heap.
#include "messages.h"

#include <windows.h>

#include <QString>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace kxds {

namespace {

// Keeps message texts by 32-bit code and formats them for callers. registerMessages fills the
// shared table, messageText searches it under the lock, and both FormatMessage variants go through
// lookup before they add the line break and write to the caller's buffer or to a new LocalAlloc
// block. A caller that asked for an allocated buffer releases it with LocalFree.
struct Table
{
    std::mutex lock;
    std::unordered_map<uint32_t, const char16_t *> texts; // guarded by lock
};

// Built on first use, because KXDS_REGISTER_MESSAGES registers from static initialisers, whose
// order across source files is not defined.
Table &table()
{
    static Table t;
    return t;
}

} // namespace

void registerMessages(const MessageText *entries, size_t count)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 0; i < count; ++i)
        t.texts[uint32_t(entries[i].code)] = entries[i].text;
}

// Tries the exact code, then the other form of a Win32 error. With a text stored under 0x80070002,
// code 2 misses at first and is found through HRESULT_FROM_WIN32; with a text stored under 5,
// 0x80070005 is found by its low 16 bits.
const char16_t *messageText(HRESULT code)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto find = [&](uint32_t c) -> const char16_t * {
        auto it = t.texts.find(c);
        return it == t.texts.end() ? nullptr : it->second;
    };
    const uint32_t c = uint32_t(code);
    if (const char16_t *s = find(c))
        return s;
    if ((c & 0xFFFF0000u) == 0x80070000u) // a Win32 error as an HRESULT
        return find(c & 0xFFFFu);
    // Zero is left out because HRESULT_FROM_WIN32(0) is 0 again, which the exact search has
    // already missed.
    if (c != 0 && c <= 0xFFFFu) // a Win32 error code
        return find(uint32_t(HRESULT_FROM_WIN32(c)));
    return nullptr;
}

} // namespace kxds

WINBASEAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    // A request for 0 bytes allocates 1, so a null result means failure and nothing else.
    void *p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

WINBASEAPI HLOCAL LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

namespace {

// Finds the text and the length to write (with "\r\n"); 0 when none.
const char16_t *lookup(DWORD dwFlags, DWORD id, size_t *length)
{
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER); // no message modules or format strings here
        return nullptr;
    }
    const char16_t *text = kxds::messageText(HRESULT(id));
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return nullptr;
    }
    *length = std::char_traits<char16_t>::length(text) + 2;
    return text;
}

} // namespace

// Returns the characters written without the terminator, or 0 with the last error set. A
// five-character text gives length 7 with the line break, so the buffer needs room for 8.
WINBASEAPI DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                                void *)
{
    size_t length = 0;
    const char16_t *text = lookup(dwFlags, dwMessageId, &length);
    if (!text)
        return 0;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LPWSTR out;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // lpBuffer is really an LPWSTR*; nSize is the minimum to allocate.
        const size_t chars = std::max<size_t>(length + 1, nSize);
        out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
        if (!out)
            return 0;
        *reinterpret_cast<LPWSTR *>(lpBuffer) = out;
    } else {
        // A short buffer is refused before anything is written; the text is not cut.
        if (nSize < length + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        out = lpBuffer;
    }
    std::memcpy(out, text, (length - 2) * sizeof(WCHAR));
    out[length - 2] = u'\r';
    out[length - 1] = u'\n';
    out[length] = 0;
    return DWORD(length);
}

WINBASEAPI DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                                void *)
{
    // This length counts UTF-16 units and is not used for sizing here. The UTF-8 text is measured
    // again below, since one unit can take several bytes: "é" is one unit but two bytes.
    size_t length = 0;
    const char16_t *text = lookup(dwFlags, dwMessageId, &length);
    if (!text)
        return 0;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const QByteArray utf8 = QString::fromUtf16(text).toUtf8() + "\r\n";
    const size_t n = size_t(utf8.size());
    LPSTR out;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        out = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, std::max<size_t>(n + 1, nSize)));
        if (!out)
            return 0;
        *reinterpret_cast<LPSTR *>(lpBuffer) = out;
    } else {
        if (nSize < n + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        out = lpBuffer;
    }
    // The extra byte copies the terminator that QByteArray keeps after its data.
    std::memcpy(out, utf8.constData(), n + 1);
    return DWORD(n);
}
