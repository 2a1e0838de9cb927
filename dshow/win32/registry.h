/*
 * The runtime's read-only registry. The tree is built once, at the first
 * registry call: every provider registered with
 * KXDS_REGISTER_REGISTRY_PROVIDER is called then (in no defined order) and
 * adds the keys and values it knows about, e.g. the FFmpeg area adds one
 * key per playable MIME type under
 * SOFTWARE\Microsoft\Multimedia\mplayer2\mime types.
 *
 *   static void addMimeTypes() { kxds::addRegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\...\\audio/x-wav"); }
 *   KXDS_REGISTER_REGISTRY_PROVIDER(addMimeTypes);
 *
 * Paths use backslashes and compare case-insensitively (ASCII), as on the
 * platform; missing parent keys are created. Keys enumerate in the order
 * they were added. Adding a key that exists does nothing.
 * Thread: safe from any thread; providers run on the thread of the first
 * registry call, with the registry's lock held: a provider only adds keys
 * and values, and must not wait for another thread that uses the
 * registry. A provider registered after the tree was built runs at once.
 */
#ifndef KXDS_WIN32_REGISTRY_H
#define KXDS_WIN32_REGISTRY_H

#include <winreg.h>

#include "kelvox_dshow_export.h"

namespace kxds {

using RegistryProviderFn = void (*)();

KELVOX_DSHOW_EXPORT void addRegistryKey(HKEY root, const char16_t *path);
/* A REG_SZ value (an empty or null name is the key's default value). */
KELVOX_DSHOW_EXPORT void addRegistryValue(HKEY root, const char16_t *path, const char16_t *name,
                                          const char16_t *value);
/* A REG_DWORD value. */
KELVOX_DSHOW_EXPORT void addRegistryValue(HKEY root, const char16_t *path, const char16_t *name, DWORD value);
KELVOX_DSHOW_EXPORT void registerRegistryProvider(RegistryProviderFn fn);

} // namespace kxds

#define KXDS_REGISTRY_CONCAT2(a, b) a##b
#define KXDS_REGISTRY_CONCAT(a, b) KXDS_REGISTRY_CONCAT2(a, b)
#define KXDS_REGISTER_REGISTRY_PROVIDER(fn)                                                       \
    [[maybe_unused]] static const bool KXDS_REGISTRY_CONCAT(kxdsRegistryProvider_, __LINE__) = \
        (::kxds::registerRegistryProvider(fn), true)

#endif
