// Events and waits across threads: auto- and manual-reset events, waits on
// one, any or all, time-outs, and handle validation.
#include <windows.h>

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Owns one handle for the test's lifetime.
struct Handle
{
    // A null handle is allowed and means nothing to close. CreateEventW returns null on failure,
    // so a test can still inspect h after construction.
    HANDLE h;
    explicit Handle(HANDLE handle)
        : h(handle)
    {
    }
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
    // A copy would close the same handle a second time in its destructor.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for its namesake,
// which then runs once per row and reads the columns with QFETCH.
class TestWin32Events : public QObject
{
    Q_OBJECT

private slots:
    void singleWait_data();
    void singleWait();
    void autoResetWakesOneWaiter();
    void manualResetWakesAll();
    void waitAny();
    void waitAllNeedsEveryEvent();
    void waitAcrossThreads_data();
    void waitAcrossThreads();
    void badHandles();
    void lastErrorIsPerThread();
    void clocks();
};

void TestWin32Events::singleWait_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("initial");
    QTest::addColumn<DWORD>("first");
    QTest::addColumn<DWORD>("second");
    // The first wait consumes an auto-reset event's signal, so the second times out. In the manual
    // row below, the signal survives both waits.
    QTest::newRow("auto, set") << false << true << DWORD(WAIT_OBJECT_0) << DWORD(WAIT_TIMEOUT);
    QTest::newRow("auto, clear") << false << false << DWORD(WAIT_TIMEOUT) << DWORD(WAIT_TIMEOUT);
    QTest::newRow("manual, set") << true << true << DWORD(WAIT_OBJECT_0) << DWORD(WAIT_OBJECT_0);
    QTest::newRow("manual, clear") << true << false << DWORD(WAIT_TIMEOUT) << DWORD(WAIT_TIMEOUT);
}

void TestWin32Events::singleWait()
{
    QFETCH(bool, manual);
    QFETCH(bool, initial);
    QFETCH(DWORD, first);
    QFETCH(DWORD, second);
    Handle e(CreateEventW(nullptr, manual, initial, nullptr));
    QVERIFY(e.h);
    QCOMPARE(WaitForSingleObject(e.h, 0), first);
    QCOMPARE(WaitForSingleObject(e.h, 10), second);
    // In the "manual, set" row the event is still set here, and setting it again must also
    // succeed.
    QVERIFY(SetEvent(e.h));
    QCOMPARE(WaitForSingleObject(e.h, 0), DWORD(WAIT_OBJECT_0));
    // The wait above has already cleared an auto-reset event but not a manual one. ResetEvent must
    // report success in both cases.
    QVERIFY(ResetEvent(e.h));
    QCOMPARE(WaitForSingleObject(e.h, 0), DWORD(WAIT_TIMEOUT));
}

void TestWin32Events::autoResetWakesOneWaiter()
{
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The limit lets the thread end, and join() return, even if no signal reaches it.
            if (WaitForSingleObject(e.h, 2000) == WAIT_OBJECT_0)
                ++woken;
        });
    // Each SetEvent releases exactly one waiter, whenever it waits.
    for (int i = 0; i < 3; ++i) {
        SetEvent(e.h);
        // Waiting for the count before the next SetEvent matters: an event holds one signal, not a
        // tally, so two sets in quick succession could merge and release only one waiter.
        QTRY_COMPARE_WITH_TIMEOUT(woken.load(), i + 1, 5000);
    }
    for (auto &t : waiters)
        t.join();
    // Three sets were consumed by three waits, so no signal is left over.
    QCOMPARE(WaitForSingleObject(e.h, 0), DWORD(WAIT_TIMEOUT));
}

void TestWin32Events::manualResetWakesAll()
{
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(e.h, INFINITE) == WAIT_OBJECT_0)
                ++woken;
        });
    // No check that the threads are already waiting is needed: the event stays set, so a thread
    // that starts late passes straight through.
    SetEvent(e.h);
    for (auto &t : waiters)
        t.join();
    QCOMPARE(woken.load(), 4);
    QCOMPARE(WaitForSingleObject(e.h, 0), DWORD(WAIT_OBJECT_0)); // stays set
}

void TestWin32Events::waitAny()
{
    Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE all[] = {a.h, b.h, c.h};
    QCOMPARE(WaitForMultipleObjects(3, all, FALSE, 0), DWORD(WAIT_TIMEOUT));
    // The event with the higher index is set first, so the result shows that array position
    // decides, not the order of setting.
    SetEvent(c.h);
    SetEvent(b.h);
    // The lowest signalled index wins; only the auto-reset one is consumed.
    QCOMPARE(WaitForMultipleObjects(3, all, FALSE, 0), DWORD(WAIT_OBJECT_0 + 1));
    // The previous wait cleared b at index 1, leaving c at index 2. As c is manual-reset, the same
    // wait succeeds again.
    QCOMPARE(WaitForMultipleObjects(3, all, FALSE, 0), DWORD(WAIT_OBJECT_0 + 2));
    QCOMPARE(WaitForMultipleObjects(3, all, FALSE, 0), DWORD(WAIT_OBJECT_0 + 2));
}

