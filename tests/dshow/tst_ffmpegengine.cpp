// The FFmpeg engine on real files made by the ffmpeg program: every format
// opens with the expected streams, decodes to the end, seeks to the exact
// sample or frame, reads its tags; bad input and failing sources end in a
// clear error.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "audiodecoder.h"
#include "bytereader.h"
#include "demuxer.h"
#include "mimetypes.h"
#include "testmedia.h"
#include "videodecoder.h"

using namespace kxds;

#if defined(__SANITIZE_THREAD__)
// FFmpeg is not built with ThreadSanitizer: the atomics its decoder threads
// use for buffer reference counts are invisible to it, so every frame freed
// here looks like a race with the decoder thread that allocated it.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    // The ThreadSanitizer runtime finds this function by its name, hence the C linkage and the
    // default visibility. The string holds one suppression per line; each hides races whose stack
    // passes through the named library.
    return "race:libavcodec.so\nrace:libavutil.so\n";
}
#endif

// These let the types travel through addColumn() and QFETCH. The macro has to stand outside any
// namespace, which is why the last two names are written in full.
Q_DECLARE_METATYPE(TestMedia::Kind)
Q_DECLARE_METATYPE(kxds::MediaError)
Q_DECLARE_METATYPE(kxds::PcmFormat)

namespace QTest {
// Lets a failed QCOMPARE print the name of the error. Qt Test frees the string with delete[],
// which is what qstrdup() allocates for.
template<>
char *toString(const MediaError &e)
{
    return qstrdup(mediaErrorName(e));
}
} // namespace QTest

namespace {

// One millisecond in MediaTime units; the tests write their times as multiples of it.
constexpr MediaTime kMs = kMediaTimePerSecond / 1000;

// Returns null when the file cannot be opened and drops the reason. badInput(), which needs that
// reason, opens its reader itself.
std::unique_ptr<ByteReader> fileReader(const QString &path)
{
    auto reader = std::make_unique<FileByteReader>();
    if (reader->open(path) != MediaError::None)
        return nullptr;
    return reader;
}

// Everything a decode run produced, for the first audio and video stream.
struct Decoded {
    int rate = 0;
    // Stays 0 without an audio stream, which audioFrames() tests before it divides.
    int channels = 0;
    std::vector<float> audio;            // interleaved, -1...1
    // Start time of the first block or PCM packet; keeps kNoMediaTime when no sound came out.
    MediaTime firstAudioStart = kNoMediaTime;
    std::vector<MediaTime> frameTimes;
    // Has the same index as frameTimes: each received frame adds one entry to both, with -1 for a
    // picture that could not be converted.
    std::vector<double> frameLuma;       // mean Y of each frame (YV12)
    // Also keeps this value when decode() stops at its limits, so it says something about the
    // stream only after a run without limits.
    Demuxer::ReadStatus end = Demuxer::ReadStatus::EndOfStream;
    MediaError endError = MediaError::None;

