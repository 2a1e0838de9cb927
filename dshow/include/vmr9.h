/*
 * The video mixing renderer, version 9 (CLSID_VideoMixingRenderer9).
 *
 * The runtime's renderer works in windowless mode: the application gives
 * it a clipping window (an HWND naming a QWidget), the source and
 * destination rectangles, and calls RepaintVideo from the window's paint
 * handler. Renderless and windowed modes answer E_NOTIMPL / E_FAIL.
 */
#ifndef KELVOX_DSHOW_VMR9_H
#define KELVOX_DSHOW_VMR9_H

#include "strmif.h"
#include "d3d9.h"

interface IVMRImageCompositor9;

typedef enum _VMR9Mode {
    VMR9Mode_Windowed = 0x1,
    VMR9Mode_Windowless = 0x2,
    VMR9Mode_Renderless = 0x4,
    VMR9Mode_Mask = 0x7
} VMR9Mode;

typedef enum _VMR9RenderPrefs {
    RenderPrefs9_DoNotRenderBorder = 0x1,
    RenderPrefs9_Mask = 0x1
} VMR9RenderPrefs;

typedef enum _VMR9AspectRatioMode {
    VMR9ARMode_None = 0,
    VMR9ARMode_LetterBox = 1
} VMR9AspectRatioMode;

typedef enum _VMR9MixerPrefs {
    MixerPref9_NoDecimation = 0x1,
    MixerPref9_DecimateOutput = 0x2,
    MixerPref9_ARAdjustXorY = 0x4,
    MixerPref9_NonSquareMixing = 0x8,
    MixerPref9_DecimateMask = 0xf,
    MixerPref9_BiLinearFiltering = 0x10,
    MixerPref9_PointFiltering = 0x20,
    MixerPref9_AnisotropicFiltering = 0x40,
    MixerPref9_PyramidalQuadFiltering = 0x80,
    MixerPref9_GaussianQuadFiltering = 0x100,
    MixerPref9_FilteringMask = 0xff0,
    MixerPref9_RenderTargetRGB = 0x1000,
    MixerPref9_RenderTargetYUV = 0x2000,
    MixerPref9_RenderTargetMask = 0xff000
} VMR9MixerPrefs;

typedef struct _VMR9NormalizedRect {
    float left;
    float top;
    float right;
    float bottom;
} VMR9NormalizedRect;

typedef enum _VMR9ProcAmpControlFlags {
    ProcAmpControl9_Brightness = 0x1,
    ProcAmpControl9_Contrast = 0x2,
    ProcAmpControl9_Hue = 0x4,
    ProcAmpControl9_Saturation = 0x8,
    ProcAmpControl9_Mask = 0xf
} VMR9ProcAmpControlFlags;

/* dwSize must be sizeof (24); dwFlags names the fields used. */
typedef struct _VMR9ProcAmpControl {
    DWORD dwSize;
    DWORD dwFlags;
    float Brightness;
    float Contrast;
    float Hue;
    float Saturation;
} VMR9ProcAmpControl;
static_assert(sizeof(VMR9ProcAmpControl) == 24, "VMR9ProcAmpControl layout");

/* dwSize must be sizeof (24); dwProperty one flag. Ranges: brightness
 * -100..100 (0), contrast 0..10 (1), hue -180..180 (0), saturation 0..10
 * (1). */
typedef struct _VMR9ProcAmpControlRange {
    DWORD dwSize;
    VMR9ProcAmpControlFlags dwProperty;
    float MinValue;
    float MaxValue;
    float DefaultValue;
    float StepSize;
} VMR9ProcAmpControlRange;
static_assert(sizeof(VMR9ProcAmpControlRange) == 24, "VMR9ProcAmpControlRange layout");

