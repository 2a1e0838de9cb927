/*
 * The demultiplexer of the FFmpeg engine.
 *
 * A Demuxer opens media either from a ByteReader (local files, the graph's
 * IAsyncReader, in-memory data) through a custom AVIOContext, or from a
 * network URL that FFmpeg opens itself. It then lists the audio and video
 * streams, hands out packets in file order, seeks, and reports the tags.
 *
 * Times: every time is a MediaTime in 100-ns units (REFERENCE_TIME), counted
 * from the start of the media (the container's start time is subtracted), so
 * the first sample or frame of a file is at 0 or close to it.
 *
 * PCM: streams of integer PCM (8-bit unsigned, 16/24/32-bit signed) and
 * 32-bit float PCM in little-endian order are marked in StreamInfo::pcm;
 * their packets are the samples themselves, ready for an audio renderer, and
 * are trimmed to the exact sample after a seek. Other codecs go through
 * AudioDecoder / VideoDecoder.
 *
 * Seeking: seek(t) positions every stream on the key frame at or before t;
 * decoders flushed with segment start t drop what lies before t, which
 * makes audio seeks sample-accurate and video seeks frame-accurate.
 *
 * Aborting: abort() may be called from any thread; it makes a running open(),
 * readPacket() or seek() return MediaError::Aborted soon, also while FFmpeg
 * probes a slow source or a ByteReader blocks (ByteReader::cancel()). After
 * an abort the demuxer stays aborted; make a new one.
 *
 * Thread: one thread at a time drives a Demuxer (open, streams, readPacket,
 * seek...); abort() and networkStatus() may be called from any thread.
 */
#ifndef KXDS_FFMPEG_DEMUXER_H
#define KXDS_FFMPEG_DEMUXER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "avhandles.h"
#include "bytereader.h"
#include "mediaerror.h"

namespace kxds {
class HttpStream;
}

namespace kxds {

using MediaTime = int64_t;                  // 100-ns units
constexpr MediaTime kNoMediaTime = INT64_MIN;
constexpr MediaTime kMediaTimePerSecond = 10000000;

enum class StreamKind { Audio, Video };

enum class PcmFormat {
    None, // not PCM a renderer takes as it is: decode it
    U8,
    S16,
    S24,  // packed, 3 bytes per sample
    S32,
    F32,
};
int pcmBytesPerSample(PcmFormat format);

struct StreamInfo {
    int index = -1;         // position in Demuxer::streams(), used in Packet::stream
    int containerIndex = -1;  // AVStream::index
    StreamKind kind = StreamKind::Audio;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    QString codecName;      // FFmpeg's short codec name ("vorbis", "h264")
    bool hasDecoder = false;  // a decoder exists here (always true for PCM)
    PcmFormat pcm = PcmFormat::None;

    // Audio
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0; // speaker bits as in WAVEFORMATEXTENSIBLE; 0 = unknown
    int blockAlign = 0;       // PCM: bytes per sample frame

    // Video
    int width = 0;
    int height = 0;
    AVRational sampleAspect{0, 1};  // 0/1 = unknown (square)
    AVRational frameRate{0, 1};     // average; 0/1 = unknown

    AVRational timeBase{1, 1};
    MediaTime origin = 0;   // the container's start time, subtracted from every time
    MediaTime duration = kNoMediaTime;
    int64_t bitRate = 0;

    // Ownership: borrowed from the demuxer, valid until it is destroyed.
    const AVCodecParameters *codecpar = nullptr;
};

struct MediaTags {
    QString artist;
    QString title;
    QString description; // the comment
    QString copyright;
    QString album;
    QString date;
    QString genre;
    QString track;
    // The attached picture (cover art), encoded as in the file; empty for
    // none. The front cover wins when there are several.
    QByteArray picture;
    QString pictureMimeType; // "image/jpeg", "image/png"
};

// A chapter mark of the container (Matroska, MP4, Ogg chapters).
struct MediaChapter {
    MediaTime start = 0;
    MediaTime end = kNoMediaTime; // kNoMediaTime: up to the end of the media
    QString title;
};

struct Packet {
    AvPacketPtr packet;     // Ownership: the caller's
    int stream = -1;        // index into Demuxer::streams()
    MediaTime start = kNoMediaTime;     // presentation time of the first sample / the frame
    MediaTime decodeTime = kNoMediaTime;
    MediaTime duration = kNoMediaTime;
    bool keyFrame = false;
    bool discontinuity = false; // first packet of this stream after open or seek

