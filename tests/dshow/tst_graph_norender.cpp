// A graph that no renderer plays: the file source and the demultiplexer on
// generated media, with the demultiplexer's outputs feeding nothing (as a
// player leaves it when none of its outputs takes the file's streams). The
// graph manager plays the media's length on its clock: the position moves
// with stream time, Pause holds it, a seek moves it, a stop position ends
// early, and the application gets one EC_COMPLETE at the end.
#include <windows.h>
#include <dshow.h>
#include <evcode.h>
#include <vfwmsgs.h>

#include <QtCore/QElapsedTimer>
#include <thread>
#include <atomic>
#include <QtCore/QElapsedTimer>
#include <QtTest/QtTest>

#include <algorithm>
#include <vector>

#include "testmedia.h"
#include "filters/base/comref.h"
#include "mediafilters/mediafilters.h"

#if defined(__SANITIZE_THREAD__)
// FFmpeg is not built with ThreadSanitizer (see docs/design/ffmpeg.md).
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    return "race:libavcodec.so\nrace:libavutil.so\n";
}
#endif

using kxds::Ref;

Q_DECLARE_METATYPE(TestMedia::Kind)

namespace
{

constexpr LONGLONG kMs = 10000;
// Clock readings against the wall clock: Run starts the stream 10 ms
// ahead, and a check reads the position a little after it slept.
constexpr LONGLONG kSlack = 60 * kMs;

QByteArray ms(LONGLONG t)
{
    return QByteArray::number(qint64(t / kMs)) + " ms";
}

// Source and demultiplexer of one file, nothing downstream.
struct Graph {
    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaSeeking> seeking;
    Ref<IMediaEventEx> events;
    Ref<IMediaFilter> mediaFilter;
    QString error;

    explicit Graph(const QString &path)
    {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void **>(graph.out()));
        control = graph.query<IMediaControl>(IID_IMediaControl);
        seeking = graph.query<IMediaSeeking>(IID_IMediaSeeking);
        events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
        mediaFilter = graph.query<IMediaFilter>(IID_IMediaFilter);
        Ref<IBaseFilter> source, demux;
        const std::u16string name = path.toStdU16String();
        HRESULT hr = graph->AddSourceFilter(name.c_str(), nullptr, source.out());
        if (FAILED(hr)) {
            error = QStringLiteral("AddSourceFilter: 0x%1").arg(quint32(hr), 0, 16);
            return;
        }
        CoCreateInstance(CLSID_KxdsDemultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         reinterpret_cast<void **>(demux.out()));
        graph->AddFilter(demux.get(), u"Demultiplexer");
        hr = graph->ConnectDirect(pin(source.get(), PINDIR_OUTPUT).get(), pin(demux.get(), PINDIR_INPUT).get(),
                                  nullptr);
        if (FAILED(hr))
            error = QStringLiteral("ConnectDirect: 0x%1").arg(quint32(hr), 0, 16);
    }
    ~Graph()
    {
        if (control)
            control->Stop();
    }

    static Ref<IPin> pin(IBaseFilter *filter, PIN_DIRECTION direction)
    {
        Ref<IEnumPins> e;
        filter->EnumPins(e.out());
        IPin *p = nullptr;
        while (e && e->Next(1, &p, nullptr) == S_OK) {
            Ref<IPin> held = Ref<IPin>::adopt(p);
            PIN_DIRECTION d;
            held->QueryDirection(&d);
            if (d == direction)
                return held;
        }
        return {};
    }

    LONGLONG position() const
    {
        LONGLONG p = -1;
        seeking->GetCurrentPosition(&p);
        return p;
    }
    LONGLONG duration() const
    {
        LONGLONG d = -1;
        seeking->GetDuration(&d);
        return d;
    }
    HRESULT seek(LONGLONG to)
    {
        return seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    HRESULT setStop(LONGLONG stop)
    {
        return seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
    }
    // The EC_COMPLETEs queued so far (the other events are dropped).
    int completes()
    {
        int n = 0;
        LONG code;
        LONG_PTR p1, p2;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_COMPLETE)
                ++n;
            events->FreeEventParams(code, p1, p2);
        }
        return n;
    }
    // Waits for the application's EC_COMPLETE. Returns: false on time-out.
    bool waitForComplete(int ms)
    {
        LONG code = 0;
        return events->WaitForCompletion(ms, &code) == S_OK && code == EC_COMPLETE;
    }
    // Waits up to 5 s for the application's EC_COMPLETE, which must come
    // `fromMs` or later and before `beforeMs` on `clock`, at `endPosition`
    // when that is given, and stay the only one for 200 ms.
    // Returns: empty, or the fault.
    QByteArray endsOnceBetween(const QElapsedTimer &clock, qint64 fromMs, qint64 beforeMs, LONGLONG endPosition = -1)
    {
        if (!waitForComplete(5000))
            return "no EC_COMPLETE within 5 s";
        const qint64 at = clock.elapsed();
        if (at < fromMs || at >= beforeMs)
            return "the end came after " + QByteArray::number(at) + " ms";
        if (endPosition >= 0 && position() != endPosition)
            return "the end came at " + ms(position()) + ", not at " + ms(endPosition);
        QTest::qWait(200);
        if (const int n = completes(); n != 1)
            return QByteArray::number(n) + " EC_COMPLETEs after the end";
        return QByteArray();
    }
};

} // namespace

