/*
 * The DMO registry: categories, enumeration and names.
 */
#ifndef KELVOX_DSHOW_DMOREG_H
#define KELVOX_DSHOW_DMOREG_H

#include "mediaobj.h"

DEFINE_GUID(DMOCATEGORY_AUDIO_DECODER, 0x57f2db8b, 0xe6bb, 0x4513, 0x9d, 0x43, 0xdc, 0xd2, 0xa6, 0x59, 0x31, 0x25);
DEFINE_GUID(DMOCATEGORY_AUDIO_EFFECT, 0xf3602b3f, 0x0592, 0x48df, 0xa4, 0xcd, 0x67, 0x47, 0x21, 0xe7, 0xeb, 0xeb);
DEFINE_GUID(DMOCATEGORY_AUDIO_ENCODER, 0x33d9a761, 0x90c8, 0x11d0, 0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
DEFINE_GUID(DMOCATEGORY_VIDEO_DECODER, 0x4a69b442, 0x28be, 0x4991, 0x96, 0x9c, 0xb5, 0x00, 0xad, 0xf5, 0xd8, 0xa8);
DEFINE_GUID(DMOCATEGORY_VIDEO_EFFECT, 0xd990ee14, 0x776c, 0x4723, 0xbe, 0x46, 0x3d, 0xa2, 0xf5, 0x6f, 0x10, 0xb9);
DEFINE_GUID(DMOCATEGORY_VIDEO_ENCODER, 0x33d9a760, 0x90c8, 0x11d0, 0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
DEFINE_GUID(DMOCATEGORY_AUDIO_CAPTURE_EFFECT, 0xf665aaba, 0x3e09, 0x4920, 0xaa, 0x5f, 0x21, 0x98, 0x11, 0x14, 0x8f, 0x09);

typedef struct _DMO_PARTIAL_MEDIATYPE {
    GUID type;
    GUID subtype;
} DMO_PARTIAL_MEDIATYPE, *PDMO_PARTIAL_MEDIATYPE;

enum DMO_REGISTER_FLAGS {
    DMO_REGISTERF_IS_KEYED = 0x1
};
enum DMO_ENUM_FLAGS {
    DMO_ENUMF_INCLUDE_KEYED = 0x1
};

/* Enumerates the DMOs of `category` whose types match (no types: all).
 * Keyed DMOs only with DMO_ENUMF_INCLUDE_KEYED.
 * Ownership: *enumerator AddRef'd for the caller.
 * Returns: S_OK; E_POINTER; E_INVALIDARG. */
STDAPI DMOEnum(REFGUID category, DWORD flags, DWORD inTypes, const DMO_PARTIAL_MEDIATYPE *inTypeList,
               DWORD outTypes, const DMO_PARTIAL_MEDIATYPE *outTypeList, IEnumDMO **enumerator);

/* Copies the DMO's friendly name (at most 80 characters with the zero).
 * Returns: S_OK; E_FAIL for an unknown class. */
STDAPI DMOGetName(REFCLSID clsid, WCHAR name[80]);

STDAPI DMOGetTypes(REFCLSID clsid, ULONG maxInput, ULONG *inputCount, DMO_PARTIAL_MEDIATYPE *inputTypes,
                   ULONG maxOutput, ULONG *outputCount, DMO_PARTIAL_MEDIATYPE *outputTypes);

#endif
