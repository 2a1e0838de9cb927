/* Multimedia base definitions: FOURCCs and the wave format block. */
#ifndef KELVOX_DSHOW_MMSYSTEM_H
#define KELVOX_DSHOW_MMSYSTEM_H

#include "wtypes.h"
#include "mmeapi.h"

typedef DWORD FOURCC;
#define MAKEFOURCC(c0, c1, c2, c3) \
    ((DWORD)(BYTE)(c0) | ((DWORD)(BYTE)(c1) << 8) | ((DWORD)(BYTE)(c2) << 16) | ((DWORD)(BYTE)(c3) << 24))
#define mmioFOURCC(c0, c1, c2, c3) MAKEFOURCC(c0, c1, c2, c3)

typedef UINT MMRESULT;
#define MMSYSERR_NOERROR 0

#endif