    const uint8_t *data() const { return packet ? packet->data : nullptr; }
    int size() const { return packet ? packet->size : 0; }
};

struct NetworkStatus {
    bool isNetwork = false;
    int bufferingProgress = 0;   // percent; an estimate while opening, 100 once open
    int64_t bytesReceived = 0;
    int bufferingCount = 0;      // times the source had to (re)fill before playing
};

class Demuxer
{
public:
    struct Options {
        // Gives up opening a URL after this long (a silent server).
        int openTimeoutMs = 20000;
        // Gives up a network read after this long without data: a server
        // that keeps the connection but sends nothing more is an error
        // then, not the end of the media. Demuxer() takes it from
        // KELVOX_NETWORK_READ_TIMEOUT_MS when that is set.
        int readTimeoutMs = 20000;
        // An http server without byte ranges: what is kept of the stream's
        // start while it is opened, for a container that must go back
        // (see httpstream.h).
        int64_t keepLimitBytes = 64 * 1024 * 1024;
    };

    Demuxer();
    explicit Demuxer(const Options &options);
    ~Demuxer();
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;

    // Opens media from `reader`. `nameHint` (a file name or URL, may be empty)
    // helps FFmpeg guess the format by its extension; nothing is opened by
    // that name, and the media cannot open further files or URLs (a local
    // playlist does not reach the network).
    // Ownership: takes the reader.
    // Returns: None; NotMedia (unknown or damaged data, no audio or video
    // stream), NoDecoder (no stream can be decoded here), Truncated,
    // ReadFailed, Aborted, OutOfMemory.
    MediaError open(std::unique_ptr<ByteReader> reader, const QString &nameHint = QString());

    // Opens a network URL (http, https, rtsp, rtmp..., mms, udp, rtp, srt,
    // ftp...). FFmpeg may open only the protocols of the URL's own family,
    // so a remote playlist cannot reach file: or another family.
    // Returns: None; UnsupportedProtocol (file:, a local path, an unknown
    // scheme), NetworkUnreachable, NetworkTimeout, FileNotFound (HTTP 404),
    // AccessDenied, NotMedia, NoDecoder, Aborted.
    MediaError openUrl(const QString &url);

    // Called on the driving thread, from inside readPacket() and seek(),
    // about every 100 ms while a network read waits for data, with how long
    // it has waited. Returning true gives the read up: readPacket() fails
    // with Aborted, and after a seek() the demuxer reads again (a stop of
    // the reader while the server is silent). The hook must not call the
    // demuxer. Set before reading starts.
    using WaitHook = std::function<bool(int64_t waitedMs)>;
    void setWaitHook(WaitHook hook) { m_waitHook = std::move(hook); }

    // Thread: any. See the header comment.
    void abort();
    bool isAborted() const { return m_aborted.load(); }

    // Valid after a successful open.
    const std::vector<StreamInfo> &streams() const { return m_streams; }
    MediaTime duration() const { return m_duration; } // kNoMediaTime for live streams
    // The duration is the engine's guess from the bit rate and the size
    // (a source that cannot go back to look at its end): fit to show, not
    // to cut the media at.
    bool durationIsEstimate() const { return m_durationIsEstimate; }
    bool isSeekable() const;
    const MediaTags &tags() const { return m_tags; }
    // In the order of their starts; empty when the container has none.
    const std::vector<MediaChapter> &chapters() const { return m_chapters; }
    QString formatName() const;

    // Packets of a disabled stream are skipped (a pin nobody connected).
    // All streams start enabled.
    void setStreamEnabled(int stream, bool enabled);

    enum class ReadStatus { Packet, EndOfStream, Failed };
    // Returns: Packet (stored in *out), EndOfStream, or Failed with error():
    // Truncated (the source ended before its announced size), ReadFailed,
    // Aborted, NetworkUnreachable, NetworkTimeout, NotMedia, NotStreamable.
    // A network transfer that stops before its announced length, or whose
    // server stops sending, is a failure, never the end.
    ReadStatus readPacket(Packet *out);

    // Positions every stream on the key frame at or before `time`; the
    // next packets of each stream carry discontinuity. Decoders must be
    // flushed with `time` as the segment start.
    // Returns: None; Aborted; NotMedia when the media cannot seek there
    // (the position is then unchanged).
    MediaError seek(MediaTime time);