    int64_t audioFrames() const { return channels ? int64_t(audio.size()) / channels : 0; }
    // Does no range check, so callers first make sure that enough frames were decoded. In stereo
    // at(1, 11) reads audio[23].
    float at(int channel, int64_t frame) const { return audio[size_t(frame * channels + channel)]; }
};

// Turns raw little-endian samples into floats from -1 to just under 1, so that every format can be
// compared with the same generated signal. Channels stay interleaved, and an incomplete sample at
// the end is ignored.
void appendPcm(Decoded *d, const uint8_t *p, int bytes, PcmFormat f)
{
    const int n = bytes / pcmBytesPerSample(f);
    for (int i = 0; i < n; ++i) {
        float v = 0;
        switch (f) {
        // Unsigned 8-bit sound has its zero line at 128: 0 becomes -1 and 255 becomes 127/128.
        case PcmFormat::U8: v = (int(p[i]) - 128) / 128.0f; break;
        // Copied with memcpy because packet data need not be aligned for the sample type.
        case PcmFormat::S16: { int16_t s; std::memcpy(&s, p + 2 * i, 2); v = s / 32768.0f; break; }
        case PcmFormat::S24: {
            // The three bytes go into the upper 24 bits, so that the sign bit lands in bit 31 and
            // the scale is that of 32-bit samples. The bytes 00 00 80 (hex) give -1.0, and 00 00
            // 40 give 0.5.
            const int32_t s = int32_t(uint32_t(p[3 * i]) << 8 | uint32_t(p[3 * i + 1]) << 16 | uint32_t(p[3 * i + 2]) << 24);
            v = float(s / 2147483648.0);
            break;
        }
        case PcmFormat::S32: { int32_t s; std::memcpy(&s, p + 4 * i, 4); v = float(s / 2147483648.0); break; }
        case PcmFormat::F32: std::memcpy(&v, p + 4 * i, 4); break;
        case PcmFormat::None: break;
        }
        d->audio.push_back(v);
    }
}

// Reads and decodes from the demuxer's position until the end, or until
// `audioLimit` sample frames and `videoLimit` frames are out (-1: no limit).
// `segment` is the segment start the decoders drop to (after a seek).
Decoded decode(Demuxer &demuxer, MediaTime segment = kNoMediaTime, int64_t audioLimit = -1, int videoLimit = -1)
{
    // Picks the first audio and the first video stream, then feeds packets to their decoders and
    // collects what comes out. A decoder that cannot be opened is no error here: its stream just
    // yields nothing, and the caller notices the missing samples or frames.
    Decoded out;
    const StreamInfo *audio = nullptr;
    const StreamInfo *video = nullptr;
    for (const StreamInfo &s : demuxer.streams()) {
        if (s.kind == StreamKind::Audio && !audio)
            audio = &s;
        else if (s.kind == StreamKind::Video && !video)
            video = &s;
        else
            demuxer.setStreamEnabled(s.index, false);
    }
    AudioDecoder adec;
    VideoDecoder vdec;
    // Packets of a plain PCM stream already hold the samples, so they bypass the decoder. The
    // segment start is not applied to them either; after a seek their first sample depends on the
    // demuxer alone.
    const bool audioPcm = audio && audio->pcm != PcmFormat::None;
    if (audio) {
        out.rate = audio->sampleRate;
        out.channels = audio->channels;
        if (!audioPcm && adec.open(*audio) != MediaError::None)
            audio = nullptr;
        else if (!audioPcm)
            adec.flush(segment);
    }
    if (video && vdec.open(*video) == MediaError::None)
        vdec.flush(segment);
    else
        video = nullptr;
    std::vector<uint8_t> picture(video ? size_t(vdec.frameBytes()) : 0);
    // A stream that is absent counts as done, so the limit of the other one decides. A limit of 0
    // does the same for a stream that is there: nothing waits for it, though its packets are still
    // decoded.
    bool audioDone = !audio || audioLimit == 0;
    bool videoDone = !video || videoLimit == 0;

    // Empties the decoder after each packet, since one packet may give no block, one or several.
    // The loop ends with the first status that is not a block.
    auto takeAudio = [&] {
        AudioBlock block;
        AudioDecoder::Status s;
        while ((s = adec.receive(&block)) == AudioDecoder::Status::Block) {
            if (out.firstAudioStart == kNoMediaTime)
                out.firstAudioStart = block.start;
            appendPcm(&out, block.data.data(), int(block.data.size()), adec.format().sampleFormat);
        }
        return s;
    };
    // The same for pictures. The start time is recorded even when the conversion fails, which
    // keeps the two frame lists in step.
    auto takeVideo = [&] {
        VideoFrame frame;
        VideoDecoder::Status s;
        while ((s = vdec.receive(&frame)) == VideoDecoder::Status::Frame) {
            out.frameTimes.push_back(frame.start);
            if (!vdec.convert(frame, picture.data(), int64_t(picture.size())))
                out.frameLuma.push_back(-1);
            else {
                // The brightness plane comes first in a YV12 buffer, one byte for each pixel, so
                // the mean runs over the first width times height bytes.
                const size_t ySize = size_t(vdec.width() * vdec.height());
                double sum = 0;
                for (size_t i = 0; i < ySize; ++i)
                    sum += picture[i];
                out.frameLuma.push_back(sum / double(ySize));
            }
        }
        return s;
    };
    // Checked between packets only, so the output may exceed a limit: with blocks of 1024 frames a
    // limit of 9600 is met at 10240. A limit of -1 never ends a stream that exists.
    auto limitsReached = [&] {
        if (audioLimit >= 0 && out.audioFrames() >= audioLimit)
            audioDone = true;
        if (videoLimit >= 0 && int(out.frameTimes.size()) >= videoLimit)
            videoDone = true;
        return audioDone && videoDone;
    };

    for (;;) {
        // Leaves without draining the decoders; pictures they still hold are lost, which is fine
        // for callers that want only the first few.
        if (limitsReached())
            return out;
        Packet packet;
        const Demuxer::ReadStatus r = demuxer.readPacket(&packet);
        if (r != Demuxer::ReadStatus::Packet) {
            // Keeps the demuxer's own status, so that callers can tell a real end from a failure;
            // the error is fetched only for a failure.
            out.end = r;
            out.endError = r == Demuxer::ReadStatus::Failed ? demuxer.error() : MediaError::None;
            break;
        }
        if (audio && packet.stream == audio->index) {
            if (audioPcm) {
                // PCM has no decoder block to take the time from, so the first packet's start
                // stands in for it.
                if (out.firstAudioStart == kNoMediaTime)
                    out.firstAudioStart = packet.start;
                appendPcm(&out, packet.data(), packet.size(), audio->pcm);
            } else {
                adec.sendPacket(packet);
                takeAudio();
            }
        } else if (video && packet.stream == video->index) {
            vdec.sendPacket(packet);
            takeVideo();
        }
    }
    if (audio && !audioPcm) {
        // Decoders hold back output, such as pictures waiting for their display order, until they
        // are told the stream is over. This runs after a failed or aborted read too, so what
        // arrived before the fault is still counted.
        adec.sendEndOfStream();
        takeAudio();
    }
    if (video) {
        vdec.sendEndOfStream();
        takeVideo();
    }
    return out;
}

// The lag (in samples) at which the decoded right channel (the sweep) best
// matches the generated signal, searched within +-maxLag around `frame`,
// and the normalised correlation there.
std::pair<int, double> sweepLag(const Decoded &d, int64_t decodedStart, int64_t signalStart, int length,
                                int maxLag)
{
    // Compares a stretch of decoded sound with the generated signal at each shift and keeps the
    // best one. Lag 0 means the sound is where it belongs; a positive lag means the decoded sound
    // matches a later part of the signal, so some of its start is missing. The caller guarantees
    // that `length` frames exist from decodedStart on.
    int bestLag = 0;
    // Below -1, the lowest possible correlation, so the first lag tried is always taken.
    double best = -2;
    // The signal is generated once for all lags. With a length of 9600 and a maxLag of 1500 it has
    // 12600 samples, and index 1500 is signalStart.
    std::vector<double> ref(size_t(length + 2 * maxLag));
    for (size_t i = 0; i < ref.size(); ++i)
        ref[i] = TestMedia::sample(1, signalStart - maxLag + int64_t(i));
    double energyD = 0;
    // The decoded stretch is the same at every lag, so its energy is summed only once.
    for (int i = 0; i < length; ++i)
        energyD += double(d.at(1, decodedStart + i)) * d.at(1, decodedStart + i);
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, energyR = 0;
        for (int i = 0; i < length; ++i) {
            // At lag -maxLag the index starts at 0, and at +maxLag it ends with the last element
            // of ref; widening the search without enlarging ref would read past it.
            const double r = ref[size_t(i + maxLag + lag)];
            dot += r * d.at(1, decodedStart + i);
            energyR += r * r;
        }
        // Dividing by both energies makes the result independent of loudness. The tiny addend
        // keeps silence from dividing by zero; it then gives 0.
        const double c = dot / std::sqrt(energyD * energyR + 1e-12);
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    return {bestLag, best};
}

// Largest difference between the decoded samples and the generated signal.
double maxDeviation(const Decoded &d, int64_t decodedStart, int64_t signalStart, int length)
{
    // Checks both channels at a fixed position without searching for a shift, so a signal off by
    // one sample shows as a large difference. It fits only formats that return the samples
    // unchanged apart from rounding.
    double worst = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < length; ++i)
            worst = std::max(worst, std::abs(d.at(ch, decodedStart + i) - TestMedia::sample(ch, signalStart + i)));
    }
    return worst;
}

// Positional reads from a real file with a fault: it fails from byte
// `failAt` on, or serves slowly, or blocks until cancelled.
class FaultyReader : public ByteReader
{
public:
    // The mode also decides what m_at means: a byte offset for FailFrom and BlockFrom, the largest
    // size of a single read for Slow.
    enum Mode { FailFrom, Slow, BlockFrom };
    FaultyReader(const QString &path, Mode mode, int64_t at)
        : m_mode(mode)
        , m_at(at)
    {
        m_file.open(path);
    }
    ReadResult read(int64_t offset, uint8_t *buffer, int64_t length) override
    {
        // Counted on entry, before any delay or block, so the test thread can see that reading has
        // begun.
        ++m_reads;
        if (m_mode == FailFrom) {
            if (offset >= m_at)
                return {0, MediaError::ReadFailed};
            // A read that starts before the fault is shortened and still succeeds. With the fault
            // at 1000, a read of 500 bytes at 800 gives 200, and only the next one, at 1000,
            // fails.
            length = std::min(length, m_at - offset);
        }
        if (m_mode == Slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            length = std::min<int64_t>(length, m_at);
        }
        // Blocks a read that merely reaches past m_at and delivers none of its bytes. With m_at at
        // 4096, a read of 4096 bytes from 0 passes and one of 4097 blocks.
        if (m_mode == BlockFrom && offset + length > m_at) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_blocked = true;
            m_wake.notify_all();
            // Waiting releases the lock, so cancel() can get in from another thread. Because the
            // condition is a stored flag, a cancel() that came earlier ends the wait at once, as
            // it does for each later read that reaches this point.
            m_wake.wait(lock, [this] { return m_cancelled; });
            return {0, MediaError::Aborted};
        }
        return m_file.read(offset, buffer, length);
    }
    int64_t size() const override { return m_file.size(); }
    bool isSeekable() const override { return true; }
    // Called from a thread other than the reading one. It only ends a block; the other modes do
    // not look at the flag.
    void cancel() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancelled = true;
        m_wake.notify_all();
    }
    // The time limit turns a reader that never reaches its blocking point into a failed test
    // instead of a hang. It shares m_wake with the blocked read, so both sides use notify_all and
    // test their own flag.
    bool waitUntilBlocked()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return m_blocked; });
    }
    int reads() const { return m_reads; }

