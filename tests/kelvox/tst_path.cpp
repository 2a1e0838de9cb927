// Paths against the scripted backend: the connection transactions each
// operation sends, their roll-back when the backend refuses a step, and the
// nodes' registrations, which a failed operation must leave untouched.

#include <QtTest/QtTest>

#include <kelvox/backendinterface.h>
#include <kelvox/effect.h>
#include <kelvox/path.h>

#include "kelvoxtest.h"

using namespace Kelvox;
using namespace KelvoxTest;

// Drives Path operations against a backend that records calls, and compares the recorded text with
// the exact transaction expected. Fresh nodes are made before each test or data row, and the
// refusal switches and call log are cleared after that, so a test starts from a quiet, accepting
// backend. A typical test builds a chain, empties the log, arms a refusal if it wants one, runs
// one operation and takes the log. It then looks at the effects and at the path lists of the
// nodes, because the backend's view and the library's own view have to agree after success and
// failure alike.
class TestPath : public QObject
{
    Q_OBJECT

    ScriptedBackendControl *c = nullptr;
    // Replaced for every test, since a path left in a node's list would otherwise leak into the
    // next one. The short names are also the object names that appear in the log.
    QScopedPointer<TestNode> S, S2, K, K2;

    // The index has to be one registered in initTestCase(), that is 10, 11 or 12, and it shows up
    // in the log as Effect10 and so on. Without a parent the caller must delete the effect.
    Effect *newEffect(int index, QObject *parent = nullptr)
    {
        return new Effect(EffectDescription::fromIndex(index), parent);
    }
    // Reading also empties the log, so two successive calls give two separate stretches of backend
    // traffic. A test that takes the log twice relies on this.
    QStringList takeLog()
    {
        const QStringList log = c->callLog();
        c->clearCallLog();
        return log;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setLibraryPaths(BackendDir);
        c = control();
        // A failure here makes Qt Test skip all test functions, so the later code can use c
        // without testing it.
        QVERIFY(c);
        const QHash<int, QVariantHash> props{{10, {{QStringLiteral("name"), QStringLiteral("ten")}}},
                                             {11, {{QStringLiteral("name"), QStringLiteral("eleven")}}},
                                             {12, {{QStringLiteral("name"), QStringLiteral("twelve")}}}};
        // Index 99 is deliberately absent from this set; pathOwnsEffectsItCreated() uses it as an
        // effect that cannot be had.
        c->setDescriptions(EffectType, {10, 11, 12}, props);
    }

    void init()
    {
        S.reset(new TestNode(QStringLiteral("S"), TestNode::Source));
        S2.reset(new TestNode(QStringLiteral("S2"), TestNode::Source));
        K.reset(new TestNode(QStringLiteral("K")));
        K2.reset(new TestNode(QStringLiteral("K2")));
        QVERIFY(S->isValid() && S2->isValid() && K->isValid() && K2->isValid());
        // The previous test may have left the backend refusing. A count of 0 refuses nothing,
        // while n refuses the nth such call from now on and lets later ones through, which is what
        // allows undo calls to succeed.
        c->setAcceptConnectionChange(true);
        c->failConnectNodes(0);
        c->failDisconnectNodes(0);
        // Comes last so that traffic from creating the nodes above stays out of the first
        // comparison.
        c->clearCallLog();
    }

    // Runs after a failed test as well. Local Path values are gone by now, but the nodes' lists
    // may still hold paths, which are torn down as the nodes die.
    void cleanup()
    {
        S.reset();
        S2.reset();
        K.reset();
        K2.reset();
    }

