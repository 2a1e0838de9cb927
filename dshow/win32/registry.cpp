// The read-only registry tree and the Reg* functions over it.
#include "registry.h"

#include <windows.h>

#include <QLoggingCategory>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Serves registry queries from a tree in memory that code fills and callers can only read.
// Providers are stored until the first query, when ensureBuilt runs them and they add keys and
// values through the addRegistry functions. The Reg functions then resolve an HKEY, either a
// predefined root or a registered OpenKey, to a Key and read from it. One recursive lock covers
// the tree, the providers and the open handles, and each query holds it until its results are
// copied out.
Q_DECLARE_LOGGING_CATEGORY(lcWin32)

namespace kxds {

namespace {

// Folds ASCII letters alone: "CLSID" matches "clsid", but "Ä" and "ä" remain different names.
char16_t foldCase(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

bool sameName(const std::u16string &a, const std::u16string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

// The type decides which field counts: text for REG_SZ, number for REG_DWORD. The addRegistryValue
// overloads fill this struct by position, so the field order matters.
struct Value
{
    std::u16string name;
    DWORD type = REG_SZ;
    std::u16string text;
    DWORD number = 0;
};

struct Key
{
    std::u16string name;
    // The order of insertion is the index order RegEnumKeyExW shows. Each Key has its own
    // allocation, so growing the vector moves the pointers and not the keys that OpenKey refers
    // to.
    std::vector<std::unique_ptr<Key>> children; // never removed: Key pointers stay valid
    std::vector<Value> values;

    Key *child(const std::u16string &n) const
    {
        for (const auto &c : children)
            if (sameName(c->name, n))
                return c.get();
        return nullptr;
    }
};

// An open key: what an HKEY other than a root points at.
struct OpenKey
{
    Key *key;
};

struct Registry
{
    std::recursive_mutex lock; // recursive: providers add keys while the tree is built under it
    bool built = false;        // guarded by lock
    std::vector<RegistryProviderFn> providers; // guarded by lock
    Key roots[6];                              // guarded by lock; indexed by root & 0xF
    std::set<OpenKey *> open;                  // guarded by lock
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Predefined roots are consecutive handle values, so the distance from HKEY_CLASSES_ROOT is the
// array index: HKEY_LOCAL_MACHINE lies 2 above it and gives roots[2]. Any other value returns
// null, which resolve takes as a cue to try the open handles.
Key *rootKey(Registry &r, HKEY root)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(root);
    const uintptr_t base = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
    if (v >= base && v <= base + 5)
        return &r.roots[v - base];
    return nullptr;
}

std::vector<std::u16string> splitPath(const char16_t *path)
{
    std::vector<std::u16string> parts;
    if (!path)
        return parts;
    std::u16string cur;
    for (const char16_t *p = path; *p; ++p) {
        if (*p == u'\\') {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            // The string may have been moved from, which leaves its content unspecified; clearing
            // makes it usable for the next part.
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

void ensureBuilt(Registry &r)
{
    if (r.built)
        return;
    // Set before the providers run, so a provider that queries the registry itself sees the tree
    // as built so far instead of starting the build again.
    r.built = true;
    // Providers may register further providers while running; take copies.
    for (size_t i = 0; i < r.providers.size(); ++i) {
        // The pointer is copied and the loop goes by index because a registration during the call
        // can reallocate the vector.
        RegistryProviderFn fn = r.providers[i];
        fn();
    }
}

// Walks the path and creates each missing level, so adding "A\B\C" to an empty root makes three
// keys. An existing key is reused and keeps its first spelling, even if the new path differs in
// case.
Key *makeKey(Registry &r, HKEY root, const char16_t *path)
{
    Key *k = rootKey(r, root);
    if (!k) {
        qCWarning(lcWin32, "registry: a key was added under an unknown root");
        return nullptr;
    }
    for (const std::u16string &part : splitPath(path)) {
        Key *c = k->child(part);
        if (!c) {
            k->children.push_back(std::make_unique<Key>());
            c = k->children.back().get();
            c->name = part;
        }
        k = c;
    }
    return k;
}

// Names are unique within a key, ignoring ASCII case. A repeated name replaces the old value where
// it stands, including its type.
void setValue(Key *k, Value v)
{
    for (Value &old : k->values) {
        if (sameName(old.name, v.name)) {
            old = std::move(v);
            return;
        }
    }
    k->values.push_back(std::move(v));
}

// The key behind hKey (a root or an open key), or null.
Key *resolve(Registry &r, HKEY hKey)
{
    if (Key *k = rootKey(r, hKey))
        return k;
    auto *o = reinterpret_cast<OpenKey *>(hKey);
    // The handle is dereferenced only once the set contains it, so a closed or foreign value gives
    // null. Callers must hold the lock, or the OpenKey could be deleted in between.
    return r.open.count(o) ? o->key : nullptr;
}

} // namespace

void addRegistryKey(HKEY root, const char16_t *path)
{
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    makeKey(r, root, path);
}

void addRegistryValue(HKEY root, const char16_t *path, const char16_t *name, const char16_t *value)
{
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (Key *k = makeKey(r, root, path))
        setValue(k, Value{name ? name : u"", REG_SZ, value ? value : u"", 0});
}

void addRegistryValue(HKEY root, const char16_t *path, const char16_t *name, DWORD value)
{
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (Key *k = makeKey(r, root, path))
        setValue(k, Value{name ? name : u"", REG_DWORD, {}, value});
}

// Before the first query this just stores fn, and ensureBuilt calls it later.
void registerRegistryProvider(RegistryProviderFn fn)
{
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    r.providers.push_back(fn);
    if (r.built)
        fn(); // registered late (a plug-in loaded after the first query)
}

} // namespace kxds

using namespace kxds;

WINBASEAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Checked before the tree is touched, so a request for write access fails the same way whether
    // or not the key exists.
    if (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK))
        return ERROR_ACCESS_DENIED; // the tree is read-only
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    ensureBuilt(r);
    Key *k = resolve(r, hKey);
    if (!k)
        return ERROR_INVALID_HANDLE;
    for (const std::u16string &part : splitPath(lpSubKey)) {
        k = k->child(part);
        if (!k)
            return ERROR_FILE_NOT_FOUND;
    }
    // Every successful open makes its own handle, even for the same key or an empty subkey path,
    // and each one needs its own RegCloseKey.
    auto *o = new OpenKey{k};
    r.open.insert(o);
    *phkResult = reinterpret_cast<HKEY>(o);
    return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    std::u16string wide;
    if (lpSubKey)
        for (const char *p = lpSubKey; *p; ++p)
            wide.push_back(char16_t(static_cast<unsigned char>(*p)));
    return RegOpenKeyExW(hKey, lpSubKey ? wide.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

WINBASEAPI LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                                 LPDWORD lpcchClass, FILETIME *lpftLastWriteTime)
{
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    ensureBuilt(r);
    Key *k = resolve(r, hKey);
    if (!k)
        return ERROR_INVALID_HANDLE;
    if (dwIndex >= k->children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::u16string &name = k->children[dwIndex]->name;
    // The size counts characters with the terminator on input and without it on output. For
    // "Filter" the caller must offer at least 7 and gets 6 back. When the buffer is too small, the
    // size is left as it was.
    if (*lpcchName < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = 0;
    *lpcchName = DWORD(name.size());
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData)
{
    // The size pointer may be missing only when no data is wanted; with a buffer, its capacity has
    // to be known.
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    ensureBuilt(r);
    Key *k = resolve(r, hKey);
    if (!k)
        return ERROR_INVALID_HANDLE;
    const std::u16string wanted = lpValueName ? lpValueName : u"";
    for (const Value &v : k->values) {
        if (!sameName(v.name, wanted))
            continue;
        const void *src = v.type == REG_SZ ? static_cast<const void *>(v.text.c_str()) : &v.number;
        // Sizes are in bytes and include the string's terminator: "ab" takes (2 + 1) * 2 = 6, a
        // REG_DWORD 4.
        const DWORD size = v.type == REG_SZ ? DWORD((v.text.size() + 1) * sizeof(WCHAR)) : DWORD(sizeof(DWORD));
        if (lpType)
            *lpType = v.type;
        // With no size pointer the call just tests that the value exists and reports its type.
        if (!lpcbData)
            return ERROR_SUCCESS;
        // A null buffer asks for the size, so a caller can allocate and call again.
        if (!lpData) {
            *lpcbData = size;
            return ERROR_SUCCESS;
        }
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, src, size);
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

WINBASEAPI LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                    LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                    LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                    LPDWORD lpcbSecurityDescriptor, FILETIME *lpftLastWriteTime)
{
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    ensureBuilt(r);
    Key *k = resolve(r, hKey);
    if (!k)
        return ERROR_INVALID_HANDLE;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcSubKeys)
        *lpcSubKeys = DWORD(k->children.size());
    // Name lengths are in characters without the terminator, so a buffer for RegEnumKeyExW needs
    // one more. The value length is in bytes with it: a key holding "ab" and a REG_DWORD reports
    // 6. Without children or values the maxima stay 0.
    DWORD maxSub = 0, maxName = 0, maxValue = 0;
    for (const auto &c : k->children)
        maxSub = std::max(maxSub, DWORD(c->name.size()));
    for (const Value &v : k->values) {
        maxName = std::max(maxName, DWORD(v.name.size()));
        maxValue = std::max(maxValue, v.type == REG_SZ ? DWORD((v.text.size() + 1) * 2) : DWORD(4));
    }
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = DWORD(k->values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = maxValue;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS RegCloseKey(HKEY hKey)
{
    Registry &r = registry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (rootKey(r, hKey))
        return ERROR_SUCCESS; // closing a predefined root does nothing
    auto *o = reinterpret_cast<OpenKey *>(hKey);
    if (!r.open.erase(o))
        return ERROR_INVALID_HANDLE;
    // This frees the handle record alone; the Key belongs to the tree and other handles to it keep
    // working.
    delete o;
    return ERROR_SUCCESS;
}