class tst_GraphNoRender : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void playsItsLengthAndCompletesOnce_data();
    void playsItsLengthAndCompletesOnce();
    void pauseHoldsTheTimeline();
    void seekMovesTheTimelineAndRearmsTheEnd();
    void stopPositionEndsEarly();
    void stopCancelsTheEnd();
    void stopEndsAWaitForCompletion();
};

void tst_GraphNoRender::initTestCase()
{
    for (TestMedia::Kind kind : {TestMedia::WavS16, TestMedia::Mp4H264Aac})
        QVERIFY2(!TestMedia::path(kind).isEmpty(), TestMedia::name(kind));
}

void tst_GraphNoRender::playsItsLengthAndCompletesOnce_data()
{
    QTest::addColumn<TestMedia::Kind>("kind");
    QTest::newRow("wav: one stream") << TestMedia::WavS16;
    QTest::newRow("mp4: audio and video") << TestMedia::Mp4H264Aac;
}

void tst_GraphNoRender::playsItsLengthAndCompletesOnce()
{
    QFETCH(TestMedia::Kind, kind);
    Graph g(TestMedia::path(kind));
    QVERIFY2(g.error.isEmpty(), qPrintable(g.error));

    // The upstream filters answer for the graph, also before it runs.
    const LONGLONG length = g.duration();
    QVERIFY2(qAbs(length - TestMedia::kDurationMs * kMs) <= 50 * kMs, ms(length));
    DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    QCOMPARE(g.seeking->CheckCapabilities(&caps), S_OK);
    LONGLONG stop = 0;
    QCOMPARE(g.seeking->GetStopPosition(&stop), S_OK);
    QCOMPARE(stop, length);
    QCOMPARE(g.position(), LONGLONG(0));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(g.control->Run(), S_OK);
    QTest::qWait(400);
    const qint64 before = clock.elapsed();
    const LONGLONG early = g.position();
    // Stream time on the clock, as much as has passed since Run.
    QVERIFY2(early >= before * kMs - kSlack && early <= clock.elapsed() * kMs, ms(early));
    QTest::qWait(300);
    QVERIFY2(g.position() > early, ms(g.position()));
    QCOMPARE(g.completes(), 0);

    QVERIFY(g.waitForComplete(TestMedia::kDurationMs + 5000));
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= length / kMs - 20, QByteArray(QByteArray::number(took) + " ms for " + ms(length)));
    QCOMPARE(g.position(), length);
    OAFilterState state;
    QCOMPARE(g.control->GetState(0, &state), S_OK);
    QCOMPARE(state, OAFilterState(State_Running));

    // Once: nothing more while it stays at its end.
    QTest::qWait(300);
    QCOMPARE(g.completes(), 1);
    QCOMPARE(g.position(), length);
}

void tst_GraphNoRender::pauseHoldsTheTimeline()
{
    Graph g(TestMedia::path(TestMedia::WavS16));
    QVERIFY2(g.error.isEmpty(), qPrintable(g.error));
    const LONGLONG length = g.duration();

    QCOMPARE(g.control->Run(), S_OK);
    QTest::qWait(500);
    QCOMPARE(g.control->Pause(), S_OK);
    const LONGLONG held = g.position();
    QVERIFY2(held >= 400 * kMs, ms(held));
    // Paused past the end's time: the end waits for the media, not the clock.
    QTest::qWait(TestMedia::kDurationMs);
    QCOMPARE(g.position(), held);
    QCOMPARE(g.completes(), 0);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(g.control->Run(), S_OK);
    QVERIFY(g.waitForComplete(TestMedia::kDurationMs + 5000));
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= (length - held) / kMs - 20, QByteArray(QByteArray::number(took) + " ms for the rest after " + ms(held)));
    QTest::qWait(200);
    QCOMPARE(g.completes(), 1);
}

