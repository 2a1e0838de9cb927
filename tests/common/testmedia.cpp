/*
 * Makes media files for tests and keeps them in a cache directory. path() looks a kind up in the
 * recipe table, hashes its ffmpeg arguments and kind number into a file name, and returns at once
 * when that file exists. Otherwise it runs ffmpeg or writes the bytes from makeContent() into a
 * temporary file, then renames that into place. Some content is derived from other kinds, so
 * makeContent() can call path() again, and the lock that path() holds has to be open at that
 * moment. wavHeader(), runFfmpeg() and makeSizeChangingStream() also work without the cache.
 */
#include "testmedia.h"

#include <cmath>
#include <cstdio>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>

// The Ä here and the © below lie outside ASCII, so code that compares these bytes has to read them
// as UTF-8, as tags() does.
const char *const TestMedia::kTagArtist = "Kelvox Test Ärtist";
const char *const TestMedia::kTagTitle = "Sine at 440 Hz";
const char *const TestMedia::kTagComment = "Generated for the engine tests";
const char *const TestMedia::kTagCopyright = "© 2026 Kelvox developers";
const char *const TestMedia::kTagAlbum = "Test Tones";
const char *const TestMedia::kTagGenre = "Test";

namespace {

// One row of the table. `input` selects what inputArgs() puts before `args`; with None, ffmpeg is
// not run by path() and makeContent() supplies the bytes. `extension` also decides the container
// ffmpeg writes.
struct Recipe {
    TestMedia::Kind kind;
    const char *name;
    const char *extension;
    QStringList args; // ffmpeg arguments between the inputs and the output
    // Own: the arguments carry their inputs themselves.
    enum Input { Tone, ToneAndVideo, ShortTone, Own, None } input;
};

// The bar separates the left and right channel, and %1 is the length in seconds. The sweep's
// frequency is the derivative of its phase, 200 + 900 t: 200 Hz at the start, 650 Hz at 0.5 s,
// 2000 Hz at 2 s. sample() computes the same formulas, so the two must change together.
const QString kTone = QStringLiteral("aevalsrc=exprs='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*(200*t+450*t*t))'"
                                     ":s=48000:c=stereo:d=%1");
// The click replaces the signal on both channels for 10 ms at 1 s.
const QString kToneWithClick =
        QStringLiteral("aevalsrc=exprs='if(between(t,1,1.01),0.9*sin(2*PI*3000*t),0.5*sin(2*PI*440*t))"
                       "|if(between(t,1,1.01),0.9*sin(2*PI*3000*t),0.5*sin(2*PI*(200*t+450*t*t)))'"
                       ":s=48000:c=stereo:d=2");
const QString kVideo = QStringLiteral("testsrc2=size=160x120:rate=25:duration=2");
// n counts from 0, so frame 25 at 25 frames/s is shown at t = 1.0 s, where the click in
// kToneWithClick starts. The inner quotes keep the comma of eq() from ending the filter.
const QString kFlash = QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n,25)'");

// Built as a list and not through split(), which would cut "artist=Kelvox Test Ärtist" at its
// spaces and read its UTF-8 bytes as Latin-1. QProcess passes each element as one argument, so no
// shell quoting is needed.
QStringList tags()
{
    return {QStringLiteral("-metadata"), QStringLiteral("artist=") + QString::fromUtf8(TestMedia::kTagArtist),
            QStringLiteral("-metadata"), QStringLiteral("title=") + QString::fromUtf8(TestMedia::kTagTitle),
            QStringLiteral("-metadata"), QStringLiteral("comment=") + QString::fromUtf8(TestMedia::kTagComment),
            QStringLiteral("-metadata"), QStringLiteral("copyright=") + QString::fromUtf8(TestMedia::kTagCopyright),
            QStringLiteral("-metadata"), QStringLiteral("album=") + QString::fromUtf8(TestMedia::kTagAlbum),
            QStringLiteral("-metadata"), QStringLiteral("genre=") + QString::fromUtf8(TestMedia::kTagGenre),
            QStringLiteral("-metadata"), QStringLiteral("date=2026"),
            QStringLiteral("-metadata"), QStringLiteral("track=3")};
}

