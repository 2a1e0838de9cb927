// The backend plug-in as the library meets it: loaded by the real factory
// from the build tree's plug-in directory, enumerating the runtime's real
// devices (the private sound server's sinks), effects and MIME types.
#include <kelvox/backendcapabilities.h>
#include <kelvox/backendinterface.h>
#include <kelvox/factory.h>
#include <kelvox/audiooutputinterface.h>
#include <kelvox/effectinterface.h>
#include <kelvox/mediaobjectinterface.h>
#include <kelvox/objectdescription.h>
#include <kelvox/videowidgetinterface.h>
#include <kelvox/volumefaderinterface.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtTest/QTest>

#include <memory>

using namespace Kelvox;

// Checks the loaded backend plug-in through its public interface: what it enumerates, which node
// objects it creates, and which requests it refuses. Tests reach the plug-in through the factory,
// after initTestCase has pointed Qt's library paths at the build tree. Device tests also drive a
// sound server with pactl, loading and unloading null sinks to imitate hotplugging; without
// PULSE_SERVER in the environment those parts are skipped. The one piece of state shared between
// tests is the id of a loaded sink module, which cleanup uses to restore the server.
class TestBackend : public QObject
{
    Q_OBJECT
private:
    // The factory hands out a plain QObject, so the interface is recovered with a cast that yields
    // null when there is no object or it does not implement BackendInterface.
    // pluginIsTheRootObject checks both steps separately; the later tests use the result directly.
    BackendInterface *backend() { return qobject_cast<BackendInterface *>(Factory::backend()); }

    // Runs pactl; `output` gets what it printed. Returns: success.
    static bool pactl(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        // A pactl that cannot be started also ends up here, because waitForFinished then returns
        // false. The exit status is tested before the code, since the code means nothing after a
        // crash.
        if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        return true;
    }

    static bool unloadModule(const QString &module) { return pactl({QStringLiteral("unload-module"), module}); }

    // The index whose device is called `name` in the current enumeration, -1 when absent.
    int deviceIndex(const QString &name)
    {
        // Asks the backend for a fresh list of indexes on every call, so a sink loaded or unloaded
        // just before is taken into account. The result is the backend's own index, not a position
        // in the list.
        for (int index : backend()->objectDescriptionIndexes(AudioOutputDeviceType)) {
            if (backend()->objectDescriptionProperties(AudioOutputDeviceType, index).value("name").toString() == name)
                return index;
        }
        return -1;
    }

    // Loads a null sink and returns the module id that pactl prints, which unloadModule needs
    // later; the string is empty when pactl fails. The same text serves as sink name and as
    // description, and it is inserted unquoted, so callers pass names without spaces.
    static QString loadSink(const QString &name)
    {
        QString module;
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
               QStringLiteral("sink_properties=device.description=") + name},
              &module);
        return module;
    }

    // Id of the sink module currently loaded by a test, empty when there is none. It is a member
    // rather than a local because a failing QVERIFY or QCOMPARE returns from the test at once, and
    // the module must still be found afterwards.
    QString m_extraModule;