private:
    FileByteReader m_file;
    Mode m_mode;
    int64_t m_at;
    // Atomic because abort() polls it while the worker thread reads.
    std::atomic<int> m_reads{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_blocked = false;   // guarded by m_lock
    bool m_cancelled = false; // guarded by m_lock
};

// A TCP port on loopback that nothing listens on.
int closedPort()
{
    // Binding to port 0 lets the kernel choose a free port, which getsockname() then reports. The
    // socket never listens and is closed again, so a connection to the port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    // The address structure holds the port in network byte order.
    return ntohs(addr.sin_port);
}

// A one-thread HTTP server on loopback that serves fixed bodies by path.
class TinyHttpServer
{
public:
    // Takes a free port from the kernel, so tests never collide on a fixed one. The socket listens
    // before the constructor returns: a client may connect to url() at once and waits in the
    // backlog until the thread accepts it.
    explicit TinyHttpServer(std::vector<std::pair<QByteArray, QByteArray>> routes)
        : m_routes(std::move(routes))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_fd, 8);
        // Started last, because serve() reads m_routes and m_fd without a lock; neither is written
        // again while the thread runs.
        m_thread = std::thread([this] { serve(); });
    }
    ~TinyHttpServer()
    {
        // The flag is set before the shutdown, which wakes the thread from a blocked accept(). The
        // join has to follow, since destroying a running std::thread ends the program.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }

private:
    // Serves one connection after the other, one request on each. Request headers such as Range
    // are ignored, so the answer is always the whole body; httpIndexAtTheEnd() depends on that.
    void serve()
    {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            // The normal way out: after the destructor's shutdown accept() fails.
            if (c < 0)
                return;
            QByteArray request;
            char buf[2048];
            // A request may arrive in pieces, and its headers end with an empty line. A client
            // that hangs up earlier ends the loop too.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, int(n));
            }
            // The second word of the request line: "GET /tone.ogg HTTP/1.1" gives "/tone.ogg".
            // With no second word value() returns an empty array, which matches none of the routes
            // used here and so gets the 404.
            const QByteArray path = request.split(' ').value(1);
            QByteArray response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            for (const auto &route : m_routes) {
                if (route.first == path) {
                    response = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(route.second.size())
                            + "\r\nConnection: close\r\n\r\n" + route.second;
                }
            }
            for (qsizetype sent = 0; sent < response.size();) {
                // send() may take only part of a large body, hence the loop. MSG_NOSIGNAL turns a
                // client that has hung up, as an aborted or finished demuxer does, into an error
                // return instead of a signal that would end the test program.
                const ssize_t n = ::send(c, response.constData() + sent, size_t(response.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(c);
        }
    }

    std::vector<std::pair<QByteArray, QByteArray>> m_routes; // immutable
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Gives an empty array when the file cannot be opened; the tests notice that when the demuxer gets
// nothing to open.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// Slots ending in _data supply the rows for the test of the same name. Each test opens its own
// demuxer, so what they share is the set of media files, which must stay unchanged.
class TestFfmpegEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formats_data();
    void formats();
    void seekAudio_data();
    void seekAudio();
    void seekVideo_data();
    void seekVideo();
    void videoOutputFormats();
    void floatOutput();
    void tags_data();
    void tags();
    void badInput_data();
    void badInput();
    void failingReader_data();
    void failingReader();
    void fileShrinksWhileRead();
    void abort_data();
    void abort();
    void nonSeekableReader();
    void waveWithoutSizes();
    void urls_data();
    void urls();
    void httpSource();
    void httpIndexAtTheEnd_data();
    void httpIndexAtTheEnd();
    void silentServer_data();
    void silentServer();
    void mimeTypes();
};

void TestFfmpegEngine::initTestCase()
{
    // Make the whole set once, so that a missing encoder shows up here.
    const auto all = TestMedia::audioKinds() + TestMedia::videoKinds() + TestMedia::taggedKinds()
            + TestMedia::damagedKinds();
    // An empty path means that the file could not be made; the message then names the kind.
    for (TestMedia::Kind k : all)
        QVERIFY2(!TestMedia::path(k).isEmpty(), TestMedia::name(k));
}

void TestFfmpegEngine::formats_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<PcmFormat>("pcm");
    QTest::addColumn<int>("extraSamples"); // end padding FFmpeg leaves in (codec frame granularity)
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<bool>("aligned"); // the container says where the sound starts (encoder delay)

    const QString none;
    // A PCM format other than None makes decode() take the packets as samples. FLAC is lossless as
    // well but has None, because its packets must go through the decoder.
    QTest::newRow("wav-u8") << TestMedia::WavU8 << "pcm_u8" << none << PcmFormat::U8 << 0 << true << true;
    QTest::newRow("wav-s16") << TestMedia::WavS16 << "pcm_s16le" << none << PcmFormat::S16 << 0 << true << true;
    QTest::newRow("wav-s24") << TestMedia::WavS24 << "pcm_s24le" << none << PcmFormat::S24 << 0 << true << true;
    QTest::newRow("wav-f32") << TestMedia::WavF32 << "pcm_f32le" << none << PcmFormat::F32 << 0 << true << true;
    QTest::newRow("flac") << TestMedia::Flac << "flac" << none << PcmFormat::None << 0 << true << true;
    QTest::newRow("mp3") << TestMedia::Mp3 << "mp3" << none << PcmFormat::None << 0 << false << true;
    QTest::newRow("ogg-vorbis") << TestMedia::OggVorbis << "vorbis" << none << PcmFormat::None << 0 << false << true;
    QTest::newRow("ogg-opus") << TestMedia::OggOpus << "opus" << none << PcmFormat::None << 0 << false << true;
    // AAC comes in frames of 1024 samples, so the last one may run past the end of the signal by
    // up to that much.
    QTest::newRow("m4a-aac") << TestMedia::M4aAac << "aac" << none << PcmFormat::None << 1024 << false << true;
    QTest::newRow("mp4-h264-aac") << TestMedia::Mp4H264Aac << "aac" << "h264" << PcmFormat::None << 1024 << false << true;
    QTest::newRow("webm-vp8-vorbis") << TestMedia::WebmVp8Vorbis << "vorbis" << "vp8" << PcmFormat::None << 2048 << false << true;
    QTest::newRow("webm-vp9-opus") << TestMedia::WebmVp9Opus << "opus" << "vp9" << PcmFormat::None << 0 << false << true;
    QTest::newRow("ogg-theora-vorbis") << TestMedia::OggTheoraVorbis << "vorbis" << "theora" << PcmFormat::None << 0 << false << true;
    // The only row that is not aligned: its sound is checked for length and start time but not for
    // its position against the signal.
    QTest::newRow("avi-mpeg4-mp3") << TestMedia::AviMpeg4Mp3 << "mp3" << "mpeg4" << PcmFormat::None << 2048 << false << false;
}

