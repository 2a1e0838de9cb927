// Sources other than local files, played through the library's public
// classes on the real plug-in: an application stream (seekable, and
// sequential of known size), a QIODevice (a buffer, a file, a Qt
// resource), an audio CD from a disc image with its tracks as titles, and
// http URLs from a local server (and ones that cannot be reached).
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediacontroller.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

Q_DECLARE_METATYPE(TestMedia::Kind)

namespace
{

constexpr int kLoadTimeout = 20000;

// Plays `media` to its end while the monitor records. Returns: an empty
// string, or what went wrong.
QString playToEnd(MediaObject *media, audiotest::MonitorRecorder *recorder, int timeoutMs)
{
    QSignalSpy finished(media, &MediaObject::finished);
    media->play();
    if (!QTest::qWaitFor([&] { return finished.count() > 0 || media->state() == ErrorState; }, timeoutMs))
        return QStringLiteral("no end after %1 ms: %2").arg(timeoutMs).arg(describe(*media));
    if (media->state() == ErrorState)
        return describe(*media);
    QTest::qWait(300); // the sink's buffer plays out
    if (recorder)
        recorder->stop();
    return QString();
}

// The 440 Hz tone of the test media at its level, for about `seconds`.
QString checkTone(const audiotest::MonitorRecorder &recorder, double seconds, double hz = TestMedia::kToneHz,
                  double amplitude = TestMedia::kAmplitude)
{
    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    size_t start = 0;
    while (start < heard.size() / size_t(channels) && std::abs(heard[start * size_t(channels)]) <= 2)
        ++start;
    // A steady stretch from 0.1 s into the sound: the tone at its level
    // (lossy codecs stay well within 1 dB).
    const double level = PlaybackTest::toneAmplitude(heard, channels, rate, hz, start + size_t(rate) / 10,
                                                     size_t(rate * qMin(0.7, seconds - 0.2)));
    if (qAbs(20 * std::log10(qMax(level, 1e-6) / amplitude)) > 1.0)
        return QStringLiteral("%1 Hz at %2 instead of %3").arg(hz).arg(level).arg(amplitude);
    const double heardSeconds = double(PlaybackTest::audibleFrames(heard, channels)) / rate;
    if (qAbs(heardSeconds - seconds) > 0.1)
        return QStringLiteral("%1 s of sound instead of %2 s").arg(heardSeconds).arg(seconds);
    return QString();
}

} // namespace

class tst_PlaybackSources : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void applicationStream_data();
    void applicationStream();
    void ioDevice_data();
    void ioDevice();
    void audioCdTitles();
    void audioCdSelectTitle();
    void audioCdAutoplayTitles();
    void httpUrl_data();
    void httpUrl();
    void httpUrlSeeks();
    void unreachableUrl_data();
    void unreachableUrl();

private:
    // A media object with an audio output of its own on a disc image of
    // three tracks: 1 s at 440 Hz, 2 s at 660 Hz, 1 s at 990 Hz.
    struct Disc {
        std::unique_ptr<MediaObject> media;
        MediaController *controller = nullptr; // owned by media
    };
    bool openDisc(Disc *disc);

    bool m_ready = false;
    QString m_why;
    QTemporaryDir m_dir;
};

static const QList<int> kTrackSectors{75, 150, 75};
static const QList<double> kTrackHz{440, 660, 990};

void tst_PlaybackSources::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    QVERIFY(m_dir.isValid());
    for (TestMedia::Kind kind :
         {TestMedia::OggVorbis, TestMedia::Mp3, TestMedia::WavS16, TestMedia::Flac, TestMedia::LongTone})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
    const QString toc = PlaybackTest::writeDiscImage(m_dir.path(), kTrackSectors, kTrackHz);
    QVERIFY(!toc.isEmpty());
    qputenv("KELVOX_CDROM0_IMAGE", QFile::encodeName(toc));
}

void tst_PlaybackSources::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackSources::applicationStream_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<bool>("seekable");
    // Whether the length can be known: an Ogg stream has it only at its
    // end, where a sequential stream cannot look ahead.
    QTest::addColumn<bool>("lengthKnown");
    QTest::addColumn<bool>("later"); // data comes after needData returns
    QTest::newRow("ogg-vorbis, seekable") << TestMedia::OggVorbis << true << true << false;
    QTest::newRow("ogg-vorbis, sequential of known size") << TestMedia::OggVorbis << false << false << false;
    QTest::newRow("mp3, seekable") << TestMedia::Mp3 << true << true << false;
    // Read strictly forward: the header lies before data the engine must
    // not go back for.
    QTest::newRow("wav-s16, sequential of known size") << TestMedia::WavS16 << false << true << false;
    QTest::newRow("wav-s16, sequential, answered later") << TestMedia::WavS16 << false << true << true;
    QTest::newRow("mp3, seekable, answered later") << TestMedia::Mp3 << true << true << true;
}

