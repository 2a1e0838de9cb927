// The DMO registry: the table of built-in audio effects, the LADSPA
// effects after them, and the registry functions of the DMO API (DMOEnum,
// DMOGetName, DMOGetTypes) with their enumerator.
#include "dmoregistry.h"

#include <windows.h>
#include <uuids.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "../com/classtable.h"
#include "../com/comobject.h"
#include "../win32/messages.h"
#include "builtins.h"
#include "effectids.h"
#include "ladspahost.h"

// Answers the DMO API from one list, which audioEffects builds afresh on each call: the built-in
// table first, then what the LADSPA host reports. DMOEnum copies that list into an enumerator,
// while DMOGetName and DMOGetTypes search it by class id. Creation takes another path: createDmo
// tries the built-in table, then the LADSPA host, then the COM class table. All effects share one
// pair of media types, so a type filter lets through either the whole list or nothing.
Q_LOGGING_CATEGORY(lcDmo, "kelvox.runtime.dmo", QtWarningMsg)

namespace kxds {

namespace {

// The class id is held by address, and the name is what DMOEnum and DMOGetName report.
struct BuiltinEffect {
    const GUID *clsid;
    const char16_t *name;
    CreateInstanceFn create;
};

// The built-in effects, in the order DMOEnum lists them.
const BuiltinEffect kBuiltinEffects[] = {
    {&GUID_DSFX_STANDARD_CHORUS, u"Chorus", createChorus},
    {&GUID_DSFX_STANDARD_COMPRESSOR, u"Compressor", createCompressor},
    {&GUID_DSFX_STANDARD_DISTORTION, u"Distortion", createDistortion},
    {&GUID_DSFX_STANDARD_ECHO, u"Echo", createEcho},
    {&GUID_DSFX_STANDARD_FLANGER, u"Flanger", createFlanger},
    {&GUID_DSFX_STANDARD_GARGLE, u"Gargle", createGargle},
    {&GUID_DSFX_STANDARD_PARAMEQ, u"Parametric Equalizer", createParamEq},
    {&GUID_DSFX_WAVES_REVERB, u"Reverb", createReverb},
};

// These repeat the ids and creators of the table above. A new effect needs both entries: the table
// makes it show up in DMOEnum, and this one puts it in the COM class table.
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_CHORUS, "Chorus", createChorus);
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_COMPRESSOR, "Compressor", createCompressor);
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_DISTORTION, "Distortion", createDistortion);
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_ECHO, "Echo", createEcho);
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_FLANGER, "Flanger", createFlanger);
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_GARGLE, "Gargle", createGargle);
KXDS_REGISTER_CLASS(GUID_DSFX_STANDARD_PARAMEQ, "Parametric Equalizer", createParamEq);
KXDS_REGISTER_CLASS(GUID_DSFX_WAVES_REVERB, "Reverb", createReverb);

// Every audio effect takes and gives PCM and float audio.
const DMO_PARTIAL_MEDIATYPE kEffectTypes[] = {
    {MEDIATYPE_Audio, MEDIASUBTYPE_PCM},
    {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT},
};

const MessageText kMessages[] = {
    {DMO_E_INVALIDSTREAMINDEX, u"The audio effect has no stream with this number."},
    {DMO_E_INVALIDTYPE, u"The audio effect was given a format it does not know."},
    {DMO_E_TYPE_NOT_SET, u"The audio effect cannot work before its audio format is set."},
    {DMO_E_NOTACCEPTING, u"The audio effect cannot take more sound until its output has been read."},
    {DMO_E_TYPE_NOT_ACCEPTED, u"The audio effect cannot process sound in this format."},
    {DMO_E_NO_MORE_ITEMS, u"The audio effect offers no further formats."},
};
KXDS_REGISTER_MESSAGES(kMessages);

// GUID_NULL is a wildcard on the wanted side only. Audio with a null subtype matches both PCM and
// float, while a video type matches neither.
bool partialMatches(const DMO_PARTIAL_MEDIATYPE &want, const DMO_PARTIAL_MEDIATYPE &have)
{
    return (IsEqualGUID(want.type, GUID_NULL) || IsEqualGUID(want.type, have.type))
        && (IsEqualGUID(want.subtype, GUID_NULL) || IsEqualGUID(want.subtype, have.subtype));
}

