// Waits of the runtime that teardown must end, and waits that must sleep
// rather than spin: an allocator's GetBuffer, a clock's advise, an event
// wait, the renderer base's wait for a sample's time, opening a file.
// Each case runs the wait on another thread (or in the graph's streaming
// thread) and gives it a generous limit; the time it took is printed.
#include <windows.h>
#include <dshow.h>
#include <ntddcdrm.h>
#include <vfwmsgs.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "filters/base/comref.h"
#include "testfilters.h"

using kxds::Ref;
using namespace kxtest;

namespace {

constexpr int kGuardMs = 5000;

template<class T>
Ref<T> create(REFCLSID clsid, REFIID iid)
{
    Ref<T> r;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void **>(r.out()));
    return r;
}

template<class T>
Ref<T> query(IUnknown *u, REFIID iid)
{
    Ref<T> r;
    u->QueryInterface(iid, reinterpret_cast<void **>(r.out()));
    return r;
}

// CPU time of the whole process, in milliseconds.
double processCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// How much CPU the process burns while the test thread sleeps `ms`: a
// thread that spins instead of sleeping uses about all of it.
double cpuWhileIdle(int ms)
{
    const double before = processCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return processCpuMs() - before;
}

// A counter source whose samples are stamped far in the future, as a
// corrupt time stamp would be.
class FarFutureSource final : public CounterSource
{
public:
    FarFutureSource()
        : CounterSource(1)
    {
    }

protected:
    HRESULT fillBuffer(kxds::OutputPin *pin, IMediaSample *sample) override
    {
        const HRESULT hr = CounterSource::fillBuffer(pin, sample);
        REFERENCE_TIME start = INT64_MAX / 2, stop = start + kSampleDuration;
        sample->SetTime(&start, &stop);
        return hr;
    }
};

} // namespace

class tst_Waits : public QObject
{
    Q_OBJECT

private slots:
    void getBufferEndsAtDecommitEvenIfRecommitted();
    void pendingAdviseSignalledWhenClockGoes();
    void farFutureWaitsSleep_data();
    void farFutureWaitsSleep();
    void closingAnEventEndsItsWaits_data();
    void closingAnEventEndsItsWaits();
    void openingAFifoDoesNotWait_data();
    void openingAFifoDoesNotWait();
};

