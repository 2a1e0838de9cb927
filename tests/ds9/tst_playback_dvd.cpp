// DVD-Video through the library's public classes on the real plug-in and
// the runtime's DVD navigator: a two-title disc authored by the test (see
// dvdfixture.h) plays its first title to the end with its sound, its
// titles and chapters are listed and chosen through MediaController, the
// volume identifier is the title metadata, and what is no DVD ends in an
// error state with a sentence a user can read.
#include "audiotest.h"
#include "dvdfixture.h"
#include "playbacktest.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediacontroller.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>
#include <kelvox/videowidget.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <cmath>
#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

// In milliseconds. It bounds each load, each pause and the wait for an error; tests that play a
// title add three times its length on top, so a slow machine does not fail them.
constexpr int kLoadTimeout = 20000;

// The tone at `hz` is clearly there over the recording's audible part,
// and `otherHz` is not.
QString checkTone(const audiotest::MonitorRecorder &recorder, double hz, double otherHz, double seconds)
{
    // Samples are interleaved, so channel 0 of frame n is at n * channels. The loop skips the
    // silence recorded before playback began; magnitudes up to 2 still count as silence.
    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    size_t start = 0;
    while (start < heard.size() / size_t(channels) && std::abs(heard[start * size_t(channels)]) <= 2)
        ++start;
    // The measured window starts 0.2 s into the sound and is 0.6 s shorter than the title, so it
    // stays 0.4 s clear of the end. A 3 s title is measured from 0.2 s to 2.6 s. Below 0.9 s the
    // window stays at 0.3 s.
    const size_t frames = size_t(rate * std::max(0.3, seconds - 0.6));
    const double level = PlaybackTest::toneAmplitude(heard, channels, rate, hz, start + size_t(rate) / 5, frames);
    const double other = PlaybackTest::toneAmplitude(heard, channels, rate, otherHz, start + size_t(rate) / 5, frames);
    // The other title's tone may reach at most a tenth of the wanted one: with a level of 0.3,
    // anything above 0.03 fails. That is how a test notices sound from the wrong title.
    if (level < 0.05 || other > level / 10)
        return QStringLiteral("%1 Hz at %2, %3 Hz at %4: %5")
            .arg(hz)
            .arg(level)
            .arg(otherHz)
            .arg(other)
            .arg(PlaybackTest::toneProfile(heard, channels, rate, hz));
    // The tone alone would not show a title cut short or followed by more sound, so the audible
    // length must also match, within 0.4 s either way.
    const double heardSeconds = double(PlaybackTest::audibleFrames(heard, channels)) / rate;
    if (std::abs(heardSeconds - seconds) > 0.4)
        return QStringLiteral("%1 s of sound instead of %2 s").arg(heardSeconds).arg(seconds);
    return QString();
}

// Plays from the current state to the end and returns an empty string, or else the fault. The
// caller must have started the recorder already; it is stopped here only on success, after which
// its samples can go to checkTone().
QString playToEnd(MediaObject *media, audiotest::MonitorRecorder *recorder, int timeoutMs)
{
    // Made before play() so that an early end is counted too.
    QSignalSpy finished(media, &MediaObject::finished);
    media->play();
    if (!QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; }, timeoutMs))
        return QStringLiteral("no end after %1 ms: %2").arg(timeoutMs).arg(describe(*media));
    // The wait also ends on an error, so the two outcomes are told apart here.
    if (media->state() == ErrorState)
        return describe(*media);
    QTest::qWait(300); // the sink's buffer plays out
    recorder->stop();
    return QString();
}

} // namespace

class tst_PlaybackDvd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void playsFirstTitle_data();
    void playsFirstTitle();
    void selectsSecondTitle();
    void chapters();
    void badInput_data();
    void badInput();
    void commandLinePlayer_data();
    void commandLinePlayer();

private:
    // One loaded disc per test. The audio output and the controller are children of the media
    // object, so they go when the Disc goes out of scope.
    struct Disc {
        std::unique_ptr<MediaObject> media;
        MediaController *controller = nullptr; // owned by media
    };
    // Returns true only when the disc has loaded and is stopped, ready to play. The media object
    // is created before anything can fail, so after a false return the caller can still describe
    // its state.
    bool open(Disc *disc, const QString &path, bool withVideo = false);

    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
    QString m_disc;
    // Empty when no image could be made; m_imageWhy then holds the reason, which becomes the skip
    // text of the image row.
    QString m_image;
    QString m_imageWhy;
};

