// Sound that leaves the demultiplexer ready to play (PCM of every width and
// byte order) in the containers that carry it, beside a compressed video as
// camera footage, screen recordings and archive files have it, or alone: the
// tone is heard at the sink for the file's length and the source ends. And
// files with several audio tracks: the default one plays, once.
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/path.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{
// Length in whole seconds of the files that pcm and severalAudioTracks make. It goes into ffmpeg's
// d= options, the expected totalTime() and the time limits, so changing it here moves them
// together. matrix has a length of its own.
constexpr int kSeconds = 3;

// Counts the entries of tonePresence that hold the tone and takes each as 20 ms: 150 entries make
// 3 s. Gaps are simply not counted, so the result is the sum of the sounding parts wherever they
// lie in the recording, and silence before and after does no harm. The threshold of an eighth is
// 18 dB down, which leaves about 5 dB below the weakest downmix.
double toneSeconds(const std::vector<int16_t> &samples, int channels, int rate)
{
    // A tone on the centre alone of 5.1 or 7.1 reaches the stereo sink 11
    // or 13 dB down: the downmix is scaled so that full scale on every
    // channel cannot clip.
    const std::vector<bool> present = PlaybackTest::tonePresence(samples, channels, rate, TestMedia::kToneHz,
                                                                 TestMedia::kAmplitude / 8);
    return 0.02 * double(std::count(present.begin(), present.end(), true));
}
// Runs the ffmpeg program with `arguments` after the common options.
bool runFfmpeg(const QStringList &arguments)
{
    // The options stop ffmpeg from reading the terminal and from asking before it replaces a file.
    // With them the only output is error text, which the warning below passes on.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                       QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                       QStringLiteral("-y")}
                                                   + arguments);
    // The wait comes first because the exit code means something only once the process has ended.
    // A program that cannot be started and one that runs for over 60 s both end up here, as does
    // an encoder that this ffmpeg lacks; the callers then fail the row.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The largest amplitude of a tone in 100 ms stretches of a recording.
double peakTone(const std::vector<int16_t> &samples, int channels, int rate, double hz)
{
    const size_t frames = samples.size() / size_t(channels);
    // 100 ms as a number of frames, 4800 at 48 kHz. Both tones of severalAudioTracks fit in it
    // with whole periods, 44 at 440 Hz and 100 at 1000 Hz.
    const size_t step = size_t(rate / 10);
    double peak = 0;
    // Stretches follow each other without overlap, and a last one shorter than 100 ms is left out.
    // The largest value is kept instead of a mean, so silence around the sound does not lower it,
    // and a tone that was heard only briefly still shows.
    for (size_t at = 0; at + step <= frames; at += step)
        peak = std::max(peak, PlaybackTest::toneAmplitude(samples, channels, rate, hz, at, step));
    return peak;
}

} // namespace

// Each test makes its file with ffmpeg, plays it through a MediaObject and an AudioOutput while a
// MonitorRecorder listens, and then measures the recording. The slots ending in _data supply the
// rows for the slot of the same name; QTest pairs them by that name.
class tst_PlaybackFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void pcm_data();
    void pcm();
    void severalAudioTracks_data();
    void severalAudioTracks();
    void matrix_data();
    void matrix();

private:
    // Written once by initTestCase together with m_why, then read by init before every row.
    bool m_ready = false;
    QString m_why;
    // Holds the files of all rows and is deleted with the test object. Rows need different file
    // names, as ffmpeg is told to overwrite.
    QTemporaryDir m_dir;
};

void tst_PlaybackFormats::initTestCase()
{
    // Goes before the check on the next line, so that the check and the players of the tests run
    // under the same plug-in setup.
    PlaybackTest::useBuildTreePlugins();
    // A negative answer does not fail here. It is kept with its reason, and init turns it into a
    // skip.
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
}

