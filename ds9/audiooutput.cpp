#include "audiooutput.h"

#include "backend.h"

#include <cmath>

namespace Kelvox
{
namespace DS9
{

namespace
{
// ln 10 / 20. The level below is 1 + kLevelFactor * ln x: a factor of 0.5
// gives -7.98 dB, a steeper curve than the amplitude ratio (-6.02 dB),
// and everything at or below about 0.000169 is silence.
const qreal kLevelFactor = 0.11512925464970228;

// The renderer's volume for the linear factor `x`, in hundredths of a
// decibel from 0 (full) to -10000 (silent).
LONG hundredthsOfDb(qreal x)
{
    // For x > 0 this is 1 + kLevelFactor * ln x; x = 0 gives an infinite
    // power and therefore level 0, and so does a negative x (NaN).
    qreal level = 1 - std::log(std::pow(x, -kLevelFactor));
    if (!(level > 0))
        level = 0;
    // The renderer cannot amplify; a factor above 1 (the library allows
    // such volumes) would give a positive value it rejects.
    if (level > 1)
        level = 1;
    return LONG((level - 1) * 10000);
}
} // namespace

AudioOutput::AudioOutput(Backend *backend, QObject *parent) : BackendNode(parent), m_backend(backend)
{
}

AudioOutput::~AudioOutput() = default;

qreal AudioOutput::volume() const
{
    return m_volume;
}

void AudioOutput::setVolume(qreal newVolume)
{
    for (int i = 0; i < 2; ++i) {
        const ComPointer<IBasicAudio> audio(m_filters.at(i));
        if (!audio)
            continue;
        const qreal share = i == m_currentIndex ? m_crossfadeProgress : m_otherFull ? 1.0 : 1 - m_crossfadeProgress;
        const HRESULT hr = audio->put_Volume(hundredthsOfDb(newVolume * share));
        Q_ASSERT_X(SUCCEEDED(hr), "ds9/audiooutput", "SUCCEEDED(hr)");
        Q_UNUSED(hr);
    }
    if (newVolume != m_volume) {
        m_volume = newVolume;
        Q_EMIT volumeChanged(newVolume);
    }
}

int AudioOutput::outputDevice() const
{
    return m_device;
}

bool AudioOutput::setOutputDevice(int device)
{
    bool result = true;
    for (int i = 0; i < 2; ++i) {
        Graph graph;
        OutputPin peer;
        FILTER_STATE oldState = State_Stopped;
        const Filter old = m_filters.at(i);
        if (old) {
            FILTER_INFO info = {};
            if (SUCCEEDED(old->QueryFilterInfo(&info)) && info.pGraph) {
                graph = Graph(info.pGraph);
                info.pGraph->Release();
            }
            const QList<InputPin> inputs = pinsOf(old, PINDIR_INPUT);
            if (!inputs.isEmpty())
                inputs.first()->ConnectedTo(peer.pout());
            if (graph) {
                if (peer) {
                    old->GetState(0, &oldState);
                    if (oldState != State_Stopped) {
                        const ComPointer<IMediaControl> control(graph);
                        if (control)
                            control->Stop();
                    }
                }
                // An unconnected renderer goes too: left behind, every
                // switch would add another stray renderer to the graph.
                graph->RemoveFilter(old.data());
            }
        }

        const ComPointer<IMoniker> moniker = m_backend ? m_backend->audioDeviceMoniker(device) : ComPointer<IMoniker>();
        if (!moniker) {
            m_filters[i].reset();
            // No device (-1) is a choice; an index the table does not hold
            // is a failure, not silence reported as success.
            if (device >= 0)
                result = false;
            continue;
        }
        HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_filters[i].voidOut());
        if (SUCCEEDED(hr) && m_filters.at(i) && graph) {
            const Filter renderer = m_filters.at(i);
            graph->AddFilter(renderer.data(), nullptr);
            if (peer) {
                const QList<InputPin> inputs = pinsOf(renderer, PINDIR_INPUT);
                hr = inputs.isEmpty() ? E_FAIL : graph->Connect(peer.data(), inputs.first().data());
                const ComPointer<IMediaControl> control(graph);
                HRESULT resumed = S_OK;
                if (control) {
                    if (oldState == State_Paused)
                        resumed = control->Pause();
                    else if (oldState == State_Running)
                        resumed = control->Run();
                }
                // A device that cannot be opened (a sink that vanished
                // after it was listed) shows only here, when the graph
                // pauses; a stopped graph is a failure the caller must
                // hear of, so that it can choose another device.
                if (SUCCEEDED(hr) && FAILED(resumed))
                    hr = resumed;
            }
        }
        result = result && SUCCEEDED(hr);
    }
    m_device = device;
    setVolume(m_volume);
    return result;
}

void AudioOutput::applyCrossfade(int graphIndex, qreal progress, bool otherFull)
{
    m_currentIndex = short(graphIndex);
    m_crossfadeProgress = progress;
    m_otherFull = otherFull;
    setVolume(m_volume);
}

} // namespace DS9
} // namespace Kelvox
