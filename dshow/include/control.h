/*
 * The application-facing automation interfaces of the filter graph
 * manager and of renderers: IMediaControl, IMediaEvent(Ex), IMediaPosition,
 * IBasicAudio. They derive from IDispatch (oaidl.h); the runtime's objects
 * answer the four IDispatch methods with E_NOTIMPL, so use the vtable.
 *
 * Conventions as in strmif.h. OAFilterState values are FILTER_STATE's.
 */
#ifndef KELVOX_DSHOW_CONTROL_H
#define KELVOX_DSHOW_CONTROL_H

#include "strmif.h"
#include "oaidl.h"

typedef LONG OAFilterState;
typedef LONG_PTR OAHWND;
typedef LONG_PTR OAEVENT;
/* Seconds, as a double (IMediaPosition). */
typedef double REFTIME;

/* ------------------------------------------------------------------------
 * IMediaControl
 * Run/Pause may return S_FALSE: the transition goes on asynchronously
 * (renderers pre-rolling); GetState then answers VFW_S_STATE_INTERMEDIATE
 * until it completes, or waits up to msTimeout (INFINITE waits).
 * Thread: any thread.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaControl : public IDispatch
{
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState *state) PURE;
    STDMETHOD(RenderFile)(BSTR fileName) PURE;
    STDMETHOD(AddSourceFilter)(BSTR fileName, IDispatch **unknown) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch **unknown) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch **unknown) PURE;
    /* Pauses (pre-rolls) and stops once paused: shows a still frame. */
    STDMETHOD(StopWhenReady)() PURE;
};

/* ------------------------------------------------------------------------
 * IMediaEvent
 * GetEvent returns E_ABORT when no event came within msTimeout. Every
 * event taken must go back through FreeEventParams (parameters may own
 * BSTRs). WaitForCompletion returns E_ABORT on time-out, else S_OK with
 * *eventCode EC_COMPLETE, EC_ERRORABORT or EC_USERABORT.
 * Thread: any thread; events are queued by streaming threads.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaEvent : public IDispatch
{
    /* A manual-reset event HANDLE (winbase.h), set while events queue. */
    STDMETHOD(GetEventHandle)(OAEVENT *event) PURE;
    STDMETHOD(GetEvent)(LONG *eventCode, LONG_PTR *param1, LONG_PTR *param2, LONG msTimeout) PURE;
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG *eventCode) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG eventCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG eventCode) PURE;
    STDMETHOD(FreeEventParams)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) PURE;
};

/* ------------------------------------------------------------------------
 * IMediaEventEx
 * After SetNotifyWindow(hwnd, msg, instance) every queued event posts
 * `msg` (wParam 0, lParam `instance`) to the window with PostMessageW;
 * the window's handler then drains the queue with GetEvent(..., 0).
 * ---------------------------------------------------------------------- */
#define AM_MEDIAEVENT_NONOTIFY 0x01

DEFINE_GUID(IID_IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaEventEx : public IMediaEvent
{
    STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG msg, LONG_PTR instanceData) PURE;
    /* AM_MEDIAEVENT_NONOTIFY stops queueing and signalling. */
    STDMETHOD(SetNotifyFlags)(LONG flags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG *flags) PURE;
};

/* ------------------------------------------------------------------------
 * IMediaPosition: IMediaSeeking in seconds (REFTIME).
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IMediaPosition : public IDispatch
{
    STDMETHOD(get_Duration)(REFTIME *length) PURE;
    STDMETHOD(put_CurrentPosition)(REFTIME time) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME *time) PURE;
    STDMETHOD(get_StopTime)(REFTIME *time) PURE;
    STDMETHOD(put_StopTime)(REFTIME time) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME *time) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME time) PURE;
    STDMETHOD(put_Rate)(double rate) PURE;
    STDMETHOD(get_Rate)(double *rate) PURE;
    /* OATRUE (-1) or OAFALSE (0). */
    STDMETHOD(CanSeekForward)(LONG *canSeek) PURE;
    STDMETHOD(CanSeekBackward)(LONG *canSeek) PURE;
};

#define OATRUE (-1)
#define OAFALSE (0)

/* ------------------------------------------------------------------------
 * IBasicAudio
 * Volume in hundredths of a decibel, 0 (full) down to -10000 (silent);
 * balance -10000 (left only) .. 10000 (right only). E_INVALIDARG outside.
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IBasicAudio, 0x56a868b3, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

interface IBasicAudio : public IDispatch
{
    STDMETHOD(put_Volume)(LONG volume) PURE;
    STDMETHOD(get_Volume)(LONG *volume) PURE;
    STDMETHOD(put_Balance)(LONG balance) PURE;
    STDMETHOD(get_Balance)(LONG *balance) PURE;
};

#endif