void tst_PlaybackFormats::init()
{
    // QTest calls init before each row, and a skip here keeps the row from running. An empty
    // reason means that the row can run.
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackFormats::pcm_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("video");
    const struct {
        const char *container;
        bool video;
        QList<const char *> codecs;
    } matrix[] = {
        {"avi", true, {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"}},
        {"mov", true,
         {"pcm_u8", "pcm_s8", "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be", "pcm_s32le", "pcm_s32be",
          "pcm_f32le", "pcm_f32be", "pcm_f64be"}},
        {"mkv", true, {"pcm_u8", "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"}},
        {"wav", false, {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"}},
        {"aiff", false, {"pcm_s8", "pcm_s16be", "pcm_s24be", "pcm_s32be", "pcm_f32be", "pcm_f64be"}},
        {"caf", false,
         {"pcm_s8", "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be", "pcm_s32le", "pcm_s32be", "pcm_f32le",
          "pcm_f32be", "pcm_f64le"}},
    };
    // Flattens the table to one row for each pair of container and codec, 45 in all, with names
    // such as "avi, pcm_u8, with video".
    for (const auto &entry : matrix) {
        for (const char *codec : entry.codecs)
            QTest::addRow("%s, %s%s", entry.container, codec, entry.video ? ", with video" : "")
                    << QString::fromLatin1(entry.container) << QString::fromLatin1(codec) << entry.video;
    }
}

void tst_PlaybackFormats::pcm()
{
    QFETCH(QString, container);
    QFETCH(QString, codec);
    QFETCH(bool, video);
    // Gives names such as pcm_s16be.mov. ffmpeg picks the container from the extension, and no two
    // rows share a name because each pair occurs once.
    const QString path = m_dir.filePath(codec + QLatin1Char('.') + container);
    QStringList arguments;
    if (video)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("testsrc=d=%1:s=160x120:r=25").arg(kSeconds);
    // The sine source of ffmpeg has an amplitude of 1/8, so a volume of eight times kAmplitude
    // brings the tone to kAmplitude, the level that toneSeconds measures against.
    arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
              << QStringLiteral("sine=f=%1:d=%2:r=44100").arg(TestMedia::kToneHz).arg(kSeconds)
              << QStringLiteral("-af") << QStringLiteral("volume=%1").arg(TestMedia::kAmplitude * 8);
    // No -map is needed here: with one video and one audio input at most, ffmpeg's own choice of
    // streams takes both.
    if (video)
        arguments << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
    arguments << QStringLiteral("-c:a") << codec << path;
    QVERIFY(runFfmpeg(arguments));

    // Recording starts before play(), otherwise the beginning of the tone could be missed and the
    // measured time would come out short.
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    std::unique_ptr<MediaObject> media(new MediaObject);
    AudioOutput output(MusicCategory);
    QVERIFY(createPath(media.get(), &output).isValid());
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->setCurrentSource(MediaSource(path));
    media->play();
    // An error ends the wait too, so a broken row reports its state at once instead of after the
    // full 18 s.
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; },
                             kSeconds * 1000 + 15000),
             qPrintable(describe(*media)));
    QVERIFY2(media->state() != ErrorState, qPrintable(describe(*media)));
    // The division drops the last two digits: 3000 to 3099 ms pass as 30, while 2999 ms gives 29
    // and fails.
    QCOMPARE(media->totalTime() / 100, qint64(kSeconds * 10));
    // Leaves time for sound still on its way to the sink to reach the recorder, and for a second
    // finished() to show up in the count below.
    QTest::qWait(300);
    recorder.stop();

    const double heard = toneSeconds(recorder.samples(), recorder.channels(), recorder.rate());
    // Only a lower limit: more than 2.5 s of the 3 s must sound, about 126 entries of 20 ms.
    // matrix checks both sides.
    QVERIFY2(heard > kSeconds - 0.5, qPrintable(QStringLiteral("the tone was heard for %1 s of %2").arg(heard).arg(kSeconds)));
    QCOMPARE(finished.count(), 1);
}

void tst_PlaybackFormats::severalAudioTracks_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("video");
    // -1: no track is marked as the default.
    QTest::addColumn<int>("defaultTrack");
    // The last column is an index into the tones of severalAudioTracks, which is also the order of
    // the tracks in the file. Where nothing is marked, the first track is expected.
    QTest::newRow("mkv, vorbis, second marked") << "mkv" << "libvorbis" << false << 1;
    QTest::newRow("mkv, flac, with video, second marked") << "mkv" << "flac" << true << 1;
    QTest::newRow("mkv, pcm, none marked") << "mkv" << "pcm_s16le" << false << -1;
    QTest::newRow("mp4, aac, with video, second marked") << "mp4" << "aac" << true << 1;
    QTest::newRow("mov, pcm, first marked") << "mov" << "pcm_s16be" << false << 0;
    QTest::newRow("avi, mp3, with video (no marks in avi)") << "avi" << "libmp3lame" << true << -1;
    QTest::newRow("mpeg-ts, ac3 (no marks in ts)") << "ts" << "ac3" << false << -1;
}

