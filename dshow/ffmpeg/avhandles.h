/*
 * Owning handles for FFmpeg objects.
 *
 * Every FFmpeg object the engine creates lives in one of these, so that an
 * early return on bad input frees it. One deleter template covers them all:
 * each specialisation calls the matching FFmpeg free function, most of which
 * take a pointer to the pointer.
 *
 * The custom I/O context owns its buffer indirectly: FFmpeg may replace the
 * buffer while reading, so the deleter frees whatever `ctx->buffer` points to
 * at the time, never the pointer that was first handed in.
 */
#ifndef KXDS_FFMPEG_AVHANDLES_H
#define KXDS_FFMPEG_AVHANDLES_H

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kxds {

template<typename T>
struct AvDeleter;

template<>
struct AvDeleter<AVFormatContext> {
    // An input context opened with avformat_open_input must be closed with
    // avformat_close_input; one that never got opened is only freed. Both
    // leave a custom AVIOContext alone (it has its own handle).
    void operator()(AVFormatContext *ctx) const
    {
        if (ctx->iformat)
            avformat_close_input(&ctx);
        else
            avformat_free_context(ctx);
    }
};

template<>
struct AvDeleter<AVCodecContext> {
    void operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
};

template<>
struct AvDeleter<AVFrame> {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

template<>
struct AvDeleter<AVPacket> {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

template<>
struct AvDeleter<SwrContext> {
    void operator()(SwrContext *ctx) const { swr_free(&ctx); }
};

template<>
struct AvDeleter<SwsContext> {
    void operator()(SwsContext *ctx) const { sws_freeContext(ctx); }
};

template<>
struct AvDeleter<AVIOContext> {
    void operator()(AVIOContext *ctx) const
    {
        av_freep(&ctx->buffer);
        avio_context_free(&ctx);
    }
};

// Memory from av_malloc that no FFmpeg object has taken over yet.
struct AvFreeDeleter {
    void operator()(void *p) const { av_free(p); }
};

template<typename T>
using AvPtr = std::unique_ptr<T, AvDeleter<T>>;

using AvFormatContextPtr = AvPtr<AVFormatContext>;
using AvCodecContextPtr = AvPtr<AVCodecContext>;
using AvFramePtr = AvPtr<AVFrame>;
using AvPacketPtr = AvPtr<AVPacket>;
using SwrContextPtr = AvPtr<SwrContext>;
using SwsContextPtr = AvPtr<SwsContext>;
using AvIoContextPtr = AvPtr<AVIOContext>;
using AvBufferPtr = std::unique_ptr<uint8_t, AvFreeDeleter>;

inline AvFramePtr makeFrame() { return AvFramePtr(av_frame_alloc()); }
inline AvPacketPtr makePacket() { return AvPacketPtr(av_packet_alloc()); }

} // namespace kxds

#endif
