/*
 * The runtime's own interface for gapless succession between two graphs.
 *
 * A player that plays one source after another without a pause keeps the
 * next source's graph paused (pre-rolled) while the current one plays.
 * Started by the player when the current graph completes, the next one's
 * first sample follows the last one of the current graph only when the
 * player's thread gets there before the sound device runs dry, which a
 * loaded machine does not always manage. Linked with this interface, the
 * sound engine starts the next graph's sound itself, at the very frame
 * after the current graph's last one, whatever the player's threads do.
 *
 * The audio renderer answers it. The player links the next graph's
 * renderer to the current graph's renderer when it prepares the next
 * source, and later runs the next graph as usual: its Run finds the
 * renderer already playing, and the renderer's clock counts from the
 * frame at which the sound really started, so the graph's stream time
 * (positions, the video renderer's presentation) is right from the first
 * sample.
 *
 * A link holds only while both renderers are on the same device, the
 * predecessor has not ended yet, and neither flushes (a seek) or stops;
 * otherwise nothing starts by itself and the player's Run starts the
 * sound, as without a link. Thread: any.
 */
#ifndef KELVOX_DSHOW_KXDSAUDIO_H
#define KELVOX_DSHOW_KXDSAUDIO_H

#include "strmif.h"

/* ------------------------------------------------------------------------
 * IKxdsAudioSuccession
 * ---------------------------------------------------------------------- */
DEFINE_GUID(IID_IKxdsAudioSuccession, 0x6b786412, 0x3e1a, 0x4f52, 0x8d, 0x11, 0x4b, 0x58, 0x44, 0x53, 0x02, 0x03);

interface IKxdsAudioSuccession : public IUnknown
{
    /* This renderer's sound is to follow `predecessor`'s (another audio
     * renderer, of another graph) directly. Call it while this renderer
     * is stopped or paused and has not run since it was paused; the link
     * takes effect once it is paused with its first samples queued, and it
     * is kept across its own pause until it has started once. A null
     * `predecessor` removes the link.
     * Returns: S_OK when linked (or unlinked); E_NOINTERFACE when
     * `predecessor` is no audio renderer of this runtime; VFW_E_WRONG_STATE
     * when this renderer has already played since its pause, or is the
     * predecessor itself; S_FALSE when the link cannot hold now (another
     * device, or the predecessor has no open sound yet): nothing starts by
     * itself then. */
    STDMETHOD(SetPredecessor)(IUnknown *predecessor) PURE;
    /* S_OK when the sound engine has started this renderer's sound by
     * itself since its last pause from stopped; *streamTime (optional)
     * is then the stream time of the first sample (the time stamp of the
     * first sample it received). S_FALSE otherwise. */
    STDMETHOD(GetSuccessionStart)(REFERENCE_TIME *streamTime) PURE;
};

#endif