// Only for arguments that contain no space themselves; there is no quoting. Doubled spaces leave
// no empty argument behind.
QStringList split(const char *s)
{
    return QString::fromLatin1(s).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Output options shared by the video kinds. With -g 25 at most 25 frames separate two key frames,
// so a seek in the 50-frame clip has a key frame near its target.
QStringList videoArgs(const char *videoCodec, const char *audioCodec)
{
    return QStringList{QStringLiteral("-vf"), kFlash, QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                       QStringLiteral("-g"), QStringLiteral("25")}
            + split(videoCodec) + split(audioCodec);
}

// Carries its own input, so its recipes use Recipe::Own.
QStringList fadeArgs(double hz, int durationMs = TestMedia::kFadeDurationMs)
{
    // arg() replaces every occurrence of the lowest marker, so one amplitude fills both channels.
    // For 440 Hz and 6000 ms each channel becomes 0.4*sin(2*PI*440*t) and the length d=6; dividing
    // by 1000.0 keeps fractions of a second.
    const QString tone = QStringLiteral("aevalsrc=exprs='%1*sin(2*PI*%2*t)|%1*sin(2*PI*%2*t)':s=44100:c=stereo:d=%3")
                                 .arg(TestMedia::kFadeAmplitude)
                                 .arg(hz)
                                 .arg(durationMs / 1000.0);
    return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), tone}
            + split("-c:a pcm_s16le");
}