// The backend's answer is only remembered here, and init() turns it into a skip. A disc that
// cannot be authored fails the whole run, since nearly every test needs it, while a missing image
// costs a single row.
void tst_PlaybackDvd::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    QString why;
    m_disc = DvdFixture::makeDisc(m_dir.path(), &why);
    QVERIFY2(!m_disc.isEmpty(), qPrintable(why));
    m_image = DvdFixture::makeImage(m_dir.path(), m_disc, &m_imageWhy);
}

// Qt Test calls this before each data row as well as each plain test, so without a usable backend
// they are all skipped with the same reason.
void tst_PlaybackDvd::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

bool tst_PlaybackDvd::open(Disc *disc, const QString &path, bool withVideo)
{
    disc->media = std::make_unique<MediaObject>();
    auto *output = new AudioOutput(VideoCategory, disc->media.get());
    if (!createPath(disc->media.get(), output).isValid())
        return false;
    if (withVideo) {
        // A widget cannot be the child of an object that is no widget, so the media object's
        // destroyed signal disposes of it instead.
        auto *widget = new VideoWidget;
        connect(disc->media.get(), &QObject::destroyed, widget, &QObject::deleteLater);
        if (!createPath(disc->media.get(), widget).isValid())
            return false;
    }
    disc->controller = new MediaController(disc->media.get());
    // The source is set last, when the outputs are connected and the controller exists, so the
    // disc loads with all of them in place.
    disc->media->setCurrentSource(MediaSource(Kelvox::Dvd, path));
    // An error ends the wait early instead of using up the timeout; the second check of the state
    // then turns it into false.
    return QTest::qWaitFor([&] { return disc->media->state() == StoppedState || disc->media->state() == ErrorState; },
                           kLoadTimeout)
        && disc->media->state() == StoppedState;
}

// The column holds a key, not a path: the test resolves it, and can skip the image row alone when
// there is no image.
void tst_PlaybackDvd::playsFirstTitle_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("withVideo");
    QTest::newRow("folder") << QStringLiteral("folder") << false;
    QTest::newRow("VIDEO_TS folder, with a video widget") << QStringLiteral("VIDEO_TS") << true;
    QTest::newRow("image") << QStringLiteral("image") << false;
}

// The first title is current and plays alone to its end, with its sound;
// the disc's two titles are listed and its volume is the title metadata.
void tst_PlaybackDvd::playsFirstTitle()
{
    QFETCH(QString, what);
    QFETCH(bool, withVideo);
    QString path = m_disc;
    if (what == QLatin1String("VIDEO_TS"))
        path = m_disc + QLatin1String("/VIDEO_TS");
    if (what == QLatin1String("image")) {
        if (m_image.isEmpty())
            QSKIP(qPrintable(m_imageWhy));
        path = m_image;
    }
    Disc disc;
    QVERIFY2(open(&disc, path, withVideo), qPrintable(describe(*disc.media)));
    MediaController *c = disc.controller;
    QVERIFY(c->supportedFeatures() & MediaController::Titles);
    QCOMPARE(c->availableTitles(), 2);
    // Titles count from 0 here, whereas the command line player's --title counts from 1.
    QCOMPARE(c->currentTitle(), 0);
    QVERIFY2(std::abs(disc.media->totalTime() - DvdFixture::kTitle1Ms) <= 100,
             qPrintable(QString::number(disc.media->totalTime())));
    // This demands video only in the row with a widget; without one, either answer passes.
    QCOMPARE(disc.media->hasVideo(), withVideo || disc.media->hasVideo());
    const QStringList titles = disc.media->metaData(TitleMetaData);
    QCOMPARE(titles.size(), 1);
    // Only an image carries a volume identifier, so only there is the exact text known. For a
    // folder, any title that is not empty will do.
    if (what == QLatin1String("image"))
        QCOMPARE(titles.first(), QString::fromLatin1(DvdFixture::kVolumeId));
    else
        QVERIFY(!titles.first().isEmpty());

    // Recording starts before playback so that the beginning of the sound is not lost; checkTone()
    // skips the silence this puts in front.
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    const QString fault = playToEnd(disc.media.get(), &recorder, kLoadTimeout + 3 * DvdFixture::kTitle1Ms);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString tone = checkTone(recorder, DvdFixture::kTitle1Hz, DvdFixture::kTitle2Hz, DvdFixture::kTitle1Ms / 1000.0);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
    // Reaching the end must not have moved on to the second title.
    QCOMPARE(c->currentTitle(), 0);
}

