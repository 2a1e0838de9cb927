// The test-media cache under concurrency: several test processes that ask
// for the same file at once all get the same, complete file, and no
// half-written file is ever left behind.

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>

#include "testmedia.h"

class TestTestMedia : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void concurrentProcesses();
};

void TestTestMedia::concurrentProcesses()
{
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELVOX_TEST_BINARY_DIR"), cache.path());

    QList<QProcess *> makers;
    for (int i = 0; i < 4; ++i) {
        auto *p = new QProcess(this);
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--make")});
        makers << p;
    }
    QStringList paths;
    for (QProcess *p : makers) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 0);
        paths << QString::fromLocal8Bit(p->readAllStandardOutput()).trimmed();
    }
    QVERIFY(!paths.first().isEmpty());
    for (const QString &p : paths)
        QCOMPARE(p, paths.first());

    const QDir dir(cache.path() + QStringLiteral("/testmedia"));
    const QStringList files = dir.entryList(QDir::Files);
    QCOMPARE(files, QStringList{QFileInfo(paths.first()).fileName()});
    // Complete: the container's index, which the ffmpeg program writes last,
    // is there (the file is as long as one made alone).
    QTemporaryDir alone;
    qputenv("KELVOX_TEST_BINARY_DIR", alone.path().toLocal8Bit());
    QCOMPARE(QFileInfo(paths.first()).size(), QFileInfo(TestMedia::path(TestMedia::Mp4H264Aac)).size());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--make"))) {
        // A child: make the file and print its path.
        const QString path = TestMedia::path(TestMedia::Mp4H264Aac);
        std::printf("%s\n", qPrintable(path));
        return path.isEmpty() ? 1 : 0;
    }
    TestTestMedia test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_testmedia.moc"
