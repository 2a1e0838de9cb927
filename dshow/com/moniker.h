/*
 * Device monikers, the moniker enumerator and bind contexts.
 *
 * A device moniker names one creatable object (an audio output, a
 * filter): its display name ("@device:sw:{category}\\Name"), a property
 * bag with at least "FriendlyName" and "CLSID" (both VT_BSTR, the CLSID
 * in braced form), and a creation function that BindToObject calls.
 * IsEqual compares display names. The system device enumerator builds
 * one per device and hands them out through createMonikerEnumerator.
 * Thread: monikers are immutable; enumerators serialise their methods.
 */
#ifndef KXDS_COM_MONIKER_H
#define KXDS_COM_MONIKER_H

#include <objbase.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "comptr.h"
#include "kelvox_dshow_export.h"

// The class of device monikers (IPersist::GetClassID).
DEFINE_GUID(CLSID_CDeviceMoniker, 0x4315D437, 0x5B8C, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

namespace kxds {

struct MonikerProperty
{
    std::u16string name;
    std::variant<std::u16string, LONG> value; // read as VT_BSTR or VT_I4
};

struct DeviceMonikerDesc
{
    std::u16string displayName;
    std::u16string friendlyName;
    CLSID clsid = GUID_NULL;
    /* Creates the named object (BindToObject). Called on the binding
     * thread without any moniker lock. Null: BindToObject answers
     * MK_E_NOOBJECT. */
    std::function<HRESULT(REFIID, void **)> create;
    /* Further properties (e.g. "WaveOutId", "DevicePath"). */
    std::vector<MonikerProperty> extra;
};

/* Ownership: returns a new moniker with one reference for the caller. */
KELVOX_DSHOW_EXPORT IMoniker *createDeviceMoniker(DeviceMonikerDesc desc);

/* An IEnumMoniker over a fixed list. Each Next hands out new references;
 * Clone shares the list and copies the position.
 * Ownership: returns a new enumerator with one reference for the caller;
 * it holds a reference on every moniker of the list. */
KELVOX_DSHOW_EXPORT IEnumMoniker *createMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers);

/* The display name of a moniker as a string (empty on failure). */
KELVOX_DSHOW_EXPORT std::u16string monikerDisplayName(IMoniker *moniker);

} // namespace kxds

#endif
