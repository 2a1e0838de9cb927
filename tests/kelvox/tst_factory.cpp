// The factory through the real plug-in search: library paths with a missing
// directory and a non-plug-in file before the scripted backend, the test
// platform plug-in, backend object creation, media nodes and backend switches.
// Runs with KELVOX_DEBUG set, so the search's debug lines can be checked.

#include <QtTest/QtTest>

#include <kelvox/backendinterface.h>
#include <kelvox/factory.h>
#include <kelvox/platformplugin.h>

#include "kelvoxtest.h"
#include "medianodedestructionhandler_p.h"
#include "testplatform/testplatformcontrol.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Removes itself from the node it watches while it is told of its end.
class SelfRemovingHandler : public MediaNodeDestructionHandler
{
public:
    explicit SelfRemovingHandler(QStringList *log, const QString &name, bool removeSelf)
        : m_log(log), m_name(name), m_removeSelf(removeSelf)
    {
    }
    void mediaNodeDestroyed(MediaNodePrivate *node) override
    {
        *m_log << m_name;
        if (m_removeSelf)
            node->removeDestructionHandler(this);
    }

private:
    QStringList *m_log;
    QString m_name;
    bool m_removeSelf;
};

static void switchBackend()
{
    QVERIFY(QMetaObject::invokeMethod(Factory::sender(), "kelvoxBackendChanged"));
}

class TestFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setLibraryPaths(MissingDir | JunkDir | BackendDir | PlatformDir);
    }

    void pluginSearch()
    {
        QVERIFY(!Factory::backend(false)); // asks, loads nothing
        QCOMPARE(Factory::backendName(), QString());

        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        MessageLog messages;
        QObject *backend = Factory::backend();
        QVERIFY(backend);
        QCOMPARE(changed.count(), 1);
        QVERIFY(qobject_cast<BackendInterface *>(backend));
        QVERIFY(control());
        QCOMPARE(Factory::backendName(), QStringLiteral("Scripted"));
        QCOMPARE(Factory::backendComment(), QString()); // not a property of this backend

        // The missing directory is skipped with a debug line, the non-plug-in
        // file gives a load failure and the search goes on to the next path.
        const QString missing = QDir(pluginPath("missing") + QStringLiteral("/kelvox_backend/")).absolutePath();
        QCOMPARE(messages.count(QStringLiteral("\"%1\" does not exist").arg(missing)), 1);
        QCOMPARE(messages.count(QStringLiteral("  load failed:")), 1);
        QCOMPARE(messages.count(QStringLiteral("WARNING:")), 0);

        // The platform plug-in was asked for a backend first.
        auto *platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
        QVERIFY(platform->requests().contains(QStringLiteral("createBackend")));

        QCOMPARE(Factory::backend(), backend); // loaded once
        QCOMPARE(changed.count(), 1);
    }

    void platformFunctions()
    {
        auto *platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
        platform->clearRequests();
        platform->setVetoedMimeTypes({QStringLiteral("audio/x-vetoed")});
        QCOMPARE(Platform::loadVolume(QStringLiteral("out")), 0.25);
        QCOMPARE(Platform::applicationName(), QStringLiteral("platform-app"));
        QVERIFY(!Platform::icon(QStringLiteral("player-volume")).isNull());
        QVERIFY(!Factory::isMimeTypeAvailable(QStringLiteral("audio/x-vetoed")));
        QVERIFY(Factory::isMimeTypeAvailable(QStringLiteral("audio/ogg")));
        QCOMPARE(platform->requests(),
                 QStringList({QStringLiteral("icon player-volume"), QStringLiteral("mimetype audio/x-vetoed"),
                              QStringLiteral("mimetype audio/ogg")}));
    }

    void createFunctions_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("logged");
        QTest::newRow("media object") << 0 << "create MediaObject() P";
        QTest::newRow("volume fader") << 1 << "create VolumeFaderEffect() P";
        QTest::newRow("audio output") << 2 << "create AudioOutput() P";
        QTest::newRow("audio data output") << 3 << "create AudioDataOutput() P";
        QTest::newRow("visualization") << 4 << "create Visualization() P";
        QTest::newRow("video data output") << 5 << "create VideoDataOutput() P";
        QTest::newRow("effect, index unchanged") << 6 << "create Effect(-17) P";
        QTest::newRow("video widget") << 7 << "create VideoWidget() P";
    }
    void createFunctions()
    {
        QFETCH(int, which);
        QFETCH(QString, logged);
        QObject parent;
        parent.setObjectName(QStringLiteral("P"));
        auto create = [&]() -> QObject * {
            switch (which) {
            case 0: return Factory::createMediaObject(&parent);
            case 1: return Factory::createVolumeFaderEffect(&parent);
            case 2: return Factory::createAudioOutput(&parent);
            case 3: return Factory::createAudioDataOutput(&parent);
            case 4: return Factory::createVisualization(&parent);
            case 5: return Factory::createVideoDataOutput(&parent);
            case 6: return Factory::createEffect(-17, &parent);
            default: return Factory::createVideoWidget(&parent);
            }
        };
        // The backend's own key goes back unchanged, whatever its value.
        control()->setDescriptions(EffectType, {-17}, {{-17, {{QStringLiteral("name"), QStringLiteral("odd")}}}});
        control()->clearCallLog();
        QObject *o = create();
        QVERIFY(o);
        QCOMPARE(o->parent(), &parent);
        QCOMPARE(control()->callLog(), QStringList(logged));

        // A class the backend does not support gives null.
        control()->setNullClasses({which});
        QVERIFY(!create());
        control()->setNullClasses({});
    }

    void descriptionChangeRelay()
    {
        QSignalSpy devices(Factory::sender(), &Factory::Sender::availableAudioOutputDevicesChanged);
        control()->announceDescriptionChange(EffectType);
        QCOMPARE(devices.count(), 0);
        control()->announceDescriptionChange(AudioOutputDeviceType);
        QCOMPARE(devices.count(), 1);
    }

    void nodeCreatesBackendObjectOnce()
    {
        control()->clearCallLog();
        {
            TestNode node(QStringLiteral("N"));
            QVERIFY(node.inputPaths().isEmpty());
            QVERIFY(node.outputPaths().isEmpty());
            QVERIFY(!node.backendObjectNow());
            QVERIFY(node.isValid());
            QVERIFY(node.isValid());
            QCOMPARE(node.backendObjectNow()->parent(), &node);
            QCOMPARE(control()->callLog(), QStringList(QStringLiteral("create AudioOutput() N")));
        }
        QCOMPARE(control()->callLog().last(), QStringLiteral("destroyed N"));

        // A node that never got a backend object deletes nothing.
        control()->clearCallLog();
        { TestNode unused(QStringLiteral("U")); }
        QVERIFY(control()->callLog().isEmpty());
    }

    void destructionHandlers()
    {
        QStringList told;
        SelfRemovingHandler first(&told, QStringLiteral("first"), true);
        SelfRemovingHandler second(&told, QStringLiteral("second"), false);
        {
            TestNode node(QStringLiteral("H"));
            node.priv()->addDestructionHandler(&first);
            node.priv()->addDestructionHandler(&second);
        }
        QCOMPARE(told, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    }

    void switchRefused_data()
    {
        QTest::addColumn<bool>("holdVisualization");
        QTest::newRow("application holds a visualization") << true;
        QTest::newRow("a node refuses to let go") << false;
    }
    void switchRefused()
    {
        QFETCH(bool, holdVisualization);
        TestNode a(QStringLiteral("A"));
        TestNode b(QStringLiteral("B"), TestNode::Source);
        QVERIFY(a.isValid() && b.isValid());
        QScopedPointer<QObject> visualization(holdVisualization ? Factory::createVisualization() : nullptr);
        b.priv()->refuseDeletion = !holdVisualization;

        const int instance = control()->instanceNumber();
        control()->clearCallLog();
        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        MessageLog messages;
        switchBackend();

        QCOMPARE(changed.count(), 0);
        QCOMPARE(control()->instanceNumber(), instance);
        QCOMPARE(messages.count(QStringLiteral("WARNING: we were asked to change the backend")), 1);
        // Nodes that let go got fresh objects from the same backend, newest node first.
        QStringList expected;
        if (holdVisualization)
            expected << QStringLiteral("destroyed B");
        expected << QStringLiteral("destroyed A");
        if (holdVisualization)
            expected << QStringLiteral("create MediaObject() B");
        expected << QStringLiteral("create AudioOutput() A");
        QCOMPARE(control()->callLog(), expected);
        QVERIFY(a.backendObjectNow() && b.backendObjectNow());
        b.priv()->refuseDeletion = false;
    }

    void switchSucceeds()
    {
        TestNode a(QStringLiteral("A"));
        QVERIFY(a.isValid());
        QPointer<QObject> oldBackend = Factory::backend();
        const int instance = control()->instanceNumber();
        QSignalSpy changed(Factory::sender(), &Factory::Sender::backendChanged);
        switchBackend();

        QCOMPARE(changed.count(), 1);
        QVERIFY(!oldBackend); // the old root object was deleted
        QVERIFY(control());
        QVERIFY(control()->instanceNumber() != instance);
        QCOMPARE(control()->callLog(), QStringList(QStringLiteral("create AudioOutput() A")));
        QCOMPARE(a.backendObjectNow()->parent(), &a);
    }

    void shutdownDeletesSurvivors()
    {
        // The factory goes with the application object; watch it in a child.
        QProcess probe;
        probe.start(QStringLiteral(KELVOX_PROBE), {QStringLiteral("shutdown")});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(probe.exitCode(), 0);
        // First the nodes let go of their objects, then the survivors go, the
        // object of a node that refused among them (once: the node, which
        // outlives the factory, must not delete it again).
        QCOMPARE(out, QStringLiteral("main returned\nnode object deleted\nrefused object deleted\n"
                                     "held object deleted\n"));
        QVERIFY2(err.contains(QStringLiteral("ERROR: The backend objects are not deleted as was requested.")),
                 qPrintable(err));
    }
};

QTEST_MAIN(TestFactory)
#include "tst_factory.moc"
