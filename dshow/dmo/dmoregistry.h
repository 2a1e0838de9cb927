/*
 * The DMO registry of the runtime: which DirectX Media Objects exist, by
 * category, and how to make one.
 *
 * There is no registration at run time (DMORegister): the audio-effect
 * category is the table of built-in effects (dmoregistry.cpp) followed by
 * the effects the LADSPA host finds (ladspahost.h). DMOEnum, DMOGetName
 * and DMOGetTypes read it; the DMO wrapper filter makes its DMO with
 * createDmo, which also knows the LADSPA effects (their class ids are
 * found at run time, so they are not in the COM class table; the built-in
 * ones are, so CoCreateInstance makes those too).
 *
 * Thread: everything here is safe from any thread.
 */
#ifndef KXDS_DMO_DMOREGISTRY_H
#define KXDS_DMO_DMOREGISTRY_H

#include <dmo.h>

#include <string>
#include <vector>

#include "kelvox_dshow_export.h"

namespace kxds {

struct DmoEntry {
    CLSID clsid;
    std::u16string name;
};

/* The audio effects, built-in ones first, in a stable order.
 * Scanning the LADSPA path may load plug-in libraries (first call, or
 * after the path or one of its directories changed). */
KELVOX_DSHOW_EXPORT std::vector<DmoEntry> audioEffects();

/* Makes the DMO of class `clsid` and returns its riid interface.
 * Returns: S_OK; REGDB_E_CLASSNOTREG for a class that is no DMO here;
 * E_NOINTERFACE; E_POINTER. */
KELVOX_DSHOW_EXPORT HRESULT createDmo(REFCLSID clsid, REFIID riid, void **ppv);

} // namespace kxds

#endif
