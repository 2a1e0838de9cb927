/*
 * The DMO wrapper filter: a DirectShow filter around one DMO.
 */
#ifndef KELVOX_DSHOW_DMODSHOW_H
#define KELVOX_DSHOW_DMODSHOW_H

#include "unknwn.h"
#include "uuids.h"

/* ------------------------------------------------------------------------
 * IDMOWrapperFilter
 * Init creates the DMO of class `dmo` (of category `category`) and makes
 * one pin per DMO stream. Returns the DMO's creation failure
 * (REGDB_E_CLASSNOTREG) or VFW_E_WRONG_STATE when already initialised.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IDMOWrapperFilter, 0x52d6f586, 0x9f0f, 0x4824, 0x8f, 0xc8, 0xe3, 0x2c, 0xa0, 0x49, 0x30, 0xc2);

interface IDMOWrapperFilter : public IUnknown
{
    STDMETHOD(Init)(REFCLSID dmo, REFCLSID category) PURE;
};

#endif
