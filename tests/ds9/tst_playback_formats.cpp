// Sound that leaves the demultiplexer ready to play (PCM of every width and
// byte order) beside a compressed video, as camera footage, screen
// recordings and archive files carry it: played with only an audio output,
// the tone is heard at the sink for the file's length and the source ends.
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
constexpr int kSeconds = 3;

double toneSeconds(const std::vector<int16_t> &samples, int channels, int rate)
{
    const std::vector<bool> present = PlaybackTest::tonePresence(samples, channels, rate, TestMedia::kToneHz,
                                                                 TestMedia::kAmplitude / 4);
    return 0.02 * double(std::count(present.begin(), present.end(), true));
}
} // namespace

class tst_PlaybackFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void pcmBesideVideo_data();
    void pcmBesideVideo();

private:
    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
};

void tst_PlaybackFormats::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
}

void tst_PlaybackFormats::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackFormats::pcmBesideVideo_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec");
    QTest::newRow("avi, 16-bit") << "avi" << "pcm_s16le";
    QTest::newRow("avi, 8-bit") << "avi" << "pcm_u8";
    QTest::newRow("mov, 16-bit big-endian") << "mov" << "pcm_s16be";
    QTest::newRow("mov, 24-bit") << "mov" << "pcm_s24le";
    QTest::newRow("mov, 32-bit big-endian") << "mov" << "pcm_s32be";
    QTest::newRow("mkv, 16-bit") << "mkv" << "pcm_s16le";
    QTest::newRow("mkv, float") << "mkv" << "pcm_f32le";
}

void tst_PlaybackFormats::pcmBesideVideo()
{
    QFETCH(QString, container);
    QFETCH(QString, codec);
    const QString path = m_dir.filePath(codec + QLatin1Char('.') + container);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc=d=%1:s=160x120:r=25").arg(kSeconds),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=f=%1:d=%2:r=44100").arg(TestMedia::kToneHz).arg(kSeconds),
                  QStringLiteral("-af"), QStringLiteral("volume=%1").arg(TestMedia::kAmplitude * 8),
                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), codec, path});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());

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
    QCOMPARE(media->totalTime() / 100, qint64(kSeconds * 10));
    QTest::qWait(300);
    recorder.stop();

    const double heard = toneSeconds(recorder.samples(), recorder.channels(), recorder.rate());
    QVERIFY2(heard > kSeconds - 0.5, qPrintable(QStringLiteral("the tone was heard for %1 s of %2").arg(heard).arg(kSeconds)));
    QCOMPARE(finished.count(), 1);
}

QTEST_MAIN(tst_PlaybackFormats)
#include "tst_playback_formats.moc"