// Returns a pointer into a constant static list, valid until the program exits, or null for a kind
// without a row.
const Recipe *recipe(TestMedia::Kind kind)
{
    using K = TestMedia::Kind;
    // Built on the first call, from strings such as kFlash at namespace scope; a static
    // initialiser in another source file could run before those exist. In the tagged rows, -map
    // 0:a takes the tone alone and -map 1:v adds the picture from inputArgs(); without a map,
    // ffmpeg could pick the picture by itself.
    static const QList<Recipe> recipes = {
        {K::WavU8, "wav-u8", "wav", split("-c:a pcm_u8"), Recipe::Tone},
        {K::WavS16, "wav-s16", "wav", split("-c:a pcm_s16le"), Recipe::Tone},
        {K::WavS24, "wav-s24", "wav", split("-c:a pcm_s24le"), Recipe::Tone},
        {K::WavF32, "wav-f32", "wav", split("-c:a pcm_f32le"), Recipe::Tone},
        {K::Flac, "flac", "flac", split("-c:a flac"), Recipe::Tone},
        {K::Mp3, "mp3", "mp3", split("-c:a libmp3lame -b:a 192k"), Recipe::Tone},
        {K::OggVorbis, "ogg-vorbis", "ogg", split("-c:a libvorbis -q:a 6"), Recipe::Tone},
        {K::OggOpus, "ogg-opus", "opus", split("-c:a libopus -b:a 160k"), Recipe::Tone},
        {K::M4aAac, "m4a-aac", "m4a", split("-c:a aac -b:a 192k"), Recipe::Tone},
        {K::Mp4H264Aac, "mp4-h264-aac", "mp4",
         videoArgs("-c:v libx264 -preset veryfast", "-c:a aac -b:a 128k"), Recipe::ToneAndVideo},
        {K::WebmVp8Vorbis, "webm-vp8-vorbis", "webm",
         videoArgs("-c:v libvpx -b:v 300k -deadline realtime -cpu-used 8", "-c:a libvorbis -q:a 5"),
         Recipe::ToneAndVideo},
        {K::WebmVp9Opus, "webm-vp9-opus", "webm",
         videoArgs("-c:v libvpx-vp9 -b:v 300k -deadline realtime -cpu-used 8", "-c:a libopus -b:a 128k"),
         Recipe::ToneAndVideo},
        {K::OggTheoraVorbis, "ogg-theora-vorbis", "ogv",
         videoArgs("-c:v libtheora -q:v 6", "-c:a libvorbis -q:a 5"), Recipe::ToneAndVideo},
        {K::AviMpeg4Mp3, "avi-mpeg4-mp3", "avi", videoArgs("-c:v mpeg4 -q:v 4", "-c:a libmp3lame -b:a 128k -avoid_negative_ts disabled"),
         Recipe::ToneAndVideo},
        {K::TaggedMp3, "tagged-mp3", "mp3",
         split("-map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v png -disposition:v attached_pic -id3v2_version 3")
                 + tags(),
         Recipe::ShortTone},
        {K::TaggedOggVorbis, "tagged-ogg", "ogg", split("-map 0:a -c:a libvorbis") + tags(), Recipe::ShortTone},
        {K::TaggedFlac, "tagged-flac", "flac", split("-map 0:a -c:a flac") + tags(), Recipe::ShortTone},
        {K::TaggedM4a, "tagged-m4a", "m4a", split("-map 0:a -c:a aac") + tags(), Recipe::ShortTone},
        {K::TruncatedMp4, "truncated-mp4", "mp4", {}, Recipe::None},
        {K::TruncatedWav, "truncated-wav", "wav", {}, Recipe::None},
        {K::ZeroLength, "zero-length", "mp3", {}, Recipe::None},
        {K::RandomBytes, "random-bytes", "mp4", {}, Recipe::None},
        {K::TextFile, "text-file", "ogg", {}, Recipe::None},
        {K::LongTone, "long-tone", "ogg",
         QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("aevalsrc=exprs='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=48000:c=stereo:d=60")}
                 + split("-c:a libvorbis -q:a 4"),
         Recipe::Own},
        {K::SeamPart1, "seam-1", "wav", {}, Recipe::None},
        {K::SeamPart2, "seam-2", "wav", {}, Recipe::None},
        {K::SeamPart3, "seam-3", "wav", {}, Recipe::None},
        {K::FadeLow, "fade-low", "wav", fadeArgs(TestMedia::kFadeLowHz), Recipe::Own},
        {K::FadeHigh, "fade-high", "wav", fadeArgs(TestMedia::kFadeHighHz), Recipe::Own},
        {K::FadeLongLow, "fade-long-low", "wav", fadeArgs(TestMedia::kFadeLowHz, TestMedia::kFadeLongDurationMs),
         Recipe::Own},
        {K::FadeLongHigh, "fade-long-high", "wav", fadeArgs(TestMedia::kFadeHighHz, TestMedia::kFadeLongDurationMs),
         Recipe::Own},
        {K::SeamFlac, "seam-flac", "flac", {}, Recipe::None},
        {K::Silence, "silence", "flac",
         split("-f lavfi -i anullsrc=r=44100:cl=stereo -t 60 -c:a flac"), Recipe::Own},
    };
    for (const Recipe &r : recipes) {
        if (r.kind == kind)
            return &r;
    }
    return nullptr;
}

// The order of the inputs matters: ffmpeg numbers them from 0, and the -map options in the recipes
// refer to those numbers. For ShortTone the tone is 0 and the picture 1.
QStringList inputArgs(Recipe::Input input)
{
    switch (input) {
    case Recipe::Tone:
        return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), kTone.arg(2)};
    case Recipe::ToneAndVideo:
        return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), kVideo,
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), kToneWithClick};
    case Recipe::ShortTone:
        // The second input is a cover picture; recipes that want it map it.
        return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), kTone.arg(0.5),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=red:s=32x32:d=0.04")};
    // Own brings its inputs in `args`, and None never reaches ffmpeg through path(), so both add
    // nothing here.
    case Recipe::Own:
    case Recipe::None:
        break;
    }
    return {};
}