void tst_PlaybackFormats::severalAudioTracks()
{
    QFETCH(QString, container);
    QFETCH(QString, codec);
    QFETCH(bool, video);
    QFETCH(int, defaultTrack);
    // The tracks' tones; the one expected plays alone, at its own level.
    const double tones[] = {440.0, 1000.0};
    // A value of -1 becomes 0, so an unmarked file expects 440 Hz and must not sound at 1000 Hz.
    // With the second track marked, 1, the two change places.
    const double expected = tones[std::max(defaultTrack, 0)];
    const double other = tones[defaultTrack == 1 ? 0 : 1];
    const double level = 0.4;

    // Codec, video and mark all go into the name, as in tracks-flac-1-1.mkv, so that rows with the
    // same container stay apart.
    const QString path = m_dir.filePath(QStringLiteral("tracks-%1-%2-%3.%4")
                                                .arg(codec)
                                                .arg(int(video))
                                                .arg(defaultTrack)
                                                .arg(container));
    QStringList arguments;
    // Index of the first audio input. The test picture, if there is one, is input 0 and moves the
    // two tones to 1 and 2.
    int input = 0;
    if (video) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("testsrc=d=%1:s=160x120:r=25").arg(kSeconds);
        ++input;
    }
    // The inputs follow the order of the array and are mapped in that order below, which makes
    // track 0 the 440 Hz one. The choice of the expected tone depends on this.
    for (double hz : tones)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("aevalsrc=%1*sin(2*PI*%2*t):s=48000:d=%3:c=stereo").arg(level).arg(hz).arg(kSeconds);
    // One -map switches off ffmpeg's own choice of streams, which would take a single audio track.
    // The video therefore has to be mapped as well.
    if (video)
        arguments << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
    arguments << QStringLiteral("-map") << QStringLiteral("%1:a").arg(input) << QStringLiteral("-map")
              << QStringLiteral("%1:a").arg(input + 1) << QStringLiteral("-c:a") << codec;
    // Allows what ffmpeg counts as experimental.
    if (codec == QLatin1String("flac"))
        arguments << QStringLiteral("-strict") << QStringLiteral("-2");
    // Both tracks get an explicit mark, so that the file follows the row and not a default of
    // ffmpeg's. With -1 both are set to 0.
    for (int track = 0; track < 2; ++track)
        arguments << QStringLiteral("-disposition:a:%1").arg(track)
                  << (track == defaultTrack ? QStringLiteral("default") : QStringLiteral("0"));
    arguments << path;
    QVERIFY(runFfmpeg(arguments));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    std::unique_ptr<MediaObject> media(new MediaObject);
    AudioOutput output(MusicCategory);
    QVERIFY(createPath(media.get(), &output).isValid());
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->setCurrentSource(MediaSource(path));
    media->play();
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; },
                             kSeconds * 1000 + 15000),
             qPrintable(describe(*media)));
    QVERIFY2(media->state() != ErrorState, qPrintable(describe(*media)));
    QTest::qWait(300);
    recorder.stop();

    const std::vector<int16_t> &samples = recorder.samples();
    // Both tones are measured in the same recording: a mix of the two tracks would show the second
    // near 0.4, and a wrong choice would swap the values.
    const double wanted = peakTone(samples, recorder.channels(), recorder.rate(), expected);
    const double unwanted = peakTone(samples, recorder.channels(), recorder.rate(), other);
    const QString levels = QStringLiteral("%1 Hz at %2, %3 Hz at %4 (each track at %5)")
                                   .arg(expected)
                                   .arg(wanted, 0, 'f', 3)
                                   .arg(other)
                                   .arg(unwanted, 0, 'f', 3)
                                   .arg(level);
    // Twice the same track would double the level (and clip).
    QVERIFY2(wanted > level * 0.75 && wanted < level * 1.25, qPrintable(levels));
    // A twentieth of the track's level. As peakTone keeps the loudest stretch, the other track
    // fails the row even if it sounded only for a moment, for instance before a switch.
    QVERIFY2(unwanted < 0.02, qPrintable(levels));
    QCOMPARE(finished.count(), 1);
}

