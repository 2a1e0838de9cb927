/*
 * HRESULT helpers and the generic COM result codes. The DirectShow codes
 * (VFW_E_*, VFW_S_*) live in vfwmsgs.h. Every failure code the runtime
 * returns has a text in the runtime's message table (FormatMessageW).
 */
#ifndef KELVOX_DSHOW_WINERROR_H
#define KELVOX_DSHOW_WINERROR_H

#include "wtypes.h"

/* Looks at the sign bit alone, so S_FALSE (1) counts as success; compare with S_OK where the two
   must be told apart. */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define HRESULT_SEVERITY(hr) (((hr) >> 31) & 0x1)
/* Severity goes to bit 31, the facility to bit 16 upward, the code to the low bits: (1,
   FACILITY_ITF, 0x154) gives 0x80040154, the value of REGDB_E_CLASSNOTREG. The code isn't masked,
   so one above 0xFFFF would spill into the facility. */
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
/* Zero stays S_OK and a value that is negative as an HRESULT passes unchanged, so an already
   converted result isn't wrapped twice. ERROR_FILE_NOT_FOUND (2) becomes 0x80070002. The argument
   is evaluated more than once, so don't pass a call. */
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define NOERROR S_OK

#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_NOTIMPL ((HRESULT)0x80004001)
/* The low half is 14, not ERROR_NOT_ENOUGH_MEMORY (8), so converting that code doesn't yield
   E_OUTOFMEMORY. */
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_HANDLE ((HRESULT)0x80070006)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_PENDING ((HRESULT)0x8000000A)

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define MK_E_NOOBJECT ((HRESULT)0x800401E5)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)

/* Win32 error codes (GetLastError, registry functions). */
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_READY 21L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_IO_DEVICE 1117L

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFFL

#endif