// Derived and hand-made files: their content is fixed by this code.
QByteArray makeContent(TestMedia::Kind kind, bool *ok)
{
    *ok = true;
    // Success is told by *ok and not by the size of the result: ZeroLength returns an empty array
    // with *ok true. A new Recipe::None row needs a case here, or it ends in the default branch
    // and path() fails.
    switch (kind) {
    case TestMedia::TruncatedMp4:
    case TestMedia::TruncatedWav: {
        const bool mp4 = kind == TestMedia::TruncatedMp4;
        // Makes the source first if it is not cached yet. When that fails, path() returns an empty
        // string and the open below fails too.
        QFile source(TestMedia::path(mp4 ? TestMedia::Mp4H264Aac : TestMedia::WavS16));
        if (!source.open(QIODevice::ReadOnly)) {
            *ok = false;
            return {};
        }
        const QByteArray all = source.readAll();
        // Multiplies before dividing to keep the precision: an MP4 of 100000 bytes is cut to
        // 40000. The WAV keeps its header, which still gives the full length.
        return all.left(mp4 ? all.size() * 2 / 5 : all.size() / 2);
    }
    case TestMedia::ZeroLength:
        return {};
    case TestMedia::RandomBytes: {
        // A fixed seed gives the same bytes in every run, so a failure with this file can be
        // repeated.
        QRandomGenerator rng(20261222);
        // The array may start uninitialised because the loop overwrites each of its 65536 bytes.
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        return bytes;
    }
    case TestMedia::SeamPart1:
    case TestMedia::SeamPart2:
    case TestMedia::SeamPart3: {
        // Relies on the three SeamPart enumerators being consecutive. Part 2 starts at frame
        // 44100, whose value is 1 + 14100 = 14101, one more than the 14100 of part 1's last frame;
        // part 3 starts at frame 88200 with 28201.
        const qint64 first = qint64(kind - TestMedia::SeamPart1) * TestMedia::kSeamFrames;
        QByteArray bytes = TestMedia::wavHeader(TestMedia::kSeamRate, 2, TestMedia::kSeamFrames);
        for (qint64 i = first; i < first + TestMedia::kSeamFrames; ++i) {
            const qint16 v = TestMedia::seamValue(i);
            // Left is v, right is -v. The cast is needed because -v is an int, and a braced list
            // in a range-for must have a single type.
            for (qint16 s : {v, qint16(-v)}) {
                // Low byte first, as WAV stores samples: 14101 is 0x3715 and becomes 15 37, while
                // -14101 becomes EB C8.
                bytes.append(char(s & 0xff));
                bytes.append(char((s >> 8) & 0xff));
            }
        }
        return bytes;
    }
    case TestMedia::SeamFlac: {
        // Into a file, not a pipe: the encoder writes the stream's length
        // and seek table at the start when it is done.
        const QString source = TestMedia::path(TestMedia::SeamPart1);
        // The process id keeps test processes that share the cache directory from writing to the
        // same file.
        const QString out = TestMedia::cacheDir() + QStringLiteral("/seam-flac.tmp")
                + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".flac");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), source,
                      QStringLiteral("-c:a"), QStringLiteral("flac"), out});
        QByteArray bytes;
        QFile file(out);
        // waitForFinished() has to come before the exit checks, which describe a process that has
        // ended. It is also false when ffmpeg could not be started.
        if (source.isEmpty() || !ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit
            || ffmpeg.exitCode() != 0 || !file.open(QIODevice::ReadOnly))
            *ok = false;
        else
            bytes = file.readAll();
        // Runs on success and failure alike, so this intermediate file does not stay in the cache;
        // path() writes the returned bytes to a file of its own.
        QFile::remove(out);
        return bytes;
    }
    case TestMedia::TextFile:
        return QByteArrayLiteral("This is a text file, not a media file.\n"
                                 "It has a media extension so that a player might try it.\n"
                                 "A player should say that it cannot play it, and not crash.\n");
    default:
        *ok = false;
        return {};
    }
}

// One lock for all kinds, so threads of one process make ffmpeg files one after another. It does
// not reach other processes; the unique temporary names and the rename cover those.
QMutex &generationLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

