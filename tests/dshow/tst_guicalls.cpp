// Window calls that another thread makes on widget windows run on the GUI
// thread; a GUI thread that does not come back to its event loop must not
// hold the calling thread for ever, and a call given up must not run late
// (it refers to the caller's stack).
#include <windows.h>

#include <QtTest>
#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Counts the platform messages that reach the widget.
class CountingWidget : public QWidget
{
public:
    std::atomic<int> messages{0};

protected:
    bool nativeEvent(const QByteArray &eventType, void *, qintptr *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        ++messages;
        *result = 42;
        return true;
    }
};

enum class Call { SendMessage, GetClientRect, IsWindow, IsWindowVisible };

// Makes `call` on `hwnd`; returns its result as a number and its last error.
std::pair<qint64, DWORD> makeCall(Call call, HWND hwnd)
{
    SetLastError(0);
    qint64 r = 0;
    switch (call) {
    case Call::SendMessage:
        r = SendMessageW(hwnd, WM_USER + 7, 1, 2);
        break;
    case Call::GetClientRect: {
        RECT rect{};
        r = GetClientRect(hwnd, &rect) ? rect.right - rect.left : -1;
        break;
    }
    case Call::IsWindow:
        r = IsWindow(hwnd);
        break;
    case Call::IsWindowVisible:
        r = IsWindowVisible(hwnd);
        break;
    }
    return {r, GetLastError()};
}

// Runs `call` on a thread of its own. Thread: the test's (GUI) thread.
class Caller
{
public:
    Caller(Call call, HWND hwnd)
        : m_thread([this, call, hwnd] {
            const auto r = makeCall(call, hwnd);
            std::lock_guard<std::mutex> lock(m_lock);
            m_result = r;
            m_finished = true;
            m_changed.notify_all();
        })
    {
    }
    ~Caller()
    {
        // A call that still waits for this thread is served before the join.
        while (!finished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_thread.join();
    }
    /* Blocks this (GUI) thread, keeping away from its event loop. */
    bool waitBlocked(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, bound, [this] { return m_finished; });
    }
    bool finished()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_finished;
    }
    std::pair<qint64, DWORD> result()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_result;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_finished = false;            // guarded by m_lock
    std::pair<qint64, DWORD> m_result;  // guarded by m_lock
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Call)

class TestGuiCalls : public QObject
{
    Q_OBJECT

private slots:
    void blockedGuiThreadEndsTheCall_data();
    void blockedGuiThreadEndsTheCall();
};

void TestGuiCalls::blockedGuiThreadEndsTheCall_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<qint64>("failed");   // what the call returns when it gives up
    QTest::addColumn<qint64>("answered"); // ... and when it is run (the widget is 64 wide)
    QTest::newRow("SendMessage") << Call::SendMessage << qint64(0) << qint64(42);
    QTest::newRow("GetClientRect") << Call::GetClientRect << qint64(-1) << qint64(64);
    QTest::newRow("IsWindow") << Call::IsWindow << qint64(FALSE) << qint64(TRUE);
    QTest::newRow("IsWindowVisible") << Call::IsWindowVisible << qint64(FALSE) << qint64(TRUE);
}

// A GUI thread that stays away from its event loop (blocked in a handler,
// or with the loop gone at the end of the program): the other thread's
// call gives up within its bound, says so, and never runs afterwards; the
// next call, with the GUI thread back in its loop, is answered.
void TestGuiCalls::blockedGuiThreadEndsTheCall()
{
    QFETCH(Call, call);
    QFETCH(qint64, failed);
    QFETCH(qint64, answered);
    CountingWidget w;
    w.resize(64, 48);
    w.show();
    const HWND hwnd = reinterpret_cast<HWND>(w.winId());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not run a window call"));
    {
        Caller caller(call, hwnd);
        // The bound of the call is a few seconds; 20 s tells it from none.
        if (!caller.waitBlocked(std::chrono::seconds(20)))
            QFAIL("the call still waits for the blocked GUI thread after 20 s");
        QCOMPARE(caller.result(), std::make_pair(failed, DWORD(ERROR_TIMEOUT)));
    }
    // Back in the event loop: the call that was given up is not run late.
    QTest::qWait(200);
    QCOMPARE(w.messages.load(), 0);
    Caller next(call, hwnd);
    QTRY_VERIFY_WITH_TIMEOUT(next.finished(), 20000);
    QCOMPARE(next.result().first, answered);
    QCOMPARE(w.messages.load(), call == Call::SendMessage ? 1 : 0);
}

QTEST_MAIN(TestGuiCalls)
#include "tst_guicalls.moc"
