// Message-only windows: window classes, messages posted from many threads
// to a window of another thread (in order, on the owning thread), sent
// messages that wait for the owner's answer, and windows destroyed while
// messages for them are still queued.
#include <windows.h>

#include <QtTest>

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Received
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    QThread *thread;
};

// What the window procedure saw, from whichever thread it ran on.
struct Log
{
    QMutex lock;
    QList<Received> received; // guarded by lock

    void add(const Received &r)
    {
        QMutexLocker locker(&lock);
        received.append(r);
    }
    QList<Received> take()
    {
        QMutexLocker locker(&lock);
        return std::exchange(received, {});
    }
    int count()
    {
        QMutexLocker locker(&lock);
        return received.size();
    }
};
Log s_log;

constexpr UINT kAdd = WM_APP + 7;

LRESULT CALLBACK recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    s_log.add({hwnd, msg, wParam, lParam, QThread::currentThread()});
    if (msg == kAdd)
        return LRESULT(wParam) + lParam;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const WCHAR kClass[] = u"KelvoxTestMessageWindow";

HWND createWindow(const WCHAR *cls = kClass)
{
    return CreateWindowExW(0, cls, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Runs jobs on its thread, in order. A job and the event that wakes the
// thread for it are handed over under a std::mutex, which the thread takes
// before it touches either: Qt's own event-queue lock is invisible to the
// thread sanitizer. One job per event, so jobs keep their place among the
// thread's other events (the messages for its windows).
class JobRunner : public QObject
{
public:
    void add(std::function<void()> job)
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_jobs.push_back(std::move(job));
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    void customEvent(QEvent *) override
    {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> locker(m_lock);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_jobs; // guarded by m_lock
};

// A thread with an event loop that owns windows.
class OwnerThread
{
public:
    OwnerThread()
    {
        m_runner.moveToThread(&m_thread);
        // Nothing is posted to the thread before its event loop's wake-up
        // descriptor exists (made on the thread before started()), in an
        // order the thread sanitizer can see.
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> running = started->get_future();
        QObject::connect(&m_thread, &QThread::started, &m_thread, [started] { started->set_value(); },
                         Qt::DirectConnection);
        m_thread.start();
        // A thread that does not start fails the first bounded run().
        running.wait_for(std::chrono::seconds(10));
    }
    ~OwnerThread() { stop(); }
    // Runs fn on the thread and waits for it (bounded).
    template<class Fn>
    void run(Fn fn)
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        m_runner.add([fn, done] {
            fn();
            done->set_value();
        });
        QVERIFY(finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    }
    // Queues fn without waiting for it.
    template<class Fn>
    void post(Fn fn)
    {
        m_runner.add(fn);
    }
    void stop()
    {
        if (m_thread.isRunning()) {
            m_thread.quit();
            QVERIFY(m_thread.wait(10000));
        }
    }
    QThread *thread() { return &m_thread; }

private:
    QThread m_thread;
    JobRunner m_runner;
};

} // namespace

class TestWin32Windows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { s_log.take(); }

    void classesAndCreation();
    void postedMessagesReachTheOwningThread_data();
    void postedMessagesReachTheOwningThread();
    void destroyedWindowGetsNothing();
    void sendMessage();
    void sendToAWindowThatGoes_data();
    void sendToAWindowThatGoes();
};

void TestWin32Windows::initTestCase()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = kClass;
    QVERIFY(RegisterClassW(&wc));
}

void TestWin32Windows::cleanupTestCase()
{
    QVERIFY(UnregisterClassW(kClass, nullptr));
}