void TestWin32Events::waitAllNeedsEveryEvent()
{
    Handle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[] = {a.h, b.h};
    QCOMPARE(WaitForMultipleObjects(2, both, TRUE, 20), DWORD(WAIT_TIMEOUT));
    // A failed wait-all consumes nothing.
    QCOMPARE(WaitForSingleObject(a.h, 0), DWORD(WAIT_OBJECT_0));
    // The single wait above consumed a's signal, so it must be set again before both can be
    // satisfied.
    SetEvent(a.h);
    SetEvent(b.h);
    QCOMPARE(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_OBJECT_0));
    QCOMPARE(WaitForMultipleObjects(2, both, FALSE, 0), DWORD(WAIT_TIMEOUT)); // both consumed
}

void TestWin32Events::waitAcrossThreads_data()
{
    QTest::addColumn<bool>("waitAll");
    QTest::addColumn<DWORD>("expected");
    // "frame" is at index 1 of the worker's array, hence the + 1. A completed wait-all is expected
    // to report WAIT_OBJECT_0.
    QTest::newRow("any") << false << DWORD(WAIT_OBJECT_0 + 1);
    QTest::newRow("all") << true << DWORD(WAIT_OBJECT_0);
}

void TestWin32Events::waitAcrossThreads()
{
    QFETCH(bool, waitAll);
    QFETCH(DWORD, expected);
    // The shape the plug-in's renderer uses: a worker waits on "stop" and
    // "frame" events that another thread sets.
    Handle stop(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle frame(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // WAIT_FAILED doubles as the mark for "not returned yet"; the final comparison would still
    // catch a real failure.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread worker([&] {
        HANDLE hs[] = {stop.h, frame.h};
        result = WaitForMultipleObjects(2, hs, waitAll, 5000);
    });
    // This may run before the worker starts waiting. The event keeps its signal until a wait
    // consumes it, so the wake-up is not lost.
    SetEvent(frame.h);
    if (waitAll) {
        QTest::qWait(20);
        QCOMPARE(result.load(), DWORD(WAIT_FAILED)); // still waiting for "stop"
        SetEvent(stop.h);
    }
    worker.join();
    QCOMPARE(result.load(), expected);
}

void TestWin32Events::badHandles()
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    QVERIFY(CloseHandle(e));
    // Clearing the error first shows that the code read below comes from the second CloseHandle.
    SetLastError(0);
    QVERIFY(!CloseHandle(e)); // closed twice
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    QVERIFY(!CloseHandle(nullptr));
    QVERIFY(!CloseHandle(INVALID_HANDLE_VALUE));
    QVERIFY(!SetEvent(e));
    QCOMPARE(WaitForSingleObject(e, 0), DWORD(WAIT_FAILED));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    HANDLE none[1] = {nullptr};
    // A count of zero is rejected as a bad parameter, before the null entry could matter.
    QCOMPARE(WaitForMultipleObjects(0, none, FALSE, 0), DWORD(WAIT_FAILED));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // A named event is expected to be refused with a null handle, not created without its name.
    QVERIFY(!CreateEventW(nullptr, FALSE, FALSE, u"Global\\named"));
    QCOMPARE(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

void TestWin32Events::lastErrorIsPerThread()
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    // Starts non-zero so that ERROR_SUCCESS, which is 0, can only come from the new thread's own
    // read.
    DWORD seen = 1;
    std::thread([&] {
        seen = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    QCOMPARE(seen, DWORD(ERROR_SUCCESS));
    // The other thread's ERROR_ACCESS_DENIED must not replace the value set here.
    QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

void TestWin32Events::clocks()
{
    LARGE_INTEGER f, a, b;
    QVERIFY(QueryPerformanceFrequency(&f));
    QVERIFY(f.QuadPart > 0);
    QVERIFY(QueryPerformanceCounter(&a));
    const DWORD t0 = GetTickCount();
    Sleep(20);
    QVERIFY(QueryPerformanceCounter(&b));
    // Multiplying before dividing keeps the milliseconds: with 10,000,000 ticks per second,
    // 200,000 ticks give 20, while dividing first would give 0.
    QVERIFY((b.QuadPart - a.QuadPart) * 1000 / f.QuadPart >= 19);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF8 to 0x0000000C is
    // 20.
    QVERIFY(DWORD(GetTickCount() - t0) >= 19);
    QVERIFY(DWORD(timeGetTime() - t0) >= 19);
}

QTEST_GUILESS_MAIN(TestWin32Events)
#include "tst_win32events.moc"
