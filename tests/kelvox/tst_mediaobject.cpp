// MediaObject against the scripted backend: transport and queries, the
// queue and its gapless hand-over, the URL fallback through the platform
// plug-in, the error override of application streams, and the resume after
// a backend switch. Backend signals also come from a thread of their own.

#include <QtTest/QtTest>

#include <memory>

#include <thread>

#include <kelvox/abstractmediastream.h>
#include <kelvox/mediaobject.h>
#include <kelvox/mediasource.h>
#include <kelvox/platformplugin.h>

#include "kelvoxtest.h"
#include "testplatform/testplatformcontrol.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Each pair is (new state, old state), the argument order of stateChanged. The name is needed
// because QFETCH and Q_DECLARE_METATYPE are macros and would split the written-out type at its
// comma.
typedef QList<QPair<State, State>> Changes;
typedef QMultiMap<QString, QString> MetaMap;
Q_DECLARE_METATYPE(Changes)

class FailingStream : public AbstractMediaStream
{
public:
    FailingStream()
    {
        setObjectName(QStringLiteral("app"));
    }
    // Cuts off the reader while the overrides below still exist. After this destructor a late call
    // to needData() or reset() could no longer reach them. The tests declare the stream after the
    // media object, so it goes first, while the media object is still alive.
    ~FailingStream() override { disconnectFromReader(); }
    // Makes error() callable from the tests, and from a thread of their choice.
    void fail(const QString &text) { error(NormalError, text); }

protected:
    void reset() override {}
    // No data is ever delivered; the tests need the stream just for its errors.
    void needData() override {}
};

/// Records stateChanged as (new, old) pairs and the state() seen at each.
class StateLog : public QObject
{
public:
    explicit StateLog(MediaObject *mo)
        : m_mo(mo)
    {
        // With this object as context, a signal emitted in another thread is recorded later, in
        // this object's own thread, and the connection ends with the log.
        connect(mo, &MediaObject::stateChanged, this, [this](State n, State o) {
            changes << qMakePair(n, o);
            // Read inside the slot, at the moment of the report, so that a signal that disagrees
            // with state() shows up. Entry i here belongs to entry i of changes.
            statesSeen << m_mo->state();
        });
    }
    Changes changes;
    QList<State> statesSeen;

private:
    MediaObject *m_mo;
};

// The result belongs to the current backend object and must not be kept across a backend switch.
// The tests therefore call this again each time, or keep the pointer just where no switch happens.
static ScriptedMediaObjectControl *backend(const MediaObject &mo)
{
    return backendOf<ScriptedMediaObjectControl>(&mo);
}