void TestFfmpegEngine::formats()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(QString, audioCodec);
    QFETCH(QString, videoCodec);
    QFETCH(PcmFormat, pcm);
    QFETCH(int, extraSamples);
    QFETCH(bool, lossless);
    QFETCH(bool, aligned);

    Demuxer demuxer;
    QCOMPARE(demuxer.open(fileReader(TestMedia::path(kind)), TestMedia::path(kind)), MediaError::None);
    const auto &streams = demuxer.streams();
    // Each file has one audio stream, and a video stream only where a video codec is named.
    QCOMPARE(int(streams.size()), videoCodec.isEmpty() ? 1 : 2);
    QVERIFY(demuxer.isSeekable());
    // Containers round their length to whole frames or blocks, hence the 60 ms of tolerance; the
    // exact length is checked on the decoded samples.
    QVERIFY2(std::llabs(demuxer.duration() - TestMedia::kDurationMs * kMs) <= 60 * kMs,
             qPrintable(QString::number(demuxer.duration())));
    for (const StreamInfo &s : streams) {
        QVERIFY(s.hasDecoder);
        if (s.kind == StreamKind::Audio) {
            QCOMPARE(s.codecName, audioCodec);
            QCOMPARE(s.pcm, pcm);
            QCOMPARE(s.sampleRate, TestMedia::kSampleRate);
            QCOMPARE(s.channels, TestMedia::kChannels);
        } else {
            QCOMPARE(s.codecName, videoCodec);
            QCOMPARE(s.width, TestMedia::kVideoWidth);
            QCOMPARE(s.height, TestMedia::kVideoHeight);
            QCOMPARE(av_q2d(s.frameRate), double(TestMedia::kFrameRate));
        }
    }

    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::EndOfStream);
    const int64_t expected = int64_t(TestMedia::kSampleRate) * TestMedia::kDurationMs / 1000;
    // Too few samples is always a failure; too many is allowed up to the padding of the format.
    QVERIFY2(d.audioFrames() >= expected && d.audioFrames() <= expected + extraSamples,
             qPrintable(QStringLiteral("%1 sample frames").arg(d.audioFrames())));
    // Containers with a millisecond clock (WebM) place the first sound
    // only roughly; the others exactly.
    QVERIFY2(std::llabs(d.firstAudioStart) <= (videoCodec.isEmpty() ? 0 : 5 * kMs),
             qPrintable(QString::number(d.firstAudioStart)));

    // Encoder delay removed and the signal where it belongs: the decoded
    // stretch at 0.2 s is the generated signal at 0.2 s.
    const int64_t at = TestMedia::kSampleRate / 5;
    // Lossless sound is compared sample by sample over its whole length. One step of 8-bit sound
    // is 1/128, about 0.008, so that row needs the wider limit of 0.01.
    if (lossless) {
        QVERIFY2(maxDeviation(d, 0, 0, int(d.audioFrames())) < (pcm == PcmFormat::U8 ? 0.01 : 0.001),
                 "decoded samples differ from the signal");
    } else if (aligned) {
        // Lossy sound never equals the signal, so its position is tested instead: 9600 frames are
        // searched 1500 samples either way, and the best match must be at exactly 0.
        const auto [lag, corr] = sweepLag(d, at, at, 9600, 1500);
        QCOMPARE(lag, 0);
        QVERIFY2(corr > 0.95, qPrintable(QString::number(corr)));
    }

    if (!videoCodec.isEmpty()) {
        QCOMPARE(int(d.frameTimes.size()), TestMedia::kFrames);
        // WebM moves the pictures by the sound's codec delay (a few ms).
        const MediaTime offset = d.frameTimes[0];
        // The later frames are measured from the first one, so a constant shift passes but a
        // growing drift does not.
        QVERIFY(offset >= 0 && offset < 20 * kMs);
        // 25 pictures a second are 40 ms apart; each may be off by 1 ms, the rounding of a
        // millisecond clock.
        for (int i = 0; i < TestMedia::kFrames; ++i) {
            QVERIFY2(std::llabs(d.frameTimes[size_t(i)] - offset - i * 40 * kMs) <= kMs,
                     qPrintable(QString::number(i)));
        }
        // The flash is the one white frame, where it was put.
        QVERIFY(d.frameLuma[TestMedia::kFlashFrame] > 230);
        // The neighbours must be clearly darker, which catches pictures that are shifted by one.
        QVERIFY(d.frameLuma[TestMedia::kFlashFrame - 1] < 200);
        QVERIFY(d.frameLuma[TestMedia::kFlashFrame + 1] < 200);
    }
}

void TestFfmpegEngine::seekAudio_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<int>("targetMs");
    QTest::addColumn<int>("tolerance"); // samples: what the container's clock resolves
    QTest::addColumn<bool>("lossless");

    struct Row { TestMedia::Kind kind; int tolerance; bool lossless; };
    const Row rows[] = {
        {TestMedia::WavU8, 0, true}, {TestMedia::WavS16, 0, true}, {TestMedia::WavS24, 0, true},
        {TestMedia::WavF32, 0, true}, {TestMedia::Flac, 0, true}, {TestMedia::Mp3, 0, false},
        {TestMedia::OggVorbis, 0, false}, {TestMedia::OggOpus, 0, false}, {TestMedia::M4aAac, 0, false},
        // Matroska counts milliseconds.
        {TestMedia::WebmVp9Opus, 48, false}, {TestMedia::Mp4H264Aac, 0, false},
    };
    for (const Row &r : rows) {
        // Neither target falls on a codec frame border: at 48000 Hz, 480 ms is sample 23040, or
        // 22.5 AAC frames of 1024, and 1337 ms is sample 64176, about 62.7 frames. The seek
        // therefore has to cut inside a frame to be exact.
        for (int ms : {480, 1337}) {
            QTest::addRow("%s@%d", TestMedia::name(r.kind), ms) << r.kind << ms << r.tolerance << r.lossless;
        }
    }
}

void TestFfmpegEngine::seekAudio()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(int, targetMs);
    QFETCH(int, tolerance);
    QFETCH(bool, lossless);

    Demuxer demuxer;
    QCOMPARE(demuxer.open(fileReader(TestMedia::path(kind))), MediaError::None);
    // Read a little first: seeking must work from the middle of a stream.
    Packet p;
    for (int i = 0; i < 5; ++i)
        QCOMPARE(demuxer.readPacket(&p), Demuxer::ReadStatus::Packet);

    const MediaTime target = targetMs * kMs;
    // The demuxer may land before the target; passing the same time to decode() makes the decoder
    // drop what comes too early.
    QCOMPARE(demuxer.seek(target), MediaError::None);
    const int length = 4800;
    // Twice the compared length, because lossy formats are compared in the second half only. The
    // video limit of 0 keeps pictures from prolonging the run.
    const Decoded d = decode(demuxer, target, 2 * length, 0);
    QVERIFY(d.audioFrames() >= 2 * length);
    const int64_t targetSample = int64_t(TestMedia::kSampleRate) * targetMs / 1000;
    // Converts the tolerance from samples to time: 48 samples at 48000 Hz are 1 ms. A tolerance of
    // 0 demands the exact start time.
    QVERIFY2(std::llabs(d.firstAudioStart - target) <= tolerance * kMediaTimePerSecond / TestMedia::kSampleRate,
             qPrintable(QString::number(d.firstAudioStart)));
    if (lossless) {
        QVERIFY2(maxDeviation(d, 0, targetSample, length) < 0.01, "first samples after the seek are wrong");
    } else {
        // Past the decoder's settling time, the sweep must line up with the
        // signal at the target, to the sample.
        const auto [lag, corr] = sweepLag(d, length, targetSample + length, length, 1500);
        QVERIFY2(std::abs(lag) <= tolerance, qPrintable(QStringLiteral("off by %1 samples").arg(lag)));
        QVERIFY(corr > 0.9);
    }
}

