/*
 * DMO parameters: IMediaParamInfo describes them, IMediaParams sets them.
 *
 * GetParamText returns one CoTaskMemAlloc'd block of zero-terminated wide
 * strings: the name, the unit, then for MPT_ENUM one string per value,
 * ended by an empty string. The caller frees it with CoTaskMemFree.
 */
#ifndef KELVOX_DSHOW_MEDPARAM_H
#define KELVOX_DSHOW_MEDPARAM_H

#include "unknwn.h"

/* Integer, boolean and enumeration parameters travel as this float too, so whole numbers are exact
   only up to 16777216 (2^24). */
typedef float MP_DATA;

typedef enum _MP_Type {
    MPT_INT = 0,
    MPT_FLOAT = 1,
    MPT_BOOL = 2,
    MPT_ENUM = 3,
    MPT_MAX = 4
} MP_TYPE;

#define MPBOOL_TRUE ((MP_DATA)1.0)
#define MPBOOL_FALSE ((MP_DATA)0.0)

/* Each curve has its own bit so that MP_CAPS can hold a set of them: a parameter that can jump or
   move linearly has 0x1 | 0x2 = 0x3. A segment's iCurve names a single curve. */
typedef enum _MP_CURVE_TYPE {
    MP_CURVE_JUMP = 0x1,
    MP_CURVE_LINEAR = 0x2,
    MP_CURVE_SQUARE = 0x4,
    MP_CURVE_INVSQUARE = 0x8,
    MP_CURVE_SINE = 0x10
} MP_CURVE_TYPE;

typedef DWORD MP_CAPS;
#define MP_CAPS_CURVE_JUMP MP_CURVE_JUMP
#define MP_CAPS_CURVE_LINEAR MP_CURVE_LINEAR
#define MP_CAPS_CURVE_SQUARE MP_CURVE_SQUARE
#define MP_CAPS_CURVE_INVSQUARE MP_CURVE_INVSQUARE
#define MP_CAPS_CURVE_SINE MP_CURVE_SINE

/* mpType tells how to read the three MP_DATA values, which are floats even for MPT_INT, MPT_BOOL
   and MPT_ENUM. */
typedef struct _MP_PARAMINFO {
    MP_TYPE mpType;
    MP_CAPS mopCaps;
    MP_DATA mpdMinValue;
    MP_DATA mpdMaxValue;
    MP_DATA mpdNeutralValue;
    WCHAR szUnitText[32];
    WCHAR szLabel[32];
} MP_PARAMINFO;
/* 4 + 4 + 3 * 4 = 20 bytes, then two texts of 32 characters at 2 bytes each, 128 in all. The sum
   holds only while WCHAR is 16 bits wide; a 4-byte character would give 276. */
static_assert(sizeof(MP_PARAMINFO) == 148, "MP_PARAMINFO layout");

/* As a DWORD index this becomes 0xFFFFFFFF, which lies outside the range of real parameter
   indexes. */
#define DWORD_ALLPARAMS (-1)
typedef DWORD MP_TIMEDATA;

/* The MPF_ENVLP_ and MPF_PUNCHIN_ groups reuse the same bits: 0x1 is both BEGIN_CURRENTVAL and
   PUNCHIN_NOW. A value therefore has meaning only for the use it was built for, and the groups
   must not be mixed. */
typedef DWORD MP_FLAGS;
#define MPF_ENVLP_STANDARD 0x0
#define MPF_ENVLP_BEGIN_CURRENTVAL 0x1
#define MPF_ENVLP_BEGIN_NEUTRALVAL 0x2
#define MPF_PUNCHIN_REFTIME 0
#define MPF_PUNCHIN_NOW 0x1
#define MPF_PUNCHIN_STOPPED 0x2

/* The value moves from valStart at rtStart to valEnd at rtEnd along iCurve. Times are in 100 ns
   units: a linear segment from 0.0 to 1.0 over 0 to 10000000 (one second) stands at 0.25 at
   2500000. With a BEGIN_ flag the current or neutral value replaces valStart. */
typedef struct _MP_ENVELOPE_SEGMENT {
    REFERENCE_TIME rtStart;
    REFERENCE_TIME rtEnd;
    MP_DATA valStart;
    MP_DATA valEnd;
    MP_CURVE_TYPE iCurve;
    MP_FLAGS flags;
} MP_ENVELOPE_SEGMENT;

DEFINE_GUID(GUID_TIME_REFERENCE, 0x93ad712b, 0xdaa0, 0x4ffe, 0xbc, 0x81, 0xb0, 0xce, 0x50, 0x0f, 0xcd, 0xd9);
DEFINE_GUID(GUID_TIME_MUSIC, 0x0574c49d, 0x5b04, 0x4b15, 0xa5, 0x42, 0xae, 0x28, 0x20, 0x30, 0x11, 0x7b);
DEFINE_GUID(GUID_TIME_SAMPLES, 0xa8593d05, 0x0c43, 0x4984, 0x9a, 0x63, 0x97, 0xaf, 0x9e, 0x02, 0xc4, 0xc0);

/* ------------------------------------------------------------------------
 * IMediaParamInfo
 * Returns E_INVALIDARG for a parameter index out of range.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaParamInfo, 0x6d6cbb60, 0xa223, 0x44aa, 0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6d);

interface IMediaParamInfo : public IUnknown
{
    STDMETHOD(GetParamCount)(DWORD *count) PURE;
    STDMETHOD(GetParamInfo)(DWORD index, MP_PARAMINFO *info) PURE;
    STDMETHOD(GetParamText)(DWORD index, WCHAR **text) PURE;
    STDMETHOD(GetNumTimeFormats)(DWORD *count) PURE;
    STDMETHOD(GetSupportedTimeFormat)(DWORD index, GUID *format) PURE;
    STDMETHOD(GetCurrentTimeFormat)(GUID *format, MP_TIMEDATA *timeData) PURE;
};

/* ------------------------------------------------------------------------
 * IMediaParams
 * SetParam clamps nothing: values outside the range give E_INVALIDARG.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaParams, 0x6d6cbb61, 0xa223, 0x44aa, 0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6e);

interface IMediaParams : public IUnknown
{
    STDMETHOD(GetParam)(DWORD index, MP_DATA *value) PURE;
    STDMETHOD(SetParam)(DWORD index, MP_DATA value) PURE;
    STDMETHOD(AddEnvelope)(DWORD index, DWORD segments, MP_ENVELOPE_SEGMENT *envelope) PURE;
    STDMETHOD(FlushEnvelope)(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) PURE;
    STDMETHOD(SetTimeFormat)(GUID format, MP_TIMEDATA timeData) PURE;
};

#endif