    void createPathConnectsOnePair()
    {
        Path p = createPath(S.data(), K.data());
        QVERIFY(p.isValid());
        // The braces hold the set of nodes touched, printed in alphabetical order, so K precedes S
        // although S is the source. The connect lines keep the real direction, source first.
        QCOMPARE(takeLog(), QStringList({"start{K,S}", "connect S K", "end{K,S}"}));
        QCOMPARE(S->outputPaths(), QList<Path>{p});
        QCOMPARE(K->inputPaths(), QList<Path>{p});
        QVERIFY(S->inputPaths().isEmpty());
        QCOMPARE(p.source(), S.data());
        QCOMPARE(p.sink(), K.data());

        // A copy refers to the same path, which is why comparing values is enough to check the
        // nodes' lists. An invalid path differs from a valid one and equals itself.
        Path copy = p;
        QVERIFY(copy == p);
        QVERIFY(Path() != p);
        Path fresh;
        QVERIFY(fresh == fresh && !fresh.isValid());
    }

    void refusedStartStillCloses()
    {
        c->setAcceptConnectionChange(false);
        // Has to precede the call that warns. Qt Test also fails the test if the announced message
        // never arrives, so the wording is checked too.
        QTest::ignoreMessage(QtWarningMsg, "Kelvox::createPath: Cannot connect QObject(S) to QObject(K).");
        Path p = createPath(S.data(), K.data());
        QVERIFY(!p.isValid());
        // No connect line stands between the two: a refused start stops the work, yet the closing
        // call is still sent.
        QCOMPARE(takeLog(), QStringList({"start{K,S}", "end{K,S}"}));
        QVERIFY(S->outputPaths().isEmpty());
        QVERIFY(K->inputPaths().isEmpty());
    }

    // Each row: the chain S -[effects]- K is built, then one operation runs
    // while the backend refuses the given step; the log must show the steps,
    // the undo calls and one closing call, and the chain must be unchanged.
    void rollBack_data()
    {
        QTest::addColumn<int>("effects");
        QTest::addColumn<QString>("operation");
        // Both counts are 1-based and start when the operation does; 0 means that kind of call is
        // not refused. The expected log marks the refused call with an extra entry right after it.
        QTest::addColumn<int>("failConnect");
        QTest::addColumn<int>("failDisconnect");
        QTest::addColumn<QStringList>("log");

        // Connect call 1 joins S to Effect12 and call 2, Effect12 to K, is refused. The undo first
        // removes the new connection and then makes S to K again; that is connect call 3, so it
        // goes through.
        QTest::newRow("insert: second connection refused")
            << 0 << "insert" << 2 << 0
            << QStringList{"start{Effect12,K,S}", "disconnect S K", "connect S Effect12", "connect Effect12 K",
                           "  refused", "disconnect S Effect12", "connect S K", "end{Effect12,K,S}"};
        // The very first step fails, so there is nothing to undo and the closing call follows at
        // once.
        QTest::newRow("insert: disconnection refused")
            << 0 << "insert" << 0 << 1
            << QStringList{"start{Effect12,K,S}", "disconnect S K", "  refused", "end{Effect12,K,S}"};
        // Only the pair that was really taken apart is connected again; Effect10 to K never came
        // loose.
        QTest::newRow("disconnect: second disconnection refused")
            << 1 << "disconnect" << 0 << 2
            << QStringList{"start{Effect10,K,S}", "disconnect S Effect10", "disconnect Effect10 K",
                           "  refused", "connect S Effect10", "end{Effect10,K,S}"};
        // The chain is S, Effect10, Effect11, K. K is missing from the set because its connection
        // to Effect11 is not touched. The two old pairs are re-made in the order they were cut,
        // not in reverse.
        QTest::newRow("remove: connection refused after both disconnections")
            << 2 << "remove first" << 1 << 0
            << QStringList{"start{Effect10,Effect11,S}", "disconnect S Effect10", "disconnect Effect10 Effect11",
                           "connect S Effect11", "  refused", "connect S Effect10",
                           "connect Effect10 Effect11", "end{Effect10,Effect11,S}"};
        // The refused S2 to K2 connection was never made, so the undo has no disconnection, just
        // the old pair to restore.
        QTest::newRow("reconnect: new pair refused, old one re-made")
            << 0 << "reconnect" << 1 << 0
            << QStringList{"start{K,K2,S,S2}", "disconnect S K", "connect S2 K2", "  refused", "connect S K",
                           "end{K,K2,S,S2}"};
    }
    void rollBack()
    {
        QFETCH(int, effects);
        QFETCH(QString, operation);
        QFETCH(int, failConnect);
        QFETCH(int, failDisconnect);
        QFETCH(QStringList, log);

        // Destroyed after p, but S and K still list the path at that point, so the effects die
        // while it is alive and drop out of it then.
        QObject owner;
        Path p = createPath(S.data(), K.data());
        QList<Effect *> chain;
        for (int i = 0; i < effects; ++i) {
            // With two effects this gives Effect10 and Effect11. Index 12 is kept for the extra
            // effect, so a name in the log stands for one object.
            chain << newEffect(10 + i, &owner);
            QVERIFY(p.insertEffect(chain.last()));
        }
        Effect *extra = newEffect(12, &owner);
        // The log is emptied and the counts are armed only once the chain stands. Armed earlier,
        // the calls that build the chain would use them up.
        c->clearCallLog();
        c->failConnectNodes(failConnect);
        c->failDisconnectNodes(failDisconnect);

        // Any operation text other than the three compared below runs reconnect(), so a new
        // operation needs its own branch.
        bool ok = true;
        if (operation == QLatin1String("insert"))
            ok = p.insertEffect(extra);
        else if (operation == QLatin1String("disconnect"))
            ok = p.disconnect();
        else if (operation == QLatin1String("remove first"))
            ok = p.removeEffect(chain.first());
        else
            ok = p.reconnect(S2.data(), K2.data());
        QVERIFY(!ok);
        QCOMPARE(takeLog(), log);

        // Nothing changed on our side either.
        QCOMPARE(p.effects(), chain);
        QCOMPARE(p.source(), S.data());
        QCOMPARE(p.sink(), K.data());
        QCOMPARE(S->outputPaths(), QList<Path>{p});
        QCOMPARE(K->inputPaths(), QList<Path>{p});
        // The new ends matter in the reconnect row, where a half-done change could leave the path
        // registered with them.
        QVERIFY(S2->outputPaths().isEmpty() && K2->inputPaths().isEmpty());
    }

