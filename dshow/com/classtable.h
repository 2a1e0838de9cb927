/*
 * The class table behind CoCreateInstance: every COM class the runtime
 * offers registers a creation function under its CLSID, at static
 * initialisation time:
 *
 *   KXDS_REGISTER_CLASS(CLSID_MemoryAllocator, "Memory allocator", createAllocator);
 *
 * The table is a function-local static, so registration order across
 * translation units does not matter. A later registration of the same
 * CLSID replaces the earlier one (tests use this to stand in a class).
 * Thread: registerClass and lookups are safe from any thread.
 */
#ifndef KXDS_COM_CLASSTABLE_H
#define KXDS_COM_CLASSTABLE_H

#include <guiddef.h>
#include <winerror.h>

#include <string>
#include <vector>

#include "kelvox_dshow_export.h"

namespace kxds {

/* Creates a new object and returns its riid interface in *ppv (a new
 * reference), or a failure with *ppv null (E_NOINTERFACE for an interface
 * the class lacks). Called without any runtime lock held. */
using CreateInstanceFn = HRESULT (*)(REFIID riid, void **ppv);

KELVOX_DSHOW_EXPORT void registerClass(REFCLSID clsid, const char *name, CreateInstanceFn fn);
/* Removes a registration (tests). */
KELVOX_DSHOW_EXPORT void unregisterClass(REFCLSID clsid);
/* The creation function for clsid, or null. */
KELVOX_DSHOW_EXPORT CreateInstanceFn findClass(REFCLSID clsid);
/* The registered class's name (for logs), or an empty string. */
KELVOX_DSHOW_EXPORT std::string className(REFCLSID clsid);
/* All registered CLSIDs (diagnostics). */
KELVOX_DSHOW_EXPORT std::vector<CLSID> registeredClasses();

} // namespace kxds

#define KXDS_CLASSTABLE_CONCAT2(a, b) a##b
#define KXDS_CLASSTABLE_CONCAT(a, b) KXDS_CLASSTABLE_CONCAT2(a, b)
#define KXDS_REGISTER_CLASS(clsid, name, fn)                                                        \
    [[maybe_unused]] static const bool KXDS_CLASSTABLE_CONCAT(kxdsClassRegistered_, __LINE__) = \
        (::kxds::registerClass((clsid), (name), (fn)), true)

#endif