// The application's bytes, pulled through needData (and seekStream when
// the stream can seek), play to the end with sound.
void tst_PlaybackSources::applicationStream()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(bool, seekable);
    QFETCH(bool, lengthKnown);
    QFETCH(bool, later);
    const QByteArray bytes = PlaybackTest::readFile(TestMedia::path(kind));
    QVERIFY(!bytes.isEmpty());
    auto *stream = new PlaybackTest::ByteStream(bytes, seekable);
    stream->setDeliverLater(later);
    MediaSource source(stream);
    source.setAutoDelete(true);

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, source));
    const QString fault = playToEnd(media.get(), &recorder, kLoadTimeout + 3 * TestMedia::kDurationMs);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(stream->needDataCalls() > 0);
    // A sequential stream is never asked to seek, and does not claim it can.
    if (!seekable)
        QCOMPARE(stream->seekCalls(), 0);
    QCOMPARE(media->isSeekable(), seekable);
    const QString tone = checkTone(recorder, TestMedia::kDurationMs / 1000.0);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
    if (lengthKnown)
        QVERIFY2(qAbs(media->totalTime() - TestMedia::kDurationMs) <= 60, qPrintable(QString::number(media->totalTime())));
}

void tst_PlaybackSources::ioDevice_data()
{
    QTest::addColumn<QString>("what"); // "buffer", "file" or a resource path
    QTest::newRow("QBuffer over an Ogg Vorbis file") << QStringLiteral("buffer");
    QTest::newRow("QFile of a FLAC file") << QStringLiteral("file");
    QTest::newRow("Qt resource") << QStringLiteral(":/media/tone.ogg");
}

// A QIODevice the application opened plays to its end; the device stays
// the application's.
void tst_PlaybackSources::ioDevice()
{
    QFETCH(QString, what);
    QBuffer buffer;
    QFile file;
    QIODevice *device = nullptr;
    if (what == QLatin1String("buffer")) {
        buffer.setData(PlaybackTest::readFile(TestMedia::path(TestMedia::OggVorbis)));
        device = &buffer;
    } else if (what == QLatin1String("file")) {
        file.setFileName(TestMedia::path(TestMedia::Flac));
        device = &file;
    } else {
        file.setFileName(what);
        QVERIFY2(file.exists(), "the resource was not compiled in");
        device = &file;
    }
    QVERIFY(device->open(QIODevice::ReadOnly));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    {
        std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(device)));
        const QString fault = playToEnd(media.get(), &recorder, kLoadTimeout + 3 * TestMedia::kDurationMs);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY2(qAbs(media->totalTime() - TestMedia::kDurationMs) <= 60,
                 qPrintable(QString::number(media->totalTime())));
    }
    const QString tone = checkTone(recorder, TestMedia::kDurationMs / 1000.0);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
    // The player is gone, the device is still there and open.
    QVERIFY(device->isOpen());
}

bool tst_PlaybackSources::openDisc(Disc *disc)
{
    disc->media = std::make_unique<MediaObject>();
    auto *output = new AudioOutput(MusicCategory, disc->media.get());
    if (!createPath(disc->media.get(), output).isValid())
        return false;
    disc->controller = new MediaController(disc->media.get());
    disc->media->setCurrentSource(MediaSource(Kelvox::Cd));
    return QTest::qWaitFor([&] { return disc->media->state() == StoppedState || disc->media->state() == ErrorState; },
                           kLoadTimeout)
            && disc->media->state() == StoppedState;
}

// The disc's tracks are its titles: their count, the first one current,
// its own length, and playing it stops at its end.
void tst_PlaybackSources::audioCdTitles()
{
    Disc disc;
    QVERIFY2(openDisc(&disc), qPrintable(describe(*disc.media)));
    MediaController *c = disc.controller;
    QVERIFY(c->supportedFeatures() & MediaController::Titles);
    QCOMPARE(c->availableTitles(), kTrackSectors.size());
    QCOMPARE(c->currentTitle(), 0);
    QCOMPARE(c->autoplayTitles(), false);
    QVERIFY2(qAbs(disc.media->totalTime() - 1000) <= 20, qPrintable(QString::number(disc.media->totalTime())));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    const QString fault = playToEnd(disc.media.get(), &recorder, 10000);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Track 1 alone: 1 s of its tone, nothing of track 2.
    const QString tone = checkTone(recorder, 1.0, kTrackHz[0], 0.4);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
    QCOMPARE(c->currentTitle(), 0);
}

