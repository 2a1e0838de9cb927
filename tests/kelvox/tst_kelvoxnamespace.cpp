/*
 * Checks the library's enum-to-text lookups, its meta type registration, integer lists stored
 * through QSettings, and behaviour that belongs to a whole process. Table-driven tests take their
 * rows from the slot of the same name ending in _data, which QtTest runs first. Whatever depends
 * on the environment, on a first use or on the end of a process runs in a child started from
 * KELVOX_PROBE; its argument picks the scenario, and the tests judge it by its output and, for the
 * global static, by how it exits.
 */
#include <QtTest/QtTest>

#include <Kelvox/KelvoxNamespace>

class TestKelvoxNamespace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void categoryNames_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << int(Kelvox::NoCategory) << QString();
        QTest::newRow("notifications") << int(Kelvox::NotificationCategory) << QStringLiteral("Notifications");
        QTest::newRow("music") << int(Kelvox::MusicCategory) << QStringLiteral("Music");
        QTest::newRow("games is plural") << int(Kelvox::GameCategory) << QStringLiteral("Games");
        QTest::newRow("accessibility") << int(Kelvox::AccessibilityCategory) << QStringLiteral("Accessibility");
        // A number that belongs to no named category has to give the empty string; categoryNames()
        // casts it to the enum unchecked.
        QTest::newRow("out of range") << 6 << QString();
    }
    void categoryNames()
    {
        QFETCH(int, category);
        QFETCH(QString, name);
        QCOMPARE(Kelvox::categoryToString(Kelvox::Category(category)), name);
    }

    void metaDataKeys()
    {
        QCOMPARE(Kelvox::metaDataKey(Kelvox::ArtistMetaData), QStringLiteral("ARTIST"));
        QCOMPARE(Kelvox::metaDataKey(Kelvox::DescriptionMetaData), QStringLiteral("DESCRIPTION"));
        // As with the categories, a number without a key gives an empty string.
        QCOMPARE(Kelvox::metaDataKey(Kelvox::MetaData(7)), QString());
    }

    // Registered at load time: usable by name in queued connections at once.
    void metaTypesRegisteredByName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("id");
        QTest::newRow("State") << QByteArray("Kelvox::State") << qMetaTypeId<Kelvox::State>();
        QTest::newRow("ErrorType") << QByteArray("Kelvox::ErrorType") << qMetaTypeId<Kelvox::ErrorType>();
        QTest::newRow("Category") << QByteArray("Kelvox::Category") << qMetaTypeId<Kelvox::Category>();
        QTest::newRow("QList<int>") << QByteArray("QList<int>") << qMetaTypeId<QList<int>>();
    }
    void metaTypesRegisteredByName()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, id);
        // A name that is not registered gives an invalid type with id 0, which matches none of the
        // rows.
        QCOMPARE(QMetaType::fromName(name).id(), id);
    }

    void intListThroughSettings_data()
    {
        QTest::addColumn<QList<int>>("list");
        QTest::newRow("empty") << QList<int>();
        QTest::newRow("one") << QList<int>{7};
        QTest::newRow("order and repeats kept") << QList<int>{5, -1, 2, 5};
    }
    void intListThroughSettings()
    {
        QFETCH(QList<int>, list);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("lists.conf"));
        {
            // The inner block ends this object's life, and its destructor writes pending changes
            // to the file, before the second QSettings opens the same path.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("AudioOutputDevice/Category1"), QVariant::fromValue(list));
        }
        QSettings settings(file, QSettings::IniFormat);
        const QVariant back = settings.value(QStringLiteral("AudioOutputDevice/Category1"));
        // The exact type is compared first, so a list that came back as some other type that
        // merely converts to QList<int> is noticed.
        QCOMPARE(back.metaType(), QMetaType::fromType<QList<int>>());
        QCOMPARE(back.value<QList<int>>(), list);
    }

    void debugSwitch_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << false << QString() << "debug off";
        QTest::newRow("empty is off") << true << QString() << "debug off";
        // The value is not read as a number: any of the non-empty texts here switches debugging
        // on, even "0", while a variable that is set but empty counts as off.
        QTest::newRow("0 is on") << true << QStringLiteral("0") << "debug on";
        QTest::newRow("1 is on") << true << QStringLiteral("1") << "debug on";
    }
    void debugSwitch()
    {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child would otherwise inherit the variable from the environment of the test run, and
        // the "unset" row would not be unset.
        env.remove(QStringLiteral("KELVOX_DEBUG"));
        if (set)
            env.insert(QStringLiteral("KELVOX_DEBUG"), value);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(KELVOX_PROBE), {QStringLiteral("debug")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(), expected);
    }

    void globalStaticConcurrentFirstUse()
    {
        // A first use can happen once per process, so the race needs a fresh one.
        QProcess probe;
        probe.start(QStringLiteral(KELVOX_PROBE), {QStringLiteral("concurrent")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()), QStringLiteral("one instance\n"));
    }

    void globalStaticAfterDestructionIsFatal()
    {
        QProcess probe;
        probe.start(QStringLiteral(KELVOX_PROBE), {QStringLiteral("after-destruction")});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        // How an abort is reported depends on the platform, so either a crash or a non-zero exit
        // code is accepted. The output then shows that the child got as far as the access and
        // printed nothing after it.
        QVERIFY(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0);
        QCOMPARE(out, QStringLiteral("accessing\n"));
        // The directory and the line number are left open, so moving the definition within its
        // file does not break the test.
        const QRegularExpression fatal(QStringLiteral(
            "Fatal Error: Accessed global static 'Kelvox::GlobalData \\*globalInstance\\(\\)' after "
            "destruction\\. Defined at \\S*globaldata\\.cpp:\\d+"));
        QVERIFY2(fatal.match(err).hasMatch(), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestKelvoxNamespace)
#include "tst_kelvoxnamespace.moc"