void TestFfmpegEngine::seekVideo_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<int>("targetMs");
    QTest::addColumn<int>("expectedFrame");
    for (TestMedia::Kind k : TestMedia::videoKinds()) {
        // The flash (frame 25, a key frame) and frame 38 in the middle of
        // a group of pictures; the targets lie inside the frames also when
        // the container moves the pictures by a few milliseconds.
        QTest::addRow("%s@1020", TestMedia::name(k)) << k << 1020 << TestMedia::kFlashFrame;
        // At 40 ms a picture, frame 38 is shown from 1520 to 1560 ms, so 1545 lies well inside it;
        // likewise 1020 lies inside frame 25, shown from 1000 to 1040 ms.
        QTest::addRow("%s@1545", TestMedia::name(k)) << k << 1545 << 38;
        QTest::addRow("%s@0", TestMedia::name(k)) << k << 0 << 0;
    }
}

void TestFfmpegEngine::seekVideo()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(int, targetMs);
    QFETCH(int, expectedFrame);

    Demuxer fresh;
    QCOMPARE(fresh.open(fileReader(TestMedia::path(kind))), MediaError::None);
    // The time of the first picture in an untouched stream, which some containers shift by a few
    // milliseconds. It is measured with a demuxer of its own, so that reading it does not disturb
    // the seek under test.
    const MediaTime offset = decode(fresh, kNoMediaTime, 0, 1).frameTimes.at(0);

    Demuxer demuxer;
    QCOMPARE(demuxer.open(fileReader(TestMedia::path(kind))), MediaError::None);
    // Goes near the end first, so the seek that counts runs backwards for each of the targets.
    QCOMPARE(demuxer.seek(1900 * kMs), MediaError::None);
    QCOMPARE(demuxer.seek(targetMs * kMs), MediaError::None);
    const Decoded d = decode(demuxer, targetMs * kMs, 0, 3);
    QVERIFY(d.frameTimes.size() >= 3);
    // The first picture out must be the one on display at the target, not the key frame before it:
    // for 1545 ms that is 38 * 40 = 1520 ms plus the offset.
    QVERIFY2(std::llabs(d.frameTimes[0] - offset - expectedFrame * 40 * kMs) <= kMs,
             qPrintable(QString::number(d.frameTimes[0])));
    // Compares the picture itself as well as its time: it must be white for the flash target and
    // must not be for the others.
    QCOMPARE(d.frameLuma[0] > 230, expectedFrame == TestMedia::kFlashFrame);
}

void TestFfmpegEngine::videoOutputFormats()
{
    // The flash frame in each output format: white in every layout, and
    // the RGB32 rows bottom-up unless asked otherwise.
    const QString path = TestMedia::path(TestMedia::Mp4H264Aac);
    // Runs each format in both row orders. The order of the inner loop, bottom-up before top-down,
    // matters to the RGB32 comparison at the end.
    for (VideoFormat format : {VideoFormat::YV12, VideoFormat::YUY2, VideoFormat::RGB32}) {
        for (bool topDown : {false, true}) {
            Demuxer demuxer;
            QCOMPARE(demuxer.open(fileReader(path)), MediaError::None);
            // The picture stream may be the first or the second one in the file.
            const StreamInfo &info = demuxer.streams().front().kind == StreamKind::Video ? demuxer.streams()[0]
                                                                                         : demuxer.streams()[1];
            VideoDecoder vdec;
            VideoDecoder::Options options;
            options.format = format;
            options.topDown = topDown;
            QCOMPARE(vdec.open(info, options), MediaError::None);
            QCOMPARE(vdec.width(), TestMedia::kVideoWidth);
            QCOMPARE(vdec.height(), TestMedia::kVideoHeight);
            const int64_t w = vdec.width(), h = vdec.height();
            // YV12 needs 12 bits for a pixel, YUY2 16 and RGB32 32. A picture of 320 x 240 would
            // take 115200, 153600 and 307200 bytes.
            QCOMPARE(vdec.frameBytes(), format == VideoFormat::YV12 ? w * h * 3 / 2 : w * h * (format == VideoFormat::YUY2 ? 2 : 4));

            std::vector<uint8_t> first, flash;
            int n = 0;
            Packet p;
            // Ends as soon as both pictures are kept, without draining the decoder: more packets
            // follow the flash and push it out.
            while ((first.empty() || flash.empty()) && demuxer.readPacket(&p) == Demuxer::ReadStatus::Packet) {
                if (p.stream != info.index)
                    continue;
                vdec.sendPacket(p);
                VideoFrame f;
                while (vdec.receive(&f) == VideoDecoder::Status::Frame) {
                    // Allocated at exactly frameBytes(): convert() must refuse a size one byte
                    // smaller and accept this one.
                    std::vector<uint8_t> buf(size_t(vdec.frameBytes()));
                    // A stride with padding must work too.
                    QVERIFY(!vdec.convert(f, buf.data(), int64_t(buf.size()) - 1));
                    QVERIFY(vdec.convert(f, buf.data(), int64_t(buf.size())));
                    if (n == 0)
                        first = buf;
                    if (n == TestMedia::kFlashFrame)
                        flash = buf;
                    ++n;
                }
            }
            QVERIFY(!flash.empty());
            switch (format) {
            case VideoFormat::YV12:
                // The first chroma plane of YV12 starts after width times height bytes of
                // brightness. White has no colour, so its value must be close to 128.
                QVERIFY(flash[0] >= 234 && flash[size_t(w * h)] > 120 && flash[size_t(w * h)] < 136);
                break;
            case VideoFormat::YUY2:
                // YUY2 packs two pixels into the four bytes Y, U, Y, V; bytes 0 and 2 are
                // therefore bright and byte 1 is neutral.
                QVERIFY(flash[0] >= 234 && flash[1] > 120 && flash[1] < 136 && flash[2] >= 234);
                break;
            case VideoFormat::RGB32:
                QVERIFY(flash[0] >= 250 && flash[1] >= 250 && flash[2] >= 250);
                break;
            }
            if (format == VideoFormat::RGB32) {
                // testsrc2 is not symmetric top to bottom: the first image
                // row sits at the end of a bottom-up buffer.
                const size_t row = size_t(w * 4);
                // First and last row as they lie in the buffer, whichever part of the image that
                // is. They have to differ, or the comparison below would prove nothing.
                const std::vector<uint8_t> topRow(first.begin(), first.begin() + ptrdiff_t(row));
                const std::vector<uint8_t> lastRow(first.end() - ptrdiff_t(row), first.end());
                QVERIFY(topRow != lastRow);
                // Static so that it survives from the bottom-up pass to the top-down one. The
                // first stores the last row of its buffer, and the second must find the same bytes
                // in its first row.
                static std::vector<uint8_t> imageTopRow;
                if (topDown)
                    QCOMPARE(topRow, imageTopRow);
                else
                    imageTopRow = lastRow;
            }
        }
    }
}