void TestWin32Windows::classesAndCreation()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = u"KELVOXTESTmessagewindow"; // names compare case-insensitively
    SetLastError(0);
    QCOMPARE(RegisterClassW(&wc), ATOM(0));
    QCOMPARE(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    wc.lpfnWndProc = nullptr;
    wc.lpszClassName = u"KelvoxOther";
    QCOMPARE(RegisterClassW(&wc), ATOM(0));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    wc.lpfnWndProc = recordingProc;
    const ATOM atom = RegisterClassW(&wc);
    QVERIFY(atom);
    // By atom as well as by name.
    const HWND byAtom = createWindow(MAKEINTATOM(atom));
    QVERIFY(byAtom);
    QVERIFY(IsWindow(byAtom));
    QCOMPARE(UnregisterClassW(u"kelvoxother", nullptr), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
    QVERIFY(DestroyWindow(byAtom));
    QVERIFY(!IsWindow(byAtom));
    QVERIFY(UnregisterClassW(MAKEINTATOM(atom), nullptr));
    QCOMPARE(UnregisterClassW(u"KelvoxOther", nullptr), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));

    QVERIFY(!createWindow(u"KelvoxOther"));
    QCOMPARE(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
    // Only message-only windows: a top-level or child window is a widget.
    QVERIFY(!CreateWindowExW(0, kClass, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));

    // Two windows of one class are two windows.
    const HWND a = createWindow(), b = createWindow();
    QVERIFY(a && b && a != b);
    QCOMPARE(SendMessageW(a, kAdd, 1, 2), LRESULT(3));
    QVERIFY(DestroyWindow(a));
    QVERIFY(IsWindow(b));
    QVERIFY(DestroyWindow(b));
    QVERIFY(!DestroyWindow(b));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

void TestWin32Windows::postedMessagesReachTheOwningThread_data()
{
    QTest::addColumn<bool>("ownerIsMain");
    QTest::newRow("window of the main thread") << true;
    QTest::newRow("window of a worker thread") << false;
}

// Several threads post at once; each one's messages arrive in the order it
// posted them, all on the owner's thread, none inside the posting call.
void TestWin32Windows::postedMessagesReachTheOwningThread()
{
    QFETCH(bool, ownerIsMain);
    std::unique_ptr<OwnerThread> owner;
    HWND hwnd = nullptr;
    QThread *ownerThread = QThread::currentThread();
    if (ownerIsMain) {
        hwnd = createWindow();
    } else {
        owner = std::make_unique<OwnerThread>();
        ownerThread = owner->thread();
        owner->run([&] { hwnd = createWindow(); });
    }
    QVERIFY(hwnd);

    QVERIFY(PostMessageW(hwnd, WM_APP + 1, 100, -100));
    if (ownerIsMain)
        QCOMPARE(s_log.count(), 0); // queued, not delivered inside the call

    constexpr int kSenders = 4;
    constexpr int kEach = 200;
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                if (!PostMessageW(hwnd, WM_APP + 2, WPARAM(s), LPARAM(i)))
                    ++failed;
            }
        });
    }
    for (std::thread &t : senders)
        t.join();
    QCOMPARE(failed.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(s_log.count(), 1 + kSenders * kEach, 10000);

    const QList<Received> got = s_log.take();
    QCOMPARE(got.first().message, UINT(WM_APP + 1));
    QCOMPARE(got.first().wParam, WPARAM(100));
    QCOMPARE(got.first().lParam, LPARAM(-100));
    QList<LPARAM> next(kSenders, 0);
    for (const Received &r : got) {
        QCOMPARE(r.hwnd, hwnd);
        QVERIFY(r.thread == ownerThread);
        if (r.message != WM_APP + 2)
            continue;
        QVERIFY(r.wParam < WPARAM(kSenders));
        QCOMPARE(r.lParam, next[int(r.wParam)]); // in each sender's order
        ++next[int(r.wParam)];
    }

    if (ownerIsMain)
        QVERIFY(DestroyWindow(hwnd));
    else
        owner->run([&] { QVERIFY(DestroyWindow(hwnd)); });
}