// setCurrentTitle jumps to the track's start and tells it; the track plays
// with its own length and sound.
void tst_PlaybackSources::audioCdSelectTitle()
{
    Disc disc;
    QVERIFY2(openDisc(&disc), qPrintable(describe(*disc.media)));
    QSignalSpy titles(disc.controller, &MediaController::titleChanged);
    QSignalSpy lengths(disc.media.get(), &MediaObject::totalTimeChanged);
    disc.controller->setCurrentTitle(1);
    QCOMPARE(titles.count(), 1);
    QCOMPARE(titles.first().at(0).toInt(), 1);
    QCOMPARE(disc.controller->currentTitle(), 1);
    QVERIFY(!lengths.isEmpty());
    QVERIFY2(qAbs(lengths.last().at(0).toLongLong() - 2000) <= 20, qPrintable(lengths.last().at(0).toString()));
    QVERIFY2(qAbs(disc.media->totalTime() - 2000) <= 20, qPrintable(QString::number(disc.media->totalTime())));
    QVERIFY2(disc.media->currentTime() <= 20, qPrintable(QString::number(disc.media->currentTime())));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    const QString fault = playToEnd(disc.media.get(), &recorder, 10000);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString tone = checkTone(recorder, 2.0, kTrackHz[1], 0.4);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));

    // Back to the first one, from the end of the second.
    titles.clear();
    disc.controller->previousTitle();
    QCOMPARE(disc.controller->currentTitle(), 0);
    QCOMPARE(titles.count(), 1);
    QVERIFY2(qAbs(disc.media->totalTime() - 1000) <= 20, qPrintable(QString::number(disc.media->totalTime())));
}

// With autoplay the tracks follow each other without stopping: titleChanged
// for each, positions that restart at each track, every tone in order.
void tst_PlaybackSources::audioCdAutoplayTitles()
{
    Disc disc;
    QVERIFY2(openDisc(&disc), qPrintable(describe(*disc.media)));
    disc.controller->setAutoplayTitles(true);
    QCOMPARE(disc.controller->autoplayTitles(), true);
    QList<int> titles;
    QList<State> states;
    QList<qint64> ticks;
    QObject receiver; // goes first, taking the connections to the locals above with it
    connect(disc.controller, &MediaController::titleChanged, &receiver, [&titles](int t) { titles << t; });
    connect(disc.media.get(), &MediaObject::stateChanged, &receiver, [&states](State s, State) { states << s; });
    disc.media->setTickInterval(100);
    connect(disc.media.get(), &MediaObject::tick, &receiver, [&ticks](qint64 t) { ticks << t; });

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    const QString fault = playToEnd(disc.media.get(), &recorder, 15000);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(titles, (QList<int>{1, 2}));
    // Playing throughout: only the final pause after the end.
    QCOMPARE(states.count(StoppedState), 0);
    // The position starts over at each track: it falls back twice.
    int restarts = 0;
    for (int i = 1; i < ticks.size(); ++i)
        restarts += ticks[i] < ticks[i - 1];
    QCOMPARE(restarts, 2);

    const std::vector<int16_t> heard = recorder.samples();
    const int rate = recorder.rate(), channels = recorder.channels();
    QList<int> heardMs, firstMs; // how long, and from when, each track's tone was heard
    for (double hz : kTrackHz) {
        const std::vector<bool> present = PlaybackTest::tonePresence(heard, channels, rate, hz, 0.2);
        int blocks = 0, first = -1;
        for (int b = 0; b < int(present.size()); ++b) {
            if (present[b] && first < 0)
                first = b;
            blocks += present[b];
        }
        heardMs << blocks * 20;
        firstMs << first * 20;
    }
    QVERIFY2(firstMs[0] >= 0 && firstMs[0] < firstMs[1] && firstMs[1] < firstMs[2],
             qPrintable(QStringLiteral("tracks heard from %1, %2, %3 ms").arg(firstMs[0]).arg(firstMs[1]).arg(firstMs[2])));
    // Each track heard for about its length.
    QVERIFY2(qAbs(heardMs[0] - 1000) <= 100 && qAbs(heardMs[1] - 2000) <= 100 && qAbs(heardMs[2] - 1000) <= 100,
             qPrintable(QStringLiteral("%1, %2, %3 ms").arg(heardMs[0]).arg(heardMs[1]).arg(heardMs[2])));
}

