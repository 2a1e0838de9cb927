/*
 * Test media, generated on first use with the ffmpeg command-line program.
 *
 * TestMedia::path(kind) returns the path of a small file of that kind,
 * creating it in a cache directory inside the build tree
 * ($KELVOX_TEST_BINARY_DIR/testmedia, or a directory under the system's
 * temporary directory when the variable is not set). A file is made once
 * and reused by every later test; its name carries a hash of the recipe, so
 * a changed recipe makes a new file. Several test processes may ask for the
 * same file at the same time: each writes to a name of its own and renames
 * the result into place, so no reader ever sees half a file.
 *
 * The signal (all audio kinds, and the sound of the video kinds):
 *   48000 Hz stereo, 2 s; left: sine of 440 Hz at amplitude 0.5 (-6 dBFS);
 *   right: a sweep from 200 Hz to 2000 Hz at amplitude 0.5, whose phase is
 *   phi(t) = 2 pi (200 t + 450 t^2), so no stretch of it repeats, and a
 *   decoded stretch shows where in the file it lies.
 * The video kinds: 160x120 test pattern at 25 frames/s, 50 frames, a key
 * frame every 25 frames; frame 25 (t = 1.0 s) is all white (a flash) and
 * the sound has a click (3 kHz at amplitude 0.9 on both channels) from
 * 1.00 s to 1.01 s, for audio/video synchronisation tests.
 * The tagged kinds carry kTag* in the container's own tag format; they are
 * 0.5 s long. TaggedMp3 also has cover art (an attached picture).
 */
#ifndef KELVOX_TESTS_TESTMEDIA_H
#define KELVOX_TESTS_TESTMEDIA_H

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>

class TestMedia
{
public:
    enum Kind {
        // Audio
        WavU8,
        WavS16,
        WavS24,
        WavF32,
        Flac,
        Mp3,
        OggVorbis,
        OggOpus,
        M4aAac,
        // Video with sound
        Mp4H264Aac,
        WebmVp8Vorbis,
        WebmVp9Opus,
        OggTheoraVorbis,
        AviMpeg4Mp3,
        // Tags
        TaggedMp3,
        TaggedOggVorbis,
        TaggedFlac,
        TaggedM4a,
        // Damaged
        TruncatedMp4,   // the first 40 % of Mp4H264Aac (its index is at the end)
        TruncatedWav,   // the first half of WavS16; the header still says 2 s
        ZeroLength,     // an empty ".mp3"
        RandomBytes,    // 64 KiB of pseudo-random bytes named ".mp4"
        TextFile,       // English text named ".ogg"
        // Long and joined
        LongTone,       // 60 s Ogg Vorbis, 48000 Hz stereo, 440 Hz sine at 0.5 on both channels
        SeamPart1,      // 44100 Hz s16 stereo WAV, kSeamFrames frames each; frame i of the
        SeamPart2,      // three files joined carries (seamValue(i), -seamValue(i)), so a
        SeamPart3,      // recording shows every missing, doubled or silent frame at a join
        FadeLow,        // 44100 Hz s16 stereo WAV, 6 s, kFadeLowHz sine at 0.4 on both channels
        FadeHigh,       // the same at kFadeHighHz
        Silence,        // 60 s FLAC, 44100 Hz stereo, every sample 0
        FadeLongLow,    // FadeLow and FadeHigh of kFadeLongDurationMs
        FadeLongHigh,
        SeamFlac,       // SeamPart1 in FLAC (lossless: the same frames after decoding)
    };

    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kDurationMs = 2000;
    static constexpr int kTaggedDurationMs = 500;
    static constexpr double kToneHz = 440.0;
    static constexpr double kAmplitude = 0.5;
    static constexpr int kVideoWidth = 160;
    static constexpr int kVideoHeight = 120;
    static constexpr int kFrameRate = 25;
    static constexpr int kFrames = 50;
    static constexpr int kFlashFrame = 25;
    static constexpr int kClickStartMs = 1000;
    static constexpr int kClickEndMs = 1010;

    static constexpr int kLongDurationMs = 60000;
    static constexpr int kSeamRate = 44100;
    static constexpr int kSeamFrames = 44100;
    static constexpr int kFadeDurationMs = 6000;
    static constexpr int kFadeLongDurationMs = 10000;
    static constexpr double kFadeLowHz = 440.0;
    static constexpr double kFadeHighHz = 1500.0;
    static constexpr double kFadeAmplitude = 0.4;
    // The left sample of frame i of the joined seam files (never 0); the
    // count starts again every kSeamWrap frames, within the 16-bit range.
    static constexpr qint64 kSeamWrap = 30000;
    static constexpr qint16 seamValue(qint64 frame) { return qint16(1 + frame % kSeamWrap); }

    static const char *const kTagArtist;
    static const char *const kTagTitle;
    static const char *const kTagComment;
    static const char *const kTagCopyright;
    static const char *const kTagAlbum;
    static const char *const kTagGenre;

    // Returns: the absolute path of the file, made if needed; an empty string
    // (with a warning) when the ffmpeg program failed. Thread: any.
    static QString path(Kind kind);

    // A short name for test rows ("wav-s16").
    static const char *name(Kind kind);

    static QList<Kind> audioKinds();
    static QList<Kind> videoKinds();
    static QList<Kind> taggedKinds();
    static QList<Kind> damagedKinds();
    // SeamPart1, SeamPart2, SeamPart3.
    static QList<Kind> seamKinds();

    // The generated signal at a frame index (before encoding), -1...1.
    static double sample(int channel, qint64 frame);

    static QString cacheDir();

    // A canonical 44-byte header for `frames` frames of 16-bit PCM.
    static QByteArray wavHeader(int rate, int channels, qint64 frames);

    // Runs the ffmpeg program quietly with `args` (at most a minute);
    // false, with a warning, when it failed.
    static bool runFfmpeg(const QStringList &args);
    // One picture size of a stream that changes size: `seconds` of a grey
    // picture with a white square of `square` pixels in the top-left corner.
    struct PictureSegment {
        QSize size;
        int square = 40;
        int seconds = 1;
    };
    // H.264 in MPEG-TS at `path` whose picture changes from the first
    // segment's size to the second's (ffmpeg's concat demuxer joins the two;
    // their files are written beside `path`).
    static bool makeSizeChangingStream(const QString &path, const PictureSegment &first, const PictureSegment &second);
};

#endif
