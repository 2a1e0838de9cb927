// The desktop platform plug-in as the library loads and uses it, on a
// private session bus (the test runs under dbus-run-session) with a
// notification service of the test's own, which records what it receives
// and sends the service's signals when the test says so. Icons come from a
// small icon theme the test writes.
#include <kelvox/factory.h>
#include <kelvox/platformplugin.h>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtTest/QTest>

#include <memory>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

struct Received
{
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};
} // namespace

class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Received> received;
    uint lastId = 0;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        received.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
        return ++lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<int> chosen;
    int reverted = 0;
public Q_SLOTS:
    void choose(int index) { chosen.append(index); }
    void revert() { ++reverted; }
};

class tst_DesktopPlatform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void loadedByTheLibrary();
    void deviceFallbackNotice();
    void actions_data();
    void actions();
    void themeIcons_data();
    void themeIcons();

private:
    // Sends one notification with two actions and returns the id the
    // service gave it (0 when it did not arrive).
    uint notifyWithActions(Receiver *receiver, const char *slot);

    std::unique_ptr<NotificationService> m_service;
    QTemporaryDir m_icons;
};

void tst_DesktopPlatform::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a private session bus: run under dbus-run-session (as CTest does)");
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kelvox Test Player"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvox-test-player"));
    // Only the desktop plug-in's directory: no backend, no other platform plug-in.
    QCoreApplication::setLibraryPaths({QStringLiteral(KELVOX_DESKTOP_PLUGIN_DIR)});

    // The service on a connection of its own, so that every call and signal
    // goes through the bus daemon.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    m_service = std::make_unique<NotificationService>();
    QVERIFY(bus.registerObject(kPath, m_service.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(bus.registerService(kService));

    // A theme with one icon, and nothing else to search.
    QVERIFY(m_icons.isValid());
    const QString theme = m_icons.filePath(QStringLiteral("kelvoxtest"));
    QVERIFY(QDir().mkpath(theme + QStringLiteral("/16x16/status")));
    QFile index(theme + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=kelvoxtest\nDirectories=16x16/status\n\n"
                "[16x16/status]\nSize=16\nContext=Status\nType=Fixed\n");
    index.close();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(theme + QStringLiteral("/16x16/status/audio-volume-high.png")));
    QIcon::setThemeSearchPaths({m_icons.path()});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("kelvoxtest"));
}

void tst_DesktopPlatform::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

void tst_DesktopPlatform::init()
{
    if (m_service)
        m_service->received.clear();
}

void tst_DesktopPlatform::loadedByTheLibrary()
{
    Kelvox::PlatformPlugin *platform = Kelvox::Factory::platformPlugin();
    QVERIFY2(platform, "the library did not load the desktop platform plug-in");
    QCOMPARE(dynamic_cast<QObject *>(platform)->metaObject()->className(), "Kelvox::Desktop::DesktopPlatform");
    QCOMPARE(Kelvox::Platform::applicationName(), QStringLiteral("Kelvox Test Player"));
}

// The library's notice when a device fails, as the user's desktop gets it.
void tst_DesktopPlatform::deviceFallbackNotice()
{
    Kelvox::Platform::notification(
        "AudioDeviceFallback",
        QStringLiteral("<html>The audio playback device <b>Speakers &amp; Co</b> does not work.<br/>"
                       "Falling back to <b>Headphones</b>.</html>"));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->received.size(), 1, 10000);
    const Received &r = m_service->received.first();
    QCOMPARE(r.appName, QStringLiteral("Kelvox Test Player"));
    QCOMPARE(r.replacesId, 0u);
    QCOMPARE(r.summary, QStringLiteral("Audio device"));
    QCOMPARE(r.body, QStringLiteral("The audio playback device Speakers & Co does not work.\nFalling back to Headphones."));
    QCOMPARE(r.actions, QStringList());
    QCOMPARE(r.hints.value(QStringLiteral("category")).toString(), QStringLiteral("device"));
    QCOMPARE(r.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("kelvox-test-player"));
    QCOMPARE(r.timeout, -1);
}

