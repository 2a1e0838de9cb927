/*
 * Device categories of the system device enumerator (CLSID_SystemDeviceEnum).
 *
 * An area registers a category with a function that lists its devices at
 * the moment of enumeration (devices come and go):
 *
 *   registerDeviceCategory(CLSID_AudioRendererCategory, [] { return listSinks(); });
 *
 * ICreateDevEnum::CreateClassEnumerator calls it each time and makes one
 * device moniker per entry (display name, friendly name, CLSID; BindToObject
 * calls `create`). Thread: registration and enumeration are thread-safe;
 * `enumerate` runs on the caller's thread without any runtime lock.
 */
#ifndef KXDS_FILTERS_DEVICECATEGORY_H
#define KXDS_FILTERS_DEVICECATEGORY_H

#include <guiddef.h>
#include <winerror.h>

#include <functional>
#include <string>
#include <vector>

#include "kelvox_dshow_export.h"

namespace kxds {

struct DeviceEntry {
    std::u16string displayName; // "@device:sw:{category}\\Name"
    std::u16string friendlyName; // what a user recognises
    CLSID clsid;
    std::function<HRESULT(REFIID, void **)> create;
};

/* A second registration of the same category adds its devices after the
 * first one's. */
KELVOX_DSHOW_EXPORT void registerDeviceCategory(REFCLSID category,
                                                std::function<std::vector<DeviceEntry>()> enumerate);
/* The devices of `category` now (empty for an unknown category). */
KELVOX_DSHOW_EXPORT std::vector<DeviceEntry> enumerateDeviceCategory(REFCLSID category);

} // namespace kxds

#endif
