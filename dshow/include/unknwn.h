/*
 * IUnknown: the root of every COM interface.
 *
 * Reference counts are atomic (InterlockedIncrement/Decrement), since
 * filters are called from the application thread, the graph manager's
 * threads and streaming threads at once. An object is born with one
 * reference owned by its creator; every interface pointer handed out
 * (QueryInterface, out-parameters) carries a reference the caller releases.
 * IUnknown has no virtual destructor, as on the platform: an object deletes
 * itself from its own Release.
 */
#ifndef KELVOX_DSHOW_UNKNWN_H
#define KELVOX_DSHOW_UNKNWN_H

#include "guiddef.h"
#include "winerror.h"

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

interface IUnknown
{
    STDMETHOD(QueryInterface)(REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown *LPUNKNOWN;

DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

/* A factory for one class. CreateInstance: a non-null outer unknown gives
 * CLASS_E_NOAGGREGATION (the runtime does not aggregate). */
interface IClassFactory : public IUnknown
{
    STDMETHOD(CreateInstance)(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};
typedef IClassFactory *LPCLASSFACTORY;

#endif
