/*
 * Audio decoding to interleaved PCM.
 *
 * An AudioDecoder turns the packets of one demuxer stream into blocks of
 * interleaved PCM: 16-bit signed by default (what the plug-in's volume
 * fader processes), or 32-bit float when the caller keeps float and the
 * codec decodes to float. Sample rate and channel layout stay as the stream
 * has them.
 *
 * Segments: after flush(segmentStart) the decoder drops every sample before
 * segmentStart, cutting the first block inside a decoded frame if needed, so
 * that the first sample delivered after a seek is the sample at the target.
 * Encoder delay and padding (MP3, AAC, Opus) are removed as FFmpeg reports
 * them, so a file decodes to the samples that were encoded.
 *
 * Protocol: open(); then for each packet sendPacket() followed by receive()
 * until it answers NeedInput; at the end sendEndOfStream() and receive()
 * until EndOfStream. Damaged packets are skipped with a log line: one bad
 * packet costs a few milliseconds of sound, not the stream.
 *
 * Thread: not thread-safe; one thread drives a decoder.
 */
#ifndef KXDS_FFMPEG_AUDIODECODER_H
#define KXDS_FFMPEG_AUDIODECODER_H

#include <vector>

#include "avhandles.h"
#include "decoderfeed.h"
#include "demuxer.h"
#include "mediaerror.h"

namespace kxds {

struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0;             // WAVEFORMATEXTENSIBLE speaker bits; 0 = unknown
    PcmFormat sampleFormat = PcmFormat::S16; // S16 or F32
    int bytesPerFrame() const { return channels * pcmBytesPerSample(sampleFormat); }
};

struct AudioBlock {
    std::vector<uint8_t> data;      // interleaved samples in AudioDecoder::format()
    MediaTime start = kNoMediaTime; // time of the first sample
    int64_t frames = 0;             // sample frames in data
    bool discontinuity = false;     // first block after open or flush
};

class AudioDecoder
{
public:
    struct Options {
        bool keepFloat = false; // F32 output for codecs that decode to float
    };

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // Returns: None, NoDecoder (no decoder for the codec or it refuses the
    // stream's parameters), NotMedia (over 32 channels or 768 kHz: a damaged
    // header), OutOfMemory.
    MediaError open(const StreamInfo &stream, const Options &options);
    MediaError open(const StreamInfo &stream) { return open(stream, Options()); }

    // The output format, fixed from open() on.
    const AudioFormat &format() const { return m_format; }

    // Ownership: the packet stays the caller's (the decoder takes a reference).
    // Returns: None or OutOfMemory.
    MediaError sendPacket(const Packet &packet);
    void sendEndOfStream();

    enum class Status { Block, NeedInput, EndOfStream, Failed };
    // Returns: Block (stored in *out), NeedInput, EndOfStream (after
    // sendEndOfStream, once everything is out), Failed (error()).
    Status receive(AudioBlock *out);

    // Drops everything buffered (a seek); samples before `segmentStart` are
    // not delivered. kNoMediaTime: deliver from the next sample on.
    void flush(MediaTime segmentStart);

    MediaError error() const { return m_error; }

private:
    bool convert(const AVFrame *frame, AudioBlock *out);

    AvCodecContextPtr m_codec;
    SwrContextPtr m_swr;     // made for the first frame, remade when the input format changes
    int m_swrInFormat = -1;  // AVSampleFormat the resampler was made for
    int m_swrInRate = 0;
    AVChannelLayout m_swrInLayout{};
    AvFramePtr m_frame;
    DecoderFeed m_feed{"audio"};
    AVRational m_timeBase{1, 1};
    MediaTime m_origin = 0;
    AudioFormat m_format;
    AVChannelLayout m_outLayout{};
    MediaTime m_segmentStart = kNoMediaTime;
    bool m_discontinuity = true;
    int64_t m_nextSample = INT64_MIN; // expected position of the next sample, output rate
    bool m_countWins = false;         // the codec's packet times are rough (Vorbis): trust the count
    MediaError m_error = MediaError::None;
};

} // namespace kxds

#endif
