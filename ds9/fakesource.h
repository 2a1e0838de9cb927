/*
 * FakeSource: the placeholder source filter of every filter graph.
 *
 *   name in graphs   "Fake Source" (given by the graph)
 *   class id         CLSID_KelvoxFakeSource
 *   pins             output FakePins; one audio (PCM 44100 Hz stereo 16-bit,
 *                    FORMAT_WaveFormatEx) and one video (RGB32,
 *                    FORMAT_VideoInfo, an all-zero VIDEOINFOHEADER) at
 *                    construction, more as they are connected
 *   data             none: no sample and no end of stream is ever sent
 *
 * While no real source is loaded the graph connects the sinks of the
 * backend nodes to the placeholder, so they stay inserted and connected
 * between sources. The filter always keeps one unconnected pin of each kind:
 * connecting the last free pin of a kind creates a new one. Pins are never
 * deleted before the filter, so after some connect/disconnect cycles a kind
 * may have several free pins.
 *
 * Seeking: no input pins, so every IMediaSeeking/IMediaPosition call
 * answers E_NOTIMPL.
 * Thread: the free sets are guarded by m_freeLock (taken after the pin's
 * connection mutex, never while calling out).
 */
#ifndef KELVOX_DS9_FAKESOURCE_H
#define KELVOX_DS9_FAKESOURCE_H

#include "qbasefilter.h"

#include <QtCore/QMutex>
#include <QtCore/QSet>

namespace Kelvox
{
namespace DS9
{

// {93ECE4C7-4028-4978-80AE-7986B6D709E4}
DEFINE_GUID(CLSID_KelvoxFakeSource, 0x93ece4c7, 0x4028, 0x4978, 0x80, 0xae, 0x79, 0x86, 0xb6, 0xd7, 0x09, 0xe4);

class FakePin;

class FakeSource : public QBaseFilter
{
public:
    FakeSource();
    ~FakeSource() override;

    // The unconnected pins of each kind (copies).
    QSet<FakePin *> freeAudioPins() const;
    QSet<FakePin *> freeVideoPins() const;

    // The two offered types (static data, never freed).
    static const AM_MEDIA_TYPE &audioMediaType();
    static const AM_MEDIA_TYPE &videoMediaType();

private:
    friend class FakePin;
    // Called by a pin after its connection succeeded or ended.
    void pinConnected(FakePin *pin);
    void pinDisconnected(FakePin *pin);
    QSet<FakePin *> &freeSetOf(FakePin *pin); // m_freeLock held

    QSet<FakePin *> m_freeAudioPins;  // guarded by m_freeLock
    QSet<FakePin *> m_freeVideoPins;  // guarded by m_freeLock
    mutable QMutex m_freeLock;
};

} // namespace DS9
} // namespace Kelvox

#endif