    void reconnectSameEndsSendsEmptyTransaction_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("backend accepts") << true;
        QTest::newRow("backend refuses the empty set") << false;
    }
    void reconnectSameEndsSendsEmptyTransaction()
    {
        QFETCH(bool, accept);
        Path p = createPath(S.data(), K.data());
        c->clearCallLog();
        c->setAcceptConnectionChange(accept);
        // With both ends unchanged no pair differs, so the result is simply the backend's answer
        // to the empty start call. Either way the closing call is sent and the registrations stay
        // single.
        QCOMPARE(p.reconnect(S.data(), K.data()), accept);
        QCOMPARE(takeLog(), QStringList({"start{}", "end{}"}));
        QCOMPARE(S->outputPaths().size(), 1);
        QCOMPARE(K->inputPaths().size(), 1);
    }

    void reconnect_data()
    {
        QTest::addColumn<int>("effects");
        QTest::addColumn<bool>("newSource");
        QTest::addColumn<bool>("newSink");
        QTest::addColumn<QStringList>("log");
        // K keeps its place but is still in the set, because the pair it belongs to changes.
        QTest::newRow("new source only") << 0 << true << false
                                         << QStringList{"start{K,S,S2}", "disconnect S K", "connect S2 K", "end{K,S,S2}"};
        QTest::newRow("both ends, no effects: one pair each")
            << 0 << true << true
            << QStringList{"start{K,K2,S,S2}", "disconnect S K", "connect S2 K2", "end{K,K2,S,S2}"};
        // All disconnections come before the first connection, so neither end of the effect is
        // ever connected twice.
        QTest::newRow("both ends around an effect")
            << 1 << true << true
            << QStringList{"start{Effect10,K,K2,S,S2}", "disconnect S Effect10", "disconnect Effect10 K",
                           "connect S2 Effect10", "connect Effect10 K2", "end{Effect10,K,K2,S,S2}"};
        // S to Effect10 stays as it is, hence neither a call for it nor S in the set.
        QTest::newRow("new sink after an effect")
            << 1 << false << true
            << QStringList{"start{Effect10,K,K2}", "disconnect Effect10 K", "connect Effect10 K2",
                           "end{Effect10,K,K2}"};
    }
    void reconnect()
    {
        QFETCH(int, effects);
        QFETCH(bool, newSource);
        QFETCH(bool, newSink);
        QFETCH(QStringList, log);
        QObject owner;
        Path p = createPath(S.data(), K.data());
        for (int i = 0; i < effects; ++i)
            QVERIFY(p.insertEffect(newEffect(10 + i, &owner)));
        c->clearCallLog();
        // An end that is not to change is passed as the current node, since reconnect() takes both
        // ends every time.
        TestNode *source = newSource ? S2.data() : S.data();
        TestNode *sink = newSink ? K2.data() : K.data();
        QVERIFY(p.reconnect(source, sink));
        QCOMPARE(takeLog(), log);
        QCOMPARE(source->outputPaths(), QList<Path>{p});
        QCOMPARE(sink->inputPaths(), QList<Path>{p}); // exactly one registration
        // Checked just for a replaced end; an end that was kept must still list the path.
        if (newSource)
            QVERIFY(S->outputPaths().isEmpty());
        if (newSink)
            QVERIFY(K->inputPaths().isEmpty());
    }

    void insertChecksBeforeAnyBackendCall()
    {
        QObject owner;
        Path p = createPath(S.data(), K.data());
        Effect *inChain = newEffect(10, &owner);
        Effect *outside = newEffect(11, &owner);
        Effect *third = newEffect(12, &owner);
        QVERIFY(p.insertEffect(inChain));
        c->clearCallLog();
        // Three bad requests: an effect already in the chain, a position given by an effect that
        // is not in it, and a path that is not valid. The empty log shows that not even a start
        // call was sent.
        QVERIFY(!p.insertEffect(inChain));
        QVERIFY(!p.insertEffect(third, outside));
        QVERIFY(!Path().insertEffect(third));
        QVERIFY(takeLog().isEmpty());

        // Turns S, Effect10, K into S, Effect12, Effect10, K. K's connection is untouched, so it
        // is not in the set. Without a second argument an effect goes to the end of the chain
        // instead.
        QVERIFY(p.insertEffect(third, inChain)); // before the first effect
        QCOMPARE(takeLog(), QStringList({"start{Effect10,Effect12,S}", "disconnect S Effect10",
                                         "connect S Effect12", "connect Effect12 Effect10",
                                         "end{Effect10,Effect12,S}"}));
        QCOMPARE(p.effects(), QList<Effect *>({third, inChain}));
    }

    void sinkDestroyedKeepsInnerConnections()
    {
        QObject owner;
        Path p = createPath(S.data(), K.data());
        Effect *e1 = newEffect(10, &owner);
        Effect *e2 = newEffect(11, &owner);
        QVERIFY(p.insertEffect(e1));
        QVERIFY(p.insertEffect(e2));
        c->clearCallLog();
        K.reset();
        // The dying node is disconnected before its own destruction is logged. Both outer pairs
        // are cut, also the one at the surviving source, while Effect10 to Effect11 gets no call
        // because it stays connected.
        QCOMPARE(takeLog(), QStringList({"start{Effect10,Effect11,K,S}", "disconnect S Effect10",
                                         "disconnect Effect11 K", "end{Effect10,Effect11,K,S}",
                                         "destroyed K"}));
        QVERIFY(!p.isValid());
        QCOMPARE(p.effects(), QList<Effect *>({e1, e2}));
        QVERIFY(S->outputPaths().isEmpty());

        // The chain left behind hangs between new ends...
        QVERIFY(p.reconnect(S2.data(), K2.data()));
        // Two connections are enough here: the inner one never went away, and there are no old
        // outer pairs to cut.
        QCOMPARE(takeLog(), QStringList({"start{Effect10,Effect11,K2,S2}", "connect S2 Effect10",
                                         "connect Effect11 K2", "end{Effect10,Effect11,K2,S2}"}));
        QVERIFY(p.disconnect());
        QVERIFY(p.effects().isEmpty());
    }

    void effectRemovedFromEmptyPath()
    {
        QObject owner;
        Path p = createPath(S.data(), K.data());
        Effect *e1 = newEffect(10, &owner);
        Effect *e2 = newEffect(11, &owner);
        QVERIFY(p.insertEffect(e1));
        QVERIFY(p.insertEffect(e2));
        // Losing the source takes the path off both ends. The log is emptied afterwards so that
        // this tear-down does not mix with the removal under test.
        S.reset();
        c->clearCallLog();
        // Only the inner connection exists; the effect leaves the chain.
        QVERIFY(p.removeEffect(e2));
        QCOMPARE(takeLog(), QStringList({"start{Effect10,Effect11}", "disconnect Effect10 Effect11",
                                         "end{Effect10,Effect11}"}));
        QCOMPARE(p.effects(), QList<Effect *>{e1});
        // Deleting e2 must not make the path act on it again; deleting e1 must still reach the
        // path and empty its chain.
        delete e2; // no longer watched by the path
        delete e1; // the last effect: no pair to send
        QVERIFY(p.effects().isEmpty());
    }

    void effectDestroyedIsRemoved_data()
    {
        QTest::addColumn<bool>("backendRefuses");
        QTest::newRow("backend agrees") << false;
        QTest::newRow("backend refuses: still leaves the chain") << true;
    }
    void effectDestroyedIsRemoved()
    {
        QFETCH(bool, backendRefuses);
        Path p = createPath(S.data(), K.data());
        Effect *e = newEffect(10);
        QVERIFY(p.insertEffect(e));
        c->clearCallLog();
        // The first connect call after the deletion is the one that bridges the gap from S to K,
        // so a count of 1 refuses exactly that.
        c->failConnectNodes(backendRefuses ? 1 : 0);
        delete e;
        const QStringList log = takeLog();
        // Only the first four entries are compared because they are the same in both rows; a
        // refusal adds further entries after them.
        QCOMPARE(log.mid(0, 4), QStringList({"start{Effect10,K,S}", "disconnect S Effect10",
                                             "disconnect Effect10 K", "connect S K"}));
        QVERIFY(p.effects().isEmpty());
        // A destroyed effect cannot be put back, so unlike in rollBack() a refusal does not keep
        // it in the chain.
        QVERIFY(p.isValid());
    }

    void pathOwnsEffectsItCreated()
    {
        {
            Path p = createPath(S.data(), K.data());
            Effect *e = p.insertEffect(EffectDescription::fromIndex(11));
            QVERIFY(e);
            QCOMPARE(p.effects(), QList<Effect *>{e});
            QVERIFY(!p.insertEffect(EffectDescription::fromIndex(99))); // not offered
            // Takes the path out of the nodes' lists. Otherwise they would keep it alive past the
            // end of this scope, and the effect with it. The effect itself outlives the
            // disconnection, as its destruction is logged later.
            QVERIFY(p.disconnect());
            c->clearCallLog();
        } // the last reference goes
        QCOMPARE(takeLog(), QStringList("destroyed Effect11"));
    }

    // The value returned by createPath() dies at the end of its statement, leaving the nodes'
    // lists as the holders. Destroying S has to clear the entry at K as well.
    void pathSurvivesInNodeLists()
    {
        // The application drops its value; the nodes' lists keep the path alive
        // and a dying end still tears it down cleanly.
        createPath(S.data(), K.data());
        QCOMPARE(K->inputPaths().size(), 1);
        S.reset();
        QVERIFY(K->inputPaths().isEmpty());
    }
};

// The include after this line is needed because a class with Q_OBJECT is defined in a source file
// rather than a header.
QTEST_MAIN(TestPath)
#include "tst_path.moc"
