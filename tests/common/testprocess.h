/*
 * Helper programs a test runs while it lives: a child process that is ended
 * when its owner goes, and a window manager on the test display (full
 * screen and focus are a window manager's to grant; the test display has
 * none of its own). Header-only, on Qt Core and Qt Test.
 * Thread: the test's main thread (they wait through the event loop).
 */
#ifndef KELVOX_TESTS_COMMON_TESTPROCESS_H
#define KELVOX_TESTS_COMMON_TESTPROCESS_H

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtTest/QTest>

namespace TestProcess
{

// A QProcess that is asked to end when it goes out of scope, and killed
// when it has not ended 3 s later: the destructor always returns.
class OwnedProcess : public QProcess
{
public:
    ~OwnedProcess() override
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(3000))
            kill();
        waitForFinished(1000);
    }
};

// openbox on the display that DISPLAY names, while the object lives.
class WindowManager
{
public:
    // Returns: false when openbox is missing or has not announced itself
    // on the root window within 10 s.
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty())
            return false;
        m_process.start(program, {QStringLiteral("--sm-disable")});
        if (!m_process.waitForStarted(5000))
            return false;
        // Running once it has announced itself on the root window; it
        // takes windows a moment after that.
        const bool announced = QTest::qWaitFor(
            [] {
                QProcess probe;
                probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return probe.waitForFinished(2000) && probe.readAllStandardOutput().contains("window id");
            },
            10000);
        QTest::qWait(500);
        return announced;
    }

private:
    OwnedProcess m_process;
};

} // namespace TestProcess

#endif
