/*
 * Puts the volume fader into a DirectShow graph as a filter that rewrites audio buffers where they
 * lie. While connecting, the input pin turns down types without a full wave format block, since
 * processSample later reads channels, block size and rate from that block. For each buffer,
 * processSample works out the sample layout from the output pin's connected type and hands the
 * bytes to the effect. The effect pointer is the state shared between threads, so it is used and
 * cleared under one lock.
 */
#include "volumeeffectfilter.h"

#include "compointer.h"
#include "logging_p.h"
#include "volumeeffect.h"

#include <ksmedia.h>
#include <mmreg.h>

namespace Kelvox
{
namespace DS9
{

namespace
{
QVector<AM_MEDIA_TYPE> pcmAudio()
{
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = 1;
    // GUID_NULL leaves the format block open, so these are partial types: they name the subtype
    // but no rate or channel count.
    type.formattype = GUID_NULL;
    AM_MEDIA_TYPE floating = type;
    floating.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    return QVector<AM_MEDIA_TYPE>() << type << floating;
}

// Whether the samples of a WAVEFORMATEX block are IEEE floats; false for
// integer PCM. `known` is cleared for a tag that is neither.
bool isFloatFormat(const AM_MEDIA_TYPE &type, bool *known)
{
    // The block is read without a check here, so callers must have passed the type through
    // hasWaveFormat first.
    const WAVEFORMATEX *format = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
    *known = true;
    switch (format->wFormatTag) {
    case WAVE_FORMAT_PCM:
        return false;
    case WAVE_FORMAT_IEEE_FLOAT:
        return true;
    case WAVE_FORMAT_EXTENSIBLE:
        // Both sizes must cover the extension before SubFormat is read: cbFormat gives the bytes
        // present, cbSize the bytes declared after the WAVEFORMATEX.
        if (type.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE) && format->cbSize >= 22) {
            const GUID &sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(type.pbFormat)->SubFormat;
            if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
                return true;
            if (sub == KSDATAFORMAT_SUBTYPE_PCM)
                return false;
        }
        break;
    default:
        break;
    }
    // The subtype decides for a block whose tag says nothing more.
    if (type.subtype == MEDIASUBTYPE_IEEE_FLOAT)
        return true;
    *known = type.subtype == MEDIASUBTYPE_PCM;
    return false;
}
bool hasWaveFormat(const AM_MEDIA_TYPE &type)
{
    return type.formattype == FORMAT_WaveFormatEx && type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX);
}
} // namespace

VolumeMemInputPin::VolumeMemInputPin(QBaseFilter *parent, const QVector<AM_MEDIA_TYPE> &mediaTypes)
    : QMemInputPin(parent, mediaTypes, true)
{
}

STDMETHODIMP VolumeMemInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    ALLOCATOR_PROPERTIES properties = {};
    if (SUCCEEDED(allocator->GetProperties(&properties)) && properties.cBuffers > 1) {
        ALLOCATOR_PROPERTIES actual = {};
        properties.cBuffers = 1;
        // The result is not checked: an allocator that refuses the change is still passed on to
        // the base class.
        allocator->SetProperties(&properties, &actual);
    }
    return QMemInputPin::NotifyAllocator(allocator, readOnly);
}

STDMETHODIMP VolumeMemInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    if (type && !hasWaveFormat(*type))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return QMemInputPin::ReceiveConnection(connector, type);
}

VolumeMemOutputPin::VolumeMemOutputPin(QBaseFilter *parent)
    : QPin(parent, PINDIR_OUTPUT, QVector<AM_MEDIA_TYPE>())
{
}

VolumeEffectFilter::VolumeEffectFilter(VolumeEffect *effect)
    : QBaseFilter(GUID_NULL), m_output(new VolumeMemOutputPin(this)), m_input(new VolumeMemInputPin(this, pcmAudio())),
      m_effect(effect)
{
    m_input->addOutput(m_output);
}

VolumeEffectFilter::~VolumeEffectFilter() = default;

void VolumeEffectFilter::detach()
{
    // processSample holds this lock while it uses the effect, so detach waits for a buffer in
    // progress. Once it returns, the effect can be destroyed.
    QMutexLocker locker(&m_effectLock);
    m_effect = nullptr;
}

HRESULT VolumeEffectFilter::processSample(IMediaSample *sample)
{
    BYTE *data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;

    const AM_MEDIA_TYPE &type = m_output->connectedType();
    if (!hasWaveFormat(type)) {
        qCWarning(lcEffects, "VolumeEffectFilter::processSample: the mediatype format should be FORMAT_WaveFormatEx");
        return VFW_E_INVALIDMEDIATYPE;
    }
    const WAVEFORMATEX *format = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
    const int channels = format->nChannels;
    // The container's size: valid bits sit at its top, so a 24-in-32
    // sample scales as a 32-bit one.
    const int sampleSize = channels > 0 ? format->nBlockAlign / channels : 0;
    const int rate = int(format->nSamplesPerSec);
    if (sampleSize == 0 || channels == 0)
        return S_OK;
    bool known = false;
    const bool isFloat = isFloatFormat(type, &known);
    const VolumeEffect::SampleFormat layout =
        known ? VolumeEffect::sampleFormatOf(sampleSize, isFloat) : VolumeEffect::SampleFormat::Unknown;
    if (layout == VolumeEffect::SampleFormat::Unknown) {
        // The audio passes unchanged (a fade still runs its course). Said
        // once per layout rather than per sample: a warning per sample
        // would flood the log at the sample rate.
        const int warned = sampleSize * 2 + (isFloat ? 1 : 0);
        if (m_warnedSampleSize.fetchAndStoreRelaxed(warned) != warned)
            qCWarning(lcEffects, "%s samples of %d bytes not handled", isFloat ? "float" : "integer", sampleSize);
    }

    // Held across the whole call, not just the null test, or the effect could go away while it
    // scales the buffer.
    QMutexLocker locker(&m_effectLock);
    if (m_effect)
        m_effect->applyVolume(data, sample->GetActualDataLength(), channels, sampleSize, layout, rate);
    return S_OK;
}

} // namespace DS9
} // namespace Kelvox
