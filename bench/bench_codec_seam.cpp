// Encoder delay and padding heard at the test sink, through the public
// classes, per codec (MP3, AAC in M4A, Opus, Vorbis; FLAC as the control):
//   seam    the two halves of one signal, each encoded on its own, queued
//           gapless (transition time 0): samples of gap (> 0) or overlap
//           (< 0) where the second half begins;
//   length  one file of the whole signal followed (gapless) by the same
//           signal in FLAC: how much longer (> 0) or shorter (< 0) than its
//           source the file plays, encoder priming and padding included.
// Expected 0 everywhere. The signal: 44100 Hz stereo, a 1 kHz tone left, a
// sweep right whose phase never repeats; a stretch of the sweep is found in
// the recording by correlation, to the sample. Opus always decodes at
// 48 kHz, which the mixer converts to the sink's 44.1 kHz. The halves split
// at a multiple of 147 frames (160 at 48 kHz): an encoder that resamples to
// 48 kHz pads a half of any other length to its next whole 48 kHz sample,
// which plays up to 22.7 us (one 44.1 kHz sample) longer than its source, a
// gap the file holds and no player can take out.
//
// Run:  eval "$(scripts/test-services.sh start /tmp/x)"
//       build/DIR/bench/bench_codec_seam [--rounds N] [--seconds S]
// (--seconds: the whole signal's length, 0.4 to 20 s, 1 s by default; --only CODEC: one
// codec's row, by the name in the first column)
// (the backend plug-in kelvox_ds9 must be built in the same tree)
#include "playbackbench.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdlib>

using namespace playbackbench;

