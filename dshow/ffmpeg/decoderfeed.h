/*
 * Feeding packets to a libavcodec decoder, shared by the audio and video
 * decoders. A packet the decoder cannot take yet (EAGAIN) waits here until
 * the decoder has handed out its frames; it is sent again from receive(), so
 * packets keep their order and the caller needs no queue of its own.
 * Not thread-safe: owned by one decoder, used from its thread.
 */
#ifndef KXDS_FFMPEG_DECODERFEED_H
#define KXDS_FFMPEG_DECODERFEED_H

#include "avhandles.h"
#include "demuxer.h"
#include "ffmpeglog.h"
#include "mediaerror.h"

namespace kxds {

class DecoderFeed
{
public:
    // `kind` names the stream kind in diagnostics ("audio", "video").
    explicit DecoderFeed(const char *kind) : m_kind(kind) {}

    bool init()
    {
        m_pending = makePacket();
        return bool(m_pending);
    }

    // Sends one packet. Damaged packets are skipped (the next may decode);
    // only running out of memory is an error.
    MediaError send(AVCodecContext *codec, const Packet &packet)
    {
        if (m_hasPending) {
            // The caller skipped receive(); keep the older packet's order.
            qCWarning(lcDecode) << m_kind << "packet sent before the decoder was drained; dropped";
            return MediaError::None;
        }
        const int r = avcodec_send_packet(codec, packet.packet.get());
        if (r == AVERROR(EAGAIN)) {
            if (av_packet_ref(m_pending.get(), packet.packet.get()) < 0)
                return MediaError::OutOfMemory;
            m_hasPending = true;
        } else if (r == AVERROR(ENOMEM)) {
            return MediaError::OutOfMemory;
        } else if (r < 0) {
            qCDebug(lcDecode) << "damaged" << m_kind << "packet skipped at" << packet.start << r;
        }
        return MediaError::None;
    }

    void sendEndOfStream(AVCodecContext *codec)
    {
        if (!m_hasPending)
            avcodec_send_packet(codec, nullptr);
    }

    // avcodec_receive_frame(), sending the waiting packet when the decoder
    // asks for input: EAGAIN therefore means that the caller must send more.
    int receiveFrame(AVCodecContext *codec, AVFrame *frame)
    {
        for (;;) {
            const int r = avcodec_receive_frame(codec, frame);
            if (r != AVERROR(EAGAIN) || !m_hasPending)
                return r;
            m_hasPending = false;
            const int s = avcodec_send_packet(codec, m_pending.get());
            av_packet_unref(m_pending.get());
            if (s < 0 && s != AVERROR(EAGAIN))
                qCDebug(lcDecode) << "damaged" << m_kind << "packet skipped" << s;
        }
    }

    // Drops the waiting packet (a flush).
    void reset()
    {
        av_packet_unref(m_pending.get());
        m_hasPending = false;
    }

private:
    const char *const m_kind;
    AvPacketPtr m_pending; // a packet the decoder could not take yet
    bool m_hasPending = false;
};

} // namespace kxds

#endif
