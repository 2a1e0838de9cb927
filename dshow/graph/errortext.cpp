// AMGetErrorTextW: the runtime's message table, as FormatMessageW reads it,
// without the trailing line end.
#include <windows.h>
#include <errors.h>

#include <cstring>

EXTERN_C KELVOX_DSHOW_EXPORT DWORD AMGetErrorTextW(HRESULT hr, WCHAR *buffer, DWORD maxLength)
{
    if (!buffer || maxLength == 0)
        return 0;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                             buffer, maxLength, nullptr);
    if (n == 0) {
        buffer[0] = 0;
        return 0;
    }
    // A text for display: without the line end the message table adds.
    while (n > 0 && (buffer[n - 1] == u'\n' || buffer[n - 1] == u'\r'))
        buffer[--n] = 0;
    return n;
}

EXTERN_C KELVOX_DSHOW_EXPORT DWORD AMGetErrorTextA(HRESULT hr, CHAR *buffer, DWORD maxLength)
{
    if (!buffer || maxLength == 0)
        return 0;
    WCHAR wide[MAX_ERROR_TEXT_LEN];
    DWORD n = AMGetErrorTextW(hr, wide, MAX_ERROR_TEXT_LEN);
    // The runtime's texts are plain English: narrowing keeps ASCII and
    // replaces anything else.
    DWORD i = 0;
    for (; i < n && i + 1 < maxLength; ++i)
        buffer[i] = wide[i] < 0x80 ? CHAR(wide[i]) : '?';
    buffer[i] = 0;
    return i;
}