void tst_PlaybackSources::httpUrl_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::addColumn<QByteArray>("mimeType");
    QTest::newRow("ogg-vorbis") << TestMedia::OggVorbis << QByteArray("audio/ogg");
    QTest::newRow("mp3") << TestMedia::Mp3 << QByteArray("audio/mpeg");
    QTest::newRow("wav-s16") << TestMedia::WavS16 << QByteArray("audio/wav");
}

// A URL served by the local test server plays to the end with sound.
void tst_PlaybackSources::httpUrl()
{
    QFETCH(TestMedia::Kind, kind);
    QFETCH(QByteArray, mimeType);
    const QByteArray bytes = PlaybackTest::readFile(TestMedia::path(kind));
    PlaybackTest::HttpServer server;
    QVERIFY(server.start(bytes, mimeType, QStringLiteral("/music/") + QLatin1String(TestMedia::name(kind))));

    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(server.url())));
    QCOMPARE(media->currentSource().type(), MediaSource::Url);
    const QString fault = playToEnd(media.get(), &recorder, kLoadTimeout + 3 * TestMedia::kDurationMs);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(server.requests() > 0);
    QVERIFY2(server.bytesSent() >= bytes.size(), qPrintable(QString::number(server.bytesSent())));
    const QString tone = checkTone(recorder, TestMedia::kDurationMs / 1000.0);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
}

// A seek in a long http source asks the server for the bytes there and
// plays on from the new position to the end.
void tst_PlaybackSources::httpUrlSeeks()
{
    const QByteArray bytes = PlaybackTest::readFile(TestMedia::path(TestMedia::LongTone));
    PlaybackTest::HttpServer server;
    QVERIFY(server.start(bytes, "audio/ogg"));
    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(server.url())));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == PlayingState && media->currentTime() >= 300,
                              qPrintable(describe(*media)), kLoadTimeout);
    QVERIFY(media->isSeekable());
    QVERIFY2(qAbs(media->totalTime() - TestMedia::kLongDurationMs) <= 60, qPrintable(QString::number(media->totalTime())));
    const int requestsBefore = server.requests();
    media->seek(TestMedia::kLongDurationMs - 2000);
    QTRY_VERIFY2_WITH_TIMEOUT(media->currentTime() >= TestMedia::kLongDurationMs - 1500, qPrintable(describe(*media)),
                              10000);
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1, qPrintable(describe(*media)), 10000);
    // Unless it had everything already, the reader asked for the tail.
    QVERIFY2(server.requests() > requestsBefore || server.bytesSent() >= bytes.size(),
             qPrintable(QStringLiteral("%1 requests, %2 of %3 bytes")
                                .arg(server.requests())
                                .arg(server.bytesSent())
                                .arg(bytes.size())));
}

void tst_PlaybackSources::unreachableUrl_data()
{
    QTest::addColumn<QString>("url"); // %1: the live server's port
    QTest::newRow("closed port")
            << QStringLiteral("http://127.0.0.1:%1/media.ogg").arg(PlaybackTest::closedPort());
    QTest::newRow("not found on the server") << QStringLiteral("http://127.0.0.1:%1/missing.ogg");
    QTest::newRow("unknown host") << QStringLiteral("http://kelvox-test-host.invalid/media.ogg");
}

// A URL that gives nothing ends in ErrorState with a text a user can read,
// in bounded time; the object then plays a good source.
void tst_PlaybackSources::unreachableUrl()
{
    QFETCH(QString, url);
    PlaybackTest::HttpServer server;
    QVERIFY(server.start(PlaybackTest::readFile(TestMedia::path(TestMedia::OggVorbis)), "audio/ogg"));
    if (url.contains(QLatin1String("%1")))
        url = url.arg(server.url().port());

    std::unique_ptr<MediaObject> media(createPlayer(MusicCategory, MediaSource(QUrl(url))));
    QSignalSpy finished(media.get(), &MediaObject::finished);
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(media->state() == ErrorState, qPrintable(describe(*media)), 30000);
    QVERIFY2(PlaybackTest::isReadableError(media->errorString()), qPrintable(media->errorString()));
    QVERIFY(media->errorType() != NoError);
    QCOMPARE(finished.count(), 0);

    media->setCurrentSource(MediaSource(server.url()));
    media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1, qPrintable(describe(*media)),
                              kLoadTimeout + 3 * TestMedia::kDurationMs);
    QCOMPARE(media->errorType(), NoError);
}

QTEST_MAIN(tst_PlaybackSources)
#include "tst_playback_sources.moc"