private Q_SLOTS:
    void initTestCase()
    {
        // Only the build tree's plug-ins, never an installed backend.
        QCoreApplication::setLibraryPaths({QStringLiteral(KELVOX_BUILD_PLUGIN_DIR)});
    }

    // Qt Test runs this after every test function, failed ones included, so a hotplug test that
    // stops halfway does not leave its sink behind for the next one.
    void cleanup()
    {
        if (!m_extraModule.isEmpty())
            unloadModule(m_extraModule);
        m_extraModule.clear();
    }

    void pluginIsTheRootObject()
    {
        QObject *object = Factory::backend();
        QVERIFY2(object, "the factory found no backend plug-in");
        QCOMPARE(object->metaObject()->className(), "Kelvox::DS9::Backend");
        QVERIFY(backend());
        QCOMPARE(object->parent(), nullptr);
        QCOMPARE(Factory::identifier(), QStringLiteral("ds9"));
        QVERIFY(!Factory::backendName().isEmpty());
        // indexOfSignal gives -1 for an unknown signature. The text must be the normalized one,
        // with the argument type fully qualified, because it is compared as a string.
        QVERIFY(object->metaObject()->indexOfSignal("objectDescriptionChanged(Kelvox::ObjectDescriptionType)") >= 0);
    }

    void audioOutputDevicesAreTheSoundServers()
    {
        const QList<AudioOutputDevice> devices = BackendCapabilities::availableAudioOutputDevices();
        QStringList names;
        for (const AudioOutputDevice &device : devices)
            names << device.name();
        // Always there, so that playback works without a sound server.
        QVERIFY2(names.contains(QStringLiteral("Null audio device")), qPrintable(names.join(", ")));
        for (const QString &name : qAsConst(names))
            QVERIFY2(!name.isEmpty() && !name.contains(QLatin1Char('\\')), qPrintable(name));
        // The skip stands after the checks above, so the null device and the form of the names are
        // still tested on a machine without the server.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no private sound server (scripts/test-services.sh): only the null device checked");
        QVERIFY2(names.contains(QStringLiteral("Kelvox-Null-Sink")), qPrintable(names.join(", ")));
    }

    void audioOutputDeviceIndexesStayPut()
    {
        const QList<int> first = backend()->objectDescriptionIndexes(AudioOutputDeviceType);
        QVERIFY(!first.isEmpty());
        // A set drops duplicates, so equal sizes mean that no index occurs twice.
        QCOMPARE(QSet<int>(first.cbegin(), first.cend()).size(), first.size());
        QStringList firstNames;
        for (int index : first)
            firstNames << backend()->objectDescriptionProperties(AudioOutputDeviceType, index).value("name").toString();

        const QList<int> second = backend()->objectDescriptionIndexes(AudioOutputDeviceType);
        // Compares values and order. The loop below then relies on both lists having the same
        // length when it looks up firstNames by position.
        QCOMPARE(second, first);
        for (int i = 0; i < second.size(); ++i) {
            const QHash<QByteArray, QVariant> properties =
                backend()->objectDescriptionProperties(AudioOutputDeviceType, second.at(i));
            // The key list must be exactly this one entry; an additional property would fail here
            // as well.
            QCOMPARE(properties.keys(), QList<QByteArray>{"name"});
            QCOMPARE(properties.value("name").toString(), firstNames.at(i));
        }
    }

    void unpluggedDeviceKeepsItsIndex()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the private sound server of scripts/test-services.sh");
        const QString extra = QStringLiteral("Kelvox-Hotplug-A");
        const QString later = QStringLiteral("Kelvox-Hotplug-B");
        // The sink must be absent at the start, otherwise the index found below could belong to a
        // leftover device.
        QCOMPARE(deviceIndex(extra), -1);

        m_extraModule = loadSink(extra);
        QVERIFY(!m_extraModule.isEmpty());
        const int extraIndex = deviceIndex(extra);
        QVERIFY(extraIndex >= 0);

        QVERIFY(unloadModule(m_extraModule));
        m_extraModule.clear();
        // Unplugging has to remove the device from the enumeration, although its index stays
        // reserved for it. The two checks further down depend on this difference.
        QCOMPARE(deviceIndex(extra), -1);

        // A new device takes the next free index, not the vanished one's.
        m_extraModule = loadSink(later);
        QVERIFY(!m_extraModule.isEmpty());
        // If the first sink had been given index 3, this one must get 4: reusing 3 would make a
        // stored index point to another device.
        QCOMPARE(deviceIndex(later), extraIndex + 1);
        QVERIFY(unloadModule(m_extraModule));

        // Plugged in again, the first one has its old index back.
        m_extraModule = loadSink(extra);
        QVERIFY(!m_extraModule.isEmpty());
        // The device is recognised by its name: the sink was loaded as a new module, yet it must
        // return to the index from its first appearance.
        QCOMPARE(deviceIndex(extra), extraIndex);
        QVERIFY(unloadModule(m_extraModule));
        m_extraModule.clear();
    }

    void audioEffectsAreBuiltInsAndLadspa()
    {
        const QList<EffectDescription> effects = BackendCapabilities::availableAudioEffects();
        QSet<QString> names;
        for (const EffectDescription &effect : effects)
            names.insert(effect.name());
        const QStringList builtIns{"Chorus", "Compressor", "Distortion", "Echo", "Flanger", "Gargle", "Reverb"};
        for (const QString &name : builtIns)
            QVERIFY2(names.contains(name), qPrintable(name));
        // The system's LADSPA plug-ins (swh and tap packages) come after them.
        QVERIFY2(effects.size() > builtIns.size() + 10, qPrintable(QString::number(effects.size())));

        // Every enumeration numbers the effects from 0 again.
        const QList<int> indexes = backend()->objectDescriptionIndexes(EffectType);
        QCOMPARE(indexes.size(), effects.size());
        for (int i = 0; i < indexes.size(); ++i)
            QCOMPARE(indexes.at(i), i);
        // A second enumeration must give 0, 1, 2 and so on again, instead of continuing after the
        // last number as device indexes do.
        QCOMPARE(backend()->objectDescriptionIndexes(EffectType), indexes);
    }

    void mimeTypesAreTheRegistrysOnce()
    {
        const QStringList types = backend()->availableMimeTypes();
        // Both registry keys list the same types; each appears once.
        QCOMPARE(QSet<QString>(types.cbegin(), types.cend()).size(), types.size());
        QVERIFY(types.contains(QStringLiteral("audio/x-wav")));
        QVERIFY(types.contains(QStringLiteral("audio/ogg")));
        QVERIFY(BackendCapabilities::availableMimeTypes().contains(QStringLiteral("audio/ogg")));
    }

    // Every node class comes out of the loaded plug-in (a class missing
    // from the module would already have stopped it from loading) with
    // the interface the library talks to.
    void createsEveryNodeClass_data()
    {
        // Each row pairs a class number with the exact class name and the interface's IID string.
        // Taking the IID from qobject_interface_iid keeps the rows in step with the interface
        // declarations.
        QTest::addColumn<int>("objectClass");
        QTest::addColumn<QByteArray>("className");
        QTest::addColumn<QByteArray>("interfaceName");
        QTest::newRow("media object") << int(BackendInterface::MediaObjectClass)
                                      << QByteArray("Kelvox::DS9::MediaObject")
                                      << QByteArray(qobject_interface_iid<MediaObjectInterface *>());
        QTest::newRow("volume fader") << int(BackendInterface::VolumeFaderEffectClass)
                                      << QByteArray("Kelvox::DS9::VolumeEffect")
                                      << QByteArray(qobject_interface_iid<VolumeFaderInterface *>());
        QTest::newRow("audio output") << int(BackendInterface::AudioOutputClass)
                                      << QByteArray("Kelvox::DS9::AudioOutput")
                                      << QByteArray(qobject_interface_iid<AudioOutputInterface *>());
        QTest::newRow("effect") << int(BackendInterface::EffectClass) << QByteArray("Kelvox::DS9::Effect")
                                << QByteArray(qobject_interface_iid<EffectInterface *>());
        QTest::newRow("video widget") << int(BackendInterface::VideoWidgetClass)
                                      << QByteArray("Kelvox::DS9::VideoWidget")
                                      << QByteArray(qobject_interface_iid<VideoWidgetInterface *>());
    }

    void createsEveryNodeClass()
    {
        QFETCH(int, objectClass);
        QFETCH(QByteArray, className);
        QFETCH(QByteArray, interfaceName);
        QList<QVariant> args;
        if (objectClass == BackendInterface::EffectClass) {
            QVERIFY(!backend()->objectDescriptionIndexes(EffectType).isEmpty());
            // An effect needs to know which description it is made from. Effect indexes start at
            // 0, so 0 is valid once the list is known not to be empty.
            args << 0;
        }
        // The video widget takes a widget as its parent only: with another
        // parent it has none.
        QObject parent;
        QObject *object = backend()->createObject(BackendInterface::Class(objectClass), &parent, args);
        QVERIFY(object);
        // Exactly one owner deletes the object: `parent` if it was accepted as parent, otherwise
        // this pointer. That also holds when one of the checks below returns early.
        std::unique_ptr<QObject> orphan(object->parent() ? nullptr : object);
        // Both sides are booleans: the parent must have been taken for every class except the
        // video widget.
        QCOMPARE(object->parent() == &parent, objectClass != BackendInterface::VideoWidgetClass);
        QCOMPARE(object->metaObject()->className(), className.constData());
        // qt_metacast accepts an IID string and returns null unless the class declares that
        // interface, so this is the lookup qobject_cast performs for interfaces.
        QVERIFY(object->qt_metacast(interfaceName.constData()));
    }

    void unsupportedRequestsAreRefused_data()
    {
        QTest::addColumn<int>("objectClass");
        QTest::newRow("audio data output") << int(BackendInterface::AudioDataOutputClass);
        QTest::newRow("visualization") << int(BackendInterface::VisualizationClass);
        QTest::newRow("video data output") << int(BackendInterface::VideoDataOutputClass);
        QTest::newRow("unknown class") << 42;
    }

    void unsupportedRequestsAreRefused()
    {
        QFETCH(int, objectClass);
        QObject parent;
        QCOMPARE(backend()->createObject(BackendInterface::Class(objectClass), &parent), nullptr);
        // A refusal must not leave a half-made object behind as a child of the parent passed in.
        QVERIFY(parent.children().isEmpty());
    }

    void descriptionsOfOtherTypesAreEmpty()
    {
        QVERIFY(backend()->objectDescriptionIndexes(ObjectDescriptionType(7)).isEmpty());
        QVERIFY(backend()->objectDescriptionProperties(ObjectDescriptionType(7), 0).isEmpty());
    }

    void transactionWithoutNodesChangesNothing()
    {
        // Objects that are not backend nodes take no part in a transaction.
        QObject a, b;
        const QSet<QObject *> objects{&a, &b};
        // Two plain QObjects are refused at every step, from start through connect and disconnect
        // to end. The empty sets at the close of the test must be refused too.
        QVERIFY(!backend()->startConnectionChange(objects));
        QVERIFY(!backend()->connectNodes(&a, &b));
        QVERIFY(!backend()->disconnectNodes(&a, &b));
        QVERIFY(!backend()->endConnectionChange(objects));
        QVERIFY(!backend()->startConnectionChange({}));
        QVERIFY(!backend()->endConnectionChange({}));
    }
};

// A widget application: the video widget makes widgets.
QTEST_MAIN(TestBackend)
#include "tst_backend.moc"