// A decoder resizing the buffers of an allocator it shares, or a seek, may
// decommit and commit again at once: a GetBuffer that was waiting belongs
// to the stream torn down, and must not go on waiting in the new one (here
// nobody would ever return a buffer to it).
void tst_Waits::getBufferEndsAtDecommitEvenIfRecommitted()
{
    Ref<IMemAllocator> a = create<IMemAllocator>(CLSID_MemoryAllocator, IID_IMemAllocator);
    QVERIFY(a);
    ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, actual{};
    QCOMPARE(a->SetProperties(&req, &actual), S_OK);
    // The waiter may take the lock between Decommit and Commit, so one
    // round alone does not always show the fault: several do.
    for (int round = 0; round < 10; ++round) {
        QCOMPARE(a->Commit(), S_OK);
        IMediaSample *held = nullptr;
        QCOMPARE(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

        std::promise<HRESULT> result;
        std::future<HRESULT> done = result.get_future();
        std::thread waiter([&] {
            IMediaSample *s = nullptr;
            const HRESULT hr = a->GetBuffer(&s, nullptr, nullptr, 0);
            if (s)
                s->Release();
            result.set_value(hr);
        });
        QCOMPARE(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout); // it waits
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(a->Decommit(), S_OK);
        QCOMPARE(a->Commit(), S_OK);
        const bool ended = done.wait_for(std::chrono::milliseconds(kGuardMs)) == std::future_status::ready;
        const qint64 took = timer.elapsed();
        held->Release(); // frees a waiter that is still there
        waiter.join();
        QVERIFY2(ended, qPrintable(QStringLiteral("round %1: GetBuffer still waited after %2 ms").arg(round).arg(took)));
        QCOMPARE(done.get(), VFW_E_NOT_COMMITTED);
        if (round == 0)
            qInfo("GetBuffer ended %lld ms after Decommit", took);
        QCOMPARE(a->Decommit(), S_OK);
    }
}

// A thread that waits for an advise of a clock that is released meanwhile
// would wait for a time no one can report any more.
void tst_Waits::pendingAdviseSignalledWhenClockGoes()
{
    Ref<IReferenceClock> clock = create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    QVERIFY(clock);
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    QVERIFY(ev);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    QCOMPARE(clock->AdviseTime(now, REFERENCE_TIME(3600) * 10000000, reinterpret_cast<HEVENT>(ev), &cookie),
             S_OK); // an hour ahead
    QCOMPARE(WaitForSingleObject(ev, 50), DWORD(WAIT_TIMEOUT));

    std::future<DWORD> woken = std::async(std::launch::async, [ev] { return WaitForSingleObject(ev, kGuardMs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QElapsedTimer timer;
    timer.start();
    clock = Ref<IReferenceClock>(); // the last reference
    const DWORD result = woken.get();
    qInfo("the waiter woke %lld ms after the clock went", timer.elapsed());
    QCOMPARE(result, DWORD(WAIT_OBJECT_0));
    CloseHandle(ev);
}

void tst_Waits::farFutureWaitsSleep_data()
{
    QTest::addColumn<QString>("waiter");
    QTest::newRow("clock advise thread") << "advise";
    QTest::newRow("renderer holding a sample for its time") << "renderer";
}

// A due time near the end of the time range must not make the waiting
// thread spin: it sleeps, and Stop (or the clock's end) still wakes it.
void tst_Waits::farFutureWaitsSleep()
{
    QFETCH(QString, waiter);
    const int idleMs = 600;
    double cpu = 0;
    if (waiter == "advise") {
        Ref<IReferenceClock> clock = create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
        HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DWORD_PTR cookie = 0;
        QCOMPARE(clock->AdviseTime(INT64_MAX / 2, 0, reinterpret_cast<HEVENT>(ev), &cookie), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cpu = cpuWhileIdle(idleMs);
        // A near advise behind the far one still fires on time.
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        HANDLE near = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DWORD_PTR nearCookie = 0;
        QCOMPARE(clock->AdviseTime(now, 200000, reinterpret_cast<HEVENT>(near), &nearCookie), S_OK);
        QCOMPARE(WaitForSingleObject(near, kGuardMs), DWORD(WAIT_OBJECT_0));
        QCOMPARE(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
        clock->Unadvise(cookie);
        CloseHandle(near);
        CloseHandle(ev);
    } else {
        Ref<IGraphBuilder> graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        QVERIFY(graph);
        auto *source = new FarFutureSource;
        auto *sink = new RecordingSink;
        graph->AddFilter(source, u"source");
        graph->AddFilter(sink, u"sink");
        source->Release();
        sink->Release();
        QCOMPARE(graph->ConnectDirect(source->output(), sink->input(), nullptr), S_OK);
        Ref<IMediaControl> control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        QVERIFY(control);
        QVERIFY(SUCCEEDED(control->Run()));
        QTRY_VERIFY_WITH_TIMEOUT(source->delivered() >= 1, kGuardMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the sample reaches the wait
        cpu = cpuWhileIdle(idleMs);
        QVERIFY(sink->samples().empty());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(control->Stop(), S_OK);
        qInfo("Stop ended the renderer's wait in %lld ms", timer.elapsed());
        QVERIFY(timer.elapsed() < kGuardMs);
        QVERIFY(sink->samples().empty());
    }
    qInfo("%s: %.0f ms of CPU in %d ms idle", qPrintable(waiter), cpu, idleMs);
    QVERIFY2(cpu < idleMs / 3.0, "a waiting thread spins instead of sleeping");
}

void tst_Waits::closingAnEventEndsItsWaits_data()
{
    QTest::addColumn<bool>("waitAll");
    QTest::addColumn<bool>("signalFirst");
    QTest::addColumn<uint>("expected");
    QTest::newRow("any, closed unsignalled") << false << false << uint(WAIT_FAILED);
    QTest::newRow("all, closed unsignalled") << true << false << uint(WAIT_FAILED);
    QTest::newRow("any, signalled then closed") << false << true << uint(WAIT_OBJECT_0);
}

// An application waiting on a graph's event handle, say, while the graph is
// released: no handle is left that could signal the event.
void tst_Waits::closingAnEventEndsItsWaits()
{
    QFETCH(bool, waitAll);
    QFETCH(bool, signalFirst);
    QFETCH(uint, expected);
    HANDLE closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The second event lets a wait that closing did not end go on to its
    // end; in the "all" case it is signalled, so only the closed one holds
    // the wait.
    HANDLE other = CreateEventW(nullptr, TRUE, waitAll ? TRUE : FALSE, nullptr);
    QVERIFY(closing && other);
    const HANDLE both[2] = {closing, other};
    std::promise<std::pair<DWORD, DWORD>> result;
    std::future<std::pair<DWORD, DWORD>> done = result.get_future();
    std::thread waiter([&] {
        const DWORD r = WaitForMultipleObjects(2, both, waitAll ? TRUE : FALSE, INFINITE);
        result.set_value({r, GetLastError()});
    });
    QCOMPARE(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    QElapsedTimer timer;
    timer.start();
    if (signalFirst) {
        // Signalled, then closed at once: the wait is satisfied either way.
        QVERIFY(SetEvent(closing));
    }
    QVERIFY(CloseHandle(closing));
    const bool ended = done.wait_for(std::chrono::milliseconds(kGuardMs)) == std::future_status::ready;
    const qint64 took = timer.elapsed();
    if (!ended) {
        ResetEvent(other);
        SetEvent(other); // frees a wait-any; a wait-all on a closed event stays
    }
    if (!ended && waitAll) {
        waiter.detach(); // nothing can end it: the test fails below
        QFAIL(qPrintable(QStringLiteral("the wait went on %1 ms after its event was closed").arg(took)));
    }
    waiter.join();
    QVERIFY2(ended, qPrintable(QStringLiteral("the wait went on %1 ms after its event was closed").arg(took)));
    const auto [r, error] = done.get();
    qInfo("the wait ended %lld ms after CloseHandle", took);
    QCOMPARE(uint(r), expected);
    if (expected == WAIT_FAILED)
        QCOMPARE(error, DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(other);
}

void tst_Waits::openingAFifoDoesNotWait_data()
{
    QTest::addColumn<bool>("cdImage");
    QTest::newRow("CreateFile on a FIFO") << false;
    QTest::newRow("CD image whose sectors are a FIFO") << true;
}

// A FIFO where a media file is expected (a stale path, a user's mistake)
// must be refused; opening it would wait for a writer that never comes.
void tst_Waits::openingAFifoDoesNotWait()
{
    QFETCH(bool, cdImage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("sectors.bin")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QByteArray path = fifo;
    if (cdImage) {
        QFile toc(dir.filePath(QStringLiteral("disc.toc")));
        QVERIFY(toc.open(QIODevice::WriteOnly));
        toc.write("FILE sectors.bin\nTRACK 1 AUDIO 0\nLEADOUT 100\n");
        toc.close();
        qputenv("KELVOX_CDROM7_IMAGE", QFile::encodeName(toc.fileName()));
        path = "\\\\.\\Cdrom7";
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CD image")));
    }

    QElapsedTimer timer;
    timer.start();
    std::future<HANDLE> opened = std::async(std::launch::async, [path] {
        return CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    });
    const bool ended = opened.wait_for(std::chrono::milliseconds(kGuardMs)) == std::future_status::ready;
    const qint64 took = timer.elapsed();
    if (!ended) {
        // A writer frees the blocked open, so the test itself ends.
        const int fd = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        opened.wait();
        if (fd >= 0)
            ::close(fd);
    }
    const HANDLE h = opened.get();
    if (cdImage)
        qunsetenv("KELVOX_CDROM7_IMAGE");
    QVERIFY2(ended, qPrintable(QStringLiteral("opening waited %1 ms for a writer").arg(took)));
    qInfo("refused in %lld ms", took);
    if (cdImage) {
        // The drive opens, but has no readable disc.
        QVERIFY(h != INVALID_HANDLE_VALUE);
        CDROM_TOC toc;
        DWORD returned = 0;
        QVERIFY(!DeviceIoControl(h, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, sizeof toc, &returned, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_UNRECOGNIZED_MEDIA));
        CloseHandle(h);
    } else {
        QCOMPARE(h, INVALID_HANDLE_VALUE);
    }
}

QTEST_GUILESS_MAIN(tst_Waits)
#include "tst_waits.moc"