QByteArray TestMedia::wavHeader(int rate, int channels, qint64 frames)
{
    // The header's size fields have 32 bits, so the data plus 36 bytes must stay below 4 GiB; a
    // larger count would wrap. 44100 stereo frames give 176400 bytes.
    const quint32 dataBytes = quint32(frames * channels * 2);
    QByteArray h;
    // Writes the bytes by shifting, lowest first, so the result does not depend on the host's byte
    // order.
    auto u32 = [&h](quint32 v) {
        for (int i = 0; i < 4; ++i)
            h.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&h](quint16 v) {
        h.append(char(v & 0xff));
        h.append(char(v >> 8));
    };
    h.append("RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes, plus the
    // data.
    u32(36 + dataBytes);
    h.append("WAVEfmt ");
    // Length of the format chunk's body, the six fields from the PCM tag to the bits per sample.
    u32(16);
    u16(1); // PCM
    u16(quint16(channels));
    u32(quint32(rate));
    // Bytes per second, then bytes per frame: for 44100 Hz stereo, 176400 and 4.
    u32(quint32(rate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    h.append("data");
    u32(dataBytes);
    return h;
}

bool TestMedia::runFfmpeg(const QStringList &args)
{
    QProcess p;
    // ffmpeg reports errors on stderr; merging the channels lets readAll() below put them into the
    // warning.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                  QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                  QStringLiteral("-y")}
                                              + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", p.readAll().constData());
        // Matters after a timeout, when ffmpeg is still running: it is ended and waited for before
        // the QProcess is destroyed. A process that has already ended is not affected.
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return true;
}

// Encodes each segment to a file of its own, then joins them. The list (`path`.txt) and the parts
// (`path`.0.ts and `path`.1.ts) are still there after the call. Returns false at the first step
// that fails.
bool TestMedia::makeSizeChangingStream(const QString &path, const PictureSegment &first, const PictureSegment &second)
{
    const QString list = path + QStringLiteral(".txt");
    QStringList parts;
    int n = 0;
    for (const PictureSegment &segment : {first, second}) {
        const QString part = path + QStringLiteral(".%1.ts").arg(n++);
        // Here the commas are meant to separate filters: a grey source, the square drawn on it,
        // the pixel format. %4 occurs twice, so one value sets both width and height, 40 by 40
        // pixels by default.
        const QString source = QStringLiteral("color=c=0x404040:s=%1x%2:r=25:d=%3,"
                                              "drawbox=x=0:y=0:w=%4:h=%4:color=white:t=fill,format=yuv420p")
                                       .arg(segment.size.width())
                                       .arg(segment.size.height())
                                       .arg(segment.seconds)
                                       .arg(segment.square);
        if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                        QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-f"),
                        QStringLiteral("mpegts"), part}))
            return false;
        // concat's list format puts the name in single quotes, so `path` must not contain one.
        // Relative names are resolved against the list's own directory, so an absolute `path` is
        // the dependable choice.
        parts << QStringLiteral("file '%1'").arg(part);
    }
    QFile f(list);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((parts.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // Closing flushes the buffered text to disk before ffmpeg reads the list.
    f.close();
    // -safe 0 lets the list name absolute paths. -c copy joins the encoded pictures as they are;
    // encoding again would scale them to one size and lose the change.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                      QStringLiteral("-i"), list, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                      QStringLiteral("mpegts"), path});
}

// Creates the directory on each call, which does nothing when it exists. A failure is not reported
// here but shows up when a file is written. An empty variable counts as unset, and the user name
// keeps accounts apart in a shared temporary directory.
QString TestMedia::cacheDir()
{
    QString base = qEnvironmentVariable("KELVOX_TEST_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/kelvox-test-") + qEnvironmentVariable("USER", QStringLiteral("user"));
    const QString dir = base + QStringLiteral("/testmedia");
    QDir().mkpath(dir);
    return dir;
}

const char *TestMedia::name(Kind kind)
{
    const Recipe *r = recipe(kind);
    return r ? r->name : "?";
}

// All of these use the Tone recipe, so sample() describes both of their channels. LongTone,
// Silence and the seam and fade files carry other signals and are not listed.
QList<TestMedia::Kind> TestMedia::audioKinds()
{
    return {WavU8, WavS16, WavS24, WavF32, Flac, Mp3, OggVorbis, OggOpus, M4aAac};
}

// sample() describes their sound too, except during the click at 1 s.
QList<TestMedia::Kind> TestMedia::videoKinds()
{
    return {Mp4H264Aac, WebmVp8Vorbis, WebmVp9Opus, OggTheoraVorbis, AviMpeg4Mp3};
}

QList<TestMedia::Kind> TestMedia::taggedKinds()
{
    return {TaggedMp3, TaggedOggVorbis, TaggedFlac, TaggedM4a};
}

// Only the two truncated kinds need ffmpeg, for their source; the others come from makeContent()
// alone.
QList<TestMedia::Kind> TestMedia::damagedKinds()
{
    return {TruncatedMp4, TruncatedWav, ZeroLength, RandomBytes, TextFile};
}

QList<TestMedia::Kind> TestMedia::seamKinds()
{
    return {SeamPart1, SeamPart2, SeamPart3};
}

// Channel 0 is left; any other number gives the right one. `frame` is not limited to the file's 2
// s.
double TestMedia::sample(int channel, qint64 frame)
{
    // The cast prevents an integer division, which would give whole seconds only. Frame 12000 is t
    // = 0.25: the sweep has made 50 + 28.125 = 78.125 turns, so the right sample is 0.5 * sin(pi /
    // 4), about 0.354.
    const double t = double(frame) / kSampleRate;
    if (channel == 0)
        return kAmplitude * std::sin(2 * M_PI * kToneHz * t);
    return kAmplitude * std::sin(2 * M_PI * (200 * t + 450 * t * t));
}

QString TestMedia::path(Kind kind)
{
    const Recipe *r = recipe(kind);
    if (!r)
        return QString();
    const QStringList args = inputArgs(r->input) + r->args;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(args.join(QLatin1Char('\n')).toUtf8());
    // The enum value is part of the name, so a kind inserted in the middle of the enum renumbers
    // those after it and their files are made again under new names.
    hash.addData(QByteArray::number(int(kind)));
    const QString stem = QString::fromLatin1(r->name) + QLatin1Char('-')
            + QString::fromLatin1(hash.result().toHex().left(10));
    const QString dir = cacheDir();
    const QString finalPath = dir + QLatin1Char('/') + stem + QLatin1Char('.') + QLatin1String(r->extension);

    QMutexLocker locker(&generationLock());
    // Existence is enough as a check, because files get this name only through the rename at the
    // end, when they are complete.
    if (QFileInfo::exists(finalPath))
        return finalPath;

    // A name of this process's own, with the real extension: ffmpeg picks
    // the container by it.
    const QString temp = dir + QLatin1Char('/') + stem + QStringLiteral(".tmp")
            + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
            + QString::number(QRandomGenerator::global()->generate()) + QLatin1Char('.')
            + QLatin1String(r->extension);
    if (r->input == Recipe::None) {
        bool ok = false;
        // The mutex is not recursive: a nested path() on this thread would wait for itself
        // forever. Another thread may make the same file meanwhile; the random number in the
        // temporary name keeps the two apart.
        locker.unlock(); // derived files ask for their source
        const QByteArray content = makeContent(kind, &ok);
        locker.relock();
        QFile out(temp);
        // `ok` is tested first, so a failed makeContent() creates no file. A short write, as on a
        // full disk, counts as failure.
        if (!ok || !out.open(QIODevice::WriteOnly) || out.write(content) != content.size()) {
            qWarning("TestMedia: cannot make %s", r->name);
            return QString();
        }
        // Flushes the data before the rename makes the file visible to others.
        out.close();
    } else {
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                 QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")}
                             + args + QStringList{temp});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit
            || ffmpeg.exitCode() != 0) {
            qWarning("TestMedia: ffmpeg failed to make %s: %s", r->name, ffmpeg.readAll().constData());
            QFile::remove(temp);
            return QString();
        }
    }
    // rename() replaces atomically: a concurrent maker's identical file
    // may already be there, and readers see one or the other, whole.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        qWarning("TestMedia: cannot move %s into place", r->name);
        QFile::remove(temp);
        return QString();
    }
    return finalPath;
}