// setCurrentTitle(1) plays the disc's second title: its own length, its
// tone and nothing of the first.
void tst_PlaybackDvd::selectsSecondTitle()
{
    Disc disc;
    QVERIFY2(open(&disc, m_disc), qPrintable(describe(*disc.media)));
    // Created after the load, so it counts only the change asked for below. Nothing waits between
    // the call and the checks: signal, current title and new length must all be there when
    // setCurrentTitle() returns.
    QSignalSpy titles(disc.controller, &MediaController::titleChanged);
    disc.controller->setCurrentTitle(1);
    QCOMPARE(titles.count(), 1);
    QCOMPARE(disc.controller->currentTitle(), 1);
    QVERIFY2(std::abs(disc.media->totalTime() - DvdFixture::kTitle2Ms) <= 100,
             qPrintable(QString::number(disc.media->totalTime())));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    const QString fault = playToEnd(disc.media.get(), &recorder, kLoadTimeout + 3 * DvdFixture::kTitle2Ms);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The frequencies are swapped against playsFirstTitle(): now the first title's tone is the one
    // that must be absent.
    const QString tone = checkTone(recorder, DvdFixture::kTitle2Hz, DvdFixture::kTitle1Hz, DvdFixture::kTitle2Ms / 1000.0);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
}

// Each title's chapters are listed; choosing one moves the position to its
// mark, in the current title.
void tst_PlaybackDvd::chapters()
{
    Disc disc;
    QVERIFY2(open(&disc, m_disc), qPrintable(describe(*disc.media)));
    MediaController *c = disc.controller;
    QVERIFY(c->supportedFeatures() & MediaController::Chapters);
    QCOMPARE(c->availableChapters(), 2);
    QCOMPARE(c->currentChapter(), 0);

    // Paused, the position stays at the mark it was sent to, so it can be compared without
    // playback running on.
    disc.media->pause();
    QTRY_VERIFY2_WITH_TIMEOUT(disc.media->state() == PausedState, qPrintable(describe(*disc.media)), kLoadTimeout);
    QSignalSpy chapterChanges(c, &MediaController::chapterChanged);
    c->setCurrentChapter(1);
    // The seek may take effect later than the call, so the position is polled for up to 5 s.
    QTRY_VERIFY2_WITH_TIMEOUT(std::abs(disc.media->currentTime() - DvdFixture::kChapter2OfTitle1Ms) <= 200,
                              qPrintable(QString::number(disc.media->currentTime())), 5000);
    QCOMPARE(c->currentChapter(), 1);
    QCOMPARE(chapterChanges.count(), 1);

    // In the second title: its own chapter mark, counted from its start.
    QSignalSpy counts(c, &MediaController::availableChaptersChanged);
    // Both titles have two chapters, yet one announcement is expected: it follows the change of
    // title, not a change in the number.
    c->setCurrentTitle(1);
    QCOMPARE(counts.count(), 1);
    QCOMPARE(counts.first().at(0).toInt(), 2);
    QCOMPARE(c->availableChapters(), 2);
    // The new title must be back at its start before its current chapter is checked and the next
    // one is chosen.
    QTRY_VERIFY2_WITH_TIMEOUT(disc.media->currentTime() <= 200, qPrintable(QString::number(disc.media->currentTime())),
                              5000);
    QCOMPARE(c->currentChapter(), 0);
    c->setCurrentChapter(1);
    QTRY_VERIFY2_WITH_TIMEOUT(std::abs(disc.media->currentTime() - DvdFixture::kChapter2OfTitle2Ms) <= 200,
                              qPrintable(QString::number(disc.media->currentTime())), 5000);
    QCOMPARE(c->currentChapter(), 1);
    QCOMPARE(c->currentTitle(), 1);
    // A chapter the title does not have changes nothing.
    c->setCurrentChapter(5);
    // Leaves time for a late change to show. The valid chapters are 0 and 1.
    QTest::qWait(200);
    QCOMPARE(c->currentChapter(), 1);
}

// Each key has its branch in badInput(), except that the last one takes whatever is left: a new
// row without its own branch would test the scrambled disc.
void tst_PlaybackDvd::badInput_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("folder without a DVD") << QStringLiteral("empty");
    QTest::newRow("file that is no image") << QStringLiteral("file");
    QTest::newRow("damaged IFO") << QStringLiteral("damaged");
    QTest::newRow("encrypted") << QStringLiteral("scrambled");
}