// Messages still queued when the window goes are dropped; the window gets
// WM_DESTROY as its last message, and nobody can post to it afterwards.
void TestWin32Windows::destroyedWindowGetsNothing()
{
    OwnerThread owner;
    HWND hwnd = nullptr;
    owner.run([&] { hwnd = createWindow(); });
    QVERIFY(hwnd);
    // Only the owner destroys its windows.
    QCOMPARE(DestroyWindow(hwnd), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // The owner is kept busy while messages queue up behind the call that
    // destroys the window.
    QSemaphore go;
    owner.post([&] {
        go.acquire();
        QVERIFY(DestroyWindow(hwnd));
    });
    for (int i = 0; i < 50; ++i)
        QVERIFY(PostMessageW(hwnd, WM_APP + 3, WPARAM(i), 0));
    go.release();
    owner.run([] {}); // everything queued before this has been handled

    const QList<Received> got = s_log.take();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().message, UINT(WM_DESTROY));
    QVERIFY(got.first().thread == owner.thread());
    SetLastError(0);
    QCOMPARE(PostMessageW(hwnd, WM_APP + 3, 0, 0), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    QCOMPARE(SendMessageW(hwnd, kAdd, 1, 1), LRESULT(0));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    QVERIFY(!IsWindow(hwnd));
    QCOMPARE(s_log.count(), 0);
}

// A sent message runs on the owner's thread and its result comes back; on
// the owner's own thread it runs at once.
void TestWin32Windows::sendMessage()
{
    OwnerThread owner;
    HWND hwnd = nullptr;
    owner.run([&] { hwnd = createWindow(); });
    QVERIFY(hwnd);

    QCOMPARE(SendMessageW(hwnd, kAdd, 40, 2), LRESULT(42));
    std::atomic<LRESULT> fromThread{0};
    std::thread([&] { fromThread = SendMessageW(hwnd, kAdd, 5, 6); }).join();
    QCOMPARE(fromThread.load(), LRESULT(11));
    LRESULT onOwner = 0;
    int seenInside = 0;
    owner.run([&] {
        onOwner = SendMessageW(hwnd, kAdd, 7, 8);
        seenInside = s_log.count(); // handled inside the call
    });
    QCOMPARE(onOwner, LRESULT(15));
    QCOMPARE(seenInside, 3);
    for (const Received &r : s_log.take())
        QVERIFY(r.thread == owner.thread());
    owner.run([&] { QVERIFY(DestroyWindow(hwnd)); });
}

void TestWin32Windows::sendToAWindowThatGoes_data()
{
    QTest::addColumn<bool>("threadEnds");
    QTest::newRow("window destroyed") << false;
    QTest::newRow("owning thread ends") << true;
}

// A sender waiting for a window that is destroyed, or whose thread ends,
// before it handled the message is released with 0 instead of waiting for
// ever. (If the sender comes too late to be queued, it gets the same
// answer at once.)
void TestWin32Windows::sendToAWindowThatGoes()
{
    QFETCH(bool, threadEnds);
    HWND hwnd = nullptr;
    QSemaphore go, sending, answered;
    std::atomic<LRESULT> result{-1};
    std::atomic<DWORD> error{0};
    std::unique_ptr<OwnerThread> owner;
    std::thread plainOwner;
    if (threadEnds) {
        // A thread without an event loop: the sent message waits until the
        // thread ends and takes its windows with it.
        std::promise<HWND> made;
        std::future<HWND> window = made.get_future();
        plainOwner = std::thread([&] {
            made.set_value(createWindow());
            go.acquire();
        });
        QVERIFY(window.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        hwnd = window.get();
    } else {
        owner = std::make_unique<OwnerThread>();
        owner->run([&] { hwnd = createWindow(); });
        // Busy until released, then destroys the window before it returns
        // to its loop, where the sent message waits.
        owner->post([&] {
            go.acquire();
            DestroyWindow(hwnd);
        });
    }
    QVERIFY(hwnd);
    std::thread sender([&] {
        sending.release();
        SetLastError(0);
        result = SendMessageW(hwnd, kAdd, 1, 2);
        error = GetLastError();
        answered.release();
    });
    QVERIFY(sending.tryAcquire(1, 10000));
    QThread::msleep(50); // let the sender queue its message and wait
    QVERIFY(!answered.tryAcquire(1, 0)); // the owner has not answered
    go.release();
    const bool done = answered.tryAcquire(1, 10000);
    if (!done)
        go.release(); // nothing more can free the sender: fail, not hang
    sender.join();
    if (plainOwner.joinable())
        plainOwner.join();
    QVERIFY(done);
    QCOMPARE(result.load(), LRESULT(0));
    QCOMPARE(error.load(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    QVERIFY(!IsWindow(hwnd));
    // Only WM_DESTROY of a destroyed window was handled; a window that
    // went with its thread got nothing.
    const QList<Received> got = s_log.take();
    QCOMPARE(got.size(), threadEnds ? 0 : 1);
    if (!threadEnds)
        QCOMPARE(got.first().message, UINT(WM_DESTROY));
}

QTEST_GUILESS_MAIN(TestWin32Windows)
#include "tst_win32windows.moc"
