// Without any backend plug-in every call of the library answers neutrally:
// empty lists, invalid nodes and descriptions, no crash, and the one warning
// of the failed search each time a backend is needed.

#include <QtTest/QtTest>

#include <kelvox/backendcapabilities.h>
#include <kelvox/effect.h>
#include <kelvox/factory.h>
#include <kelvox/globalconfig.h>
#include <kelvox/objectdescription.h>
#include <kelvox/path.h>
#include <kelvox/volumefadereffect.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

static const char *const searchFailed = "kelvox backend plugin could not be loaded";

class TestNoBackend : public QObject
{
    Q_OBJECT
    QTemporaryDir m_settingsDir; // GlobalConfig opens settings; never the user's

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_settingsDir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        setLibraryPaths(MissingDir | JunkDir);
    }

    void backendFalseLoadsNothing()
    {
        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        MessageLog messages;
        QVERIFY(!Factory::backend(false));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(messages.count(QLatin1String(searchFailed)), 0);
    }

    void everySearchWarnsAndEmits()
    {
        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        MessageLog messages;
        QVERIFY(!Factory::backend());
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
        QCOMPARE(GlobalConfig().audioOutputDeviceFor(MusicCategory), -1);
        QVERIFY(!AudioOutputDevice::fromIndex(0).isValid());

        // Platform fallbacks.
        QCOMPARE(Platform::loadVolume(QStringLiteral("out")), 1.0);
        QVERIFY(Platform::icon(QStringLiteral("player-time")).isNull());
        QVERIFY(!Platform::createMediaStream(QUrl(QStringLiteral("http://127.0.0.1/")), nullptr));
        QVERIFY(Factory::isMimeTypeAvailable(QStringLiteral("anything/at-all")));
        QCoreApplication::setApplicationName(QStringLiteral("kvtest"));
        QCOMPARE(Platform::applicationName(), QStringLiteral("kvtest"));
        QVERIFY(messages.count(QLatin1String(searchFailed)) >= 1);
    }

    void nodesStayInvalid()
    {
        TestNode a(QStringLiteral("a")), b(QStringLiteral("b"));
        QVERIFY(!a.isValid());
        QVERIFY(!a.isValid()); // and tries again

        QTest::ignoreMessage(QtWarningMsg, "Kelvox::createPath: Cannot connect QObject(a) to QObject(b).");
        QVERIFY(!createPath(&a, &b).isValid());
        QTest::ignoreMessage(QtWarningMsg, "Kelvox::createPath: Cannot connect (null) to QObject(no objectName).");
        b.setObjectName(QString());
        QVERIFY(!createPath(nullptr, &b).isValid());
    }

    void effectsStoreValues()
    {
        Effect effect(EffectDescription::fromIndex(3));
        QVERIFY(!effect.isValid());
        QVERIFY(effect.parameters().isEmpty());
        const EffectParameter gain(1, QStringLiteral("gain"), {}, 1.0);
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
};

QTEST_MAIN(TestNoBackend)
#include "tst_nobackend.moc"
