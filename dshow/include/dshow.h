/*
 * The DirectShow umbrella header: everything a filter-graph client or a
 * filter writer needs.
 *
 *   strmif.h    filters, pins, samples, allocators, clocks, seeking,
 *               graph builder, graph config, device enumerator
 *   control.h   IMediaControl, IMediaEvent(Ex), IMediaPosition, IBasicAudio
 *   qnetwork.h  IAMNetworkStatus, IAMMediaContent
 *   uuids.h     CLSID_*, MEDIATYPE_*, MEDIASUBTYPE_*, FORMAT_*, TIME_FORMAT_*
 *   evcode.h    EC_* event codes
 *   errors.h    AMGetErrorTextW (codes in vfwmsgs.h)
 *   amvideo.h   VIDEOINFOHEADER, BITMAPINFOHEADER
 *   dvdmedia.h  VIDEOINFOHEADER2
 *   mmreg.h     WAVEFORMATEX(TENSIBLE), wave format tags
 *   ksmedia.h   KSDATAFORMAT_SUBTYPE_*, speaker layouts
 *   dvdif.h     DVD types
 * DMOs: dmo.h, dmodshow.h; video mixing renderer: vmr9.h.
 */
#ifndef KELVOX_DSHOW_DSHOW_H
#define KELVOX_DSHOW_DSHOW_H

#include "windows.h"
#include "strmif.h"
#include "control.h"
#include "qnetwork.h"
#include "uuids.h"
#include "evcode.h"
#include "errors.h"
#include "amvideo.h"
#include "dvdmedia.h"
#include "mmsystem.h"
#include "mmreg.h"
#include "ksmedia.h"
#include "dvdif.h"

#endif
