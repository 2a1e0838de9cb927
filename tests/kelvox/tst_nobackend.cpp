// Without any backend plug-in every call of the library answers neutrally:
// empty lists, invalid nodes and descriptions, no crash, and the one warning
// of the failed search each time a backend is needed.

#include <QtTest/QtTest>
#include <QtWidgets/QLayout>
#include <QtWidgets/QSlider>

#include <kelvox/backendcapabilities.h>
#include <kelvox/effect.h>
#include <kelvox/factory.h>
#include <kelvox/globalconfig.h>
#include <kelvox/objectdescription.h>
#include <kelvox/path.h>
#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/seekslider.h>
#include <kelvox/videowidget.h>
#include <kelvox/volumefadereffect.h>
#include <kelvox/volumeslider.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// initTestCase sets a plug-in search that finds no backend, and the slots then run in declaration
// order within one process. They reach the factory directly or through queries, nodes and widgets,
// and count this warning text in a MessageLog to see whether a search took place. A failed search
// is not remembered, so the next request searches again, while the long explanation appears once
// per process. Settings path, application name and library paths are shared by all the slots,
// which makes their order matter.
static const char *const searchFailed = "kelvox backend plugin could not be loaded";

class TestNoBackend : public QObject
{
    Q_OBJECT
    QTemporaryDir m_settingsDir; // GlobalConfig opens settings; never the user's

private Q_SLOTS:
    void initTestCase()
    {
        // A failed check in initTestCase makes QTest skip the test slots, so none of them runs
        // without the redirected settings.
        QVERIFY(m_settingsDir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // setPath does not affect QSettings objects that already exist, so it has to come before
        // the first GlobalConfig is built.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        setLibraryPaths(MissingDir | JunkDir);
    }

    void backendFalseLoadsNothing()
    {
        // A null result looks the same for a plain query and for a failed search. The signal count
        // and the warning count, both 0, show that passing false does not start a search.
        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        MessageLog messages;
        QVERIFY(!Factory::backend(false));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(messages.count(QLatin1String(searchFailed)), 0);
    }

    // Besides the prescribed line, one explanation per process says where
    // the search looked, why a file there did not load and how to add a
    // directory, so that a developer can tell what is wrong.
    void explainsTheSearchOnce()
    {
        MessageLog messages;
        // Two searches are made on purpose: the explanation must still be counted once, not once
        // per search.
        QVERIFY(!Factory::backend());
        QVERIFY(!Factory::backend());
        const QString explanation = QStringLiteral("no backend plug-in found");
        // This count needs the slot to be the first one that searches. If an earlier slot
        // triggered a search, the explanation would already be spent and the count here would be
        // 0.
        QCOMPARE(messages.count(explanation), 1);
        QString line;
        for (const QString &m : std::as_const(messages.messages)) {
            if (m.contains(explanation))
                line = m;
        }
        // Both library paths must be named, each with the kelvox_backend subdirectory that the
        // search appends. cleanPath gives the expected text the normalized form used in the
        // message.
        for (const char *dir : {"missing", "junk"})
            QVERIFY2(line.contains(QDir::cleanPath(pluginPath(dir) + QLatin1String("/kelvox_backend"))), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("failed to load")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("QT_PLUGIN_PATH")), qPrintable(line));
    }

    void everySearchWarnsAndEmits()
    {
        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        MessageLog messages;
        QVERIFY(!Factory::backend());
        // The signal is emitted although the backend was null before and stays null. It goes from
        // 1 to 2 with the second call, so a failure is announced every time.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!Factory::backend());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(messages.count(QLatin1String(searchFailed)), 2);
        QVERIFY(messages.messages.first().startsWith(
            QLatin1String("WARNING: bool Kelvox::FactoryPrivate::createBackend()")));
    }

    void neutralAnswers()
    {
        MessageLog messages;
        QVERIFY(!Factory::createMediaObject());
        QVERIFY(!Factory::createEffect(1));
        QVERIFY(!Factory::createVisualization());
        QVERIFY(!Factory::platformPlugin());
        QCOMPARE(Factory::backendName(), QString());
        QVERIFY(BackendCapabilities::availableMimeTypes().isEmpty());
        QVERIFY(!BackendCapabilities::isMimeTypeAvailable(QStringLiteral("audio/ogg")));
        QVERIFY(BackendCapabilities::availableAudioOutputDevices().isEmpty());
        QVERIFY(BackendCapabilities::availableAudioEffects().isEmpty());
        // -1 means that no device can be chosen, since the list of output devices is empty.
        QCOMPARE(GlobalConfig().audioOutputDeviceFor(MusicCategory), -1);
        QVERIFY(!AudioOutputDevice::fromIndex(0).isValid());

        // Platform fallbacks.
        QCOMPARE(Platform::loadVolume(QStringLiteral("out")), 1.0);
        QVERIFY(Platform::icon(QStringLiteral("player-time")).isNull());
        QVERIFY(!Platform::createMediaStream(QUrl(QStringLiteral("http://127.0.0.1/")), nullptr));
        // This is the opposite of BackendCapabilities::isMimeTypeAvailable above, which denied
        // audio/ogg: the factory's check accepts any type here.
        QVERIFY(Factory::isMimeTypeAvailable(QStringLiteral("anything/at-all")));
        // The name stays set for the rest of the process, so the AudioOutput in
        // playbackNodesStoreSettings sees it too.
        QCoreApplication::setApplicationName(QStringLiteral("kvtest"));
        QCOMPARE(Platform::applicationName(), QStringLiteral("kvtest"));
        // Only a lower bound is checked, because the number of searches depends on how many of the
        // calls above ask for a backend.
        QVERIFY(messages.count(QLatin1String(searchFailed)) >= 1);
    }

