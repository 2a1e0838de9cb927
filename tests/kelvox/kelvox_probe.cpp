// Child process for the tests of behaviour that is fixed once per process:
//   kelvox_probe debug              prints "debug on" or "debug off" (KELVOX_DEBUG is read once)
//   kelvox_probe after-destruction  uses a global static after its destruction (fatal)
//   kelvox_probe shutdown           leaves backend objects alive when the application goes

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <cstdlib>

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
    // Declared before the application object, so it outlives the factory.
    KelvoxTest::TestNode node(QStringLiteral("N"));
    QCoreApplication app(argc, argv);
    KelvoxTest::setLibraryPaths(KelvoxTest::BackendDir);
    if (!node.isValid())
        return 2;
    QObject::connect(node.backendObjectNow(), &QObject::destroyed, [] { say("node object deleted"); });
    QObject *held = Factory::createVisualization(nullptr);
    if (!held)
        return 3;
    QObject::connect(held, &QObject::destroyed, [] { say("held object deleted"); });
    say("main returned");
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
    if (mode == "shutdown")
        return shutdown(argc, argv);
    return 1;
}
