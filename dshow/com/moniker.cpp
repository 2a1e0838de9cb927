// Device monikers, their property bags, the moniker enumerator and bind
// contexts.
#include "moniker.h"

#include <QLoggingCategory>

#include <map>
#include <memory>
#include <mutex>

#include "comobject.h"
#include "guidstring.h"

// Implements device monikers that create their object through a stored function and expose their
// properties through a read-only bag. A DeviceMonikerDesc becomes a moniker; BindToObject calls
// its creation function, and BindToStorage returns a bag sharing the moniker's property list.
// Enumerators walk a shared, unchanging list of monikers, each with its own locked position. Bind
// contexts hold references to bound objects and named parameters under a lock, but the device
// monikers here ignore the context passed to them.
Q_DECLARE_LOGGING_CATEGORY(lcCom)

namespace kxds {

namespace {

// The match is exact and case-sensitive; a null b matches nothing, not even an empty name.
bool sameName(const std::u16string &a, LPCOLESTR b)
{
    return b && a == std::u16string(b);
}

// Copies s with a terminator into task memory, which the caller frees with CoTaskMemFree. When
// allocation fails, *out is null.
HRESULT copyToTaskString(const std::u16string &s, LPOLESTR *out)
{
    auto *p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    *out = p;
    if (!p)
        return E_OUTOFMEMORY;
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = 0;
    return S_OK;
}

// The properties of one moniker. Immutable after construction.
class PropertyBag final : public ComObject<IPropertyBag>
{
public:
    // Shares ownership of the list, so a bag stays usable after its moniker is gone.
    explicit PropertyBag(std::shared_ptr<const std::vector<MonikerProperty>> props)
        : m_props(std::move(props))
    {
    }

    STDMETHODIMP Read(LPCOLESTR name, VARIANT *var, IErrorLog *) override
    {
        if (!name || !var)
            return E_POINTER;
        // The first match wins. The moniker puts FriendlyName and CLSID at the front, so an extra
        // property with either name is never reached.
        for (const MonikerProperty &p : *m_props) {
            if (!sameName(p.name, name))
                continue;
            // On entry vt states the type wanted, with VT_EMPTY for the natural one, so the caller
            // must initialise it. The variant's old contents are overwritten, not cleared.
            const VARTYPE want = var->vt;
            if (const auto *s = std::get_if<std::u16string>(&p.value)) {
                if (want != VT_EMPTY && want != VT_BSTR)
                    return E_FAIL; // no conversion from text
                // The explicit length keeps embedded nulls. The caller owns the BSTR.
                BSTR b = SysAllocStringLen(s->data(), UINT(s->size()));
                if (!b)
                    return E_OUTOFMEMORY;
                var->vt = VT_BSTR;
                var->bstrVal = b;
                return S_OK;
            }
            // std::get throws if the value is not a LONG, so another value type would need its own
            // branch before this line.
            const LONG v = std::get<LONG>(p.value);
            if (want == VT_EMPTY || want == VT_I4 || want == VT_INT) {
                // A request for VT_EMPTY is answered as VT_I4, while VT_INT keeps its own tag;
                // both store the value in lVal.
                var->vt = want == VT_EMPTY ? VARTYPE(VT_I4) : want;
                var->lVal = v;
            } else if (want == VT_UI4 || want == VT_UINT) {
                var->vt = want;
                // Negative values wrap rather than fail: -1 reads as 4294967295.
                var->ulVal = ULONG(v);
            } else {
                return E_FAIL;
            }
            return S_OK;
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT *) override
    {
        return E_ACCESSDENIED; // the runtime's device properties are read-only
    }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IPropertyBag) ? static_cast<IPropertyBag *>(this) : nullptr;
    }
    const std::shared_ptr<const std::vector<MonikerProperty>> m_props;
};

class DeviceMoniker final : public ComObject<IMoniker>
{
public:
    // The initialisers move the display name and creation function out of desc, so the body may
    // use only the remaining fields.
    explicit DeviceMoniker(DeviceMonikerDesc desc)
        : m_displayName(std::move(desc.displayName))
        , m_create(std::move(desc.create))
    {
        auto props = std::make_shared<std::vector<MonikerProperty>>();
        props->push_back({u"FriendlyName", desc.friendlyName});
        props->push_back({u"CLSID", guidToString(desc.clsid)});
        for (MonikerProperty &p : desc.extra)
            props->push_back(std::move(p));
        // The list is filled while still mutable and then stored as const, which lets bags on
        // different threads read it without a lock.
        m_props = std::move(props);
    }

