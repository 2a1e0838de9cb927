// Where the sound goes and how loud, through the library's public classes
// on the real plug-in: the sound server's sinks as output devices, a
// device switch while playing that moves the sound to a second sink, and
// volume and mute as heard at the sink's monitor.
#include "audiotest.h"
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/backendcapabilities.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/objectdescription.h>
#include <kelvox/path.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cmath>
#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

constexpr int kLoadTimeout = 20000;
const QString kTestSink = QStringLiteral("Kelvox-Null-Sink");
const QString kSecondSink = QStringLiteral("kelvox_e2e_second");

// The device of that name, invalid when there is none.
AudioOutputDevice device(const QString &name)
{
    for (const AudioOutputDevice &d : BackendCapabilities::availableAudioOutputDevices()) {
        if (d.name() == name)
            return d;
    }
    return AudioOutputDevice();
}

QString deviceNames()
{
    QStringList names;
    for (const AudioOutputDevice &d : BackendCapabilities::availableAudioOutputDevices())
        names << d.name();
    return names.join(QStringLiteral(", "));
}

// A media object with an audio output the test holds on to.
struct Player {
    std::unique_ptr<MediaObject> media = std::make_unique<MediaObject>();
    AudioOutput *output = new AudioOutput(MusicCategory, media.get());
    bool connect() { return createPath(media.get(), output).isValid(); }
};

// The level of the 440 Hz tone, in channel 0, over a stretch of a recording.
double levelOf(const std::vector<int16_t> &samples, int channels, int rate, size_t first, size_t frames)
{
    return PlaybackTest::toneAmplitude(samples, channels, rate, TestMedia::kToneHz, first, frames);
}

// What the audio output's volume v does to the sound: the library turns
// loudness into a voltage factor (v^(1/0.67)), the plug-in that factor into
// the renderer's hundredths of a decibel (truncated).
double expectedGain(double v)
{
    if (v <= 0)
        return 0;
    const double x = std::pow(v, 1.0 / 0.67);
    const double hundredths = std::max(-10000.0, std::trunc(10000 * 0.11512925464970228 * std::log(x)));
    return std::pow(10.0, hundredths / 2000.0);
}

} // namespace

class tst_PlaybackDevices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void soundGoesToTheChosenDevice_data();
    void soundGoesToTheChosenDevice();
    void switchDeviceWhilePlaying();
    void volume_data();
    void volume();
    void mute();

private:
    bool m_ready = false;
    QString m_why;
};

void tst_PlaybackDevices::initTestCase()
{
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    for (TestMedia::Kind kind : {TestMedia::WavS16, TestMedia::LongTone})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
}

void tst_PlaybackDevices::init()
{
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void tst_PlaybackDevices::soundGoesToTheChosenDevice_data()
{
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("heardAtTheTestSink");
    QTest::newRow("the test sink") << kTestSink << true;
    // Discards the sound, in real time: the file still plays to its end.
    QTest::newRow("the null device") << QStringLiteral("Null audio device") << false;
}

void tst_PlaybackDevices::soundGoesToTheChosenDevice()
{
    QFETCH(QString, deviceName);
    QFETCH(bool, heardAtTheTestSink);
    const AudioOutputDevice chosen = device(deviceName);
    QVERIFY2(chosen.isValid(), qPrintable(deviceNames()));

    Player p;
    QVERIFY(p.output->setOutputDevice(chosen));
    QCOMPARE(p.output->outputDevice().name(), deviceName);
    QVERIFY(p.connect());
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    QSignalSpy finished(p.media.get(), &MediaObject::finished);
    p.media->setCurrentSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
    p.media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1 || p.media->state() == ErrorState, qPrintable(describe(*p.media)),
                              kLoadTimeout + 3 * TestMedia::kDurationMs);
    QCOMPARE(p.media->state() == ErrorState ? describe(*p.media) : QString(), QString());
    QTest::qWait(300);
    recorder.stop();
    const double seconds =
            double(PlaybackTest::audibleFrames(recorder.samples(), recorder.channels())) / recorder.rate();
    if (heardAtTheTestSink)
        QVERIFY2(qAbs(seconds - TestMedia::kDurationMs / 1000.0) < 0.1, qPrintable(QString::number(seconds)));
    else
        QCOMPARE(seconds, 0.0);
    QCOMPARE(p.output->outputDevice().name(), deviceName);
}