/* ------------------------------------------------------------------------
 * IVMRFilterConfig9
 * SetRenderingMode only before the input pin connects (VFW_E_WRONG_STATE
 * afterwards).
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IVMRFilterConfig9, 0x5a804648, 0x4f66, 0x4867, 0x9c, 0x43, 0x4f, 0x5c, 0x82, 0x2c, 0xf1, 0xb8);

interface IVMRFilterConfig9 : public IUnknown
{
    STDMETHOD(SetImageCompositor)(IVMRImageCompositor9 *compositor) PURE;
    STDMETHOD(SetNumberOfStreams)(DWORD maxStreams) PURE;
    STDMETHOD(GetNumberOfStreams)(DWORD *maxStreams) PURE;
    STDMETHOD(SetRenderingPrefs)(DWORD prefs) PURE;
    STDMETHOD(GetRenderingPrefs)(DWORD *prefs) PURE;
    STDMETHOD(SetRenderingMode)(DWORD mode) PURE;
    STDMETHOD(GetRenderingMode)(DWORD *mode) PURE;
};

/* ------------------------------------------------------------------------
 * IVMRWindowlessControl9
 * Thread: the clipping window's (GUI) thread for RepaintVideo; the others
 * from any thread.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IVMRWindowlessControl9, 0x8f537d09, 0xf85e, 0x4414, 0xb2, 0x3b, 0x50, 0x2e, 0x54, 0xc7, 0x99, 0x27);

interface IVMRWindowlessControl9 : public IUnknown
{
    /* VFW_E_NOT_CONNECTED before the input pin connects. */
    STDMETHOD(GetNativeVideoSize)(LONG *width, LONG *height, LONG *arWidth, LONG *arHeight) PURE;
    STDMETHOD(GetMinIdealVideoSize)(LONG *width, LONG *height) PURE;
    STDMETHOD(GetMaxIdealVideoSize)(LONG *width, LONG *height) PURE;
    /* Either rectangle may be null to keep it. */
    STDMETHOD(SetVideoPosition)(const LPRECT source, const LPRECT destination) PURE;
    STDMETHOD(GetVideoPosition)(LPRECT source, LPRECT destination) PURE;
    STDMETHOD(GetAspectRatioMode)(DWORD *mode) PURE;
    STDMETHOD(SetAspectRatioMode)(DWORD mode) PURE;
    STDMETHOD(SetVideoClippingWindow)(HWND window) PURE;
    STDMETHOD(RepaintVideo)(HWND window, HDC dc) PURE;
    STDMETHOD(DisplayModeChanged)() PURE;
    /* Ownership: *dib CoTaskMemAlloc'd: a BITMAPINFOHEADER and the bits. */
    STDMETHOD(GetCurrentImage)(BYTE **dib) PURE;
    STDMETHOD(SetBorderColor)(COLORREF color) PURE;
    STDMETHOD(GetBorderColor)(COLORREF *color) PURE;
};

/* ------------------------------------------------------------------------
 * IVMRMixerControl9
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IVMRMixerControl9, 0x1a777eaa, 0x47c8, 0x4930, 0xb2, 0xc9, 0x8f, 0xee, 0x1c, 0x1b, 0x0f, 0x3b);

interface IVMRMixerControl9 : public IUnknown
{
    STDMETHOD(SetAlpha)(DWORD stream, float alpha) PURE;
    STDMETHOD(GetAlpha)(DWORD stream, float *alpha) PURE;
    STDMETHOD(SetZOrder)(DWORD stream, DWORD z) PURE;
    STDMETHOD(GetZOrder)(DWORD stream, DWORD *z) PURE;
    STDMETHOD(SetOutputRect)(DWORD stream, const VMR9NormalizedRect *rect) PURE;
    STDMETHOD(GetOutputRect)(DWORD stream, VMR9NormalizedRect *rect) PURE;
    STDMETHOD(SetBackgroundClr)(COLORREF color) PURE;
    STDMETHOD(GetBackgroundClr)(COLORREF *color) PURE;
    STDMETHOD(SetMixingPrefs)(DWORD prefs) PURE;
    STDMETHOD(GetMixingPrefs)(DWORD *prefs) PURE;
    STDMETHOD(SetProcAmpControl)(DWORD stream, VMR9ProcAmpControl *control) PURE;
    STDMETHOD(GetProcAmpControl)(DWORD stream, VMR9ProcAmpControl *control) PURE;
    STDMETHOD(GetProcAmpControlRange)(DWORD stream, VMR9ProcAmpControlRange *range) PURE;
};

#endif
