// The class table, CoCreateInstance/CoGetClassObject and the per-thread
// CoInitialize count.
#include "classtable.h"

#include <objbase.h>

#include <QLoggingCategory>

#include <map>
#include <mutex>

#include "comobject.h"
#include "guidstring.h"

// Keeps a process-wide map from CLSID to creation function and answers the COM activation calls
// from it. CoCreateInstance looks the function up and calls it at once, while CoGetClassObject
// wraps it in a factory that calls it later. One mutex guards the map and is held only for the map
// access itself, not while an object is created. The CoInitialize count is separate per-thread
// state that activation does not consult.
Q_LOGGING_CATEGORY(lcCom, "kelvox.runtime.com", QtWarningMsg)

namespace kxds {

namespace {

struct GuidLess
{
    // Byte order is not numeric GUID order, but the map needs only a consistent one; GUID has no
    // padding bytes to upset memcmp.
    bool operator()(const GUID &a, const GUID &b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct ClassEntry
{
    std::string name;
    CreateInstanceFn create = nullptr;
};

struct ClassTable
{
    std::mutex lock;
    std::map<CLSID, ClassEntry, GuidLess> classes; // guarded by lock
};

ClassTable &table()
{
    static ClassTable t;
    return t;
}

std::atomic<long> g_liveObjects{0};

// The factory CoGetClassObject hands out: creates through the table entry.
class ClassFactory final : public ComObject<IClassFactory>
{
public:
    explicit ClassFactory(CreateInstanceFn fn)
        : m_create(fn)
    {
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return m_create(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IClassFactory) ? static_cast<IClassFactory *>(this) : nullptr;
    }
    // A copy of the pointer, so replacing or removing the registration later does not affect a
    // factory already handed out.
    const CreateInstanceFn m_create; // immutable
};

} // namespace

long liveComObjects()
{
    return g_liveObjects.load();
}

void detail::countComObject(int delta)
{
    g_liveObjects.fetch_add(delta);
}

void registerClass(REFCLSID clsid, const char *name, CreateInstanceFn fn)
{
    ClassTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // A null name becomes an empty one because std::string cannot be built from null.
    t.classes[clsid] = ClassEntry{name ? name : "", fn};
}

void unregisterClass(REFCLSID clsid)
{
    ClassTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    t.classes.erase(clsid);
}

CreateInstanceFn findClass(REFCLSID clsid)
{
    ClassTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.classes.find(clsid);
    // Returns the pointer by value so the caller runs it after the lock is gone; a creation
    // function that used the table under this non-recursive mutex would deadlock.
    return it == t.classes.end() ? nullptr : it->second.create;
}

std::string className(REFCLSID clsid)
{
    ClassTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.classes.find(clsid);
    return it == t.classes.end() ? std::string() : it->second.name;
}

std::vector<CLSID> registeredClasses()
{
    ClassTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    std::vector<CLSID> r;
    for (const auto &e : t.classes)
        r.push_back(e.first);
    return r;
}

} // namespace kxds

using namespace kxds;

STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    // One in-process bit is enough: CLSCTX_ALL passes, CLSCTX_LOCAL_SERVER alone is refused before
    // the lookup.
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG; // only in-process servers exist here
    CreateInstanceFn fn = findClass(rclsid);
    if (!fn) {
        qCDebug(lcCom) << "CoCreateInstance: no class" << guidToQString(rclsid);
        return REGDB_E_CLASSNOTREG;
    }
    const HRESULT hr = fn(riid, ppv);
    if (FAILED(hr)) {
        *ppv = nullptr;
        qCDebug(lcCom, "CoCreateInstance: %s failed: 0x%08x", className(rclsid).c_str(), unsigned(hr));
    }
    return hr;
}

STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID *ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    CreateInstanceFn fn = findClass(rclsid);
    if (!fn)
        return REGDB_E_CLASSNOTREG;
    auto *factory = new ClassFactory(fn);
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // Drops the creator's reference. After a successful QueryInterface the caller's reference
    // remains; after a failed one this deletes the factory.
    factory->Release();
    return hr;
}

namespace {
// The per-thread CoInitialize state: how often initialised, and the model
// the first call chose.
thread_local int t_initCount = 0;
thread_local DWORD t_initModel = COINIT_MULTITHREADED;
} // namespace

STDAPI CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    // COINIT_MULTITHREADED is 0, so this one bit decides the model and other flags are ignored.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_initCount > 0) {
        // A refused call leaves the count alone, so it must not be paired with CoUninitialize.
        if (model != t_initModel)
            return RPC_E_CHANGED_MODE;
        ++t_initCount;
        return S_FALSE;
    }
    t_initModel = model;
    t_initCount = 1;
    return S_OK;
}

STDAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

STDAPI_(void) CoUninitialize(void)
{
    // Two successful initialisations need two calls here; at 0 the thread may choose another
    // model, and further calls do nothing.
    if (t_initCount > 0)
        --t_initCount;
}