// True when one of `wanted` matches one of the effect types (none wanted:
// anything goes).
bool typesMatch(DWORD count, const DMO_PARTIAL_MEDIATYPE *wanted)
{
    if (count == 0)
        return true;
    // The wanted types are alternatives, so one hit is enough: a list of one video type and float
    // audio still passes.
    for (DWORD i = 0; i < count; ++i)
        for (const auto &have : kEffectTypes)
            if (partialMatches(wanted[i], have))
                return true;
    return false;
}

// Walks a snapshot of DMOs taken when it was made.
class EnumDmo final : public ComObject<IEnumDMO>
{
public:
    // Clone passes its current position, so the copy goes on from the same place; a fresh
    // enumerator starts at 0.
    EnumDmo(std::vector<DmoEntry> entries, size_t position = 0)
        : m_entries(std::move(entries))
        , m_position(position)
    {
    }

    // Fills up to `count` ids and, if asked, names, which the caller frees with CoTaskMemFree.
    // S_FALSE means the list ended early: with 2 entries left, a call for 5 gives 2 and S_FALSE.
    STDMETHODIMP Next(DWORD count, CLSID *clsids, WCHAR **names, DWORD *fetched) override
    {
        if (!clsids)
            return E_POINTER;
        // Without `fetched` the caller could not tell how many of several slots were filled; for a
        // single one the return code says it.
        if (!fetched && count > 1)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        DWORD n = 0;
        while (n < count && m_position < m_entries.size()) {
            const DmoEntry &e = m_entries[m_position];
            if (names) {
                // Counts the terminator, which c_str() supplies to the copy below.
                const size_t bytes = (e.name.size() + 1) * sizeof(WCHAR);
                auto *copy = static_cast<WCHAR *>(CoTaskMemAlloc(bytes));
                if (!copy) {
                    // A failed call must hand out nothing: the names made so far are freed and the
                    // position goes back by n, so a retry starts at the same entry. Ids already
                    // written to `clsids` stay there, but the count is 0.
                    for (DWORD i = 0; i < n; ++i) {
                        CoTaskMemFree(names[i]);
                        names[i] = nullptr;
                    }
                    m_position -= n;
                    if (fetched)
                        *fetched = 0;
                    return E_OUTOFMEMORY;
                }
                std::memcpy(copy, e.name.c_str(), bytes);
                names[n] = copy;
            }
            clsids[n] = e.clsid;
            ++n;
            ++m_position;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(DWORD count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The position never passes the end, so this cannot wrap. With 3 entries left, Skip(5)
        // moves by 3 and returns S_FALSE.
        const size_t left = m_entries.size() - m_position;
        m_position += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumDMO **enumerator) override
    {
        if (!enumerator)
            return E_POINTER;
        // Held while the position is read, so a Next on another thread cannot change it midway.
        std::lock_guard<std::mutex> lock(m_lock);
        *enumerator = new EnumDmo(m_entries, m_position);
        return S_OK;
    }

private:
    void *findInterface(REFIID riid) override
    {
        return IsEqualGUID(riid, IID_IEnumDMO) ? static_cast<IEnumDMO *>(this) : nullptr;
    }

    // Const after construction, so only the position needs the lock, and later changes to the
    // LADSPA effects do not disturb a running enumeration.
    const std::vector<DmoEntry> m_entries;
    std::mutex m_lock;
    size_t m_position; // guarded by m_lock
};

// Returns a pointer into the static table, or null for an id that is not built in.
const BuiltinEffect *findBuiltin(REFCLSID clsid)
{
    for (const BuiltinEffect &e : kBuiltinEffects)
        if (IsEqualGUID(*e.clsid, clsid))
            return &e;
    return nullptr;
}

} // namespace

std::vector<DmoEntry> audioEffects()
{
    std::vector<DmoEntry> all;
    for (const BuiltinEffect &e : kBuiltinEffects)
        all.push_back({*e.clsid, e.name});
    for (DmoEntry &e : ladspaEffects())
        all.push_back(std::move(e));
    return all;
}

HRESULT createDmo(REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (const BuiltinEffect *e = findBuiltin(clsid))
        return e->create(riid, ppv);
    // Only "class not registered" lets the search go on. Another failure, such as E_NOINTERFACE,
    // means the host answered for this class, so it is returned as it is.
    HRESULT hr = createLadspaEffect(clsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG)
        return hr;
    // Any other DMO a runtime area put in the class table.
    if (CreateInstanceFn fn = findClass(clsid))
        return fn(riid, ppv);
    return REGDB_E_CLASSNOTREG;
}

} // namespace kxds

