/*
 * COM object interfaces: task memory (IMalloc), persistence (IPersist,
 * IPersistStream), streams, bind contexts, monikers and their enumerators,
 * IEnumUnknown. Methods are in the platform's vtable order, since objects
 * cross between the runtime and the plug-in through these vtables.
 *
 * The runtime's monikers (device monikers of the system device enumerator)
 * implement GetDisplayName, BindToObject, BindToStorage (for IPropertyBag),
 * IsEqual, Hash, IsSystemMoniker and GetClassID; the other methods answer
 * E_NOTIMPL.
 */
#ifndef KELVOX_DSHOW_OBJIDL_H
#define KELVOX_DSHOW_OBJIDL_H

#include "unknwn.h"
#include "oaidl.h"

DEFINE_GUID(IID_IMalloc, 0x00000002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IRunningObjectTable, 0x00000010, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumUnknown, 0x00000100, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumString, 0x00000101, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);

/* Task memory. Thread: safe from any thread. Alloc/Realloc return null
 * when out of memory; Free(null) does nothing; GetSize answers the size
 * asked for at allocation (or (SIZE_T)-1 for a block it did not allocate);
 * DidAlloc answers 1 for its own blocks, 0 otherwise. */
interface IMalloc : public IUnknown
{
    STDMETHOD_(void *, Alloc)(SIZE_T cb) PURE;
    STDMETHOD_(void *, Realloc)(void *pv, SIZE_T cb) PURE;
    STDMETHOD_(void, Free)(void *pv) PURE;
    STDMETHOD_(SIZE_T, GetSize)(void *pv) PURE;
    STDMETHOD_(int, DidAlloc)(void *pv) PURE;
    STDMETHOD_(void, HeapMinimize)() PURE;
};
typedef IMalloc *LPMALLOC;

interface IPersist : public IUnknown
{
    STDMETHOD(GetClassID)(CLSID *pClassID) PURE;
};

interface ISequentialStream : public IUnknown
{
    STDMETHOD(Read)(void *pv, ULONG cb, ULONG *pcbRead) PURE;
    STDMETHOD(Write)(const void *pv, ULONG cb, ULONG *pcbWritten) PURE;
};

typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

enum tagSTREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum tagSTATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum tagSTGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };

interface IStream : public ISequentialStream
{
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(CopyTo)(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead, ULARGE_INTEGER *pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG *pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream **ppstm) PURE;
};
typedef IStream *LPSTREAM;

interface IPersistStream : public IPersist
{
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream *pStm) PURE;
    STDMETHOD(Save)(IStream *pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER *pcbSize) PURE;
};

interface IEnumUnknown : public IUnknown
{
    STDMETHOD(Next)(ULONG celt, IUnknown **rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumUnknown **ppenum) PURE;
};

interface IEnumString : public IUnknown
{
    STDMETHOD(Next)(ULONG celt, LPOLESTR *rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumString **ppenum) PURE;
};

interface IMoniker;
interface IEnumMoniker;

/* The running object table is not provided (GetRunningObjectTable answers
 * E_NOTIMPL); it is declared for the bind context's signature. */
interface IRunningObjectTable : public IUnknown
{
};

typedef struct tagBIND_OPTS {
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
} BIND_OPTS, *LPBIND_OPTS;

/* A bind context (CreateBindCtx). The runtime's keeps bind options, bound
 * objects (released by ReleaseBoundObjects or its destruction) and named
 * object parameters. */
interface IBindCtx : public IUnknown
{
    STDMETHOD(RegisterObjectBound)(IUnknown *punk) PURE;
    STDMETHOD(RevokeObjectBound)(IUnknown *punk) PURE;
    STDMETHOD(ReleaseBoundObjects)() PURE;
    STDMETHOD(SetBindOptions)(BIND_OPTS *pbindopts) PURE;
    STDMETHOD(GetBindOptions)(BIND_OPTS *pbindopts) PURE;
    STDMETHOD(GetRunningObjectTable)(IRunningObjectTable **pprot) PURE;
    STDMETHOD(RegisterObjectParam)(LPOLESTR pszKey, IUnknown *punk) PURE;
    STDMETHOD(GetObjectParam)(LPOLESTR pszKey, IUnknown **ppunk) PURE;
    STDMETHOD(EnumObjectParam)(IEnumString **ppenum) PURE;
    STDMETHOD(RevokeObjectParam)(LPOLESTR pszKey) PURE;
};
typedef IBindCtx *LPBC;
typedef IBindCtx *LPBINDCTX;

enum tagMKSYS {
    MKSYS_NONE = 0,
    MKSYS_GENERICCOMPOSITE = 1,
    MKSYS_FILEMONIKER = 2,
    MKSYS_ANTIMONIKER = 3,
    MKSYS_ITEMMONIKER = 4,
    MKSYS_POINTERMONIKER = 5,
    MKSYS_CLASSMONIKER = 7,
    MKSYS_OBJREFMONIKER = 8,
    MKSYS_SESSIONMONIKER = 9,
    MKSYS_LUAMONIKER = 10
};

/* A name for an object. GetDisplayName: Ownership: *ppszDisplayName is
 * task memory the caller frees with CoTaskMemFree. BindToObject: creates
 * the named object and returns the interface asked for (a new reference).
 * BindToStorage with IID_IPropertyBag: the object's properties. IsEqual:
 * S_OK when both monikers have the same display name, S_FALSE otherwise. */
interface IMoniker : public IPersistStream
{
    STDMETHOD(BindToObject)(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riidResult, void **ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riid, void **ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx *pbc, DWORD dwReduceHowFar, IMoniker **ppmkToLeft, IMoniker **ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker *pmkRight, BOOL fOnlyIfNotGeneric, IMoniker **ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker **ppenumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker *pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD *pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx *pbc, IMoniker *pmkToLeft, IMoniker *pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx *pbc, IMoniker *pmkToLeft, FILETIME *pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker **ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker *pmkOther, IMoniker **ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker *pmkOther, IMoniker **ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR *ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR pszDisplayName, ULONG *pchEaten,
                                IMoniker **ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD *pdwMksys) PURE;
};
typedef IMoniker *LPMONIKER;

/* Next(celt, rgelt, fetched): each moniker returned carries a reference
 * for the caller; S_OK when celt were returned, S_FALSE when fewer (the
 * count through pceltFetched, which may be null only when celt is 1).
 * Skip: S_FALSE when fewer than celt were left. Clone: an enumerator at the
 * same position over the same items. */
interface IEnumMoniker : public IUnknown
{
    STDMETHOD(Next)(ULONG celt, IMoniker **rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker **ppenum) PURE;
};
typedef IEnumMoniker *LPENUMMONIKER;

#endif
