/*
 * The LADSPA host: every LADSPA plug-in on the LADSPA path with audio
 * inputs and as many audio outputs is offered as one more audio-effect
 * DMO.
 *
 * - Path: the LADSPA_PATH variable (colon-separated), else
 *   /usr/lib/ladspa:/usr/local/lib/ladspa:/usr/lib/x86_64-linux-gnu/ladspa.
 *   Every regular file of those directories is tried with dlopen; files
 *   that do not load, lack the descriptor function or describe plug-ins
 *   with missing parts are skipped (logged under kelvox.runtime.ladspa).
 *   Libraries that offer an effect stay loaded for the process's life.
 * - Class id: {UNIQUEID-6b78-4c41-8d53-504c55474e00}, the plug-in's unique
 *   id in the first field, so it is the same on every machine and run. Of
 *   two plug-ins with one id the first found wins.
 * - Name: the plug-in's name (what DMOGetName returns).
 * - Parameters: the control input ports in port order. Toggled ports are
 *   MPT_BOOL, integer ports MPT_INT, others MPT_FLOAT; logarithmic ports
 *   offer the inverse-square curve only, so they show as logarithmic.
 *   Ranges come from the port's bounds (an unbounded side: 1000 beyond the
 *   other bound or the default; sample-rate bounds are multiplied by the
 *   stream's rate, 44100 Hz before a type is set), defaults from the
 *   default hints. The unit is the parenthesised end of the port name,
 *   e.g. "dB" for "Amps gain (dB)".
 * - Channels: a plug-in with k audio inputs runs as channels / k
 *   instances side by side (a mono plug-in once per channel); a stream
 *   whose channel count is no multiple of k is not accepted.
 * Thread: safe from any thread.
 */
#ifndef KXDS_DMO_LADSPAHOST_H
#define KXDS_DMO_LADSPAHOST_H

#include <dmo.h>

#include <string>
#include <vector>

#include "dmoregistry.h"

namespace kxds {

/* The class id of the LADSPA plug-in with `uniqueId`. */
CLSID ladspaClassId(unsigned long uniqueId);

/* The LADSPA effects found (scans when needed, see above). */
std::vector<DmoEntry> ladspaEffects();

/* Returns: S_OK; REGDB_E_CLASSNOTREG when no plug-in has that class id. */
HRESULT createLadspaEffect(REFCLSID clsid, REFIID riid, void **ppv);

} // namespace kxds

#endif