    void nodesStayInvalid()
    {
        TestNode a(QStringLiteral("a")), b(QStringLiteral("b"));
        QVERIFY(!a.isValid());
        QVERIFY(!a.isValid()); // and tries again

        // The expected message is registered before the call that prints it. QTest fails the slot
        // if it never arrives, so this line also checks the exact wording.
        QTest::ignoreMessage(QtWarningMsg, "Kelvox::createPath: Cannot connect QObject(a) to QObject(b).");
        QVERIFY(!createPath(&a, &b).isValid());
        QTest::ignoreMessage(QtWarningMsg, "Kelvox::createPath: Cannot connect (null) to QObject(no objectName).");
        // Clearing the name changes how b is printed, from QObject(b) to QObject(no objectName),
        // as the message registered above expects.
        b.setObjectName(QString());
        QVERIFY(!createPath(nullptr, &b).isValid());
    }

    void effectsStoreValues()
    {
        Effect effect(EffectDescription::fromIndex(3));
        QVERIFY(!effect.isValid());
        QVERIFY(effect.parameters().isEmpty());
        const EffectParameter gain(1, QStringLiteral("gain"), {}, 1.0);
        // The 1.0 given to gain is not handed back: until a value is set the answer is a null
        // QVariant, and afterwards it is the stored 2.5.
        QVERIFY(effect.parameterValue(gain).isNull());
        effect.setParameterValue(gain, 2.5);
        QCOMPARE(effect.parameterValue(gain), QVariant(2.5));

        VolumeFaderEffect fader;
        QCOMPARE(fader.volume(), 1.0f);
        QCOMPARE(fader.fadeCurve(), VolumeFaderEffect::Fade3Decibel);
        fader.fadeOut(500); // no backend to run it: the volume jumps
        QCOMPARE(fader.volume(), 0.0f);
        fader.setFadeCurve(VolumeFaderEffect::Fade12Decibel);
        QCOMPARE(fader.fadeCurve(), VolumeFaderEffect::Fade12Decibel);
    }

    // The playback nodes keep what they are given and answer it back.
    void playbackNodesStoreSettings()
    {
        MediaObject mo;
        mo.setTickInterval(100);
        mo.setPrefinishMark(2000);
        const MediaSource a(QUrl(QStringLiteral("http://127.0.0.1/a")));
        const MediaSource b(QUrl(QStringLiteral("http://127.0.0.1/b")));
        mo.enqueue(a);
        mo.enqueue(b);
        mo.play();
        QCOMPARE(mo.tickInterval(), 100);
        QCOMPARE(mo.prefinishMark(), 2000);
        // Of the two enqueued sources a has become the current one, so only b is left in the
        // queue.
        QCOMPARE(mo.currentSource(), a);
        QCOMPARE(mo.queue(), QList<MediaSource>{b});
        // Without a backend nothing loads the source, so play() leaves the object in LoadingState
        // and both times stay at -1, meaning unknown.
        QCOMPARE(mo.state(), LoadingState);
        QCOMPARE(mo.totalTime(), qint64(-1));
        QCOMPARE(mo.remainingTime(), qint64(-1));
        QVERIFY(!mo.isSeekable() && !mo.hasVideo());

        AudioOutput ao(MusicCategory);
        QSignalSpy volume(&ao, &AudioOutput::volumeChanged);
        ao.setVolume(0.4);
        QCOMPARE(volume.size(), 1); // nobody else would tell
        QCOMPARE(ao.volume(), 0.4);
        // An invalid device description is accepted as well, and the call reports success.
        QVERIFY(ao.setOutputDevice(AudioOutputDevice()));
        QCOMPARE(ao.name(), QCoreApplication::applicationName()); // the application names it, no platform

        VideoWidget vw;
        vw.setAspectRatio(VideoWidget::AspectRatio4_3);
        vw.setContrast(0.25);
        QCOMPARE(vw.aspectRatio(), VideoWidget::AspectRatio4_3);
        QCOMPARE(vw.contrast(), 0.25);
        QCOMPARE(vw.layout()->count(), 0); // no video area from anyone

        // The ready-made widgets come up disabled and without icons.
        SeekSlider seek(&mo);
        QVERIFY(!seek.findChild<QSlider *>()->isEnabled());
        QVERIFY(!seek.isIconVisible());
        VolumeSlider slider(&ao);
        QVERIFY(!slider.isMuteVisible());
    }
};

// The widgets in playbackNodesStoreSettings need a QApplication, which QTEST_MAIN creates when the
// build uses the Widgets module.
QTEST_MAIN(TestNoBackend)
#include "tst_nobackend.moc"
