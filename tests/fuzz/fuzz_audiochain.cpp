// libFuzzer target: the audio chain after decoding. The input's header
// (fuzzinput.h, AudioHeader) gives a PCM format, the converter's output
// rate, channels and mask, the size of the pieces and what else to do; the
// samples follow. They go through a PcmConverter in pieces (with a flush
// and a drain as the header says), and through an input of the null
// device's mixer, with its volume and balance, paused or playing. A format
// the converter takes yields whole output frames; the mixer input takes
// every piece (it never blocks here: no more than its queue holds is
// written) and closes at once.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QtCore/QtGlobal>

#include "audio/pcmconverter.h"
#include "audio/sounddevices.h"
#include "audio/soundmixer.h"
#include "fuzzinput.h"

using namespace kxds::audio;

// An input open from the start keeps the null device's mixing thread for
// the life of the process. The leak check finds a thread's stack by its
// kernel thread id, and this address sanitizer never forgets a joined
// thread: once the kernel hands out ids again, a mixing thread made afresh
// after an idle spell may get the id of an earlier thread, go unscanned, and
// its round buffer read as leaked.
static std::unique_ptr<MixerInput> g_keep;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietQt();
    PcmFormat format;
    format.rate = 48000;
    format.channels = 2;
    SoundError error = SoundError::None;
    g_keep = MixerInput::open(nullSoundDevice(), format, MixerInput::Callbacks(), &error);
    FUZZ_CHECK(g_keep);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const auto h = in.take<fuzz::AudioHeader>();
    PcmFormat format;
    format.type = SampleType(h.type % 5);
    format.rate = int(h.rate & 0x7FFFFFFF);
    format.channels = h.channels;
    format.channelMask = h.channelMask;
    if (format.channels <= 0 || format.channels > 8)
        return 0; // bytesPerFrame() of such a format means nothing
    const size_t frameBytes = size_t(format.bytesPerFrame());
    const size_t frames = in.restSize() / frameBytes;
    const uint8_t *samples = in.rest();
    const size_t chunk = std::max<size_t>(1, h.chunkFrames);

    PcmConverter converter;
    const int outRate = int(h.outRate & 0x7FFFFFFF);
    if (converter.init(format, outRate, h.outChannels, h.outMask) == SoundError::None) {
        // A converter appends a whole call's output at once: 1 Hz up to
        // 768 kHz makes 768000 frames of each input frame. Calls are kept
        // to about 260000 output frames each, and the whole run to a few
        // of them, so that an input costs milliseconds, not minutes.
        const double ratio = double(outRate) / format.rate;
        const size_t chunkLimit = std::max<size_t>(1, size_t(double(1 << 18) / ratio));
        const size_t chunk = std::min(std::max<size_t>(1, h.chunkFrames), chunkLimit);
        const size_t frames = std::min(in.restSize() / frameBytes, 4 * chunkLimit);
        FUZZ_CHECK(format.isValid());
        // Integer samples are finite; float input may carry NaN through.
        auto checkOutput = [&](std::vector<float> &out) {
            FUZZ_CHECK(out.size() % size_t(converter.outChannels()) == 0);
            if (format.type != SampleType::F32)
                for (float v : out)
                    FUZZ_CHECK(std::isfinite(v));
            out.clear();
        };
        std::vector<float> out;
        for (size_t at = 0; at < frames; at += chunk) {
            converter.convert(samples + at * frameBytes, std::min(chunk, frames - at), out);
            checkOutput(out);
            if ((h.flags & 2) && at == 0)
                converter.reset();
        }
        if (h.flags & 4)
            converter.drain(out);
        checkOutput(out);
    }

    if (!(h.flags & 1))
        return 0;
    SoundError error = SoundError::None;
    MixerInput::Callbacks callbacks;
    std::unique_ptr<MixerInput> input = MixerInput::open(nullSoundDevice(), format, callbacks, &error);
    FUZZ_CHECK(!input == (error != SoundError::None));
    if (!input)
        return 0;
    FUZZ_CHECK(format.isValid());
    input->setVolume(gainFromHundredthsOfDb(h.volume));
    input->setBalance(h.balance < 0 ? 1.f : 1.f - h.balance / 128.f, h.balance > 0 ? 1.f : 1.f + h.balance / 128.f);
    if (h.flags & 8)
        input->play();
    // Pieces of at most 20 ms, and no more than 100 ms queued: the queue
    // (200 ms) never fills, so write() returns at once.
    const size_t piece = std::min(chunk, std::max<size_t>(1, size_t(format.rate) / 50));
    for (size_t at = 0; at < frames && input->queuedTime() < 1000000; at += piece) {
        FUZZ_CHECK(input->write(samples + at * frameBytes, std::min(piece, frames - at)) == MixerInput::WriteResult::Queued);
        if ((h.flags & 2) && at == 0) {
            input->beginFlush();
            FUZZ_CHECK(input->write(samples, 1) == MixerInput::WriteResult::Flushing);
            input->endFlush();
        }
    }
    if (h.flags & 4)
        input->endOfStream();
    input->close();
    FUZZ_CHECK(frames == 0 || input->write(samples, 1) == MixerInput::WriteResult::Closed);
    return 0;
}
