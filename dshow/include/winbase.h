/*
 * Win32 base services: handles, events and waits, last-error, time, file
 * and device I/O, message texts, atomic counters.
 *
 * A HANDLE is a runtime object with a kind tag (event, file, CD-ROM
 * drive); CloseHandle works on every kind and answers FALSE with
 * ERROR_INVALID_HANDLE for a value that is not a live handle.
 * Thread: every function is safe from any thread; the last error is kept
 * per thread.
 */
#ifndef KELVOX_DSHOW_WINBASE_H
#define KELVOX_DSHOW_WINBASE_H

#include "wtypes.h"
#include "winerror.h"

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAXIMUM_WAIT_OBJECTS 64
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define STATUS_WAIT_0 ((DWORD)0x00000000L)

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

/* ---- atomic counters (reference counts) ---- */
/* Each returns the resulting value (InterlockedExchange and
 * InterlockedCompareExchange the previous one); sequentially consistent. */
inline LONG InterlockedIncrement(volatile LONG *addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG *addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG *addend, LONG value)
{
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG *destination, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

/* ---- last error ---- */
WINBASEAPI DWORD GetLastError(void);
WINBASEAPI void SetLastError(DWORD dwErrCode);

/* ---- handles, events and waits ---- */
WINBASEAPI BOOL CloseHandle(HANDLE hObject);
/* bManualReset: TRUE keeps the event signalled until ResetEvent; FALSE
 * releases one waiter and resets. lpName must be null (named events are
 * not supported: ERROR_NOT_SUPPORTED). Ownership: the caller closes the
 * handle with CloseHandle. Returns null on failure (GetLastError). */
WINBASEAPI HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                               LPCWSTR lpName);
WINBASEAPI HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName);
#define CreateEvent CreateEventW
WINBASEAPI BOOL SetEvent(HANDLE hEvent);
WINBASEAPI BOOL ResetEvent(HANDLE hEvent);
/* WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE) for a
 * handle that is not an event. An auto-reset event is reset by the wait
 * that it satisfies. */
WINBASEAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
/* bWaitAll FALSE: WAIT_OBJECT_0 + the lowest index signalled; TRUE: waits
 * until all are signalled at once and consumes them together. nCount must
 * be 1..MAXIMUM_WAIT_OBJECTS (else WAIT_FAILED, ERROR_INVALID_PARAMETER). */
WINBASEAPI DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

/* ---- time ---- */
WINBASEAPI void Sleep(DWORD dwMilliseconds);
/* Milliseconds since an arbitrary start, on a monotonic clock. */
WINBASEAPI DWORD GetTickCount(void);
WINBASEAPI ULONGLONG GetTickCount64(void);
WINBASEAPI DWORD timeGetTime(void);
/* A monotonic counter in units of QueryPerformanceFrequency (nanoseconds). */
WINBASEAPI BOOL QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount);
WINBASEAPI BOOL QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency);

/* ---- files and devices ---- */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

/* "\\.\CdromN" opens the N-th CD drive (/dev/srN), "\\.\X:" the drive
 * whose letter is 'D' + N; the environment variable KELVOX_CDROMn_IMAGE
 * points drive N at a disc image instead (see docs/design/win32.md). Other
 * names open regular files for reading (OPEN_EXISTING only).
 * Returns INVALID_HANDLE_VALUE on failure with GetLastError set
 * (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_READY ...).
 * Ownership: the caller closes the handle with CloseHandle. */
WINBASEAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
WINBASEAPI HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
/* Synchronous only (lpOverlapped must be null). */
WINBASEAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped);
WINBASEAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
WINBASEAPI BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
/* CD drives: IOCTL_CDROM_READ_TOC and IOCTL_CDROM_RAW_READ (ntddcdrm.h).
 * FALSE with ERROR_INVALID_FUNCTION for another code or handle kind,
 * ERROR_INSUFFICIENT_BUFFER / ERROR_INVALID_PARAMETER for short or bad
 * buffers, ERROR_NOT_READY without a disc, ERROR_SECTOR_NOT_FOUND past the
 * end of the disc. */
WINBASEAPI BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped);

/* ---- memory ---- */
typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
WINBASEAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
/* Returns null on success. */
WINBASEAPI HLOCAL LocalFree(HLOCAL hMem);

/* ---- message texts ---- */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_NEUTRAL 0x00
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

/* FORMAT_MESSAGE_FROM_SYSTEM: the runtime's text for dwMessageId (an
 * HRESULT, or a Win32 error code), a sentence ending in ".\r\n" as on the
 * platform. With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a
 * LPWSTR* that receives a LocalAlloc'd buffer (free with LocalFree);
 * otherwise nSize is the buffer's size in characters. Returns the number of
 * characters written without the terminator, or 0 (GetLastError:
 * ERROR_MR_MID_NOT_FOUND for a code without a text,
 * ERROR_INSUFFICIENT_BUFFER for a small buffer). Inserts are never
 * expanded. dwLanguageId is ignored (the texts are English). */
WINBASEAPI DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                LPWSTR lpBuffer, DWORD nSize, void *Arguments);
WINBASEAPI DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                LPSTR lpBuffer, DWORD nSize, void *Arguments);
#define FormatMessage FormatMessageW

#endif
