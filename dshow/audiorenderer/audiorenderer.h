/*
 * The audio renderer filter (CLSID_DSoundRender) and the audio renderer
 * device category of the system device enumerator.
 *
 * The renderer is a thin COM face over one input of the device's sound
 * mixer (dshow/audio/soundmixer.h). It accepts PCM in WAVEFORMATEX or
 * WAVEFORMATEXTENSIBLE (8-bit unsigned, 16/24/32-bit signed, 32-bit
 * float) and offers IBasicAudio, IReferenceClock, IMediaSeeking (passed to
 * the upstream output pin) and the renderer flag. See
 * docs/design/audio-renderer.md.
 *
 * Transitions:
 *   Stopped->Paused   the mixer input opens on the device (not before: a
 *                     scratch graph's renderers cost nothing). Samples are
 *                     queued into the paused input; the transition
 *                     completes with the first sample or end of stream.
 *                     A device that cannot be opened fails Pause with the
 *                     device's HRESULT.
 *   Paused->Running   the input plays; EC_COMPLETE follows once the last
 *                     sample has entered the mix (at once for an
 *                     unconnected input).
 *   Running->Paused   the input pauses; nothing queued is lost.
 *   any->Stopped      the input closes; a blocked streaming thread returns.
 * Flush: what is queued is dropped and the input is opened afresh, so the
 * clock maps the new segment exactly; a paused renderer pre-rolls again.
 * A device failure posts EC_ERRORABORT with one of the HRESULTs below.
 */
#ifndef KXDS_AUDIORENDERER_AUDIORENDERER_H
#define KXDS_AUDIORENDERER_AUDIORENDERER_H

#include <strmif.h>

#include <QtCore/QLoggingCategory>

#include "../audio/sounddevices.h"
#include "kelvox_dshow_export.h"

// Failures of sound output, each with the sentence of its SoundError in
// the message table (FormatMessageW).
#define KXDS_E_AUDIO_NO_SERVER ((HRESULT)0x80040A01L)
#define KXDS_E_AUDIO_DEVICE_NOT_FOUND ((HRESULT)0x80040A02L)
#define KXDS_E_AUDIO_SERVER_LOST ((HRESULT)0x80040A03L)
#define KXDS_E_AUDIO_DEVICE_LOST ((HRESULT)0x80040A04L)
#define KXDS_E_AUDIO_UNSUPPORTED_FORMAT ((HRESULT)0x80040A05L)
#define KXDS_E_AUDIO_STREAM_FAILED ((HRESULT)0x80040A06L)

namespace kxds {

// The component's logging category, "kelvox.runtime.audiorenderer".
Q_DECLARE_LOGGING_CATEGORY(lcAudioRenderer)

/* A new audio renderer for `device` (it is opened only when the filter
 * pauses). Ownership: *filter receives one reference.
 * Returns: S_OK, E_POINTER, E_OUTOFMEMORY. Thread: any. */
KELVOX_DSHOW_EXPORT HRESULT createAudioRenderer(const audio::SoundDevice &device, IBaseFilter **filter);

/* The HRESULT a renderer reports for a sound engine failure (S_OK for
 * SoundError::None). */
KELVOX_DSHOW_EXPORT HRESULT soundErrorResult(audio::SoundError error);

/* The display name of the device moniker of `device`:
 * "@device:sw:{category}:ID\\Name", where ID is the device's stable id
 * (backslashes and '%' percent-encoded) and Name what a user reads. */
KELVOX_DSHOW_EXPORT std::u16string audioDeviceDisplayName(const audio::SoundDevice &device);

} // namespace kxds

#endif
