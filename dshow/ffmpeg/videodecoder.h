/*
 * Video decoding to the uncompressed formats the renderers take.
 *
 * A VideoDecoder turns the packets of one demuxer stream into decoded
 * frames and converts each, with libswscale, into YV12, YUY2 or RGB32 laid
 * out as a VIDEOINFOHEADER buffer describes them: YV12 is the Y plane, then
 * V, then U (chroma planes half the stride and half the height); YUY2 is
 * packed Y0 U Y1 V; RGB32 is B G R X per pixel with the rows bottom-up, as
 * for a positive biHeight (topDown selects the other order). The YUV formats
 * have even dimensions; a stream with an odd width or height is scaled by
 * one pixel.
 *
 * Segments: after flush(segmentStart) the decoder drops the frames that end
 * at or before segmentStart, so the first frame delivered after a seek is
 * the one that is visible at the target.
 *
 * Protocol: as AudioDecoder (sendPacket, receive until NeedInput,
 * sendEndOfStream, receive until EndOfStream).
 *
 * Thread: not thread-safe; one thread drives a decoder (FFmpeg may use
 * threads of its own inside).
 */
#ifndef KXDS_FFMPEG_VIDEODECODER_H
#define KXDS_FFMPEG_VIDEODECODER_H

#include "avhandles.h"
#include "decoderfeed.h"
#include "demuxer.h"
#include "mediaerror.h"

namespace kxds {

enum class VideoFormat { YV12, YUY2, RGB32 };

struct VideoFrame {
    AvFramePtr frame;                   // Ownership: the holder's; decoded, not yet converted
    MediaTime start = kNoMediaTime;
    MediaTime duration = kNoMediaTime;
    bool discontinuity = false;         // first frame after open or flush
};

class VideoDecoder
{
public:
    struct Options {
        VideoFormat format = VideoFormat::YV12;
        bool topDown = false;  // RGB32 only: rows top to bottom
        int threads = 0;       // decoder threads; 0 = as many as useful
    };

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Returns: None, NoDecoder, NotMedia (a picture size no real video
    // has, over 16384 pixels), OutOfMemory.
    MediaError open(const StreamInfo &stream, const Options &options);
    MediaError open(const StreamInfo &stream) { return open(stream, Options()); }

    VideoFormat format() const { return m_options.format; }
    // Output size in pixels (even for the YUV formats). It starts as the
    // stream's size; convert() scales every frame to it.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The output size a decoded frame has at its own size (even for the
    // YUV formats). Returns: false for a size no real video has.
    bool naturalSize(const VideoFrame &frame, int *width, int *height) const;
    // Changes the output size for the following conversions (a stream that
    // changes its picture size, and a consumer that takes the new size).
    // Returns: false (nothing changed) for a size no real video has.
    bool setOutputSize(int width, int height);
    // Pixel aspect ratio; 0/1 when unknown (square).
    AVRational sampleAspect() const { return m_sampleAspect; }
    // Bytes per row of the output with the natural stride (no padding).
    int defaultStride() const;
    // Bytes of one output frame at `stride` (0 = defaultStride()).
    int64_t frameBytes(int stride = 0) const;

    MediaError sendPacket(const Packet &packet);
    void sendEndOfStream();

    enum class Status { Frame, NeedInput, EndOfStream, Failed };
    Status receive(VideoFrame *out);

    // Converts a decoded frame into `dst` (frameBytes(stride) bytes) in the
    // output format and size.
    // Returns: false when the buffer is too small or the conversion failed.
    bool convert(const VideoFrame &frame, uint8_t *dst, int64_t dstSize, int stride = 0);

    void flush(MediaTime segmentStart);

    MediaError error() const { return m_error; }

private:
    AvCodecContextPtr m_codec;
    SwsContextPtr m_sws;    // remade when the decoded size or format changes
    int m_swsW = 0, m_swsH = 0, m_swsFormat = -1;
    AvFramePtr m_frame;
    DecoderFeed m_feed{"video"};
    Options m_options;
    AVRational m_timeBase{1, 1};
    MediaTime m_origin = 0;
    MediaTime m_frameDuration = kNoMediaTime; // from the stream's frame rate
    int m_width = 0;
    int m_height = 0;
    AVRational m_sampleAspect{0, 1};
    MediaTime m_segmentStart = kNoMediaTime;
    bool m_discontinuity = true;
    MediaError m_error = MediaError::None;
};

} // namespace kxds

#endif