    // The failure of the last call that failed.
    MediaError error() const { return m_error; }

    // Thread: any.
    NetworkStatus networkStatus() const;

private:
    static int interruptCallback(void *opaque);
    static int ioRead(void *opaque, uint8_t *buffer, int size);
    static int64_t ioSeek(void *opaque, int64_t offset, int whence);
    // Every further resource the container opens (a playlist's entries):
    // notes one that the protocol list refuses, then opens as FFmpeg would.
    static int ioOpenNested(AVFormatContext *s, AVIOContext **pb, const char *url, int flags, AVDictionary **options);
    using IoOpen = int (*)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **);
    MediaError finishOpen(AVDictionary **options, const char *url);
    MediaError fail(MediaError error);
    // What the byte source (a ByteReader or the HTTP stream) reported.
    MediaError sourceError() const;
    void clearSourceFailure();
    MediaError openHttp(const char *url, AVDictionary **options);
    MediaTime toMediaTime(int64_t ts, AVRational tb) const;
    ReadStatus readFromContext(Packet *out);
    bool seekLandedAfter(MediaTime time);
    void trimPcm(Packet *packet, const StreamInfo &info);
    // Where the sound of audio-only media really ends: the end of its last
    // packet less the padding FFmpeg reports there (MP3's encoder header,
    // Ogg's last granule position, Matroska's discard padding). Containers
    // count the encoder's delay and padding into their lengths (MP3's frame
    // count, Opus's pre-skip) or round them (MP4's edit list, in
    // milliseconds). Sets the stream's and the media's duration; called once
    // by finishOpen, which leaves the position at the start. Returns: None,
    // or the failure to go back to the start (the open fails then).
    MediaError measureAudioEnd();
    // MP4: the end of the sound track's media (its sample durations) less
    // the edit list's start, in media time; kNoMediaTime when not MP4 or not
    // readable. The edit list's own length is rounded to the movie's clock.
    MediaTime mp4MediaEnd();

    Options m_options;
    std::atomic<bool> m_aborted{false};

    // The reader is set once by open() and kept until destruction; abort()
    // reaches it from another thread. Reads go without the lock: only the
    // driving thread reads, and it is the one that sets the pointer.
    std::mutex m_readerLock;              // guards the m_reader pointer against abort()
    std::unique_ptr<ByteReader> m_reader;

    // Owned by the driving thread.
    AvIoContextPtr m_io;
    std::unique_ptr<HttpStream> m_http; // http(s) URLs; outlives m_ctx, which reads from it
    AvFormatContextPtr m_ctx;
    WaitHook m_waitHook;
    int64_t m_readSinceMs = 0; // steady clock; a read is waiting since then (0 = none)
    bool m_readGivenUp = false; // the wait hook ended the last read
    AVFormatContext *m_liveCtx = nullptr; // the context while avformat_open_input owns it
    IoOpen m_defaultIoOpen = nullptr;
    bool m_nestedRefused = false; // a playlist entry lay outside the URL's protocol family
    int64_t m_ioPos = 0;
    MediaError m_ioError = MediaError::None; // what the byte source reported
    MediaError m_error = MediaError::None;
    int64_t m_deadlineMs = 0; // steady clock; 0 = none
    std::vector<StreamInfo> m_streams;
    std::vector<int> m_streamOfContainer; // container index -> streams() index or -1
    std::vector<bool> m_enabled;
    std::vector<bool> m_discontinuity;
    std::vector<int64_t> m_lateBy; // Ogg Vorbis: how late FFmpeg dates the packets, stream time base
    bool m_atStart = true;         // read from the start since open or the last seek
    MediaTime m_origin = 0;     // container start time, 100 ns
    MediaTime m_duration = kNoMediaTime;
    bool m_durationIsEstimate = false;
    MediaTime m_trimBefore = kNoMediaTime; // PCM: drop samples before this after a seek
    std::deque<Packet> m_queue; // read while checking where a seek landed; delivered first
    MediaTags m_tags;
    std::vector<MediaChapter> m_chapters;

    // Read by networkStatus() from other threads.
    std::atomic<bool> m_isNetwork{false};
    std::atomic<bool> m_opened{false};
    std::atomic<int64_t> m_bytesReceived{0};
    std::atomic<int> m_bufferingCount{0};
};

} // namespace kxds

#endif
