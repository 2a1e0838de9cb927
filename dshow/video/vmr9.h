/*
 * The video renderer (CLSID_VideoMixingRenderer9), windowless mode only.
 *
 * Data flow:
 *   streaming thread  Receive -> wait for the sample's time on the graph
 *                     clock (RendererFilter) -> convert to a native-size
 *                     RGB32 image with the colour controls applied ->
 *                     InvalidateRect(clipping window)
 *   GUI thread        the window's paint handler calls RepaintVideo(hwnd,
 *                     dc): the current image, cut to the source rectangle
 *                     and scaled with libswscale, is drawn at the
 *                     destination rectangle of the DC's painter.
 * Pre-roll: the first sample after Stopped->Paused (or a flush while
 * paused) is converted at once, before the pause completes, so a paused
 * graph shows its first frame; samples arriving while running never are. Late frames (more than 50 ms behind
 * the clock) are dropped without conversion, but never so many in a row
 * that the picture freezes for more than a quarter second.
 * EC_VIDEO_SIZE_CHANGED (MAKELONG(width, height)) goes to the graph when
 * the native size changes: on a connection and on a dynamic format change.
 *
 * KELVOX_DSHOW_NO_VMR9=1 in the environment disables the class:
 * CoCreateInstance then answers REGDB_E_CLASSNOTREG (checked on each
 * creation), so applications fall back to their own renderers.
 * See docs/design/video-renderer.md.
 */
#ifndef KXDS_VIDEO_VMR9_H
#define KXDS_VIDEO_VMR9_H

#include <windows.h>

namespace kxds {

/* True when the setting disables the renderer. Thread: any. */
bool videoRendererDisabled();

/* Ownership: *ppv gets a new reference. Returns: S_OK; E_POINTER;
 * E_NOINTERFACE; REGDB_E_CLASSNOTREG when disabled. */
HRESULT createVideoMixingRenderer9(REFIID riid, void **ppv);

} // namespace kxds

#endif
