// Capability queries and the device preference merge, against the scripted
// backend and the test platform plug-in. Settings live in a temporary
// directory, never in the user's configuration.

#include <QtTest/QtTest>

#include <kelvox/backendcapabilities.h>
#include <kelvox/factory.h>
#include <kelvox/globalconfig.h>
#include <kelvox/platformplugin.h>

#include "kelvoxtest.h"
#include "testplatform/testplatformcontrol.h"

using namespace Kelvox;
using namespace KelvoxTest;

// The tests run in declaration order in one process and share one backend, which the first test
// causes to be loaded. Later tests replace the scripted backend's MIME types or descriptions,
// write preferences through settings(), and compare what BackendCapabilities and GlobalConfig make
// of both. Stored settings are cleared between tests, but the backend's lists stay until another
// test replaces them.
class TestBackendCapabilities : public QObject
{
    Q_OBJECT
    QTemporaryDir m_settingsDir;

    // QSettings cannot be copied, so returning it by value relies on C++17 constructing it
    // directly in the caller. A temporary from here writes its changes out when it is destroyed at
    // the end of the statement.
    static QSettings settings() { return QSettings(QStringLiteral("kelvox"), QStringLiteral("libkelvox")); }

private Q_SLOTS:
    // The paths must be set before the first QSettings object exists, as setPath does not affect
    // existing ones. Setting the library paths loads no backend yet, which the first test depends
    // on.
    void initTestCase()
    {
        QVERIFY(m_settingsDir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
        setLibraryPaths(BackendDir | PlatformDir);
    }

    // Also runs before every data row, so a preference stored by one row cannot leak into the
    // next.
    void init()
    {
        QSettings s = settings();
        s.clear();
        s.sync();
    }

    // Must run first: nothing is loaded yet.
    void vetoedMimeTypeLoadsNoBackend()
    {
        auto *platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
        platform->setVetoedMimeTypes({QStringLiteral("audio/x-vetoed")});
        // The platform's veto settles the answer, so there is no need to load a backend, as the
        // next check shows.
        QVERIFY(!BackendCapabilities::isMimeTypeAvailable(QStringLiteral("audio/x-vetoed")));
        QVERIFY(!Factory::backend(false));

        // The spy must exist before the next query, because that query loads the backend and the
        // signal comes during the call.
        QSignalSpy capabilities(BackendCapabilities::notifier(), &BackendCapabilities::Notifier::capabilitiesChanged);
        QVERIFY(!BackendCapabilities::isMimeTypeAvailable(QStringLiteral("audio/ogg"))); // loads, not offered
        QVERIFY(Factory::backend(false));
        QCOMPARE(capabilities.count(), 1); // relayed from the factory's backendChanged
    }

    // Matching is exact. "audio/og" is the beginning of a listed type, so a prefix or substring
    // search would wrongly accept it.
    void mimeTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("available");
        QTest::newRow("listed") << "audio/ogg" << true;
        QTest::newRow("case matters") << "Audio/Ogg" << false;
        QTest::newRow("whole string only") << "audio/og" << false;
    }
    void mimeTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, available);
        control()->setMimeTypes({QStringLiteral("audio/ogg"), QStringLiteral("video/webm")});
        QCOMPARE(BackendCapabilities::availableMimeTypes(),
                 QStringList({QStringLiteral("audio/ogg"), QStringLiteral("video/webm")}));
        QCOMPARE(BackendCapabilities::isMimeTypeAvailable(type), available);
    }

    // The merge takes the category's stored list, or the Category-1 list if the category has none,
    // drops devices that are not offered or are hidden, and appends the remaining ones in backend
    // order. With {5, 2} stored, 5 is dropped, 2 stays first, and 1 and 3 follow. Hide mode 0
    // shows advanced devices, 1 hides them, and 2 goes by the setting, which hides them if it is
    // not stored.
    void devicePreferences_data()
    {
        QTest::addColumn<QVariantMap>("stored"); // keys below AudioOutputDevice/
        QTest::addColumn<int>("hideSetting");    // -1: not stored
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("hideMode");
        QTest::addColumn<QList<int>>("expected");
        const QVariantMap none;
        auto list = [](std::initializer_list<int> l) { return QVariant::fromValue(QList<int>(l)); };

        // Offered: 1, 2, 3 and the advanced 4, in that order.
        QTest::newRow("nothing stored: backend order, advanced hidden")
            << none << -1 << int(MusicCategory) << 2 << QList<int>({1, 2, 3});
        QTest::newRow("hide mode 0 shows advanced") << none << -1 << int(MusicCategory) << 0 << QList<int>({1, 2, 3, 4});
        // The stored setting would show device 4, but mode 1 takes precedence over it.
        QTest::newRow("hide mode 1 hides whatever the setting")
            << none << 0 << int(MusicCategory) << 1 << QList<int>({1, 2, 3});
        QTest::newRow("setting off: an advanced device may be preferred")
            << QVariantMap{{"Category1", list({4, 2})}} << 0 << int(MusicCategory) << 2 << QList<int>({4, 2, 1, 3});
        QTest::newRow("vanished device trimmed, rest appended")
            << QVariantMap{{"Category1", list({5, 2})}} << -1 << int(MusicCategory) << 2 << QList<int>({2, 1, 3});
        QTest::newRow("hidden advanced preference trimmed")
            << QVariantMap{{"Category1", list({4, 3})}} << -1 << int(MusicCategory) << 2 << QList<int>({3, 1, 2});
        QTest::newRow("NoCategory key is the fallback")
            << QVariantMap{{"Category-1", list({3, 1})}} << -1 << int(VideoCategory) << 2 << QList<int>({3, 1, 2});
        // The two lists are not combined: adding the fallback's 3 after 2 would give 2, 3, 1.
        QTest::newRow("own key wins over the fallback")
            << QVariantMap{{"Category-1", list({3})}, {"Category2", list({2})}} << -1 << int(VideoCategory) << 2
            << QList<int>({2, 1, 3});
        QTest::newRow("stored empty list") << QVariantMap{{"Category1", list({})}} << -1 << int(MusicCategory) << 2
                                           << QList<int>({1, 2, 3});
        // The string is not split into numbers, which would give 3, 1, 2.
        QTest::newRow("a value that is no list reads as empty")
            << QVariantMap{{"Category1", QStringLiteral("3,1")}} << -1 << int(MusicCategory) << 2
            << QList<int>({1, 2, 3});
    }
    void devicePreferences()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(int, hideSetting);
        QFETCH(int, category);
        QFETCH(int, hideMode);
        QFETCH(QList<int>, expected);

        QHash<int, QVariantHash> props;
        for (int i = 1; i <= 4; ++i)
            props.insert(i, {{QStringLiteral("name"), QStringLiteral("dev%1").arg(i)}});
        props[4].insert(QStringLiteral("isAdvanced"), true);
        // An explicit false must act like the missing property of devices 1 and 3, so device 2
        // stays visible when advanced devices are hidden.
        props[2].insert(QStringLiteral("isAdvanced"), false);
        control()->setDescriptions(AudioOutputDeviceType, {1, 2, 3, 4}, props);
        {
            // The scope destroys the object, and so writes the values out, before the
            // configuration is read.
            QSettings s = settings();
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                s.setValue(QStringLiteral("AudioOutputDevice/") + it.key(), it.value());
            // With -1 the key is left out, so that the library's own default applies.
            if (hideSetting >= 0)
                s.setValue(QStringLiteral("General/HideAdvancedDevices"), bool(hideSetting));
        }
        GlobalConfig config;
        QCOMPARE(config.audioOutputDeviceListFor(Category(category), hideMode), expected);
        // audioOutputDeviceFor takes no hide mode here, so its answer is compared only in rows
        // that go by the setting. It must be the head of the list, with -1 standing for an empty
        // one.
        if (hideMode == 2)
            QCOMPARE(config.audioOutputDeviceFor(Category(category)), expected.value(0, -1));
    }

    void settingsStayInTheTemporaryLocation()
    {
        {
            // The file is checked after this scope, because the destructor is what makes sure that
            // it has been written.
            QSettings s = settings();
            s.setValue(QStringLiteral("General/HideAdvancedDevices"), false);
        }
        QVERIFY(settings().fileName().startsWith(m_settingsDir.path()));
        QVERIFY(QFile::exists(settings().fileName()));
    }

    void availableDevicesFollowPreferences()
    {
        QHash<int, QVariantHash> props{{7, {{QStringLiteral("name"), QStringLiteral("seven")}}},
                                       {8, {{QStringLiteral("name"), QStringLiteral("eight")}}}};
        control()->setDescriptions(AudioOutputDeviceType, {7, 8}, props);
        // Device 9 is not offered and falls out, 8 moves to the front and 7 is appended, so the
        // result is the reverse of the backend's order.
        settings().setValue(QStringLiteral("AudioOutputDevice/Category-1"), QVariant::fromValue(QList<int>{8, 9}));
        const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).name(), QStringLiteral("eight"));
        QCOMPARE(devices.at(1).name(), QStringLiteral("seven"));
    }

    void availableEffectsInBackendOrder()
    {
        // A QHash keeps no order, so the order of the result can come only from the list {5, 2}.
        // Sorting by index would put 2 first.
        QHash<int, QVariantHash> props{{5, {{QStringLiteral("name"), QStringLiteral("echo")}}},
                                       {2, {{QStringLiteral("name"), QStringLiteral("chorus")}}}};
        control()->setDescriptions(EffectType, {5, 2}, props);
        const QList<EffectDescription> effects = BackendCapabilities::availableAudioEffects();
        QCOMPARE(effects.size(), 2);
        QCOMPARE(effects.at(0).index(), 5);
        QCOMPARE(effects.at(1).name(), QStringLiteral("chorus"));
    }

    void deviceChangeRelayed()
    {
        QSignalSpy devices(BackendCapabilities::notifier(),
                           &BackendCapabilities::Notifier::availableAudioOutputDevicesChanged);
        // The count is read without returning to the event loop, so the relay has to deliver the
        // signal within this call.
        control()->announceDescriptionChange(AudioOutputDeviceType);
        QCOMPARE(devices.count(), 1);
    }
};

QTEST_MAIN(TestBackendCapabilities)
#include "tst_backendcapabilities.moc"