// setOutputDevice while playing: the sound leaves the first sink and is
// heard at the second, and playback goes on from where it was.
void tst_PlaybackDevices::switchDeviceWhilePlaying()
{
    PlaybackTest::ExtraSink second;
    QVERIFY(second.load(kSecondSink));
    QTRY_VERIFY2_WITH_TIMEOUT(device(kSecondSink).isValid(), qPrintable(deviceNames()), 10000);

    Player p;
    QVERIFY(p.output->setOutputDevice(device(kTestSink)));
    QVERIFY(p.connect());
    p.media->setCurrentSource(MediaSource(TestMedia::path(TestMedia::LongTone)));
    audiotest::MonitorRecorder first, other;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    const QByteArray otherMonitor = (kSecondSink + QStringLiteral(".monitor")).toUtf8();
    QVERIFY2(other.start({}, otherMonitor.constData()), qPrintable(other.errorString()));
    p.media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media->state() == PlayingState && p.media->currentTime() >= 1000,
                              qPrintable(describe(*p.media)), kLoadTimeout);

    QSignalSpy states(p.media.get(), &MediaObject::stateChanged);
    const size_t firstAtSwitch = first.frames(), otherAtSwitch = other.frames();
    const qint64 positionAtSwitch = p.media->currentTime();
    QVERIFY(p.output->setOutputDevice(device(kSecondSink)));
    QCOMPARE(p.output->outputDevice().name(), kSecondSink);
    QTRY_VERIFY_WITH_TIMEOUT(p.media->currentTime() >= positionAtSwitch + 1500, 10000);
    QCOMPARE(p.media->state(), PlayingState);
    const size_t firstAtEnd = first.frames(), otherAtEnd = other.frames();
    first.stop();
    other.stop();
    // Playback went on from where it was, not from the start.
    QVERIFY2(p.media->currentTime() < positionAtSwitch + 5000, qPrintable(QString::number(p.media->currentTime())));
    for (const QList<QVariant> &change : states)
        QVERIFY2(change.at(0).value<State>() != ErrorState, qPrintable(describe(*p.media)));

    const int rate = first.rate(), channels = first.channels();
    const std::vector<int16_t> a = first.samples(), b = other.samples();
    // Before the switch only the test sink hears the tone; from half a
    // second after it only the second sink does.
    const size_t settle = size_t(rate) / 2;
    const double aBefore = levelOf(a, channels, rate, firstAtSwitch - size_t(rate) / 2, size_t(rate) / 2);
    const double bBefore = levelOf(b, channels, rate, otherAtSwitch - size_t(rate) / 2, size_t(rate) / 2);
    const double aAfter = levelOf(a, channels, rate, firstAtSwitch + settle, firstAtEnd - firstAtSwitch - settle);
    const double bAfter = levelOf(b, channels, rate, otherAtSwitch + settle, otherAtEnd - otherAtSwitch - settle);
    const QString levels = QStringLiteral("test sink %1 then %2, second sink %3 then %4")
                                   .arg(aBefore)
                                   .arg(aAfter)
                                   .arg(bBefore)
                                   .arg(bAfter);
    QVERIFY2(aBefore > 0.4 && bBefore < 0.01, qPrintable(levels));
    QVERIFY2(aAfter < 0.01 && bAfter > 0.4, qPrintable(levels));
}

void tst_PlaybackDevices::volume_data()
{
    QTest::addColumn<double>("volume");
    QTest::newRow("1.0") << 1.0;
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("0.25") << 0.25;
    QTest::newRow("0.1") << 0.1;
}

// A volume set while playing changes the level at the sink by what the
// library and the plug-in make of it, within 0.5 dB.
void tst_PlaybackDevices::volume()
{
    QFETCH(double, volume);
    Player p;
    QVERIFY(p.connect());
    p.media->setCurrentSource(MediaSource(TestMedia::path(TestMedia::LongTone)));
    p.media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media->state() == PlayingState && p.media->currentTime() >= 300,
                              qPrintable(describe(*p.media)), kLoadTimeout);
    QSignalSpy changed(p.output, &AudioOutput::volumeChanged);
    p.output->setVolume(volume);
    QVERIFY2(qAbs(p.output->volume() - volume) < 1e-6, qPrintable(QString::number(p.output->volume())));
    if (volume != 1.0)
        QCOMPARE(changed.count(), 1);
    // What was buffered at the old volume plays out first.
    QTest::qWait(400);
    audiotest::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    QTest::qWait(800);
    recorder.stop();
    const std::vector<int16_t> heard = recorder.samples();
    const double level = levelOf(heard, recorder.channels(), recorder.rate(), 0, heard.size());
    const double expected = TestMedia::kAmplitude * expectedGain(volume);
    QVERIFY2(qAbs(20 * std::log10(qMax(level, 1e-6) / expected)) < 0.5,
             qPrintable(QStringLiteral("level %1 instead of %2").arg(level).arg(expected)));
}

// Mute silences the sound and keeps the volume; unmuting brings it back.
void tst_PlaybackDevices::mute()
{
    Player p;
    p.output->setVolume(0.5);
    QVERIFY(p.connect());
    p.media->setCurrentSource(MediaSource(TestMedia::path(TestMedia::LongTone)));
    p.media->play();
    QTRY_VERIFY2_WITH_TIMEOUT(p.media->state() == PlayingState && p.media->currentTime() >= 300,
                              qPrintable(describe(*p.media)), kLoadTimeout);
    QSignalSpy muted(p.output, &AudioOutput::mutedChanged);
    double levels[2] = {};
    for (bool on : {true, false}) {
        p.output->setMuted(on);
        QCOMPARE(p.output->isMuted(), on);
        QTest::qWait(400);
        audiotest::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        QTest::qWait(600);
        recorder.stop();
        const std::vector<int16_t> heard = recorder.samples();
        levels[on ? 0 : 1] = levelOf(heard, recorder.channels(), recorder.rate(), 0, heard.size());
    }
    QCOMPARE(muted.count(), 2);
    QVERIFY2(levels[0] < 1e-4, qPrintable(QString::number(levels[0])));
    const double expected = TestMedia::kAmplitude * expectedGain(0.5);
    QVERIFY2(qAbs(20 * std::log10(qMax(levels[1], 1e-6) / expected)) < 0.5,
             qPrintable(QStringLiteral("level %1 instead of %2 after unmuting").arg(levels[1]).arg(expected)));
    QVERIFY2(qAbs(p.output->volume() - 0.5) < 1e-6, qPrintable(QString::number(p.output->volume())));
    QCOMPARE(p.media->state(), PlayingState);
}

QTEST_MAIN(tst_PlaybackDevices)
#include "tst_playback_devices.moc"