void TestFfmpegEngine::floatOutput()
{
    // Vorbis decodes to float; keepFloat keeps it, the default makes 16 bit.
    for (bool keep : {false, true}) {
        Demuxer demuxer;
        QCOMPARE(demuxer.open(fileReader(TestMedia::path(TestMedia::OggVorbis))), MediaError::None);
        AudioDecoder adec;
        AudioDecoder::Options options;
        options.keepFloat = keep;
        QCOMPARE(adec.open(demuxer.streams()[0], options), MediaError::None);
        QCOMPARE(adec.format().sampleFormat, keep ? PcmFormat::F32 : PcmFormat::S16);
        QCOMPARE(adec.format().channelMask, uint64_t(AV_CH_LAYOUT_STEREO));
        // Two channels of 4 bytes for float, of 2 bytes for 16 bit.
        QCOMPARE(adec.format().bytesPerFrame(), keep ? 8 : 4);
        Packet p;
        AudioBlock block;
        bool got = false;
        // A decoder may need several packets before its first block, so it is fed until one comes
        // out.
        while (!got && demuxer.readPacket(&p) == Demuxer::ReadStatus::Packet) {
            adec.sendPacket(p);
            got = adec.receive(&block) == AudioDecoder::Status::Block;
        }
        QVERIFY(got);
        // The block's byte count must agree with its frame count, or callers would read past the
        // data or lose some of it.
        QCOMPARE(int64_t(block.data.size()), block.frames * adec.format().bytesPerFrame());
    }
    // Integer PCM through a decoder (a codec that is not plain little-endian
    // PCM) still comes out as 16 bit when float is asked for.
    Demuxer demuxer;
    QCOMPARE(demuxer.open(fileReader(TestMedia::path(TestMedia::Flac))), MediaError::None);
    AudioDecoder adec;
    AudioDecoder::Options options;
    options.keepFloat = true;
    QCOMPARE(adec.open(demuxer.streams()[0], options), MediaError::None);
    QCOMPARE(adec.format().sampleFormat, PcmFormat::S16);
}

void TestFfmpegEngine::tags_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    for (TestMedia::Kind k : TestMedia::taggedKinds())
        QTest::newRow(TestMedia::name(k)) << k;
}

void TestFfmpegEngine::tags()
{
    QFETCH(TestMedia::Kind, kind);
    Demuxer demuxer;
    QCOMPARE(demuxer.open(fileReader(TestMedia::path(kind))), MediaError::None);
    // Cover art is a tag, not a video stream.
    QCOMPARE(int(demuxer.streams().size()), 1);
    QCOMPARE(demuxer.streams()[0].kind, StreamKind::Audio);
    const MediaTags &t = demuxer.tags();
    QCOMPARE(t.artist, QString::fromUtf8(TestMedia::kTagArtist));
    QCOMPARE(t.title, QString::fromUtf8(TestMedia::kTagTitle));
    QCOMPARE(t.description, QString::fromUtf8(TestMedia::kTagComment));
    QCOMPARE(t.copyright, QString::fromUtf8(TestMedia::kTagCopyright));
    QCOMPARE(t.album, QString::fromUtf8(TestMedia::kTagAlbum));
    QCOMPARE(t.genre, QString::fromUtf8(TestMedia::kTagGenre));
    // Compares only the beginning, so a full date, or a track written like 3/12, passes as well.
    QVERIFY(t.date.startsWith(QLatin1String("2026")));
    QVERIFY(t.track.startsWith(QLatin1Char('3')));
}

void TestFfmpegEngine::badInput_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<MediaError>("openError");   // None: opens, then plays what it can
    QTest::addColumn<int>("maxMs");

    QTest::newRow("missing") << QStringLiteral("/nonexistent/kelvox/tone.mp3") << MediaError::FileNotFound << 0;
    QTest::newRow("directory") << QDir::tempPath() << MediaError::NotMedia << 0;
    QTest::newRow("truncated-mp4") << TestMedia::path(TestMedia::TruncatedMp4) << MediaError::NotMedia << 0;
    QTest::newRow("zero-length") << TestMedia::path(TestMedia::ZeroLength) << MediaError::NotMedia << 0;
    QTest::newRow("random-bytes") << TestMedia::path(TestMedia::RandomBytes) << MediaError::NotMedia << 0;
    QTest::newRow("text-file") << TestMedia::path(TestMedia::TextFile) << MediaError::NotMedia << 0;
    // The one row that opens. Its sound has to end within maxMs, that is, at most 48000 sample
    // frames at 48000 Hz.
    QTest::newRow("truncated-wav") << TestMedia::path(TestMedia::TruncatedWav) << MediaError::None << 1000;
}

void TestFfmpegEngine::badInput()
{
    QFETCH(QString, path);
    QFETCH(MediaError, openError);
    QFETCH(int, maxMs);

    auto reader = std::make_unique<FileByteReader>();
    // The error may come from the reader or from the demuxer; e carries whichever occurs first,
    // and the demuxer is tried only when the reader opened.
    MediaError e = reader->open(path);
    Demuxer demuxer;
    if (e == MediaError::None)
        e = demuxer.open(std::move(reader), path);
    QCOMPARE(e, openError);
    if (e != MediaError::None) {
        // Each error in these rows must also have a text to show to the user.
        QVERIFY(!mediaErrorString(e).isEmpty());
        return;
    }
    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::EndOfStream);
    QVERIFY(d.audioFrames() > 0);
    // Only the sound that is really in the file may come out, with nothing made up for the missing
    // part.
    QVERIFY(d.audioFrames() <= int64_t(TestMedia::kSampleRate) * maxMs / 1000);
}

void TestFfmpegEngine::failingReader_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<int>("failPercent");
    QTest::addColumn<MediaError>("openError");
    QTest::newRow("while probing") << TestMedia::Mp3 << 0 << MediaError::ReadFailed;
    QTest::newRow("mp3 mid-stream") << TestMedia::Mp3 << 50 << MediaError::None;
    QTest::newRow("webm mid-stream") << TestMedia::WebmVp8Vorbis << 50 << MediaError::None;
}

void TestFfmpegEngine::failingReader()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(int, failPercent);
    QFETCH(MediaError, openError);
    const QString path = TestMedia::path(kind);
    const int64_t size = QFileInfo(path).size();
    Demuxer demuxer;
    // The extra 100 bytes let even the 0 percent row deliver a little before it fails. A file of
    // 40000 bytes at 50 percent would fail from byte 20100 on.
    QCOMPARE(demuxer.open(std::make_unique<FaultyReader>(path, FaultyReader::FailFrom, size * failPercent / 100 + 100)),
             openError);
    if (openError != MediaError::None)
        return;
    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::Failed);
    // The reader's own error must come through the demuxer unchanged, and not be taken for the end
    // of the file.
    QCOMPARE(d.endError, MediaError::ReadFailed);
    QVERIFY(d.audioFrames() > 0);
    // Once failed, it stays failed and says so again.
    Packet p;
    QCOMPARE(demuxer.readPacket(&p), Demuxer::ReadStatus::Failed);
}

void TestFfmpegEngine::fileShrinksWhileRead()
{
    // A file cut short while it plays: the demuxer sees less than the size
    // it was opened with and reports the stream as ended too early.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("tone.wav"));
    // A copy, because the shared file is still needed whole by other tests.
    QVERIFY(QFile::copy(TestMedia::path(TestMedia::WavS16), copy));
    Demuxer demuxer;
    QCOMPARE(demuxer.open(fileReader(copy)), MediaError::None);
    Packet p;
    // Playback has to be under way before the file is cut, so that opening has already gone by the
    // full size.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(demuxer.readPacket(&p), Demuxer::ReadStatus::Packet);
    QVERIFY(QFile::resize(copy, QFileInfo(copy).size() / 10));
    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::Failed);
    QCOMPARE(d.endError, MediaError::Truncated);
}