// What is no playable DVD ends in an error state with a readable sentence,
// within the load bound.
void tst_PlaybackDvd::badInput()
{
    QFETCH(QString, what);
    QString path;
    if (what == QLatin1String("missing")) {
        path = m_dir.path() + QLatin1String("/nothing-here");
    } else if (what == QLatin1String("empty")) {
        path = m_dir.path() + QLatin1String("/empty");
        // The folder has a DVD's AUDIO_TS but no VIDEO_TS, so there is nothing to play in it.
        QDir().mkpath(path + QLatin1String("/AUDIO_TS"));
    } else if (what == QLatin1String("file")) {
        path = m_dir.path() + QLatin1String("/noise.iso");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One MiB of noise that is the same in every run: the bytes begin 13, 252, 235. The
        // unsigned product wraps for large i, which leaves the low byte correct.
        QByteArray noise(1 << 20, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((quint32(i) * 7919u + 13u) & 0xffu);
        // The file is flushed and closed when f goes out of scope at the end of this branch,
        // before the player opens it.
        f.write(noise);
    } else if (what == QLatin1String("damaged")) {
        path = DvdFixture::makeDamaged(m_dir.path(), m_disc);
    } else {
        path = DvdFixture::makeScrambled(m_dir.path(), m_disc);
    }
    // An empty path means the fixture could not be made. Stopping here keeps that from passing as
    // the error under test.
    QVERIFY(!path.isEmpty());
    MediaObject media;
    auto *output = new AudioOutput(VideoCategory, &media);
    QVERIFY(createPath(&media, output).isValid());
    media.setCurrentSource(MediaSource(Kelvox::Dvd, path));
    // Unlike open(), this does not wait for the load, so the error has to arrive with a play
    // request already pending.
    media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(media.state() == ErrorState, qPrintable(describe(media)), kLoadTimeout);
    QVERIFY2(PlaybackTest::isReadableError(media.errorString()), qPrintable(media.errorString()));
}

// Written out instead of QTEST_MAIN because the platform must be chosen before QApplication is
// constructed. A platform set by the caller is kept; otherwise the widget test runs without a
// display.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_PlaybackDvd test;
    return QTest::qExec(&test, argc, argv);
}

// kelvox-play --dvd PATH [--title N]: the chosen title plays to its end
// (exit 0, about its own length); a path that holds no DVD fails in one
// plain line (exit 1).
void tst_PlaybackDvd::commandLinePlayer_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<int>("exitCode");
    // Text the output must contain; empty means that the output is not checked.
    QTest::addColumn<QString>("printed");
    QTest::newRow("first title") << QStringList() << false << 0 << QString();
    QTest::newRow("second title") << QStringList{QStringLiteral("--title"), QStringLiteral("2")} << false << 0
                                  << QStringLiteral("title: 2 of 2");
    QTest::newRow("no disc there") << QStringList() << true << 1 << QStringLiteral("cannot play DVD ");
}

void tst_PlaybackDvd::commandLinePlayer()
{
#ifndef KELVOX_PLAY_PROGRAM
    QSKIP("kelvox-play is not built");
#else
    QFETCH(QStringList, extra);
    QFETCH(bool, missing);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    const QString path = missing ? m_dir.filePath(QStringLiteral("no-such-disc")) : m_disc;
    QProcess player;
    // Copies the test's own environment and replaces only the platform, so the player keeps the
    // other settings it was started under.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    player.setProcessEnvironment(env);
    // Both output streams end up in one text, so the expected line is found on either and failure
    // messages show everything.
    player.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    player.start(QStringLiteral(KELVOX_PLAY_PROGRAM),
                 QStringList{QStringLiteral("--no-video"), QStringLiteral("--dvd"), path} + extra);
    QVERIFY(player.waitForStarted(10000));
    const bool exited = player.waitForFinished(kLoadTimeout + 3 * (DvdFixture::kTitle1Ms + DvdFixture::kTitle2Ms));
    const QString output = QString::fromLocal8Bit(player.readAll());
    QVERIFY2(exited, qPrintable(output));
    QVERIFY2(player.exitCode() == exitCode, qPrintable(output));
    if (!printed.isEmpty())
        QVERIFY2(output.contains(printed), qPrintable(output));
    if (exitCode == 0) {
        // The second title alone, not the first one before it.
        const int titleMs = extra.isEmpty() ? DvdFixture::kTitle1Ms : DvdFixture::kTitle2Ms;
        // Playing both titles would take at least their summed length, so a run must stay below
        // that. With titles of, say, 6 s and 4 s, choosing the second must take less than 10 s,
        // start-up included.
        QVERIFY2(clock.elapsed() < titleMs + (extra.isEmpty() ? DvdFixture::kTitle2Ms : DvdFixture::kTitle1Ms),
                 qPrintable(QStringLiteral("%1 ms:\n%2").arg(clock.elapsed()).arg(output)));
        // The lower bound catches a player that exits with 0 without playing the title through:
        // for a 4 s title, anything under 3.8 s fails.
        QVERIFY2(clock.elapsed() >= titleMs - 200, qPrintable(output));
    }
#endif
}

#include "tst_playback_dvd.moc"
