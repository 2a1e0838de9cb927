/*
 * COM library functions: object creation over the runtime's class table,
 * task memory, bind contexts and GUID strings.
 *
 * The runtime is in-process only: CoCreateInstance finds classes that the
 * runtime's areas (and tests) registered in its class table, whatever the
 * CLSCTX asked for as long as it includes an in-process context.
 * CoInitialize(Ex)/CoUninitialize only keep a per-thread count: no
 * apartment is needed, since every runtime object is free-threaded.
 * Thread: every function is safe from any thread.
 */
#ifndef KELVOX_DSHOW_OBJBASE_H
#define KELVOX_DSHOW_OBJBASE_H

#include "objidl.h"
#include "oleauto.h"

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_NO_CODE_DOWNLOAD = 0x400,
    CLSCTX_NO_FAILURE_LOG = 0x4000,
    CLSCTX_DISABLE_AAA = 0x8000,
    CLSCTX_ENABLE_AAA = 0x10000
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

/* S_OK on a thread's first call, S_FALSE on later ones (each is balanced
 * by CoUninitialize). CoInitializeEx: RPC_E_CHANGED_MODE when the thread
 * was first initialised with the other threading model. */
STDAPI CoInitialize(LPVOID pvReserved);
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
STDAPI_(void) CoUninitialize(void);

/* Ownership: *ppv receives a new reference for the caller.
 * Returns REGDB_E_CLASSNOTREG for a class the runtime does not have,
 * CLASS_E_NOAGGREGATION for a non-null pUnkOuter, E_POINTER for a null
 * ppv, E_NOINTERFACE when the object lacks riid, or the class's own
 * creation failure; *ppv is null on every failure. */
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv);
/* The class factory of a registered class (IID_IClassFactory). */
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID *ppv);

/* Task memory: blocks that cross an interface (media types' format
 * blocks, display names, arrays returned by enumerators) are allocated and
 * freed with these, or with the IMalloc from CoGetMalloc (the same heap).
 * CoTaskMemAlloc(0) returns a valid, unique block. */
STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);
/* dwMemContext must be 1 (MEMCTX_TASK). Ownership: *ppMalloc is a new
 * reference on the process-wide allocator. */
STDAPI CoGetMalloc(DWORD dwMemContext, LPMALLOC *ppMalloc);
#define MEMCTX_TASK 1

/* Ownership: *ppbc is a new bind context the caller releases. */
STDAPI CreateBindCtx(DWORD reserved, LPBC *ppbc);

/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) into lpsz;
 * returns the number of characters written including the terminator
 * (39), or 0 when cchMax is too small. */
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
/* Ownership: *lplpsz is task memory (CoTaskMemFree). */
STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz);
STDAPI StringFromIID(REFIID rclsid, LPOLESTR *lplpsz);
/* Parses the braced form (hex digits of either case); CO_E_CLASSSTRING
 * for anything else (*pclsid is then GUID_NULL). */
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

#include "winbase.h"

#endif