void TestFfmpegEngine::abort_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    // Passed as an int, since FaultyReader's enum is not declared as a meta type; abort() casts it
    // back.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("at");       // bytes: where the reader blocks, or its read size when slow
    QTest::addColumn<bool>("duringOpen");
    // MP4 with its index at the end: FFmpeg probes through the whole file.
    QTest::newRow("probing, reader blocks") << TestMedia::Mp4H264Aac << int(FaultyReader::BlockFrom) << 4096 << true;
    // 256 bytes every 5 ms are about 50 KB a second, so abort() arrives while the file is still
    // being opened.
    QTest::newRow("probing, reader is slow") << TestMedia::Mp4H264Aac << int(FaultyReader::Slow) << 256 << true;
    // The source stalls in the middle of playback (a network stream, an
    // application stream waiting for data); the graph stops.
    // (Opening reads about 260 KB of this 384 KB file.)
    QTest::newRow("playing, reader blocks") << TestMedia::WavS16 << int(FaultyReader::BlockFrom) << 330000 << false;
}

void TestFfmpegEngine::abort()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(int, mode);
    QFETCH(int, at);
    QFETCH(bool, duringOpen);
    auto reader = std::make_unique<FaultyReader>(TestMedia::path(kind), FaultyReader::Mode(mode), at);
    // The demuxer takes over the reader, so this plain pointer is used only up to the abort, while
    // the worker still has the reader in use.
    FaultyReader *r = reader.get();
    Demuxer demuxer;
    MediaError result = MediaError::None;
    Decoded played;
    // Opening and decoding run on a thread of their own, because they block until aborted. The
    // worker writes result and played, and the test reads them only after join().
    std::thread worker([&] {
        result = demuxer.open(std::move(reader));
        if (result == MediaError::None)
            played = decode(demuxer);
    });
    if (mode == FaultyReader::BlockFrom) {
        const bool blocked = r->waitUntilBlocked();
        if (!blocked) {
            // The worker has to be released and joined before QFAIL returns from the function:
            // destroying a std::thread that is not joined ends the program.
            r->cancel();
            worker.join();
            QFAIL("the reader was never asked for the bytes where it blocks");
        }
    } else {
        // A slow reader never reports that it is blocked; three reads are the sign that opening is
        // in progress.
        while (r->reads() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    demuxer.abort();
    worker.join();
    if (duringOpen) {
        QCOMPARE(result, MediaError::Aborted);
    } else {
        QCOMPARE(result, MediaError::None);
        // An abort during playback shows as a failed read with the error Aborted, not as the end
        // of the stream.
        QCOMPARE(played.end, Demuxer::ReadStatus::Failed);
        QCOMPARE(played.endError, MediaError::Aborted);
        QVERIFY(played.audioFrames() > 0);
    }
    // The abort is permanent: each later read fails with the same error, also when opening was
    // never finished.
    QVERIFY(demuxer.isAborted());
    Packet p;
    QCOMPARE(demuxer.readPacket(&p), Demuxer::ReadStatus::Failed);
    QCOMPARE(demuxer.error(), MediaError::Aborted);
}

void TestFfmpegEngine::nonSeekableReader()
{
    // A pipe-like source (an application stream that cannot seek): Ogg
    // plays to the end; seeking says no and leaves the stream usable.
    const QByteArray bytes = fileBytes(TestMedia::path(TestMedia::OggVorbis));
    Demuxer demuxer;
    // The last argument marks the source as not seekable. The bytes are declared before the
    // demuxer and so outlive it.
    QCOMPARE(demuxer.open(std::make_unique<MemoryByteReader>(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                                             size_t(bytes.size()), false)),
             MediaError::None);
    QVERIFY(!demuxer.isSeekable());
    QVERIFY(demuxer.seek(500 * kMs) != MediaError::None);
    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::EndOfStream);
    // The full length also shows that the refused seek above lost nothing.
    QCOMPARE(d.audioFrames(), int64_t(TestMedia::kSampleRate) * TestMedia::kDurationMs / 1000);
}

void TestFfmpegEngine::waveWithoutSizes()
{
    // The audio-CD reader's stream: a 44-byte WAVE header whose RIFF and
    // data sizes are 0 (the length is not known up front), then CD audio.
    // It must play as PCM to the end of the data.
    const int rate = 44100;
    // The length is given because the literal contains zero bytes: 4 for RIFF, 4 for the empty
    // size, 8 for WAVE and the chunk name, 16 in all.
    QByteArray bytes("RIFF\0\0\0\0WAVEfmt ", 16);
    // WAVE numbers are little-endian, so the lowest byte goes first: 44100, hex AC44, is written
    // as 44 AC 00 00.
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.append(char(v >> (8 * i))); };
    auto put16 = [&](uint16_t v) { bytes.append(char(v)); bytes.append(char(v >> 8)); };
    // The format chunk has 16 bytes: format 1 (PCM), 2 channels, the sample rate, the bytes per
    // second (176400), 4 bytes a frame and 16 bits a sample.
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    bytes.append("data", 4);
    // The data size of 0 is the point of the test: taken literally, it would end the stream before
    // its first sample.
    put32(0);
    QCOMPARE(bytes.size(), 44);
    for (int i = 0; i < rate; ++i) {
        // A peak of 16000 stays well inside 16 bits, also when it is negated for the right
        // channel.
        const auto v = int16_t(std::lround(16000 * std::sin(2 * M_PI * 1000 * i / rate)));
        put16(uint16_t(v));
        put16(uint16_t(-v));
    }
    Demuxer demuxer;
    QCOMPARE(demuxer.open(std::make_unique<MemoryByteReader>(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                                             size_t(bytes.size()))),
             MediaError::None);
    QCOMPARE(int(demuxer.streams().size()), 1);
    const StreamInfo &s = demuxer.streams()[0];
    QCOMPARE(s.pcm, PcmFormat::S16);
    QCOMPARE(s.sampleRate, rate);
    QCOMPARE(s.blockAlign, 4);
    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::EndOfStream);
    QCOMPARE(d.audioFrames(), int64_t(rate));
    // One period of the 1000 Hz tone is 44.1 samples, so sample 11 is near the peak, where two
    // equal channels could not pass.
    QCOMPARE(d.at(1, 11), -d.at(0, 11));
}

void TestFfmpegEngine::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<MediaError>("error");
    // The port is chosen while the rows are built; nothing listens on it when urls() connects.
    QTest::newRow("closed port") << QStringLiteral("http://127.0.0.1:%1/tone.ogg").arg(closedPort())
                                 << MediaError::ConnectionRefused;
    QTest::newRow("closed port, rtsp") << QStringLiteral("rtsp://127.0.0.1:%1/live").arg(closedPort())
                                       << MediaError::ConnectionRefused;
    // openUrl() takes network addresses only; even a file that exists must be turned down, whether
    // it is written as a URL or as a path.
    QTest::newRow("file url") << QStringLiteral("file:///etc/hostname") << MediaError::UnsupportedProtocol;
    QTest::newRow("local path") << QStringLiteral("/etc/hostname") << MediaError::UnsupportedProtocol;
    QTest::newRow("unknown scheme") << QStringLiteral("gopher://127.0.0.1/") << MediaError::UnsupportedProtocol;
    QTest::newRow("garbage") << QStringLiteral("::not a url::") << MediaError::UnsupportedProtocol;
}