STDAPI DMOEnum(REFGUID category, DWORD flags, DWORD inTypes, const DMO_PARTIAL_MEDIATYPE *inTypeList,
               DWORD outTypes, const DMO_PARTIAL_MEDIATYPE *outTypeList, IEnumDMO **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    // A null list is accepted only with a count of 0, which typesMatch takes as no filter.
    if ((inTypes && !inTypeList) || (outTypes && !outTypeList))
        return E_POINTER;
    if (flags & ~DWORD(DMO_ENUMF_INCLUDE_KEYED))
        return E_INVALIDARG;
    std::vector<kxds::DmoEntry> entries;
    // The runtime's DMOs are all audio effects, none of them keyed, so the
    // keyed flag changes nothing here.
    const bool effects = IsEqualGUID(category, GUID_NULL) || IsEqualGUID(category, DMOCATEGORY_AUDIO_EFFECT);
    // Input and output filters must both match. Otherwise, or for another category, the caller
    // still gets S_OK, with an enumerator that is empty.
    if (effects && kxds::typesMatch(inTypes, inTypeList) && kxds::typesMatch(outTypes, outTypeList))
        entries = kxds::audioEffects();
    // The category starts at warning level, so this line appears only once debug output is enabled
    // for it.
    qCDebug(lcDmo) << "DMOEnum:" << entries.size() << "objects";
    *enumerator = new kxds::EnumDmo(std::move(entries));
    return S_OK;
}

STDAPI DMOGetName(REFCLSID clsid, WCHAR name[80])
{
    if (!name)
        return E_POINTER;
    for (const kxds::DmoEntry &e : kxds::audioEffects()) {
        if (IsEqualGUID(e.clsid, clsid)) {
            // The caller's array holds 80 units, one of them for the terminator, so a name of 100
            // units is cut to its first 79.
            const size_t n = std::min<size_t>(e.name.size(), 79);
            std::memcpy(name, e.name.data(), n * sizeof(WCHAR));
            name[n] = 0;
            return S_OK;
        }
    }
    // An unknown class leaves an empty string, so the buffer is terminated on this failure too.
    name[0] = 0;
    return E_FAIL;
}

// Both counts are set to 0 before the lookup, so an unknown class returns E_FAIL with no types
// reported.
STDAPI DMOGetTypes(REFCLSID clsid, ULONG maxInput, ULONG *inputCount, DMO_PARTIAL_MEDIATYPE *inputTypes,
                   ULONG maxOutput, ULONG *outputCount, DMO_PARTIAL_MEDIATYPE *outputTypes)
{
    if (!inputCount || !outputCount || (maxInput && !inputTypes) || (maxOutput && !outputTypes))
        return E_POINTER;
    *inputCount = *outputCount = 0;
    bool known = false;
    for (const kxds::DmoEntry &e : kxds::audioEffects())
        known = known || IsEqualGUID(e.clsid, clsid);
    if (!known)
        return E_FAIL;
    // The total is 2. With maxInput 1 and maxOutput 2 the counts become 1 and 2, and the result is
    // S_FALSE. A maximum of 0 copies nothing, which is why its array may be null.
    const ULONG total = ULONG(std::size(kxds::kEffectTypes));
    *inputCount = std::min(maxInput, total);
    *outputCount = std::min(maxOutput, total);
    std::copy_n(kxds::kEffectTypes, *inputCount, inputTypes);
    std::copy_n(kxds::kEffectTypes, *outputCount, outputTypes);
    // S_FALSE: the arrays were too small for every type.
    return *inputCount < total || *outputCount < total ? S_FALSE : S_OK;
}
