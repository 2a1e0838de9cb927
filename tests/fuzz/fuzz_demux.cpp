// libFuzzer target: arbitrary bytes through the demultiplexer and the
// decoders, as the graph's demultiplexer would see them from an
// IAsyncReader. Whatever the bytes, opening either fails with an error
// code or yields streams that read, decode and seek without a crash, a
// hang or a leak. The first byte picks a seekable or a pipe-like source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audiodecoder.h"
#include "bytereader.h"
#include "demuxer.h"
#include "videodecoder.h"

using namespace kxds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool seekable = (data[0] & 1) != 0;
    Demuxer demuxer;
    if (demuxer.open(std::make_unique<MemoryByteReader>(data + 1, size - 1, seekable)) != MediaError::None)
        return 0;

    std::vector<std::unique_ptr<AudioDecoder>> audio(demuxer.streams().size());
    std::vector<std::unique_ptr<VideoDecoder>> video(demuxer.streams().size());
    for (const StreamInfo &s : demuxer.streams()) {
        if (s.kind == StreamKind::Audio && s.pcm == PcmFormat::None) {
            audio[s.index] = std::make_unique<AudioDecoder>();
            if (audio[s.index]->open(s) != MediaError::None)
                audio[s.index].reset();
        } else if (s.kind == StreamKind::Video) {
            VideoDecoder::Options options;
            options.format = VideoFormat((data[0] >> 1) % 3);
            options.threads = 1;
            video[s.index] = std::make_unique<VideoDecoder>();
            if (video[s.index]->open(s, options) != MediaError::None)
                video[s.index].reset();
        }
    }
    std::vector<uint8_t> picture;
    auto drain = [&](int index) {
        if (audio[index]) {
            AudioBlock block;
            while (audio[index]->receive(&block) == AudioDecoder::Status::Block) {
            }
        } else if (video[index]) {
            VideoFrame frame;
            // Bounded: a tiny header can claim a huge picture.
            while (video[index]->receive(&frame) == VideoDecoder::Status::Frame
                   && video[index]->frameBytes() <= (int64_t(1) << 26)) {
                picture.resize(size_t(video[index]->frameBytes()));
                video[index]->convert(frame, picture.data(), int64_t(picture.size()));
            }
        }
    };

    bool seeked = false;
    Packet packet;
    for (int n = 0; n < 2000 && demuxer.readPacket(&packet) == Demuxer::ReadStatus::Packet; ++n) {
        if (audio[packet.stream])
            audio[packet.stream]->sendPacket(packet);
        else if (video[packet.stream])
            video[packet.stream]->sendPacket(packet);
        drain(packet.stream);
        if (n == 20 && !seeked && demuxer.isSeekable() && demuxer.duration() > 0) {
            seeked = true;
            const MediaTime target = demuxer.duration() / 2;
            demuxer.seek(target);
            for (auto &d : audio)
                if (d)
                    d->flush(target);
            for (auto &d : video)
                if (d)
                    d->flush(target);
        }
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i])
            audio[i]->sendEndOfStream();
        if (video[i])
            video[i]->sendEndOfStream();
        drain(int(i));
    }
    return 0;
}