// The containers and codecs users meet, from mono at 8 kHz to 7.1 at
// 192 kHz, with and without video, cover art included: the tone is heard
// for the file's length, totalTime() is that length, the source ends, and
// hasVideo() and isSeekable() say what the file is.
void tst_PlaybackFormats::matrix_data()
{
    QTest::addColumn<QString>("file");    // name with the container's extension
    QTest::addColumn<QString>("audio");   // audio encoder and its options
    QTest::addColumn<QString>("video");   // video encoder, empty: none
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("cover");      // an attached picture besides the sound
    // The names a and b keep files with the same extension apart; a new row needs a name not used
    // yet, or it overwrites another's file.
    const auto row = [](const char *name, const char *file, const char *audio, const char *video, int rate,
                        int channels, bool cover = false) {
        QTest::newRow(name) << QString::fromLatin1(file) << QString::fromLatin1(audio) << QString::fromLatin1(video)
                            << rate << channels << cover;
    };
    row("wav, pcm, mono 8 kHz", "a.wav", "pcm_s16le", "", 8000, 1);
    row("flac, stereo 192 kHz", "a.flac", "flac", "", 192000, 2);
    row("flac, 5.1", "b.flac", "flac", "", 48000, 6);
    row("ogg, vorbis", "a.ogg", "libvorbis", "", 44100, 2);
    row("ogg, opus, 7.1", "b.opus", "libopus", "", 48000, 8);
    row("mp3", "a.mp3", "libmp3lame", "", 44100, 2);
    row("mp3, cover art", "b.mp3", "libmp3lame", "", 44100, 2, true);
    row("m4a, aac", "a.m4a", "aac", "", 48000, 2);
    row("m4a, alac", "b.m4a", "alac", "", 44100, 2);
    row("caf, alac", "a.caf", "alac", "", 44100, 2);
    row("wavpack", "a.wv", "wavpack", "", 44100, 2);
    row("ac3, 5.1", "a.ac3", "ac3", "", 48000, 6);
    row("mka, opus", "a.mka", "libopus", "", 48000, 2);
    row("mp4, h264 + aac", "a.mp4", "aac", "libx264", 48000, 2);
    row("mp4, hevc + aac", "b.mp4", "aac", "libx265", 48000, 2);
    row("webm, vp8 + vorbis", "a.webm", "libvorbis", "libvpx", 48000, 2);
    row("webm, vp9 + opus", "b.webm", "libopus", "libvpx-vp9", 48000, 2);
    row("mkv, av1 + opus", "a.mkv", "libopus", "libaom-av1", 48000, 2);
    row("ogg, theora + vorbis", "a.ogv", "libvorbis", "libtheora", 44100, 2);
    row("avi, mjpeg + pcm", "a.avi", "pcm_s16le", "mjpeg", 44100, 2);
    row("mov, h264 + pcm", "a.mov", "pcm_s16le", "libx264", 48000, 2);
    row("mpeg-ts, h264 + ac3", "a.ts", "ac3", "libx264", 48000, 2);
    row("mpeg-ps, mpeg-2 + mp2", "a.mpg", "mp2", "mpeg2video", 48000, 2);
    row("flv, h264 + aac", "a.flv", "aac", "libx264", 44100, 2);
}

