// Playback through the public classes in every kind of application: the
// same tests built as a console program (QCoreApplication), a QML-style
// program (QGuiApplication) and a widget program (QApplication). The end
// of the media arrives as a graph event, so finished(), the queue's switch
// and the end state show whether the graph events reach the media object
// in an application without widgets.
#include "playbacktest.h"
#include "testmedia.h"

#include <kelvox/audiooutput.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/path.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#if defined(KELVOX_TEST_QAPPLICATION)
#include <QtWidgets/QApplication>
#elif defined(KELVOX_TEST_QGUIAPPLICATION)
#include <QtGui/QGuiApplication>
#endif

#include <memory>

using namespace Kelvox;
using PlaybackTest::describe;

namespace
{

// Generous bounds for a loaded machine (and the sanitizer builds).
constexpr int kLoadTimeout = 20000;

// A media object playing into an audio output of the music category.
struct Player
{
    Player()
    {
        media.setTickInterval(100);
        path = createPath(&media, &output);
    }
    AudioOutput output{MusicCategory};
    MediaObject media;
    Path path;
};

} // namespace

class tst_AppTypes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void playsToTheEnd();
    void queueSwitchesAndFinishes();
    void missingFileEndsInError();

private:
    // Every warning fails the test (the graphs once warned that without a
    // QApplication their events would not be delivered).
    static void failOnWarnings() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    bool m_ready = false;
    QString m_why;
};

void tst_AppTypes::initTestCase()
{
    failOnWarnings();
    // The program is of the kind it claims to be.
#if defined(KELVOX_TEST_QAPPLICATION)
    QVERIFY(qobject_cast<QApplication *>(QCoreApplication::instance()));
#elif defined(KELVOX_TEST_QGUIAPPLICATION)
    QVERIFY(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    QVERIFY(!QCoreApplication::instance()->inherits("QApplication"));
#else
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
#endif
    PlaybackTest::useBuildTreePlugins();
    m_ready = PlaybackTest::backendMakesPlayers(&m_why);
    for (TestMedia::Kind kind : {TestMedia::WavS16, TestMedia::Flac})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
}

void tst_AppTypes::init()
{
    failOnWarnings();
    const QString skip = PlaybackTest::skipReason(m_ready, m_why);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

// One source to its end: the timer-driven signals on the way, then
// finished() once, from the graph's end-of-media event, and the object
// rests paused at the end.
void tst_AppTypes::playsToTheEnd()
{
    Player p;
    QSignalSpy finished(&p.media, &MediaObject::finished);
    QSignalSpy aboutToFinish(&p.media, &MediaObject::aboutToFinish);
    QSignalSpy ticks(&p.media, &MediaObject::tick);
    QSignalSpy totalTime(&p.media, &MediaObject::totalTimeChanged);
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
    p.media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() > 0 || p.media.state() == ErrorState, qPrintable(describe(p.media)),
                              kLoadTimeout + 3 * TestMedia::kDurationMs);
    QCOMPARE(p.media.state() == ErrorState ? describe(p.media) : QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(p.media.state(), PausedState, 5000);
    QTest::qWait(300); // a second finished() would come now
    QCOMPARE(finished.count(), 1);
    QCOMPARE(aboutToFinish.count(), 1);
    QVERIFY2(ticks.count() >= 5, qPrintable(QString::number(ticks.count())));
    QVERIFY(!totalTime.isEmpty());
    QVERIFY2(qAbs(totalTime.last().at(0).toLongLong() - TestMedia::kDurationMs) <= 60,
             qPrintable(QString::number(totalTime.last().at(0).toLongLong())));
    QVERIFY2(qAbs(p.media.currentTime() - p.media.totalTime()) <= 100,
             qPrintable(QStringLiteral("%1 of %2").arg(p.media.currentTime()).arg(p.media.totalTime())));
}

// A queue of two: the first source's end switches to the second
// (currentSourceChanged), whose end is the one finished().
void tst_AppTypes::queueSwitchesAndFinishes()
{
    Player p;
    const MediaSource second(TestMedia::path(TestMedia::Flac));
    QSignalSpy finished(&p.media, &MediaObject::finished);
    QSignalSpy sourceChanged(&p.media, &MediaObject::currentSourceChanged);
    QSignalSpy aboutToFinish(&p.media, &MediaObject::aboutToFinish);
    p.media.setCurrentSource(MediaSource(TestMedia::path(TestMedia::WavS16)));
    p.media.enqueue(second);
    p.media.play();
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() > 0 || p.media.state() == ErrorState, qPrintable(describe(p.media)),
                              kLoadTimeout + 6 * TestMedia::kDurationMs);
    QCOMPARE(p.media.state() == ErrorState ? describe(p.media) : QString(), QString());
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(sourceChanged.count(), 1);
    QCOMPARE(sourceChanged.first().at(0).value<MediaSource>(), second);
    QCOMPARE(p.media.currentSource(), second);
    // The library hands the queued source over instead of announcing the
    // first source's end: only the last source's end is announced.
    QCOMPARE(aboutToFinish.count(), 1);
    QCOMPARE(p.media.queue().size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(p.media.state(), PausedState, 5000);
}

// A file that is not there ends in ErrorState with a readable text, and
// nothing is reported as finished.
void tst_AppTypes::missingFileEndsInError()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Player p;
    QSignalSpy finished(&p.media, &MediaObject::finished);
    // The library names the source it cannot use: the one warning expected.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid MediaSource")));
    p.media.setCurrentSource(MediaSource(dir.filePath(QStringLiteral("missing.wav"))));
    p.media.play();
    QTRY_COMPARE_WITH_TIMEOUT(p.media.state(), ErrorState, kLoadTimeout);
    QVERIFY(p.media.errorType() != NoError);
    QVERIFY2(PlaybackTest::isReadableError(p.media.errorString()), qPrintable(p.media.errorString()));
    QTest::qWait(300);
    QCOMPARE(p.media.state(), ErrorState);
    QCOMPARE(finished.count(), 0);
}

int main(int argc, char **argv)
{
#if defined(KELVOX_TEST_QAPPLICATION)
    QApplication app(argc, argv);
#elif defined(KELVOX_TEST_QGUIAPPLICATION)
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    tst_AppTypes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apptypes.moc"
