// Child process for the tests of behaviour that is fixed once per process:
//   kelvox_probe debug              prints "debug on" or "debug off" (KELVOX_DEBUG is read once)
//   kelvox_probe after-destruction  uses a global static after its destruction (fatal)
//   kelvox_probe shutdown           leaves backend objects alive when the application goes
//   kelvox_probe concurrent         many threads race to create a global static first

#include <QtCore/QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <kelvox/factory.h>

#include "globaldata_p.h"
#include "kelvoxtest.h"

using namespace Kelvox;

static void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

static void useGlobalDataLate()
{
    say("accessing");
    (void)GlobalData::instance()->showDebugOutput;
    say("still alive");
}

static int shutdown(int argc, char **argv)
{
    // Declared before the application object, so they outlive the factory.
    KelvoxTest::TestNode node(QStringLiteral("N"));
    KelvoxTest::TestNode stubborn(QStringLiteral("R")); // refuses to let go of its object
    QCoreApplication app(argc, argv);
    KelvoxTest::setLibraryPaths(KelvoxTest::BackendDir);
    if (!node.isValid() || !stubborn.isValid())
        return 2;
    stubborn.priv()->refuseDeletion = true;
    QObject::connect(node.backendObjectNow(), &QObject::destroyed, [] { say("node object deleted"); });
    QObject::connect(stubborn.backendObjectNow(), &QObject::destroyed, [] { say("refused object deleted"); });
    QObject *held = Factory::createVisualization(nullptr);
    if (!held)
        return 3;
    QObject::connect(held, &QObject::destroyed, [] { say("held object deleted"); });
    say("main returned");
    return 0;
}

static int concurrentFirstUse()
{
    constexpr int threadCount = 16;
    std::atomic<bool> go{false};
    std::vector<GlobalData *> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&go, &seen, i] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            seen[size_t(i)] = GlobalData::instance();
        });
    }
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    for (GlobalData *p : seen) {
        if (!p || p != seen.front())
            return 4;
    }
    say("one instance");
    return 0;
}

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "debug") {
        say(GlobalData::instance()->showDebugOutput ? "debug on" : "debug off");
        return 0;
    }
    if (mode == "after-destruction") {
        // Registered before the global static's own clean-up, so it runs after it.
        std::atexit(useGlobalDataLate);
        (void)GlobalData::instance();
        return 0;
    }
    if (mode == "concurrent")
        return concurrentFirstUse();
    if (mode == "shutdown")
        return shutdown(argc, argv);
    return 1;
}
