/*
 * Wave format tags, speaker positions and WAVEFORMATEXTENSIBLE.
 */
#ifndef KELVOX_DSHOW_MMREG_H
#define KELVOX_DSHOW_MMREG_H

#include "guiddef.h"
#include "mmeapi.h"

#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_DOLBY_AC3_SPDIF 0x0092
/* With this tag the real format is in WAVEFORMATEXTENSIBLE's SubFormat, so code that switches on
   wFormatTag alone cannot tell PCM from float. */
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

/* One bit per speaker, combined in dwChannelMask. Interleaved channels follow ascending bit order:
   stereo is 0x3, and 0x3F is 5.1 with the low-frequency channel fourth. */
#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400
#define SPEAKER_TOP_CENTER 0x800
#define SPEAKER_TOP_FRONT_LEFT 0x1000
#define SPEAKER_TOP_FRONT_CENTER 0x2000
#define SPEAKER_TOP_FRONT_RIGHT 0x4000
#define SPEAKER_TOP_BACK_LEFT 0x8000
#define SPEAKER_TOP_BACK_CENTER 0x10000
#define SPEAKER_TOP_BACK_RIGHT 0x20000
#define SPEAKER_ALL 0x80000000

/* Packed like WAVEFORMATEX: 18 + 22 = 40 bytes; Format.cbSize is 22. */
#pragma pack(push, 1)
typedef struct {
    WAVEFORMATEX Format;
    /* For PCM, wValidBitsPerSample gives the precision inside the container: 24-bit audio in
       32-bit slots has 24 here and 32 in Format.wBitsPerSample. */
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");

/* WAVEFORMATEX without cbSize, 16 bytes instead of 18. Check the block's size before reading
   cbSize, since a block of this type ends before it. */
typedef struct pcmwaveformat_tag {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
} PCMWAVEFORMAT;

#endif
