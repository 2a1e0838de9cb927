/*
 * Builds the placeholder's two static media types and keeps track of its unconnected pins. FakePin
 * calls in after each successful connect or disconnect, and the two sets change under one mutex.
 */
#include "fakesource.h"

#include "fakepin.h"

#include <mmreg.h>

namespace Kelvox
{
namespace DS9
{

// 44100 Hz, stereo, 16-bit PCM.
static WAVEFORMATEX s_audioFormat = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
static VIDEOINFOHEADER s_videoFormat = {};

static const AM_MEDIA_TYPE s_audioType = {
    MEDIATYPE_Audio, MEDIASUBTYPE_PCM, TRUE, FALSE, 2, FORMAT_WaveFormatEx, nullptr,
    sizeof(WAVEFORMATEX), reinterpret_cast<BYTE *>(&s_audioFormat)};
static const AM_MEDIA_TYPE s_videoType = {
    MEDIATYPE_Video, MEDIASUBTYPE_RGB32, TRUE, FALSE, 0, FORMAT_VideoInfo, nullptr,
    sizeof(VIDEOINFOHEADER), reinterpret_cast<BYTE *>(&s_videoFormat)};

static_assert(sizeof(WAVEFORMATEX) == 18, "the audio format block is 18 bytes");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "the video format block is 88 bytes");

const AM_MEDIA_TYPE &FakeSource::audioMediaType()
{
    return s_audioType;
}

const AM_MEDIA_TYPE &FakeSource::videoMediaType()
{
    return s_videoType;
}

FakeSource::FakeSource() : QBaseFilter(CLSID_KelvoxFakeSource)
{
    FakePin *audio = new FakePin(this, s_audioType);
    FakePin *video = new FakePin(this, s_videoType);
    QMutexLocker locker(&m_freeLock);
    m_freeAudioPins.insert(audio);
    m_freeVideoPins.insert(video);
}

// The base destructor deletes the pins.
FakeSource::~FakeSource() = default;

QSet<FakePin *> FakeSource::freeAudioPins() const
{
    QMutexLocker locker(&m_freeLock);
    return m_freeAudioPins;
}

QSet<FakePin *> FakeSource::freeVideoPins() const
{
    QMutexLocker locker(&m_freeLock);
    return m_freeVideoPins;
}

// The returned reference points into the filter, so the caller keeps the lock for as long as it
// uses it.
QSet<FakePin *> &FakeSource::freeSetOf(FakePin *pin)
{
    return pin->isAudio() ? m_freeAudioPins : m_freeVideoPins;
}

void FakeSource::pinConnected(FakePin *pin)
{
    QMutexLocker locker(&m_freeLock);
    QSet<FakePin *> &free = freeSetOf(pin);
    free.remove(pin);
    // With one free audio pin, connecting it empties the set and a new pin is made; with two free,
    // one remains and none is made.
    if (free.isEmpty())
        free.insert(new FakePin(this, pin->isAudio() ? s_audioType : s_videoType));
}

// If connecting A had created B, disconnecting A leaves both free; nothing trims the set.
void FakeSource::pinDisconnected(FakePin *pin)
{
    QMutexLocker locker(&m_freeLock);
    freeSetOf(pin).insert(pin);
}

} // namespace DS9
} // namespace Kelvox
