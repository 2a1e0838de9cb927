// AudioOutput against the scripted backend and the test platform plug-in:
// the loudness/voltage/decibel conversions, mute, names and stored volumes,
// the device choice, and the automatic fallback and preference upgrade with
// their notifications and the revert action. createPlayer too.

#include <QtTest/QtTest>

#include <cmath>

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/platformplugin.h>

#include "kelvoxtest.h"
#include "testplatform/testplatformcontrol.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Looks the scripted object up anew at each call, so the result should not be kept across a
// backend switch. volumeSurvivesBackendSwitch calls it again to reach the new object.
static ScriptedAudioOutputControl *backend(const AudioOutput &ao)
{
    return backendOf<ScriptedAudioOutputControl>(&ao);
}

// Filters by prefix because the same record also holds other requests, such as the "save" entries
// of stored volumes, which would spoil the counts.
static QStringList notifications(TestPlatformControl *p)
{
    QStringList n;
    for (const QString &r : p->requests()) {
        if (r.startsWith(QLatin1String("notify ")))
            n << r;
    }
    return n;
}

// Tests build their own output, but the backend, its three devices and the platform plug-in are
// shared by the whole run. A test typically changes the refused devices or has the backend emit a
// signal, then compares the call log, the signals and the platform's requests.
class TestAudioOutput : public QObject
{
    Q_OBJECT
    TestPlatformControl *platform = nullptr;
    QTemporaryDir m_settingsDir;

private Q_SLOTS:
    // The settings paths are redirected before the plug-ins are set up, since QSettings::setPath
    // has no effect on QSettings objects that already exist. A failed check here keeps Qt Test
    // from running the test functions, which use both pointers unchecked.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
        setLibraryPaths(BackendDir | PlatformDir);
        QVERIFY(control());
        platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
        // The indexes 3, 5 and 7 differ from the list positions 0 to 2, so mixing up the two would
        // show. With no stored preference, this order is also the order of preference.
        QHash<int, QVariantHash> props;
        for (int i : {3, 5, 7})
            props[i] = {{QStringLiteral("name"), QStringLiteral("Dev%1").arg(i)},
                        {QStringLiteral("available"), true}};
        control()->setDescriptions(AudioOutputDeviceType, {3, 5, 7}, props);
    }
    // Runs before every data row as well. The device descriptions from initTestCase stay in place.
    void init()
    {
        control()->setRefusedDevices({});
        platform->clearRequests();
        takeLog();
    }

    // The backend gets a voltage, the application sees loudness: 0.5 to the power of about 1.49 is
    // 0.3554. Decibels count attenuation of the loudness value, so 0.5 gives -20 * log10(0.5) =
    // 6.0206 and silence gives plus infinity.
    void volumeToBackend_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<double>("decibel");
        QTest::newRow("half") << 0.5 << "0.3554" << 6.0206;
        QTest::newRow("full") << 1.0 << "1.0000" << 0.0;
        QTest::newRow("silent") << 0.0 << "0.0000" << qInf();
    }
    void volumeToBackend()
    {
        QFETCH(double, volume);
        QFETCH(QString, sent);
        QFETCH(double, decibel);
        AudioOutput ao(MusicCategory);
        ao.setObjectName(QStringLiteral("ao"));
        QSignalSpy changed(&ao, &AudioOutput::volumeChanged);
        // Drops the calls made while the output was set up, so that the comparison below sees
        // setVolume alone.
        takeLog();
        ao.setVolume(volume);
        QCOMPARE(takeLog(), QStringList{"ao.setVolume(" + sent + ")"});
        QCOMPARE(changed.size(), 1); // the backend's answer, converted back
        QVERIFY(qAbs(changed.at(0).at(0).toReal() - volume) < 1e-9);
        QVERIFY(qAbs(ao.volume() - volume) < 1e-9);
        // Infinity needs its own branch: infinity minus infinity is NaN, and NaN compares false
        // with any tolerance.
        if (qIsInf(decibel))
            QVERIFY(qIsInf(ao.volumeDecibel()) && ao.volumeDecibel() > 0);
        else
            QVERIFY(qAbs(ao.volumeDecibel() - decibel) < 1e-3);
        // The platform stores the application's loudness value, 0.5 in the first row, and not the
        // 0.3554 sent to the backend.
        QVERIFY(platform->requests().contains(QStringLiteral("save platform-app %1").arg(volume)));
    }

    void decibels()
    {
        AudioOutput ao;
        ao.setVolumeDecibel(0);
        QVERIFY(qAbs(ao.volume() - 1.0) < 1e-9);
        // A positive value attenuates: 10 to the power of -6.0206 / 20 is 0.5.
        ao.setVolumeDecibel(6.0206);
        QVERIFY(qAbs(ao.volume() - 0.5) < 1e-4);
        // A report of the backend's own volume arrives on the loudness scale.
        QSignalSpy changed(&ao, &AudioOutput::volumeChanged);
        backend(ao)->emitVolumeChanged(0.35539);
        QVERIFY(qAbs(changed.at(0).at(0).toReal() - 0.5) < 1e-4);
    }

    void mute()
    {
        AudioOutput ao;
        ao.setObjectName(QStringLiteral("ao"));
        QCOMPARE(ao.volume(), 0.25); // remembered by the platform for the application's name
        QCOMPARE(ao.name(), QStringLiteral("platform-app"));
        QSignalSpy muted(&ao, &AudioOutput::mutedChanged);
        QSignalSpy volume(&ao, &AudioOutput::volumeChanged);
        takeLog();
        ao.setMuted(true);
        // The repeated call must change nothing: one signal and one backend call are expected for
        // both.
        ao.setMuted(true);
        QCOMPARE(muted.size(), 1);
        QCOMPARE(takeLog(), QStringList{"ao.setVolume(0.0000)"});
        QCOMPARE(volume.size(), 0); // the backend's 0 is not the application's volume

        ao.setVolume(0.3);
        // While muted, a new volume is kept, announced and saved, but must not reach the backend,
        // or the output would become audible.
        QVERIFY(takeLog().isEmpty());
        QCOMPARE(volume.size(), 1);
        QCOMPARE(volume.at(0).at(0).toReal(), 0.3);
        QCOMPARE(ao.volume(), 0.3);
        QVERIFY(platform->requests().contains(QStringLiteral("save platform-app 0.3")));

        ao.setMuted(false);
        // Unmuting sends the volume set in the meantime, not the 0.25 from before muting: 0.3 on
        // the loudness scale is 0.1658 as voltage.
        QCOMPARE(takeLog(), QStringList{"ao.setVolume(0.1658)"});
        QCOMPARE(muted.size(), 2);
        QVERIFY(!ao.isMuted());
    }

    void nameSelectsStoredVolume()
    {
        AudioOutput ao;
        ao.setVolume(0.9);
        // Changing the name loads the platform's stored volume for the new name, which replaces
        // the 0.9 set just before.
        ao.setName(QStringLiteral("alarm"));
        QCOMPARE(ao.name(), QStringLiteral("alarm"));
        QVERIFY(qAbs(ao.volume() - 0.25) < 1e-9);
    }

    void deviceChoice()
    {
        AudioOutput ao(MusicCategory);
        ao.setObjectName(QStringLiteral("ao"));
        QCOMPARE(ao.outputDevice().index(), 3); // the first of the category's list
        // Stays empty to the end: the signal reports automatic changes, as in deviceFailure, and
        // not the application's own choices.
        QSignalSpy changed(&ao, &AudioOutput::outputDeviceChanged);
        QVERIFY(ao.setOutputDevice(AudioOutputDevice::fromIndex(7)));
        QCOMPARE(ao.outputDevice().index(), 7);
        control()->setRefusedDevices({5});
        QVERIFY(!ao.setOutputDevice(AudioOutputDevice::fromIndex(5)));
        QVERIFY(ao.setOutputDevice(AudioOutputDevice())); // back to the preferred device
        QCOMPARE(ao.outputDevice().index(), 3);
        QCOMPARE(changed.size(), 0);
    }

    void fallbackAtSetup()
    {
        control()->setRefusedDevices({3});
        AudioOutput ao(MusicCategory); // all of it happens in the constructor, before any name
        const QStringList log = takeLog().filter(QStringLiteral("setOutputDevice"));
        // Device 3 is tried twice before 5 takes over, unlike in deviceFailure, where the failed
        // device is skipped. The name before the dot is empty because setObjectName has not been
        // called yet. Both attempts still lead to a single notification.
        QCOMPARE(log, (QStringList{".setOutputDevice(3)", ".setOutputDevice(3)", ".setOutputDevice(5)"}));
        QCOMPARE(ao.outputDevice().index(), 5);
        const QStringList n = notifications(platform);
        QCOMPARE(n.size(), 1);
        QVERIFY(n.at(0).contains(QLatin1String("<b>Dev3</b> does not work")));
        QVERIFY(n.at(0).contains(QLatin1String("<b>Dev5</b>")));
    }

    // Starting from device 3, the search goes down the list 3, 5, 7 until a device is accepted. If
    // 5 and 7 both refuse, the output stays on 3 with neither signal nor notification, which is
    // why 3 is the special case in the checks.
    void deviceFailure_data()
    {
        QTest::addColumn<QList<int>>("refused");
        QTest::addColumn<int>("expected");
        QTest::newRow("next accepted") << QList<int>{} << 5;
        QTest::newRow("next refused") << QList<int>{5} << 7;
        QTest::newRow("none accepted") << QList<int>{5, 7} << 3;
    }
    void deviceFailure()
    {
        QFETCH(QList<int>, refused);
        QFETCH(int, expected);
        AudioOutput ao(MusicCategory);
        ao.setObjectName(QStringLiteral("ao"));
        QSignalSpy changed(&ao, &AudioOutput::outputDeviceChanged);
        // Set after construction, so that setup on device 3 succeeds and the later failure alone
        // starts the search.
        control()->setRefusedDevices(refused);
        takeLog();
        backend(ao)->failDevice();
        QVERIFY(!takeLog().contains(QStringLiteral("ao.setOutputDevice(3)"))); // the failed device is skipped
        QCOMPARE(ao.outputDevice().index(), expected);
        QCOMPARE(changed.size(), expected == 3 ? 0 : 1);
        QCOMPARE(notifications(platform).size(), expected == 3 ? 0 : 1);
        if (expected != 3) {
            QCOMPARE(changed.at(0).at(0).value<AudioOutputDevice>().index(), expected);
            QVERIFY(notifications(platform).at(0).contains(QStringLiteral("<b>Dev%1</b>").arg(expected)));
        }
    }

    void upgradeAndRevert()
    {
        control()->setRefusedDevices({3});
        AudioOutput ao(MusicCategory); // falls back to 5
        ao.setObjectName(QStringLiteral("ao"));
        QCOMPARE(ao.outputDevice().index(), 5);
        // Forgets the notification of the fallback during construction, so that the count below
        // covers the upgrade alone.
        platform->clearRequests();
        QSignalSpy changed(&ao, &AudioOutput::outputDeviceChanged);

        control()->setRefusedDevices({});
        // The announcement makes the output look at the list again. Device 3 ranks before 5 and is
        // accepted now, so the output moves up.
        control()->announceDescriptionChange(AudioOutputDeviceType);
        QCOMPARE(ao.outputDevice().index(), 3);
        QCOMPARE(changed.size(), 1);
        const QStringList n = notifications(platform);
        QCOMPARE(n.size(), 1);
        QVERIFY(n.at(0).contains(QLatin1String("Switching to the audio playback device <b>Dev3</b>")));
        QCOMPARE(platform->lastActions(), QStringList{"Revert back to device 'Dev5'"});

        // The revert goes back to 5 although 3 still ranks higher and works. It emits the signal,
        // unlike a call of setOutputDevice by the application.
        QVERIFY(platform->triggerLastAction(0)); // the user reverts
        QCOMPARE(ao.outputDevice().index(), 5);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).value<AudioOutputDevice>().index(), 5);
    }

    void deviceListChangeKeepsAvailableDevice()
    {
        AudioOutput ao(MusicCategory);
        QVERIFY(ao.setOutputDevice(AudioOutputDevice::fromIndex(5)));
        QSignalSpy changed(&ao, &AudioOutput::outputDeviceChanged);
        // The same announcement as in upgradeAndRevert, but here the better device refuses, so the
        // output must stay on 5 without telling anyone.
        control()->setRefusedDevices({3}); // above the device in use, and refused
        control()->announceDescriptionChange(AudioOutputDeviceType);
        QCOMPARE(ao.outputDevice().index(), 5);
        QCOMPARE(changed.size(), 0);
        QVERIFY(notifications(platform).isEmpty());
    }

    void volumeSurvivesBackendSwitch()
    {
        AudioOutput ao;
        ao.setObjectName(QStringLiteral("ao"));
        ao.setVolume(0.5);
        ao.setMuted(true);
        requestBackendSwitch();
        QVERIFY(backend(ao));
        QVERIFY(ao.isMuted());
        QCOMPARE(ao.volume(), 0.5);
        // The new backend object must start silent, as the output is still muted, while the
        // application keeps seeing 0.5.
        QCOMPARE(backend(ao)->backendVolume(), 0.0);
        ao.setMuted(false);
        QVERIFY(qAbs(ao.volume() - 0.5) < 1e-9);
    }

    void createPlayerChain()
    {
        const MediaSource source(QUrl(QStringLiteral("http://127.0.0.1/a.ogg")));
        // The player comes without a parent, so the caller owns it and the scoped pointer deletes
        // it.
        QScopedPointer<MediaObject> mo(createPlayer(MusicCategory, source));
        QVERIFY(!mo->parent());
        QCOMPARE(mo->currentSource(), source);
        auto *ao = mo->findChild<AudioOutput *>();
        QVERIFY(ao);
        QCOMPARE(ao->category(), MusicCategory);
        QCOMPARE(mo->outputPaths().size(), 1);
        QCOMPARE(mo->outputPaths().at(0).sink(), static_cast<MediaNode *>(ao));
        // QPointer turns null when its object is destroyed, which shows below that the audio
        // output goes with the player.
        QPointer<AudioOutput> guard(ao);
        mo.reset();
        QVERIFY(!guard);
    }
};

QTEST_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
