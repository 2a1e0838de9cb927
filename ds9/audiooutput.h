/*
 * AudioOutput: the backend object of an audio output. A backend node whose
 * two filters are audio renderers of the chosen output device, one per
 * graph of the media object it is connected to.
 *
 * The volume set by the library is applied to both renderers, split
 * between them while the media object crossfades from one source to the
 * next: the renderer of the current graph gets the crossfade progress as
 * its share, the other one the rest.
 *
 * Ownership: the node owns its two renderer references (see BackendNode);
 * the backend pointer is not owned and must outlive the output.
 * Thread: GUI thread only; no locks.
 */
#ifndef KELVOX_DS9_AUDIOOUTPUT_H
#define KELVOX_DS9_AUDIOOUTPUT_H

#include "backendnode.h"

#include <kelvox/audiooutputinterface.h>

namespace Kelvox
{
namespace DS9
{
class Backend;

class AudioOutput : public BackendNode, public AudioOutputInterface
{
    Q_OBJECT
    Q_INTERFACES(Kelvox::AudioOutputInterface)
public:
    /// Ownership: `backend` is not owned. No renderer exists until setOutputDevice().
    AudioOutput(Backend *backend, QObject *parent);
    ~AudioOutput() override;

    /// Returns: the volume last set, a linear factor (1.0 = unchanged); 0.0 initially.
    qreal volume() const override;
    /**
     * Sets both renderers to `newVolume` times their crossfade share;
     * emits volumeChanged() only when `newVolume` differs from the stored
     * volume. Renderer failures are not reported.
     */
    void setVolume(qreal newVolume) override;

    /// Returns: the device index last set; -1 initially.
    int outputDevice() const override;
    /**
     * Replaces both renderers with renderers of `device` (an index of the
     * backend's device table; negative: no renderer). A renderer connected
     * in a graph is replaced in place: the graph is stopped, the new
     * renderer connected to the old one's upstream pin, and the graph put
     * back into the state it had. A renderer in a graph without a
     * connection is replaced there unconnected. The index is stored even
     * on failure.
     * Returns: false when creating, reconnecting or restarting a renderer
     * failed, or when a non-negative index has no device.
     */
    bool setOutputDevice(int device) override;

    /**
     * Called by the media object during a crossfade: the renderer of
     * `graphIndex` gets `progress` as its share of the volume, the other
     * one 1 - `progress`, or the full volume with `otherFull` (a gapless
     * successor, which the sound engine may start before the switch, while
     * the current source has ended); the stored volume is re-applied at once.
     */
    void applyCrossfade(int graphIndex, qreal progress, bool otherFull = false);

Q_SIGNALS:
    void volumeChanged(qreal newVolume);
    // Declared for the library; never emitted by this backend.
    void audioDeviceFailed();

private:
    short m_currentIndex = 0;
    qreal m_crossfadeProgress = 1.0;
    bool m_otherFull = false;
    int m_device = -1;
    Backend *m_backend;
    qreal m_volume = 0.0;
};

} // namespace DS9
} // namespace Kelvox

#endif
