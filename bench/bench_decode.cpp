// Decoding overhead of the FFmpeg engine: CPU time to demultiplex and decode
// a file through the engine (audio to 16-bit PCM, video converted to YV12,
// as the graph's decoders deliver them), against the CPU time of
// `ffmpeg -i FILE -f null -` on the same file. Prints one line per file and
// the ratio; the target is at most 1.2.
//
//   bench_decode [--runs N] [FILE...]
// Without files it makes a set (720p H.264 + AAC, VP9 + Opus, MP3, FLAC)
// with the ffmpeg program in the build tree and measures those.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include "audiodecoder.h"
#include "bytereader.h"
#include "demuxer.h"
#include "videodecoder.h"

using namespace kxds;

namespace {

// Whole seconds plus microseconds as one number: tv_sec 2 and tv_usec 500000 give 2.5.
double seconds(const timeval &tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// User and system time together. The engine and ffmpeg figures both go through here, so the ratio
// compares like with like.
double cpuOf(const rusage &ru)
{
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// RUSAGE_SELF covers all threads of this process, so decoder worker threads are counted too. It
// leaves out child processes, so the ffmpeg runs do not add to the engine's figure.
double selfCpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return cpuOf(ru);
}

// One measured run. ok stays false until the run has got to its end, and an early return leaves
// cpu at 0, so ok must be checked before cpu is compared.
struct Result {
    double cpu = 0;
    double wall = 0;
    int64_t samples = 0;
    int64_t frames = 0;
    bool ok = false;
};

// Reads the file packet by packet, hands each packet to its stream's decoder and drains that
// decoder at once, then flushes the decoders at the end. Counting samples and frames shows how
// much work the CPU time paid for.
Result decodeWithEngine(const QString &path)
{
    Result result;
    const auto wallStart = std::chrono::steady_clock::now();
    // Taken before the file is opened, so opening, stream detection and decoder setup are part of
    // the cost, as they are for the ffmpeg process.
    const double cpuStart = selfCpu();

    auto reader = std::make_unique<FileByteReader>();
    if (reader->open(path) != MediaError::None)
        return result;
    Demuxer demuxer;
    if (demuxer.open(std::move(reader), path) != MediaError::None)
        return result;
    // Both vectors have one slot per stream and are indexed by StreamInfo::index, which must
    // therefore stay below the stream count. A null slot means that the stream has no decoder of
    // that kind.
    std::vector<std::unique_ptr<AudioDecoder>> audio(demuxer.streams().size());
    std::vector<std::unique_ptr<VideoDecoder>> video(demuxer.streams().size());
    for (const StreamInfo &s : demuxer.streams()) {
        // Streams that are already PCM get no decoder; the read loop counts their samples from the
        // packet sizes.
        if (s.kind == StreamKind::Audio && s.pcm == PcmFormat::None) {
            audio[s.index] = std::make_unique<AudioDecoder>();
            // A decoder that does not open leaves its slot null. The stream's packets are then
            // passed over and the run goes on with the other streams.
            if (audio[s.index]->open(s) != MediaError::None)
                audio[s.index].reset();
        } else if (s.kind == StreamKind::Video) {
            video[s.index] = std::make_unique<VideoDecoder>();
            if (video[s.index]->open(s) != MediaError::None)
                video[s.index].reset();
        }
    }
    // The picture, block and frame are reused for the whole run, so the picture buffer is
    // reallocated only when a larger frame arrives.
    std::vector<uint8_t> picture;
    AudioBlock block;
    VideoFrame frame;
    // One packet may yield no block or several, so this receives until the decoder reports
    // something other than a block.
    auto drainAudio = [&](AudioDecoder &d) {
        while (d.receive(&block) == AudioDecoder::Status::Block)
            result.samples += block.frames;
    };
    // The conversion writes into a buffer whose contents nobody reads; it is done because its CPU
    // time belongs to the figure.
    auto drainVideo = [&](VideoDecoder &d) {
        while (d.receive(&frame) == VideoDecoder::Status::Frame) {
            picture.resize(size_t(d.frameBytes()));
            d.convert(frame, picture.data(), int64_t(picture.size()));
            ++result.frames;
        }
    };
    Packet packet;
    // Declared outside the loop because the value that ends it tells a normal end of the file from
    // a read error.
    Demuxer::ReadStatus status;
    while ((status = demuxer.readPacket(&packet)) == Demuxer::ReadStatus::Packet) {
        const StreamInfo &s = demuxer.streams()[packet.stream];
        if (audio[s.index]) {
            audio[s.index]->sendPacket(packet);
            drainAudio(*audio[s.index]);
        } else if (video[s.index]) {
            video[s.index]->sendPacket(packet);
            drainVideo(*video[s.index]);
        } else if (s.pcm != PcmFormat::None) {
            // A PCM packet of 4096 bytes with a blockAlign of 4 adds 1024 samples per channel. The
            // lower bound of 1 keeps a blockAlign of 0 from dividing by zero.
            result.samples += packet.size() / std::max(1, s.blockAlign);
        }
    }
    // Decoders can hold back output until they are told that no more input comes. Without this
    // flush the last blocks and pictures would be missing from both the counts and the CPU time.
    for (auto &d : audio) {
        if (d) {
            d->sendEndOfStream();
            drainAudio(*d);
        }
    }
    for (auto &d : video) {
        if (d) {
            d->sendEndOfStream();
            drainVideo(*d);
        }
    }
    result.cpu = selfCpu() - cpuStart;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    result.ok = status == Demuxer::ReadStatus::EndOfStream;
    return result;
}

// Uses fork and wait4 instead of QProcess because wait4 returns the resource usage of exactly this
// child, not a sum over all children so far.
Result decodeWithFfmpeg(const QString &path)
{
    Result result;
    // Encoded before the fork, so the child has nothing left to do but exec.
    const QByteArray file = QFile::encodeName(path);
    const auto wallStart = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.constData(), "-f",
               "null", "-", static_cast<char *>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, and status 127 makes ok false below.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return result;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    result.cpu = cpuOf(ru);
    // A child killed by a signal has no exit status and counts as failed.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Returns the path of a generated file, or a null string when ffmpeg fails. An existing file is
// used as it is, so changed arguments take effect only under a new name or after the old file is
// deleted.
QString makeMedia(const QString &name, const QStringList &args)
{
    const QString dir = QString::fromUtf8(KELVOX_BENCH_MEDIA_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(path))
        return path;
    // ffmpeg writes under a temporary name and the file is renamed when complete, so an
    // interrupted run leaves no partial file to be taken for a finished one. The name comes last
    // because ffmpeg picks the container from the extension.
    const QString temp = dir + QStringLiteral("/tmp-") + QString::number(getpid()) + QLatin1Char('-') + name;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                                       QStringLiteral("error"), QStringLiteral("-y")}
                         + args + QStringList{temp});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "bench_decode: cannot make %s\n", qPrintable(name));
        return QString();
    }
    QFile::rename(temp, path);
    return path;
}

