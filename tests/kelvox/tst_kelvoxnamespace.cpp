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
        QTest::newRow("music") << int(Kelvox::MusicCategory) << QStringLiteral("Music");
        QTest::newRow("games is plural") << int(Kelvox::GameCategory) << QStringLiteral("Games");
        QTest::newRow("out of range") << 6 << QString();
    }
    void categoryNames()
    {
        QFETCH(int, category);
        QFETCH(QString, name);
        QCOMPARE(Kelvox::categoryToString(Kelvox::Category(category)), name);
    }
};

QTEST_GUILESS_MAIN(TestKelvoxNamespace)
#include "tst_kelvoxnamespace.moc"