void tst_GraphNoRender::seekMovesTheTimelineAndRearmsTheEnd()
{
    Graph g(TestMedia::path(TestMedia::WavS16));
    QVERIFY2(g.error.isEmpty(), qPrintable(g.error));
    const LONGLONG length = g.duration();

    // While paused: the position is the target, and the end comes the
    // rest of the media after Run.
    QCOMPARE(g.control->Pause(), S_OK);
    QCOMPARE(g.seek(1500 * kMs), S_OK);
    QCOMPARE(g.position(), 1500 * kMs);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(g.control->Run(), S_OK);
    QVERIFY(g.waitForComplete(5000));
    QVERIFY2(clock.elapsed() >= 480, QByteArray::number(clock.elapsed()));
    QCOMPARE(g.completes(), 1);

    // While running, after the end: a seek back starts a new stretch and a
    // new end.
    clock.restart();
    QCOMPARE(g.seek(1000 * kMs), S_OK);
    const LONGLONG after = g.position();
    QVERIFY2(after >= 1000 * kMs && after <= 1000 * kMs + clock.elapsed() * kMs, ms(after));
    QTest::qWait(300);
    QVERIFY2(g.position() >= 1250 * kMs, ms(g.position()));
    QCOMPARE(g.completes(), 0);
    QVERIFY(g.waitForComplete(5000));
    QCOMPARE(g.completes(), 1);
    QVERIFY2(clock.elapsed() >= (length - 1000 * kMs) / kMs - 20, QByteArray::number(clock.elapsed()));

    // A seek forward before the end moves the end nearer.
    QCOMPARE(g.seek(0), S_OK);
    QTest::qWait(200);
    clock.restart();
    QCOMPARE(g.seek(length - 300 * kMs), S_OK);
    const QByteArray nearer = g.endsOnceBetween(clock, 280, 1000);
    QVERIFY2(nearer.isEmpty(), nearer);
}

void tst_GraphNoRender::stopPositionEndsEarly()
{
    Graph g(TestMedia::path(TestMedia::WavS16));
    QVERIFY2(g.error.isEmpty(), qPrintable(g.error));

    // Set before the run.
    QCOMPARE(g.setStop(800 * kMs), S_OK);
    LONGLONG stop = 0;
    QCOMPARE(g.seeking->GetStopPosition(&stop), S_OK);
    QCOMPARE(stop, 800 * kMs);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(g.control->Run(), S_OK);
    const QByteArray early = g.endsOnceBetween(clock, 780, 1800, 800 * kMs);
    QVERIFY2(early.isEmpty(), early);

    // Moved while the timeline runs: the end moves with it.
    QCOMPARE(g.control->Stop(), S_OK);
    QCOMPARE(g.setStop(g.duration()), S_OK);
    QCOMPARE(g.seek(0), S_OK);
    clock.restart();
    QCOMPARE(g.control->Run(), S_OK);
    QTest::qWait(200);
    QCOMPARE(g.setStop(600 * kMs), S_OK);
    const QByteArray moved = g.endsOnceBetween(clock, 580, 1600);
    QVERIFY2(moved.isEmpty(), moved);
}

void tst_GraphNoRender::stopCancelsTheEnd()
{
    Graph g(TestMedia::path(TestMedia::WavS16));
    QVERIFY2(g.error.isEmpty(), qPrintable(g.error));
    QCOMPARE(g.seek(1500 * kMs), S_OK);
    QCOMPARE(g.control->Run(), S_OK);
    QTest::qWait(200);
    QCOMPARE(g.control->Stop(), S_OK);
    const LONGLONG stoppedAt = g.position();
    QVERIFY2(stoppedAt >= 1600 * kMs && stoppedAt < TestMedia::kDurationMs * kMs, ms(stoppedAt));
    // Past the end's time: no EC_COMPLETE of the stopped run.
    QTest::qWait(600);
    QCOMPARE(g.completes(), 0);
    QCOMPARE(g.position(), stoppedAt);

    // The next run goes on from there.
    QCOMPARE(g.control->Run(), S_OK);
    QVERIFY(g.waitForComplete(5000));
    QCOMPARE(g.completes(), 1);

    // Released while running, with its end pending: the graph goes, and
    // nothing fires into it afterwards.
    QCOMPARE(g.seek(0), S_OK);
    QTest::qWait(100);
    g.control.reset();
    g.seeking.reset();
    g.events.reset();
    g.mediaFilter.reset();
    g.graph.reset();
    QTest::qWait(TestMedia::kDurationMs + 200);
}

// A thread waiting for the end without a time-out is let go when another
// thread stops the graph: nothing could complete after that.
void tst_GraphNoRender::stopEndsAWaitForCompletion()
{
    Graph g(TestMedia::path(TestMedia::WavS16));
    QVERIFY2(g.error.isEmpty(), qPrintable(g.error));
    QCOMPARE(g.control->Run(), S_OK);
    std::atomic<HRESULT> result{S_FALSE};
    std::thread waiter([&] {
        LONG code = 0;
        result = g.events->WaitForCompletion(INFINITE, &code);
    });
    QTest::qWait(200);
    QElapsedTimer stopped;
    stopped.start();
    QCOMPARE(g.control->Stop(), S_OK);
    // Far less than the media's length, which would end the wait anyway.
    QVERIFY(QTest::qWaitFor([&] { return result != S_FALSE; }, 1000));
    waiter.join();
    qDebug("the wait ended %lld ms after the stop", stopped.elapsed());
    QCOMPARE(HRESULT(result), E_ABORT);
}

QTEST_GUILESS_MAIN(tst_GraphNoRender)
#include "tst_graph_norender.moc"