namespace
{
// The signal's length: --seconds S, plus 321 frames so that it ends on no
// codec frame boundary.
qint64 g_frames = Rate + 321;
qint64 g_half = g_frames / 2 / 147 * 147;
constexpr qint64 kWindow = 2048;

double sourceSample(int channel, qint64 frame)
{
    const double t = double(frame) / Rate;
    return channel == 0 ? 0.5 * std::sin(2 * M_PI * 1000 * t) : 0.5 * std::sin(2 * M_PI * (200 * t + 450 * t * t));
}

// Encodes source frames [from, to) of `wav` into `name` with `codecArgs`.
QString encode(const QString &wav, const QString &name, qint64 from, qint64 to, const QStringList &codecArgs)
{
    const QString path = mediaPath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                             wav, QStringLiteral("-af"),
                             QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB").arg(from).arg(to)}
                         + codecArgs + QStringList{path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::printf("cannot make %s with ffmpeg: %s\n", qPrintable(name),
                    qPrintable(QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed()));
        return QString();
    }
    return path;
}

// Where source frames [at, at + kWindow) of the sweep lie in the recording,
// searched from recorded frame `from` on: the frame of the best normalised
// correlation; -1 when the recording is too short.
qint64 locate(const std::vector<int16_t> &rec, qint64 at, qint64 from, qint64 span)
{
    const qint64 frames = qint64(rec.size() / 2);
    std::vector<double> src(static_cast<size_t>(kWindow));
    for (qint64 i = 0; i < kWindow; ++i)
        src[size_t(i)] = sourceSample(1, at + i);
    qint64 best = -1;
    double bestScore = 0.5; // below: the stretch is not there
    for (qint64 p = std::max<qint64>(0, from); p + kWindow <= frames && p < from + span; ++p) {
        double dot = 0, energy = 0;
        for (qint64 i = 0; i < kWindow; ++i) {
            const double v = rec[size_t((p + i) * 2 + 1)] / 32768.0;
            dot += v * src[size_t(i)];
            energy += v * v;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy * kWindow * 0.125) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    }
    return best;
}

// Plays `first` then `second`, queued gapless, recording the sink from before
// the start until after finished().
bool playPair(Player &player, const QString &first, const QString &second, std::vector<int16_t> *rec)
{
    player.media->setTransitionTime(0);
    audiotest::settleSinkLatency();
    if (!player.load(Kelvox::MediaSource(first)))
        return false;
    player.media->enqueue(Kelvox::MediaSource(second));
    audiotest::MonitorRecorder recorder;
    if (!recorder.start()) {
        std::printf("cannot record the sink's monitor: %s\n", qPrintable(recorder.errorString()));
        return false;
    }
    bool finished = false;
    bool failed = false;
    QObject::connect(player.media, &Kelvox::MediaObject::finished, [&] { finished = true; });
    QObject::connect(player.media, &Kelvox::MediaObject::stateChanged, [&](Kelvox::State s) {
        if (s == Kelvox::ErrorState)
            failed = true;
    });
    player.media->play();
    const bool ok = waitUntil([&] { return finished || failed; }, 20000);
    spin(300);
    recorder.stop();
    QObject::disconnect(player.media, nullptr, nullptr, nullptr);
    if (failed)
        std::printf("playback failed: %s\n", qPrintable(player.media->errorString()));
    else if (!ok)
        std::printf("playback did not finish in time\n");
    player.media->stop();
    player.media->clearQueue();
    *rec = recorder.samples();
    return ok && !failed;
}

struct Codec {
    const char *name;
    const char *extension;
    QStringList args;
};

} // namespace

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    int rounds = 3;
    double seconds = 1;
    QString only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::clamp(std::atof(argv[++i]), 0.4, 20.0);
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] [--only CODEC]\n", argv[0]);
            return 2;
        }
    }
    g_frames = qint64(std::lround(Rate * seconds)) + 321;
    g_half = g_frames / 2 / 147 * 147;
    if (!ready("bench_codec_seam"))
        return 0;
    noteBuildType();
    Player player;
    if (!player.valid)
        return 0;
    std::printf("device: %s\n", qPrintable(player.deviceName));

    std::vector<int16_t> pcm(size_t(g_frames) * 2);
    for (qint64 i = 0; i < g_frames; ++i)
        for (int c = 0; c < 2; ++c)
            pcm[size_t(i * 2 + c)] = int16_t(std::lround(sourceSample(c, i) * 32767));
    const QString wav = mediaPath(QStringLiteral("codecseam-source.wav"));
    if (!writeWav(wav, pcm)) {
        std::printf("cannot write %s\n", qPrintable(wav));
        return 1;
    }
    const QString marker = encode(wav, QStringLiteral("codecseam-marker.flac"), 0, g_frames,
                                  {QStringLiteral("-c:a"), QStringLiteral("flac")});
    if (marker.isEmpty())
        return 1;
    const Codec codecs[] = {
        {"mp3", "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}},
        {"aac-m4a", "m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")}},
        {"opus", "opus", {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
        {"vorbis", "ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("6")}},
        {"flac", "flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
    };
    std::printf("%-8s %-28s %-28s\n", "codec", "seam of halves (samples)", "single file vs source (samples)");
    for (const Codec &c : codecs) {
        if (!only.isEmpty() && only != QLatin1String(c.name))
            continue;
        const QString ext = QString::fromLatin1(c.extension);
        const QString whole = encode(wav, QStringLiteral("codecseam-whole.") + ext, 0, g_frames, c.args);
        const QString first = encode(wav, QStringLiteral("codecseam-first.") + ext, 0, g_half, c.args);
        const QString second = encode(wav, QStringLiteral("codecseam-second.") + ext, g_half, g_frames, c.args);
        if (whole.isEmpty() || first.isEmpty() || second.isEmpty())
            continue;
        QStringList seams, lengths;
        for (int round = 0; round < rounds; ++round) {
            std::vector<int16_t> rec;
            QString seam = QStringLiteral("-"), length = QStringLiteral("-");
            if (playPair(player, first, second, &rec)) {
                // The sweep a little before the seam and right after it.
                const qint64 before = locate(rec, g_half - 3 * kWindow / 2, 0, g_half + Rate);
                const qint64 after = before < 0 ? -1 : locate(rec, g_half, before + kWindow, Rate);
                if (after >= 0)
                    seam = QString::number(after - before - 3 * kWindow / 2);
            }
            if (playPair(player, whole, marker, &rec)) {
                // The same stretch of the sweep in the file and in the
                // marker after it (away from the first sound, which the
                // seam does not decide).
                // A short signal puts the marker's stretch inside the first
                // search too, where the lossless copy matches best: a match
                // half a signal or more before the one found is the file's.
                qint64 inFile = locate(rec, 2 * kWindow, 0, Rate + 2 * kWindow);
                qint64 inMarker = -1;
                const qint64 earlier = inFile - g_frames / 2 > 0 ? locate(rec, 2 * kWindow, 0, inFile - g_frames / 2) : -1;
                if (earlier >= 0) {
                    inMarker = inFile;
                    inFile = earlier;
                } else if (inFile >= 0) {
                    inMarker = locate(rec, 2 * kWindow, inFile + g_frames / 2, g_frames);
                }
                if (inMarker >= 0)
                    length = QString::number(inMarker - inFile - g_frames);
            }
            seams << seam;
            lengths << length;
        }
        std::printf("%-8s %-28s %-28s\n", c.name, qPrintable(seams.join(u' ')), qPrintable(lengths.join(u' ')));
        std::fflush(stdout);
    }
    return 0;
}