    // IPersist / IPersistStream: monikers are not saved.
    STDMETHODIMP GetClassID(CLSID *id) override
    {
        if (!id)
            return E_POINTER;
        *id = CLSID_CDeviceMoniker;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream *) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream *, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *) override { return E_NOTIMPL; }

    // Each call runs the creation function again; the moniker does not cache the object.
    STDMETHODIMP BindToObject(IBindCtx *, IMoniker *left, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (left)
            return E_INVALIDARG; // device monikers are never composed
        // Calling an empty std::function would throw, so a moniker without a creation function is
        // answered here.
        if (!m_create)
            return MK_E_NOOBJECT;
        const HRESULT hr = m_create(riid, ppv);
        if (FAILED(hr)) {
            *ppv = nullptr;
            qCDebug(lcCom, "BindToObject(%s) failed: 0x%08x",
                    QString::fromUtf16(m_displayName.data(), qsizetype(m_displayName.size())).toUtf8().constData(),
                    unsigned(hr));
        }
        return hr;
    }
    STDMETHODIMP BindToStorage(IBindCtx *, IMoniker *left, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (left)
            return E_INVALIDARG;
        // The bag starts with our reference. QueryInterface adds the caller's, and Release then
        // leaves the caller as sole owner, or deletes the bag if riid was not supported.
        auto *bag = new PropertyBag(m_props);
        const HRESULT hr = bag->QueryInterface(riid, ppv);
        bag->Release();
        // An interface the bag lacks is reported in moniker terms; other results pass through.
        return hr == E_NOINTERFACE ? MK_E_NOSTORAGE : hr;
    }
    STDMETHODIMP Reduce(IBindCtx *, DWORD, IMoniker **, IMoniker **reduced) override
    {
        if (!reduced)
            return E_POINTER;
        // The returned pointer carries a reference of its own, which the caller must release.
        AddRef();
        *reduced = this;
        return MK_S_REDUCED_TO_SELF;
    }
    STDMETHODIMP ComposeWith(IMoniker *, BOOL, IMoniker **out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Enum(BOOL, IEnumMoniker **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr; // no sub-monikers
        return S_OK;
    }
    STDMETHODIMP IsEqual(IMoniker *other) override
    {
        if (!other)
            return S_FALSE;
        if (other == static_cast<IMoniker *>(this))
            return S_OK;
        // Equality is by display name, asked through the interface, so other IMoniker
        // implementations can compare equal too. Hash uses the same name, so equal device monikers
        // hash alike; change the two together.
        return monikerDisplayName(other) == m_displayName ? S_OK : S_FALSE;
    }
    STDMETHODIMP Hash(DWORD *hash) override
    {
        if (!hash)
            return E_POINTER;
        // Each step takes a whole UTF-16 unit, not a byte, and the product wraps at 32 bits. The
        // name "a" gives 0xE40C292C; an empty name gives the starting value.
        DWORD h = 2166136261u; // FNV-1a over the display name
        for (char16_t c : m_displayName)
            h = (h ^ DWORD(c)) * 16777619u;
        *hash = h;
        return S_OK;
    }
    STDMETHODIMP IsRunning(IBindCtx *, IMoniker *, IMoniker *) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx *, IMoniker *, FILETIME *) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker **out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CommonPrefixWith(IMoniker *, IMoniker **out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RelativePathTo(IMoniker *, IMoniker **out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDisplayName(IBindCtx *, IMoniker *, LPOLESTR *out) override
    {
        if (!out)
            return E_POINTER;
        return copyToTaskString(m_displayName, out);
    }
    STDMETHODIMP ParseDisplayName(IBindCtx *, IMoniker *, LPOLESTR, ULONG *eaten, IMoniker **out) override
    {
        if (eaten)
            *eaten = 0;
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsSystemMoniker(DWORD *mksys) override
    {
        if (!mksys)
            return E_POINTER;
        *mksys = MKSYS_NONE;
        return S_FALSE;
    }

private:
    void *findInterface(REFIID riid) override
    {
        // One pointer serves all three IIDs because IMoniker derives from IPersistStream, which
        // derives from IPersist.
        if (IsEqualGUID(riid, IID_IMoniker) || IsEqualGUID(riid, IID_IPersistStream)
            || IsEqualGUID(riid, IID_IPersist))
            return static_cast<IMoniker *>(this);
        return nullptr;
    }

    const std::u16string m_displayName;
    const std::function<HRESULT(REFIID, void **)> m_create;
    std::shared_ptr<const std::vector<MonikerProperty>> m_props; // set in the constructor only
};

using MonikerList = std::vector<ComPtr<IMoniker>>;

class MonikerEnumerator final : public ComObject<IEnumMoniker>
{
public:
    // The position must not exceed the list size, because Skip subtracts it from the size without
    // a check.
    MonikerEnumerator(std::shared_ptr<const MonikerList> list, size_t position)
        : m_list(std::move(list))
        , m_position(position)
    {
    }

    STDMETHODIMP Next(ULONG celt, IMoniker **rgelt, ULONG *fetched) override
    {
        if (!rgelt)
            return E_POINTER;
        // A caller asking for several must be able to learn how many arrived, since only that many
        // slots are written.
        if (celt > 1 && !fetched)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        ULONG n = 0;
        // copyTo adds a reference for the caller to each moniker. With three in the list, Next(2)
        // returns two and S_OK, and a second Next(2) returns one and S_FALSE.
        while (n < celt && m_position < m_list->size())
            (*m_list)[m_position++].copyTo(&rgelt[n++]);
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Comparing with what is left avoids overflow in position plus celt. At position 3 of 5,
        // Skip(3) moves to 5 and returns S_FALSE.
        const size_t left = m_list->size() - m_position;
        if (celt > left) {
            m_position = m_list->size();
            return S_FALSE;
        }
        m_position += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMoniker **out) override
    {
        if (!out)
            return E_POINTER;
        // The lock gives the clone a consistent position. The list is shared, but afterwards the
        // two enumerators advance independently.
        std::lock_guard<std::mutex> g(m_lock);
        *out = new MonikerEnumerator(m_list, m_position);
        return S_OK;
    }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IEnumMoniker) ? static_cast<IEnumMoniker *>(this) : nullptr;
    }

    const std::shared_ptr<const MonikerList> m_list; // immutable, shared with clones
    std::mutex m_lock;
    size_t m_position; // guarded by m_lock
};

struct WideLess
{
    bool operator()(const std::u16string &a, const std::u16string &b) const { return a < b; }
};

class BindContext final : public ComObject<IBindCtx>
{
public:
    STDMETHODIMP RegisterObjectBound(IUnknown *punk) override
    {
        if (!punk)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        // Takes a reference. Duplicates are kept, so an object registered twice needs two revokes.
        m_bound.emplace_back(punk);
        return S_OK;
    }
    STDMETHODIMP RevokeObjectBound(IUnknown *punk) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_bound.begin(); it != m_bound.end(); ++it) {
            // Compares raw pointers without QueryInterface, so the caller must pass the same
            // interface pointer it registered.
            if (it->get() == punk) {
                m_bound.erase(it);
                return S_OK;
            }
        }
        return MK_E_NOTBOUND;
    }
    STDMETHODIMP ReleaseBoundObjects() override
    {
        // Takes over the references so that they are dropped when the function returns. A
        // destructor that calls back into this context would otherwise block on m_lock.
        std::vector<ComPtr<IUnknown>> drop;
        {
            std::lock_guard<std::mutex> g(m_lock);
            drop.swap(m_bound);
        }
        return S_OK; // released outside the lock
    }
    STDMETHODIMP SetBindOptions(BIND_OPTS *opts) override
    {
        if (!opts || opts->cbStruct < sizeof(BIND_OPTS))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        m_options = *opts;
        // A larger structure is accepted, but only its BIND_OPTS part is stored, so the saved size
        // must match that part.
        m_options.cbStruct = sizeof(BIND_OPTS);
        return S_OK;
    }
    STDMETHODIMP GetBindOptions(BIND_OPTS *opts) override
    {
        if (!opts || opts->cbStruct < sizeof(BIND_OPTS))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        const DWORD size = opts->cbStruct;
        *opts = m_options;
        // Tells the caller how much was filled in. With a larger structure, the fields after
        // BIND_OPTS are left as they were.
        opts->cbStruct = size < sizeof(BIND_OPTS) ? size : DWORD(sizeof(BIND_OPTS));
        return S_OK;
    }
    STDMETHODIMP GetRunningObjectTable(IRunningObjectTable **rot) override
    {
        if (rot)
            *rot = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RegisterObjectParam(LPOLESTR key, IUnknown *punk) override
    {
        if (!key || !punk)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        // The key text is copied and the context takes its own reference. Registering an existing
        // key replaces its object.
        m_params[key] = ComPtr<IUnknown>(punk);
        return S_OK;
    }
    STDMETHODIMP GetObjectParam(LPOLESTR key, IUnknown **punk) override
    {
        if (!punk)
            return E_POINTER;
        *punk = nullptr;
        if (!key)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_params.find(key);
        if (it == m_params.end())
            return E_FAIL;
        // The caller's reference is added while the lock is held, so a concurrent revoke cannot
        // release the object first.
        it->second.copyTo(punk);
        return S_OK;
    }
    STDMETHODIMP EnumObjectParam(IEnumString **out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RevokeObjectParam(LPOLESTR key) override
    {
        if (!key)
            return E_INVALIDARG;
        // Must be declared before the guard: locals are destroyed in reverse order, so the mutex
        // is unlocked before this reference is released.
        ComPtr<IUnknown> drop;
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_params.find(key);
        if (it == m_params.end())
            return S_FALSE;
        // Moving the reference out first leaves a null pointer in the entry, so erase releases
        // nothing under the lock.
        drop = std::move(it->second);
        m_params.erase(it);
        return S_OK;
    }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IBindCtx) ? static_cast<IBindCtx *>(this) : nullptr;
    }

    std::mutex m_lock;
    std::vector<ComPtr<IUnknown>> m_bound;                     // guarded by m_lock
    std::map<std::u16string, ComPtr<IUnknown>, WideLess> m_params; // guarded by m_lock
    BIND_OPTS m_options{sizeof(BIND_OPTS), 0, 0x2 /* STGM_READWRITE */, 0}; // guarded by m_lock
};

} // namespace

// The moniker is returned with one reference, which the caller owns.
IMoniker *createDeviceMoniker(DeviceMonikerDesc desc)
{
    return new DeviceMoniker(std::move(desc));
}

IEnumMoniker *createMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers)
{
    // Moving the vector transfers the references it holds. The list is const from here on, so the
    // enumerator and its clones can share it.
    return new MonikerEnumerator(std::make_shared<const MonikerList>(std::move(monikers)), 0);
}

// Works on any IMoniker through GetDisplayName. An empty result may mean a null moniker, a failed
// call or a name that really is empty.
std::u16string monikerDisplayName(IMoniker *moniker)
{
    if (!moniker)
        return {};
    LPOLESTR name = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name)
        return {};
    std::u16string s(name);
    // The name is task memory owned by this function, so it is freed once copied.
    CoTaskMemFree(name);
    return s;
}

} // namespace kxds

// Each call makes a separate context, returned with the caller's single reference.
STDAPI CreateBindCtx(DWORD reserved, LPBC *ppbc)
{
    if (!ppbc)
        return E_POINTER;
    *ppbc = nullptr;
    if (reserved != 0)
        return E_INVALIDARG;
    *ppbc = new kxds::BindContext;
    return S_OK;
}
