// Graph events delivered to a window: after SetNotifyWindow each event
// posts the message, which reaches the widget's native event handler on
// the GUI thread; the handler drains the queue as an application does.
// Also the whole path of a typical graph: source -> tee -> two sinks that
// runs, pauses, seeks, stops and completes, all through public interfaces.
#include <windows.h>
#include <dshow.h>

#include <QtTest>
#include <QWidget>

#include <thread>

#include "filters/base/comref.h"
#include "testfilters.h"

using kxds::Ref;
using namespace kxtest;

namespace {

constexpr UINT kGraphMessage = WM_APP + 1;
constexpr LONG_PTR kInstance = 0x4b58;

// Drains the graph's events when the notify message arrives.
class EventWindow : public QWidget
{
public:
    Ref<IMediaEventEx> events;
    std::vector<LONG> codes;
    int messages = 0;
    bool wrongThread = false;
    bool wrongParam = false;

protected:
    bool nativeEvent(const QByteArray &type, void *message, qintptr *result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        auto *msg = static_cast<MSG *>(message);
        if (msg->message != kGraphMessage)
            return false;
        ++messages;
        if (QThread::currentThread() != qApp->thread())
            wrongThread = true;
        if (msg->lParam != kInstance)
            wrongParam = true;
        LONG code;
        LONG_PTR p1, p2;
        while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            codes.push_back(code);
            events->FreeEventParams(code, p1, p2);
        }
        *result = 0;
        return true;
    }
};

Ref<IPin> pinAt(IBaseFilter *f, int index)
{
    Ref<IEnumPins> e;
    f->EnumPins(e.out());
    if (index > 0)
        e->Skip(ULONG(index));
    Ref<IPin> p;
    e->Next(1, p.out(), nullptr);
    return p;
}

int count(const std::vector<LONG> &codes, LONG code)
{
    return int(std::count(codes.begin(), codes.end(), code));
}

} // namespace

class tst_GraphNotify : public QObject
{
    Q_OBJECT

private slots:
    void messagesReachTheWindow();
    void sourceTeeTwoSinks();
};

void tst_GraphNotify::messagesReachTheWindow()
{
    Ref<IGraphBuilder> g;
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void **>(g.out())),
             S_OK);
    EventWindow window;
    window.events = g.query<IMediaEventEx>(IID_IMediaEventEx);
    QCOMPARE(window.events->SetNotifyWindow(OAHWND(window.winId()), kGraphMessage, kInstance), S_OK);

    // Events from another thread, as a streaming thread sends them.
    Ref<IMediaEventSink> sink = g.query<IMediaEventSink>(IID_IMediaEventSink);
    std::thread streaming([&sink] {
        sink->Notify(EC_BUFFERING_DATA, TRUE, 0);
        sink->Notify(EC_BUFFERING_DATA, FALSE, 0);
        sink->Notify(EC_LENGTH_CHANGED, 0, 0);
    });
    streaming.join();
    QTRY_COMPARE(window.codes.size(), size_t(3));
    QCOMPARE(window.codes[0], LONG(EC_BUFFERING_DATA));
    QCOMPARE(window.codes[2], LONG(EC_LENGTH_CHANGED));
    QVERIFY(!window.wrongThread);
    QVERIFY(!window.wrongParam);

    // No window: no more messages.
    const int before = window.messages;
    window.events->SetNotifyWindow(0, 0, 0);
    sink->Notify(EC_LENGTH_CHANGED, 0, 0);
    QTest::qWait(50);
    QCOMPARE(window.messages, before);
    window.events.reset();
}

void tst_GraphNotify::sourceTeeTwoSinks()
{
    Ref<IGraphBuilder> g;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void **>(g.out()));
    Ref<IBaseFilter> tee;
    QCOMPARE(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void **>(tee.out())),
             S_OK);
    // 40 samples of 10 ms on the system clock.
    Ref<IBaseFilter> src = Ref<IBaseFilter>::adopt(new CounterSource(40));
    auto *sink1 = new RecordingSink, *sink2 = new RecordingSink;
    Ref<IBaseFilter> f1 = Ref<IBaseFilter>::adopt(sink1), f2 = Ref<IBaseFilter>::adopt(sink2);
    QCOMPARE(g->AddFilter(src.get(), u"Counter"), S_OK);
    QCOMPARE(g->AddFilter(tee.get(), u"Tee"), S_OK);
    QCOMPARE(g->AddFilter(f1.get(), u"Sink 1"), S_OK);
    QCOMPARE(g->AddFilter(f2.get(), u"Sink 2"), S_OK);
    QCOMPARE(g->Connect(pinAt(src.get(), 0).get(), pinAt(tee.get(), 0).get()), S_OK);
    QCOMPARE(g->Connect(pinAt(tee.get(), 1).get(), pinAt(f1.get(), 0).get()), S_OK);
    QCOMPARE(g->Connect(pinAt(tee.get(), 2).get(), pinAt(f2.get(), 0).get()), S_OK);

    EventWindow window;
    window.events = g.query<IMediaEventEx>(IID_IMediaEventEx);
    window.events->SetNotifyWindow(OAHWND(window.winId()), kGraphMessage, kInstance);
    Ref<IMediaControl> mc = g.query<IMediaControl>(IID_IMediaControl);
    Ref<IMediaSeeking> ms = g.query<IMediaSeeking>(IID_IMediaSeeking);
    OAFilterState state;

    // Run, then pause: both sinks pre-rolled, nothing more arrives.
    QVERIFY(SUCCEEDED(mc->Run()));
    QVERIFY(sink1->waitForSamples(5, 5000) && sink2->waitForSamples(5, 5000));
    QVERIFY(SUCCEEDED(mc->Pause()));
    QCOMPARE(mc->GetState(5000, &state), S_OK);
    QCOMPARE(state, OAFilterState(State_Paused));
    QTest::qWait(30);
    const size_t held = sink1->samples().size();
    QTest::qWait(60);
    QCOMPARE(sink1->samples().size(), held);

    // Seek while paused, then stop: nothing completes yet.
    LONGLONG target = 20 * kSampleDuration;
    QCOMPARE(ms->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    QCOMPARE(mc->GetState(5000, &state), S_OK);
    QCOMPARE(mc->Stop(), S_OK);
    QCOMPARE(count(window.codes, EC_COMPLETE), 0);

    // Seek to 30 and play to the end: one EC_COMPLETE through the window.
    sink1->clear();
    sink2->clear();
    target = 30 * kSampleDuration;
    QCOMPARE(ms->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    QVERIFY(SUCCEEDED(mc->Run()));
    QTRY_COMPARE_WITH_TIMEOUT(count(window.codes, EC_COMPLETE), 1, 5000);
    QVERIFY(!window.wrongThread);
    std::vector<int> expected;
    for (int i = 30; i < 40; ++i)
        expected.push_back(i);
    QCOMPARE(counters(sink1->samples()), expected);
    QCOMPARE(counters(sink2->samples()), expected);
    QCOMPARE(mc->Stop(), S_OK);
    QTest::qWait(20);
    QCOMPARE(count(window.codes, EC_COMPLETE), 1);
    window.events.reset();
}

QTEST_MAIN(tst_GraphNotify)
#include "tst_graph_notify.moc"
