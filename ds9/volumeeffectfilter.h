/*
 * VolumeEffectFilter: the volume fader's in-place audio filter. One input
 * pin for PCM audio, one output pin that offers exactly the type the input
 * received, so upstream's format passes through unchanged. Every sample is
 * scaled in place (or in a private copy when upstream's allocator is
 * read-only) by the owning VolumeEffect, which holds the fade state shared
 * by the filters of both graphs.
 *
 * The filter is a COM object: a graph may keep it alive after its
 * VolumeEffect is gone. The effect detaches itself in its destructor, and
 * from then on the filter passes the audio through unchanged.
 *
 * Thread: processSample on the upstream streaming thread; detach on the
 * GUI thread. m_effectLock guards m_effect.
 */
#ifndef KELVOX_DS9_VOLUMEEFFECTFILTER_H
#define KELVOX_DS9_VOLUMEEFFECTFILTER_H

#include "qbasefilter.h"
#include "qmeminputpin.h"
#include "qpin.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QMutex>

namespace Kelvox
{
namespace DS9
{
class VolumeEffect;

class VolumeMemInputPin : public QMemInputPin
{
public:
    VolumeMemInputPin(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &mediaTypes);

    // Asks upstream's allocator for a single buffer (other properties kept)
    // before accepting it, so that little audio is queued ahead of the
    // fader and a change of volume is heard soon.
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    // Refuses a type without a WAVEFORMATEX block: its samples could never
    // be scaled, and refusing it makes upstream propose its own complete
    // types instead of adopting the pin's partial one.
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
};

class VolumeMemOutputPin : public QPin
{
public:
    explicit VolumeMemOutputPin(QBaseFilter *parent);
};

class VolumeEffectFilter : public QBaseFilter
{
public:
    /// `effect` is not owned and may be null (the audio then passes unchanged).
    explicit VolumeEffectFilter(VolumeEffect *effect);
    ~VolumeEffectFilter() override;

    /// Called by the effect's destructor: the filter stops using it.
    void detach();

    VolumeMemInputPin *inputPin() const { return m_input; }
    VolumeMemOutputPin *outputPin() const { return m_output; }

    /**
     * Scales the sample's PCM frames by the effect's volume.
     * Returns: S_OK; VFW_E_INVALIDMEDIATYPE when the connection type carries
     * no WAVEFORMATEX (the input pin passes that upstream).
     */
    HRESULT processSample(IMediaSample *sample) override;

private:
    VolumeMemOutputPin *m_output; // owned as a pin of the filter
    VolumeMemInputPin *m_input;   // owned as a pin of the filter
    QMutex m_effectLock;
    VolumeEffect *m_effect;       // guarded by m_effectLock; not owned
    QAtomicInt m_warnedSampleSize; // the unscaled layout last warned about (size x 2 + float)
};

} // namespace DS9
} // namespace Kelvox

#endif