// The sources are ffmpeg's own test picture and sine generators, so no input files are needed.
QStringList defaultMedia()
{
    const QString tone = QStringLiteral("sine=f=440:r=48000:d=%1");
    QStringList files;
    files << makeMedia(QStringLiteral("h264-aac-720p.mp4"),
                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=size=1280x720:rate=30:duration=20"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"), QStringLiteral("-i"), tone.arg(20), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-c:a"),
                        QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2")});
    files << makeMedia(QStringLiteral("vp9-opus-360p.webm"),
                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=size=640x360:rate=30:duration=20"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"), QStringLiteral("-i"), tone.arg(20), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                        QStringLiteral("-deadline"), QStringLiteral("realtime"), QStringLiteral("-cpu-used"),
                        QStringLiteral("8"), QStringLiteral("-b:v"), QStringLiteral("1M"), QStringLiteral("-c:a"),
                        QStringLiteral("libopus"), QStringLiteral("-ac"), QStringLiteral("2")});
    files << makeMedia(QStringLiteral("tone-300s.mp3"),
                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), tone.arg(300),
                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                        QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")});
    files << makeMedia(QStringLiteral("tone-300s.flac"),
                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), tone.arg(300),
                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("flac")});
    // Drops the files that could not be made; the rest are still measured.
    files.removeAll(QString());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    const int runsAt = int(args.indexOf(QStringLiteral("--runs")));
    if (runsAt >= 0 && runsAt + 1 < args.size()) {
        // Text that is not a number converts to 0 and so becomes one run.
        runs = std::max(1, args.at(runsAt + 1).toInt());
        args.remove(runsAt, 2);
    }
    const QStringList files = args.isEmpty() ? defaultMedia() : args;
    if (files.isEmpty())
        return 1;

    std::printf("decoding overhead: engine (demux + decode + PCM/YV12 output) vs `ffmpeg -i FILE -f null -`\n");
    std::printf("CPU seconds, best of %d runs\n\n", runs);
    std::printf("%-24s %10s %10s %8s %12s %8s\n", "file", "engine", "ffmpeg", "ratio", "samples", "frames");
    bool allOk = true;
    for (const QString &file : files) {
        Result engine, ffmpeg;
        // Starting values that any real measurement undercuts. ok is still false here and turns
        // true only with the first good run.
        engine.cpu = ffmpeg.cpu = 1e30;
        for (int i = 0; i < runs; ++i) {
            const Result e = decodeWithEngine(file);
            const Result f = decodeWithFfmpeg(file);
            if (!e.ok || !f.ok) {
                std::printf("%-24s failed (%s)\n", qPrintable(QFileInfo(file).fileName()), e.ok ? "ffmpeg" : "engine");
                allOk = false;
                break;
            }
            // The whole result is kept, so the printed counts belong to the same run as the time.
            if (e.cpu < engine.cpu)
                engine = e;
            if (f.cpu < ffmpeg.cpu)
                ffmpeg = f;
        }
        if (!engine.ok || !ffmpeg.ok)
            continue;
        // An engine time of 2.4 s against 2.0 s prints 1.20. The lower bound keeps the division
        // valid when ffmpeg's time is 0.
        std::printf("%-24s %10.3f %10.3f %8.2f %12lld %8lld\n", qPrintable(QFileInfo(file).fileName()), engine.cpu,
                    ffmpeg.cpu, engine.cpu / std::max(ffmpeg.cpu, 1e-6), static_cast<long long>(engine.samples),
                    static_cast<long long>(engine.frames));
    }
    return allOk ? 0 : 1;
}
