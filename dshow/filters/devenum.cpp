// The system device enumerator (CLSID_SystemDeviceEnum): device monikers
// over the registered device categories.
#include "devicecategory.h"

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <QLoggingCategory>

#include <mutex>
#include <utility>

#include "../com/classtable.h"
#include "../com/moniker.h"
#include "base/comref.h"

// Keeps a list of device-listing functions keyed by category CLSID and serves it to COM clients as
// moniker enumerators. Registration appends to the list; CreateClassEnumerator runs the functions
// matching its category and turns each returned entry into a moniker. No results are cached, so
// each call reflects the devices present then.
Q_LOGGING_CATEGORY(lcDevEnum, "kelvox.runtime.devenum", QtWarningMsg)

namespace kxds {

namespace {

struct Categories {
    std::mutex lock;
    std::vector<std::pair<CLSID, std::function<std::vector<DeviceEntry>()>>> list; // guarded by lock
};

// Built on the first call, so a registration made during another file's static initialisation
// still finds a constructed list and mutex.
Categories &categories()
{
    static Categories c;
    return c;
}

class SystemDeviceEnum final : public ICreateDevEnum
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICreateDevEnum)
            return handOut(static_cast<ICreateDevEnum *>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    KXDS_IMPLEMENT_REFCOUNT(SystemDeviceEnum)
    virtual ~SystemDeviceEnum() = default;

    // Returns S_FALSE with a null enumerator for an empty or unknown
    // category, as callers of the platform expect.
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker **enumerator, DWORD) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        std::vector<ComPtr<IMoniker>> monikers;
        // The entries belong to this call's temporary vector, which lives until the loop ends, so
        // their strings and create function can be moved out.
        for (DeviceEntry &d : enumerateDeviceCategory(category)) {
            DeviceMonikerDesc desc;
            desc.displayName = std::move(d.displayName);
            desc.friendlyName = std::move(d.friendlyName);
            desc.clsid = d.clsid;
            desc.create = std::move(d.create);
            monikers.push_back(ComPtr<IMoniker>::adopt(createDeviceMoniker(std::move(desc))));
        }
        if (monikers.empty())
            return S_FALSE;
        *enumerator = createMonikerEnumerator(std::move(monikers));
        return *enumerator ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

HRESULT createInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    auto *e = new SystemDeviceEnum;
    HRESULT hr = e->QueryInterface(riid, ppv);
    // Gives up the initial count of 1. After a successful QueryInterface the caller's reference
    // remains; for an unsupported riid this was the last one.
    e->Release();
    return hr;
}

} // namespace

void registerDeviceCategory(REFCLSID category, std::function<std::vector<DeviceEntry>()> enumerate)
{
    Categories &c = categories();
    std::lock_guard<std::mutex> lock(c.lock);
    // Entries are never removed, so whatever the function captures must stay valid for later
    // enumerations.
    c.list.emplace_back(category, std::move(enumerate));
}

std::vector<DeviceEntry> enumerateDeviceCategory(REFCLSID category)
{
    // Matching functions are copied out under the lock and called after it is released: the mutex
    // is not recursive, so a function that registers or enumerates categories itself would
    // otherwise deadlock.
    std::vector<std::function<std::vector<DeviceEntry>()>> sources;
    {
        Categories &c = categories();
        std::lock_guard<std::mutex> lock(c.lock);
        for (const auto &e : c.list)
            if (e.first == category)
                sources.push_back(e.second);
    }
    std::vector<DeviceEntry> result;
    // Registration order is kept: functions returning 2 and 1 devices give 3 entries, the first
    // function's 2 leading.
    for (const auto &f : sources) {
        std::vector<DeviceEntry> part = f();
        for (DeviceEntry &d : part)
            result.push_back(std::move(d));
    }
    return result;
}

} // namespace kxds

KXDS_REGISTER_CLASS(CLSID_SystemDeviceEnum, "System device enumerator", kxds::createInstance);
