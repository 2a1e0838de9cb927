/*
 * Error texts for DirectShow HRESULTs. The codes themselves are in
 * vfwmsgs.h.
 */
#ifndef KELVOX_DSHOW_ERRORS_H
#define KELVOX_DSHOW_ERRORS_H

#include "wtypes.h"
#include "winerror.h"
#include "vfwmsgs.h"

#define MAX_ERROR_TEXT_LEN 160

/* Writes the runtime's text for `hr` (at most `maxLength` characters with
 * the terminating zero) into `buffer`.
 * Returns: the number of characters written without the zero; 0 when
 * the code has no text or the arguments are invalid.
 * Thread: any thread. */
EXTERN_C KELVOX_DSHOW_EXPORT DWORD AMGetErrorTextW(HRESULT hr, WCHAR *buffer, DWORD maxLength);
EXTERN_C KELVOX_DSHOW_EXPORT DWORD AMGetErrorTextA(HRESULT hr, CHAR *buffer, DWORD maxLength);
#define AMGetErrorText AMGetErrorTextW

#endif
