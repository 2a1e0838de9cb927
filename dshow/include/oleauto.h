/*
 * BSTR functions (and, through oaidl.h, the VARIANT functions).
 *
 * A BSTR points at the first character of a zero-terminated UTF-16 string
 * preceded by a 32-bit byte count, as on the platform: embedded zeros are
 * allowed, and SysStringLen reads the count, not the terminator. A null BSTR
 * is a valid empty string everywhere (length 0, freeing it does nothing).
 * Thread: all functions are safe from any thread.
 */
#ifndef KELVOX_DSHOW_OLEAUTO_H
#define KELVOX_DSHOW_OLEAUTO_H

#include "oaidl.h"

/* Ownership: returns a new BSTR the caller frees with SysFreeString, or null
 * when out of memory (or, for SysAllocString, when psz is null). */
STDAPI_(BSTR) SysAllocString(const OLECHAR *psz);
/* Copies len characters from strIn (which may be null: the string is then
 * zero-filled); embedded zeros are kept. */
STDAPI_(BSTR) SysAllocStringLen(const OLECHAR *strIn, UINT len);
/* A BSTR of len bytes (odd lengths allowed), e.g. for binary data. */
STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len);
/* Reallocates *pbstr to a copy of psz; TRUE on success. */
STDAPI_(INT) SysReAllocString(BSTR *pbstr, const OLECHAR *psz);
STDAPI_(void) SysFreeString(BSTR bstrString);
/* Length in characters (0 for a null BSTR). */
STDAPI_(UINT) SysStringLen(BSTR pbstr);
STDAPI_(UINT) SysStringByteLen(BSTR bstr);

#endif
