/*
 * The built-in audio effects: one creation function per effect (each in
 * its own file), listed with names and class ids in the effect table of
 * dmoregistry.cpp.
 *
 * Returns: S_OK with a new reference in *ppv; E_NOINTERFACE (*ppv null)
 * for an interface the effect lacks; E_POINTER.
 */
#ifndef KXDS_DMO_BUILTINS_H
#define KXDS_DMO_BUILTINS_H

#include <guiddef.h>
#include <winerror.h>

namespace kxds {

HRESULT createEcho(REFIID riid, void **ppv);
HRESULT createChorus(REFIID riid, void **ppv);
HRESULT createFlanger(REFIID riid, void **ppv);
HRESULT createDistortion(REFIID riid, void **ppv);
HRESULT createCompressor(REFIID riid, void **ppv);
HRESULT createGargle(REFIID riid, void **ppv);
HRESULT createParamEq(REFIID riid, void **ppv);
HRESULT createReverb(REFIID riid, void **ppv);

/* Hands out riid of a new effect object and drops the creator's
 * reference. */
template<class Effect>
HRESULT createEffect(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    Effect *e = new Effect;
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
}

} // namespace kxds

#endif
