/*
 * Network-source and media-content automation interfaces.
 * Strings come back as BSTRs the caller frees with SysFreeString;
 * VFW_E_NOT_FOUND (or E_NOTIMPL) when the item is not known.
 */
#ifndef KELVOX_DSHOW_QNETWORK_H
#define KELVOX_DSHOW_QNETWORK_H

#include "control.h"

/* ------------------------------------------------------------------------
 * IAMNetworkStatus (the network source)
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IAMNetworkStatus, 0xfa2aa8f3, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

interface IAMNetworkStatus : public IDispatch
{
    STDMETHOD(get_ReceivedPackets)(LONG *packets) PURE;
    STDMETHOD(get_RecoveredPackets)(LONG *packets) PURE;
    STDMETHOD(get_LostPackets)(LONG *packets) PURE;
    STDMETHOD(get_ReceptionQuality)(LONG *quality) PURE;
    STDMETHOD(get_BufferingCount)(LONG *count) PURE;
    STDMETHOD(get_IsBroadcast)(VARIANT_BOOL *broadcast) PURE;
    /* Percent of the buffer filled while buffering. */
    STDMETHOD(get_BufferingProgress)(LONG *progress) PURE;
};

/* ------------------------------------------------------------------------
 * IAMMediaContent (a file's tags)
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IAMMediaContent, 0xfa2aa8f4, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

interface IAMMediaContent : public IDispatch
{
    STDMETHOD(get_AuthorName)(BSTR *author) PURE;
    STDMETHOD(get_Title)(BSTR *title) PURE;
    STDMETHOD(get_Rating)(BSTR *rating) PURE;
    STDMETHOD(get_Description)(BSTR *description) PURE;
    STDMETHOD(get_Copyright)(BSTR *copyright) PURE;
    STDMETHOD(get_BaseURL)(BSTR *url) PURE;
    STDMETHOD(get_LogoURL)(BSTR *url) PURE;
    STDMETHOD(get_LogoIconURL)(BSTR *url) PURE;
    STDMETHOD(get_WatermarkURL)(BSTR *url) PURE;
    STDMETHOD(get_MoreInfoURL)(BSTR *url) PURE;
    STDMETHOD(get_MoreInfoBannerImage)(BSTR *image) PURE;
    STDMETHOD(get_MoreInfoBannerURL)(BSTR *url) PURE;
    STDMETHOD(get_MoreInfoText)(BSTR *text) PURE;
};

#endif