// Each test makes its own MediaObject, and the object name "mo" is what the logged calls start
// with. A bare takeLog() throws away the calls of the setup, so that the next comparison starts
// empty. Tests that step through states by hand switch off the scripted backend's automatic ones
// first.
class TestMediaObject : public QObject
{
    Q_OBJECT
    TestPlatformControl *platform = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        setLibraryPaths(BackendDir | PlatformDir);
        QVERIFY(control());
        platform = dynamic_cast<TestPlatformControl *>(Factory::platformPlugin());
        QVERIFY(platform);
    }
    void init()
    {
        // urlFallback() can leave stream creation switched on, and the previous test's objects may
        // have logged calls while being destroyed. Both would leak into the next test.
        platform->setMakeStreams(false);
        takeLog();
    }

    void withoutSource()
    {
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.play(); // creates the backend object, sends nothing else
        QCOMPARE(takeLog(), (QStringList{"create MediaObject() mo", "mo.setTickInterval(0)",
                                         "mo.setPrefinishMark(0)", "mo.setTransitionTime(0)"}));
        // Before any source is set the state is LoadingState, not StoppedState, and the times are
        // -1 for unknown, not 0.
        QCOMPARE(mo.state(), LoadingState);
        QCOMPARE(mo.errorType(), NoError);
        QVERIFY(mo.errorString().isEmpty());
        QCOMPARE(mo.totalTime(), qint64(-1));
        QCOMPARE(mo.remainingTime(), qint64(-1));

        MessageLog messages;
        mo.setCurrentSource(MediaSource());
        QCOMPARE(messages.count(QStringLiteral("requested invalid MediaSource")), 1);
        QVERIFY(takeLog().isEmpty()); // nothing was playing
        // With an invalid source both calls are swallowed in the front end; the backend object
        // exists by now, so even its creation is not logged.
        mo.play();
        mo.seek(10);
        QVERIFY(takeLog().isEmpty());
        QCOMPARE(mo.currentSource().type(), MediaSource::Invalid);
    }

    void missingFile()
    {
        // A missing file is never handed to the backend, but the application
        // must learn that it failed and which file it was.
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.play();
        takeLog();
        QSignalSpy states(&mo, &MediaObject::stateChanged);
        MessageLog messages;
        const QString name = QStringLiteral("/nonexistent/kelvox-missing.ogg");
        mo.setCurrentSource(MediaSource(name));
        QCOMPARE(mo.currentSource().type(), MediaSource::Invalid);
        QVERIFY(takeLog().isEmpty());
        QCOMPARE(mo.state(), ErrorState);
        QCOMPARE(mo.errorType(), NormalError);
        QVERIFY2(mo.errorString().contains(name), qPrintable(mo.errorString()));
        // state() shows the error at once, but the signal may come later through the event loop,
        // which QTRY_COMPARE keeps running while it waits.
        QTRY_COMPARE(states.size(), 1);
        QCOMPARE(states.at(0).at(0).value<State>(), ErrorState);

        // The next source starts afresh.
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a.ogg")));
        QCOMPARE(mo.errorType(), NoError);
        QVERIFY(mo.state() != ErrorState);

        // Set before the backend object exists (as createPlayer does): the
        // error comes when the object is set up.
        MediaObject late;
        late.setCurrentSource(MediaSource(name));
        late.play();
        QCOMPARE(late.state(), ErrorState);
        QVERIFY(late.errorString().contains(name));

        // The caller owns the object that createPlayer() returns, hence the unique_ptr.
        std::unique_ptr<MediaObject> player(createPlayer(MusicCategory, MediaSource(name)));
        QCOMPARE(player->state(), ErrorState);
        QVERIFY(player->errorString().contains(name));
    }

    void transportAndMetaData()
    {
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.setTickInterval(100);
        QCOMPARE(mo.tickInterval(), 100);
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a.ogg")));
        takeLog();
        mo.play();
        mo.seek(1200);
        mo.pause();
        QCOMPARE(takeLog(), (QStringList{"mo.play()", "mo.seek(1200)", "mo.pause()"}));
        QCOMPARE(mo.state(), PausedState);

        QMultiMap<QString, QString> meta;
        meta.insert(QStringLiteral("ARTIST"), QStringLiteral("Someone"));
        meta.insert(QStringLiteral("TITLE"), QStringLiteral("Song"));
        QSignalSpy spy(&mo, &MediaObject::metaDataChanged);
        // The backend object is a child of the front-end object, so findChild() reaches it, and
        // its signal is emitted by name. The type name in QArgument has to be spelled as in the
        // normalized signature, without a blank after the comma.
        QMetaObject::invokeMethod(mo.findChild<QObject *>(), "metaDataChanged", QArgument<MetaMap>("QMultiMap<QString,QString>", meta));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(mo.metaData(ArtistMetaData), QStringList{"Someone"});
        // MetaData(0) is the artist key, so lookup by enum and by text must agree. The values 7
        // and -1 lie beyond both ends of the enum and give an empty list.
        QCOMPARE(mo.metaData(QStringLiteral("ARTIST")), mo.metaData(MetaData(0)));
        QVERIFY(mo.metaData(MetaData(7)).isEmpty());
        QVERIFY(mo.metaData(MetaData(-1)).isEmpty());
    }

    void destructionStops_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("stopped");
        // Playback that is running, filling its buffer or merely paused has to be ended by the
        // destructor. A stopped or failed object has nothing left to stop, so no call is sent.
        QTest::newRow("playing") << int(PlayingState) << true;
        QTest::newRow("buffering") << int(BufferingState) << true;
        QTest::newRow("paused") << int(PausedState) << true;
        QTest::newRow("stopped") << int(StoppedState) << false;
        QTest::newRow("error") << int(ErrorState) << false;
    }
    void destructionStops()
    {
        QFETCH(int, state);
        QFETCH(bool, stopped);
        auto *mo = new MediaObject;
        mo->setObjectName(QStringLiteral("mo"));
        mo->setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a.ogg")));
        // Setting a source would otherwise move the object to a state of the backend's choosing;
        // now the row's state is the one the destructor finds.
        backend(*mo)->setAutoStates(false);
        backend(*mo)->changeState(State(state));
        takeLog();
        delete mo;
        QCOMPARE(takeLog().contains(QStringLiteral("mo.stop()")), stopped);
    }

    void queueOperations()
    {
        MediaObject mo;
        const MediaSource a(QUrl(QStringLiteral("http://127.0.0.1/a")));
        const MediaSource b(QUrl(QStringLiteral("http://127.0.0.1/b")));
        mo.enqueue(a); // no current source: a becomes current
        QCOMPARE(mo.currentSource(), a);
        QVERIFY(mo.queue().isEmpty());
        mo.enqueue(b);
        QCOMPARE(mo.queue(), QList<MediaSource>{b});
        // Replaces the queue instead of appending to it: b was queued already and still appears
        // once. That a is also the current source does not keep it out.
        mo.setQueue(QList<MediaSource>{a, b});
        QCOMPARE(mo.queue(), (QList<MediaSource>{a, b}));
        mo.enqueue(QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1/c"))});
        QCOMPARE(mo.queue().size(), 3);
        QCOMPARE(mo.queue().last().url(), QUrl(QStringLiteral("http://127.0.0.1/c")));
        mo.clearQueue();
        QVERIFY(mo.queue().isEmpty());
    }

    void handOver_data()
    {
        QTest::addColumn<bool>("enqueueInHandler");
        QTest::newRow("application enqueues in aboutToFinish") << true;
        QTest::newRow("nothing follows") << false;
    }
    void handOver()
    {
        QFETCH(bool, enqueueInHandler);
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a")));
        const MediaSource c(QUrl(QStringLiteral("http://127.0.0.1/c")));
        QSignalSpy about(&mo, &MediaObject::aboutToFinish);
        QSignalSpy current(&mo, &MediaObject::currentSourceChanged);
        connect(&mo, &MediaObject::aboutToFinish, this, [&] {
            if (enqueueInHandler)
                mo.enqueue(c);
        });
        takeLog();
        // All of this happens inside the one call. The queue is empty, so aboutToFinish asks the
        // application, whose slot runs directly and may enqueue c. Only after that is the next
        // source sent to the backend.
        backend(mo)->emitAboutToFinish();
        QCOMPARE(about.size(), 1);
        if (!enqueueInHandler) {
            // An invalid source is sent on purpose: it tells the backend that nothing follows.
            QCOMPARE(takeLog(), QStringList{"mo.setNextSource(invalid)"});
            return;
        }
        QCOMPARE(takeLog(), QStringList{"mo.setNextSource(http://127.0.0.1/c)"});
        QCOMPARE(mo.currentSource(), c); // already, before the backend switched
        // c stays in the queue although it is already the current source. It leaves when the
        // backend reports that it has really switched, which the next step simulates.
        QCOMPARE(mo.queue(), QList<MediaSource>{c});
        backend(mo)->emitCurrentSourceChanged(c);
        QVERIFY(mo.queue().isEmpty());
        QCOMPARE(current.size(), 1);
        QCOMPARE(current.at(0).at(0).value<MediaSource>(), c);
    }

    void handOverWithQueue()
    {
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a")));
        const MediaSource b(QUrl(QStringLiteral("http://127.0.0.1/b")));
        mo.enqueue(b);
        QSignalSpy about(&mo, &MediaObject::aboutToFinish);
        QSignalSpy current(&mo, &MediaObject::currentSourceChanged);
        takeLog();
        backend(mo)->emitAboutToFinish();
        QCOMPARE(about.size(), 0); // a queue needs no help from the application
        QCOMPARE(takeLog(), QStringList{"mo.setNextSource(http://127.0.0.1/b)"});
        // A look-alike is another source: the queue stays, the change is relayed.
        backend(mo)->emitCurrentSourceChanged(MediaSource(QUrl(QStringLiteral("http://127.0.0.1/b"))));
        QCOMPARE(mo.queue(), QList<MediaSource>{b});
        QCOMPARE(current.size(), 1);
        // Now the source is the queued one itself, not another built from the same URL, so it is
        // taken off the queue. Both reports were passed on, hence two signals.
        backend(mo)->emitCurrentSourceChanged(b);
        QVERIFY(mo.queue().isEmpty());
        QCOMPARE(current.size(), 2);
    }

    // The backend fails on a URL; the platform plug-in may have a stream for it.
    void urlFallback_data()
    {
        QTest::addColumn<bool>("platformStream");
        QTest::addColumn<QList<int>>("before");  // backend states up to the failure
        QTest::addColumn<QList<int>>("after");   // backend states while it loads the stream
        QTest::addColumn<int>("masked");         // state() right after the failure
        QTest::addColumn<Changes>("expected");   // what the application sees from the failure on
        QTest::addColumn<QStringList>("calls");
        const auto P = [](State n, State o) { return qMakePair(n, o); };
        // Buffering means that playback was wanted, so play() is repeated after the stream is set.
        // state() stays at BufferingState, the backend's own LoadingState is hidden, and the
        // application sees a single change from buffering to playing.
        QTest::newRow("from buffering")
            << true << QList<int>{LoadingState, BufferingState} << QList<int>{LoadingState, PlayingState}
            << int(BufferingState) << Changes{P(PlayingState, BufferingState)}
            << QStringList{"mo.setSource(stream:fallback)", "mo.play()"};
        // Playback had not begun, so no play() is sent. The failure and the second loading look
        // like one long LoadingState to the application, which then sees the stop and the start.
        QTest::newRow("from loading")
            << true << QList<int>{LoadingState} << QList<int>{LoadingState, StoppedState, PlayingState}
            << int(LoadingState) << Changes{P(StoppedState, LoadingState), P(PlayingState, StoppedState)}
            << QStringList{"mo.setSource(stream:fallback)"};
        // The application has already seen PlayingState, so the failure cannot be hidden
        // completely: it is shown as a return to LoadingState, and an error message is logged as
        // well.
        QTest::newRow("from playing")
            << true << QList<int>{LoadingState, BufferingState, PlayingState}
            << QList<int>{LoadingState, StoppedState, PlayingState} << int(LoadingState)
            << Changes{P(LoadingState, PlayingState), P(StoppedState, LoadingState), P(PlayingState, StoppedState)}
            << QStringList{"mo.setSource(stream:fallback)"};
        // Without a stream to fall back on, the backend's error goes through unchanged and nothing
        // is sent to the backend.
        QTest::newRow("no platform stream")
            << false << QList<int>{LoadingState, BufferingState} << QList<int>{} << int(ErrorState)
            << Changes{P(ErrorState, BufferingState)} << QStringList{};
    }
    void urlFallback()
    {
        QFETCH(bool, platformStream);
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(int, masked);
        QFETCH(Changes, expected);
        QFETCH(QStringList, calls);
        platform->setMakeStreams(platformStream);
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/radio")));
        ScriptedMediaObjectControl *b = backend(mo);
        // Otherwise the setSource() and play() calls of the fallback could add states of their own
        // between those listed in the row.
        b->setAutoStates(false);
        for (int s : before)
            b->changeState(State(s));
        // Created after the states leading up to the failure, so those are not in the log.
        StateLog log(&mo);
        takeLog();
        MessageLog messages;
        // The error text is set before the state changes, so it is already there when the front
        // end reacts to ErrorState.
        b->setError(NormalError, QStringLiteral("cannot open"));
        b->changeState(ErrorState);
        // The switch to the stream is complete when changeState() returns; no event loop has run
        // in between.
        QCOMPARE(takeLog(), calls);
        QCOMPARE(mo.state(), State(masked));
        QCOMPARE(messages.count(QStringLiteral("ERROR:")), before.last() == PlayingState ? 1 : 0);
        QCOMPARE(mo.currentSource().type(), MediaSource::Url); // the front end keeps the URL
        for (int s : after)
            b->changeState(State(s));
        QCOMPARE(log.changes, expected);
        // state() agreed with each change as it was reported, and follows the backend now.
        for (int i = 0; i < log.changes.size(); ++i)
            QCOMPARE(log.statesSeen.at(i), log.changes.at(i).first);
        QCOMPARE(mo.state(), platformStream ? PlayingState : ErrorState);
        if (!platformStream)
            QCOMPARE(mo.errorString(), QStringLiteral("cannot open"));
    }

    void streamErrorOverride()
    {
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        FailingStream stream;
        mo.setCurrentSource(MediaSource(&stream));
        QCOMPARE(mo.state(), StoppedState);
        StateLog log(&mo);
        stream.fail(QStringLiteral("network gone"));
        QVERIFY(log.changes.isEmpty()); // never from inside the stream's call
        // The override answers state() immediately, while stateChanged waits for the event loop.
        QCOMPARE(mo.state(), ErrorState);
        QTRY_COMPARE(log.changes.size(), 1);
        QCOMPARE(log.changes.at(0), qMakePair(ErrorState, StoppedState));
        QCOMPARE(mo.errorType(), NormalError);
        QCOMPARE(mo.errorString(), QStringLiteral("network gone"));

        // A new source does not inherit the stream's error.
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/next")));
        QCOMPARE(mo.state(), StoppedState);
        QCOMPARE(mo.errorType(), NoError);
        QVERIFY(mo.errorString().isEmpty());
        // Unlike the error, this change is reported before setCurrentSource() returns: the old
        // state is the stream's error, the new one comes from the backend.
        QCOMPARE(log.changes.at(1), qMakePair(StoppedState, ErrorState));
        QCOMPARE(log.statesSeen.last(), log.changes.last().first);
    }

    void streamErrorFromReadingThread()
    {
        MediaObject mo;
        FailingStream stream;
        mo.setCurrentSource(MediaSource(&stream));
        StateLog log(&mo);
        std::thread reader([&] { stream.fail(QStringLiteral("read failed")); });
        // After the join the failing call has fully returned, so what is still open is the
        // delivery in this thread, which the QTRY_COMPARE below waits for.
        reader.join();
        QTRY_COMPARE(log.changes.size(), 1);
        QCOMPARE(log.changes.at(0), qMakePair(ErrorState, StoppedState));
        QCOMPARE(mo.errorString(), QStringLiteral("read failed"));
        // Whatever the backend still does with the failed stream stays hidden.
        backend(mo)->changeState(PlayingState);
        QCOMPARE(log.changes.size(), 1);
        QCOMPARE(mo.state(), ErrorState);
    }

    void streamErrorReportedBeforeAttaching()
    {
        MediaObject mo;
        FailingStream stream;
        stream.fail(QStringLiteral("early"));
        // The stream keeps an error reported while nobody was attached, and attaching it takes the
        // error over, type and text alike.
        mo.setCurrentSource(MediaSource(&stream));
        QCOMPARE(mo.state(), ErrorState);
        QCOMPARE(mo.errorString(), QStringLiteral("early"));
        // Attaching the same stream again (as every backend setup does) is harmless.
        mo.setCurrentSource(MediaSource(&stream));
        QCOMPARE(mo.state(), ErrorState);
    }

    void stateFromAnotherThread()
    {
        MediaObject mo;
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a")));
        StateLog log(&mo);
        QSignalSpy current(&mo, &MediaObject::currentSourceChanged);
        const MediaSource next(QUrl(QStringLiteral("http://127.0.0.1/b")));
        // The media object already has a current source, so this one goes to the queue, where the
        // change reported below has to find and remove it.
        mo.enqueue(next);
        std::thread streaming([&] {
            backend(mo)->changeState(PlayingState);
            backend(mo)->emitCurrentSourceChanged(next);
        });
        streaming.join();
        // Both signals were emitted before the join returned, yet nothing may arrive until this
        // thread's event loop runs.
        QVERIFY(log.changes.isEmpty());
        // Waits for the second of the two signals. As the order is kept across the threads, the
        // state change sent first must have arrived by then.
        QTRY_COMPARE(current.size(), 1);
        QCOMPARE(log.changes, (Changes{qMakePair(PlayingState, StoppedState)}));
        QCOMPARE(current.at(0).at(0).value<MediaSource>(), next);
        QVERIFY(mo.queue().isEmpty());
    }

    void backendSwitchResumes()
    {
        MediaObject mo;
        mo.setObjectName(QStringLiteral("mo"));
        mo.setTickInterval(250);
        mo.setCurrentSource(QUrl(QStringLiteral("http://127.0.0.1/a")));
        mo.play();
        // Gives the old backend object a position, which has to be saved before it is deleted and
        // sought again on the new one.
        backend(mo)->setCurrentTime(5000);
        StateLog log(&mo);
        const int instance = control()->instanceNumber();
        requestBackendSwitch();
        QVERIFY(control()->instanceNumber() != instance);
        // The new backend object starts elsewhere: one change tells the
        // application, before the new object loads the source.
        QCOMPARE(log.changes, (Changes{qMakePair(LoadingState, PlayingState), qMakePair(StoppedState, LoadingState)}));
        // The first entry, skipped by mid(1), is the creation of the object. The settings come
        // before the source, so they apply from the moment it is loaded.
        QCOMPARE(takeLog().mid(1), (QStringList{"mo.setTickInterval(250)", "mo.setPrefinishMark(0)",
                                                "mo.setTransitionTime(0)", "mo.setSource(http://127.0.0.1/a)"}));
        // Playback resumes later, from the event loop. The wait looks at callLog() because
        // takeLog() would empty the log at each try and lose the calls compared next.
        QTRY_VERIFY(!control()->callLog().isEmpty());
        // Playback is started before the seek, and the position is the 5000 read from the old
        // object.
        QCOMPARE(takeLog(), (QStringList{"mo.play()", "mo.seek(5000)"}));
        QCOMPARE(mo.state(), PlayingState);
        QCOMPARE(log.changes.last(), qMakePair(PlayingState, StoppedState));
        QCOMPARE(mo.currentTime(), qint64(5000));
    }
};

QTEST_MAIN(TestMediaObject)
#include "tst_mediaobject.moc"