uint tst_DesktopPlatform::notifyWithActions(Receiver *receiver, const char *slot)
{
    const int before = m_service->received.size();
    Kelvox::Platform::notification("AudioDeviceFallback", QStringLiteral("Switching to the device <b>USB</b>"),
                                   {QStringLiteral("Keep"), QStringLiteral("Revert back to device 'Speakers'")},
                                   receiver, slot);
    if (!QTest::qWaitFor([&] { return m_service->received.size() > before; }, 10000))
        return 0;
    return m_service->lastId;
}

void tst_DesktopPlatform::actions_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("before");   // "close": the service closes it first; "delete": the receiver goes
    QTest::addColumn<QList<int>>("chosen");
    QTest::addColumn<int>("reverted");

    QTest::newRow("slot with the index") << QByteArray(SLOT(choose(int))) << "1" << QString() << QList<int>{1} << 0;
    QTest::newRow("first action") << QByteArray(SLOT(choose(int))) << "0" << QString() << QList<int>{0} << 0;
    QTest::newRow("slot without arguments") << QByteArray(SLOT(revert())) << "1" << QString() << QList<int>() << 1;
    QTest::newRow("closed before") << QByteArray(SLOT(choose(int))) << "1" << "close" << QList<int>() << 0;
    QTest::newRow("receiver deleted") << QByteArray(SLOT(choose(int))) << "1" << "delete" << QList<int>() << 0;
    QTest::newRow("unknown key") << QByteArray(SLOT(choose(int))) << "default" << QString() << QList<int>() << 0;
}

// An action the user picks calls the receiver's slot once, with the
// action's index when the slot takes one; a closed notification or a
// receiver that has gone calls nothing.
void tst_DesktopPlatform::actions()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, key);
    QFETCH(QString, before);
    QFETCH(QList<int>, chosen);
    QFETCH(int, reverted);

    auto *receiver = new Receiver;
    QPointer<Receiver> alive(receiver);
    const uint id = notifyWithActions(receiver, slot.constData());
    QVERIFY(id != 0);
    const Received &r = m_service->received.last();
    QCOMPARE(r.actions, (QStringList{"0", "Keep", "1", "Revert back to device 'Speakers'"}));
    QCOMPARE(r.body, QStringLiteral("Switching to the device USB"));

    if (before == QLatin1String("close"))
        Q_EMIT m_service->NotificationClosed(id, 2);
    else if (before == QLatin1String("delete"))
        delete receiver;
    // Another program's notification: not ours to act on.
    Q_EMIT m_service->ActionInvoked(id + 1000, QStringLiteral("0"));
    Q_EMIT m_service->ActionInvoked(id, key);
    // A second pick of the same notification (a service may send both) calls nothing more.
    Q_EMIT m_service->ActionInvoked(id, key);

    if (!chosen.isEmpty() || reverted) {
        QTRY_VERIFY_WITH_TIMEOUT(!alive->chosen.isEmpty() || alive->reverted > 0, 10000);
    }
    QTest::qWait(300); // what else would arrive, arrives now
    if (alive) {
        QCOMPARE(alive->chosen, chosen);
        QCOMPARE(alive->reverted, reverted);
        delete alive.data();
    }
}

void tst_DesktopPlatform::themeIcons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("the theme's own name") << "audio-volume-high" << true;
    QTest::newRow("the library's name for it") << "player-volume" << true;
    QTest::newRow("not in the theme") << "player-volume-muted" << false;
}

void tst_DesktopPlatform::themeIcons()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    const QIcon icon = Kelvox::Platform::icon(name);
    QCOMPARE(!icon.isNull(), found);
    if (found)
        QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
}

QTEST_MAIN(tst_DesktopPlatform)
#include "tst_desktopplatform.moc"
