// Plays a counter on the test sink, closes its input the moment the last
// sample has entered the mixer, and exits: what the mixer still holds must
// be heard anyway (tst_audio_mixer's drainAtExit listens).
// Usage: audiotest_exitplayer FRAMES
#include "audiotest.h"
#include "audiotestplayback.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    using namespace kxds::audio;
    const size_t frames = argc > 1 ? size_t(std::atol(argv[1])) : 44100 / 5;
    SoundDevice sink;
    if (!findSoundDevice(u"sink:kelvox_null", &sink))
        return 2;
    PcmFormat f;
    f.type = SampleType::S16;
    f.rate = 44100;
    f.channels = 2;
    audiotest::Playback p;
    if (p.open(sink, f) != SoundError::None)
        return 3;
    p.input->play();
    p.feed(audiotest::counter(0, frames));
    if (!p.waitEnded(5000))
        return 4;
    p.close();
    return 0;
}