void tst_PlaybackFormats::matrix()
{
    QFETCH(QString, file);
    QFETCH(QString, audio);
    QFETCH(QString, video);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, cover);
    // Must be a multiple of 1000. ffmpeg gets it divided as an integer, so 2500 would make files
    // of 2 s while the checks expect 2.5 s.
    constexpr int kLengthMs = 2000;
    const QString path = m_dir.filePath(file);
    QStringList arguments;
    int inputs = 0;
    if (!video.isEmpty()) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("testsrc=d=%1:s=160x120:r=25").arg(kLengthMs / 1000);
        ++inputs;
    }
    // A single expression makes a mono source at the row's rate, already at kAmplitude. The -ac
    // further down spreads it to the row's channels; in 5.1 and 7.1 it lands on the centre, the
    // case that toneSeconds allows for.
    arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
              << QStringLiteral("aevalsrc=%1*sin(2*PI*%2*t):s=%3:d=%4")
                         .arg(TestMedia::kAmplitude)
                         .arg(TestMedia::kToneHz)
                         .arg(rate)
                         .arg(kLengthMs / 1000);
    // Takes the audio's index, 0 alone or 1 after a video, and leaves inputs at the index of the
    // next one, which the cover picture uses.
    const int audioInput = inputs++;
    if (cover) {
        // The colour source yields many frames in its second, and -frames:v 1 keeps one as the
        // picture. That option applies to the output, so it has to come after the last -i.
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("color=c=red:s=64x64:d=1") << QStringLiteral("-frames:v") << QStringLiteral("1");
        arguments << QStringLiteral("-map") << QStringLiteral("%1:a").arg(audioInput) << QStringLiteral("-map")
                  << QStringLiteral("%1:v").arg(inputs) << QStringLiteral("-c:v") << QStringLiteral("mjpeg")
                  << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    } else if (!video.isEmpty()) {
        // testsrc delivers RGB. Without a pixel format ffmpeg may pick one close to it, such as
        // 4:4:4, in place of the usual 4:2:0.
        arguments << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map")
                  << QStringLiteral("%1:a").arg(audioInput) << QStringLiteral("-c:v") << video
                  << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
        // libaom is slow by default, and 8 trades quality for speed, which counts under the 60 s
        // limit of runFfmpeg.
        if (video == QLatin1String("libaom-av1"))
            arguments << QStringLiteral("-cpu-used") << QStringLiteral("8");
    }
    arguments << QStringLiteral("-ac") << QString::number(channels) << QStringLiteral("-c:a") << audio;
    // Mapping family 0 of Opus holds one or two channels; family 1 adds the surround layouts up to
    // 7.1.
    if (audio == QLatin1String("libopus") && channels > 2)
        arguments << QStringLiteral("-mapping_family") << QStringLiteral("1");
    arguments << path;
    QVERIFY(runFfmpeg(arguments));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    std::unique_ptr<MediaObject> media(new MediaObject);
    AudioOutput output(MusicCategory);
    QVERIFY(createPath(media.get(), &output).isValid());
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->setCurrentSource(MediaSource(path));
    media->play();
    QVERIFY2(QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; }, kLengthMs + 15000),
             qPrintable(describe(*media)));
    QVERIFY2(media->state() != ErrorState, qPrintable(describe(*media)));
    QTest::qWait(300);
    recorder.stop();

    // The 50 ms leave room for codecs that work in whole frames: one of 1152 samples lasts 26 ms
    // at 44.1 kHz. An unknown length, -1, fails.
    QVERIFY2(qAbs(media->totalTime() - kLengthMs) <= 50, qPrintable(QString::number(media->totalTime())));
    // A cover is not passed as video, so a file with an attached picture must report that it has
    // none.
    QCOMPARE(media->hasVideo(), !video.isEmpty());
    QVERIFY(media->isSeekable());
    const double heard = toneSeconds(recorder.samples(), recorder.channels(), recorder.rate());
    // Three entries of 20 ms either way, so roughly 97 to 103 of them. Unlike the check in pcm
    // this also catches sound that goes on too long or is repeated.
    QVERIFY2(qAbs(heard * 1000 - kLengthMs) <= 60,
             qPrintable(QStringLiteral("the tone was heard for %1 s of %2").arg(heard).arg(kLengthMs / 1000.0)));
    QCOMPARE(finished.count(), 1);
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// after it; without that the meta-object is undefined and linking fails.
QTEST_MAIN(tst_PlaybackFormats)
#include "tst_playback_formats.moc"