void TestFfmpegEngine::urls()
{
    QFETCH(QString, url);
    QFETCH(MediaError, error);
    Demuxer demuxer;
    QCOMPARE(demuxer.openUrl(url), error);
    // The demuxer also keeps the error, so it can be asked for later.
    QCOMPARE(demuxer.error(), error);
}

void TestFfmpegEngine::httpSource()
{
    const QString local = TestMedia::path(TestMedia::OggVorbis);
    const QByteArray ogg = fileBytes(local);
    // A playlist on the server that points at a local file: the engine must
    // not follow it out of the http family.
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" + local.toUtf8()
            + "\n#EXT-X-ENDLIST\n";
    // Declared before the demuxers, so it stops only after they have closed their connections.
    TinyHttpServer server({{"/tone.ogg", ogg}, {"/list.m3u8", playlist}});

    Demuxer demuxer;
    QCOMPARE(demuxer.openUrl(server.url("/tone.ogg")), MediaError::None);
    const NetworkStatus status = demuxer.networkStatus();
    QVERIFY(status.isNetwork);
    // Once the open has succeeded, buffering counts as complete.
    QCOMPARE(status.bufferingProgress, 100);
    QVERIFY(status.bytesReceived > 0);
    const Decoded d = decode(demuxer);
    QCOMPARE(d.end, Demuxer::ReadStatus::EndOfStream);
    QCOMPARE(d.audioFrames(), int64_t(TestMedia::kSampleRate) * TestMedia::kDurationMs / 1000);

    Demuxer escape;
    QVERIFY(escape.openUrl(server.url("/list.m3u8")) != MediaError::None);
    // The refused playlist must not leave streams behind that could be played.
    QVERIFY(escape.streams().empty());

    Demuxer missing;
    // The server's 404 must arrive as the same error a missing local file gives.
    QCOMPARE(missing.openUrl(server.url("/nothing.ogg")), MediaError::FileNotFound);
}

// An MP4 whose index follows its samples, from a server without byte
// ranges (this one answers every request with the whole body): what was
// read on the way to the index is kept, so the samples play; a start too
// large to keep is a clear failure, not an end with nothing played.
void TestFfmpegEngine::httpIndexAtTheEnd_data()
{
    QTest::addColumn<int64_t>("keepLimit");
    QTest::addColumn<MediaError>("error"); // None: played to the end
    // Takes the limit from default options, so this row tests what a caller gets without setting
    // anything.
    QTest::newRow("kept") << int64_t(Demuxer::Options().keepLimitBytes) << MediaError::None;
    // 16 KiB is far below the 128 KiB that the test demands of the file, so the start cannot be
    // kept whole.
    QTest::newRow("too large to keep") << int64_t(16 * 1024) << MediaError::NotStreamable;
}

void TestFfmpegEngine::httpIndexAtTheEnd()
{
    QFETCH(int64_t, keepLimit);
    QFETCH(MediaError, error);
    // Longer than the I/O buffers, so that going back to the samples
    // leaves them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.m4a"));
    QProcess ffmpeg;
    // Five seconds at a nominal 256 kbit/s come to about 160000 bytes. FFmpeg's MP4 writer puts
    // the index after the samples unless told otherwise.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=48000:duration=5"), QStringLiteral("-ac"),
                  QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                  QStringLiteral("256k"), path});
    QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    const QByteArray body = fileBytes(path);
    // Checks what the test rests on: the file is large enough, and its index (moov) really follows
    // the samples (mdat).
    QVERIFY(body.size() > 128 * 1024 && body.indexOf("moov") > body.indexOf("mdat"));
    TinyHttpServer server({{"/tone.m4a", body}});
    Demuxer::Options options;
    options.keepLimitBytes = keepLimit;
    Demuxer demuxer(options);
    const MediaError opened = demuxer.openUrl(server.url("/tone.m4a"));
    // Going back can already fail while opening or only when the samples are read, so the error is
    // accepted at either point. If opening fails in the row that expects success, the comparison
    // after this block reports it.
    if (error != MediaError::None && opened != MediaError::None) {
        // FFmpeg went back for stream details while opening.
        QCOMPARE(opened, error);
        return;
    }
    QCOMPARE(opened, MediaError::None);
    // The server never offers byte ranges, so the demuxer must not promise seeking.
    QVERIFY(!demuxer.isSeekable());
    const Decoded d = decode(demuxer);
    if (error == MediaError::None) {
        QCOMPARE(d.end, Demuxer::ReadStatus::EndOfStream);
        // AAC in MP4 may decode one codec frame longer (no padding info).
        const int64_t frames = int64_t(TestMedia::kSampleRate) * 5;
        // Five seconds are 240000 sample frames at 48000 Hz; one AAC frame more is allowed.
        QVERIFY2(d.audioFrames() >= frames && d.audioFrames() <= frames + 1024, qPrintable(QString::number(d.audioFrames())));
    } else {
        QCOMPARE(d.end, Demuxer::ReadStatus::Failed);
        QCOMPARE(d.endError, error);
        QVERIFY(!mediaErrorString(error).isEmpty());
    }
}

void TestFfmpegEngine::silentServer_data()
{
    QTest::addColumn<bool>("abortIt");
    QTest::newRow("time-out") << false;
    QTest::newRow("abort") << true;
}

void TestFfmpegEngine::silentServer()
{
    // A server that accepts the connection (the kernel does, from the
    // backlog) and never answers: opening ends at the deadline, or at once
    // when aborted.
    QFETCH(bool, abortIt);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    // From here on the kernel completes connections by itself; accept() is never called, so the
    // client connects and then waits for an answer.
    QCOMPARE(::listen(fd, 4), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/tone.ogg").arg(ntohs(addr.sin_port));

    Demuxer::Options options;
    // Ten minutes put the deadline out of reach in the abort row, so only abort() can end the open
    // there; 300 ms keep the other row short.
    options.openTimeoutMs = abortIt ? 600000 : 300;
    Demuxer demuxer(options);
    MediaError result = MediaError::None;
    // Opening blocks, so it runs on its own thread. The result is read only after the join.
    std::thread opener([&] { result = demuxer.openUrl(url); });
    if (abortIt) {
        // Wait until FFmpeg is inside the open (the deadline is far away).
        while (demuxer.networkStatus().bufferingCount == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A little longer, so that the abort meets an open that is already waiting for the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        demuxer.abort();
    }
    opener.join();
    ::close(fd);
    QCOMPARE(result, abortIt ? MediaError::Aborted : MediaError::NetworkTimeout);
    // An open that never finished must not report its buffering as complete.
    QVERIFY(demuxer.networkStatus().bufferingProgress < 100);
}

void TestFfmpegEngine::mimeTypes()
{
    // Every format of the test set is playable here, so its type is listed.
    const QStringList types = playableMimeTypes();
    for (const char *t : {"audio/wav", "audio/flac", "audio/mpeg", "audio/ogg", "audio/opus", "audio/mp4",
                          "video/mp4", "video/webm", "video/ogg", "video/x-msvideo"})
        QVERIFY2(types.contains(QLatin1String(t)), t);
    // Sorting a copy without duplicates and comparing it with the list proves two things at once:
    // the list is in order and names no type twice.
    QStringList sorted = types;
    sorted.removeDuplicates();
    sorted.sort();
    QCOMPARE(types, sorted);
    for (const QString &t : types)
        QCOMPARE(t, t.toLower());
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestFfmpegEngine)
#include "tst_ffmpegengine.moc"
