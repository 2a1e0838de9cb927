/*
 * WAVEFORMATEX: the audio format block (FORMAT_WaveFormatEx). Packed to
 * 18 bytes as on the platform, because format blocks are copied by size;
 * cbSize extra bytes follow it (22 for WAVEFORMATEXTENSIBLE, mmreg.h).
 */
#ifndef KELVOX_DSHOW_MMEAPI_H
#define KELVOX_DSHOW_MMEAPI_H

#include "wtypes.h"

#define WAVE_FORMAT_PCM 1

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
typedef const WAVEFORMATEX *LPCWAVEFORMATEX;
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");

#endif
