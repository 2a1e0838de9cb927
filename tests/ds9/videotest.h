/*
 * What every video test on a real X server does before it makes its
 * QApplication: point Qt's X11 platform at the test display, when there is
 * one, and keep the OpenGL driver loaded for the leak checker. Needs nothing
 * but Qt Core, so that the tests through the library's public classes can
 * use it as well as the plug-in's own.
 */
#ifndef KELVOX_TESTS_DS9_VIDEOTEST_H
#define KELVOX_TESTS_DS9_VIDEOTEST_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <dlfcn.h>

namespace VideoTest
{

/**
 * Selects KELVOX_TEST_DISPLAY (DISPLAY, platform "xcb") when it is set.
 * Returns: whether the tests have a real X server; always false under the
 * thread sanitizer, where Qt's X11 platform starts threads of its own whose
 * uninstrumented locking shows up as races.
 * Thread: main(), before the QApplication exists.
 */
inline bool useTestDisplay()
{
#ifdef __SANITIZE_THREAD__
    const QByteArray display;
#else
    const QByteArray display = qgetenv("KELVOX_TEST_DISPLAY");
#endif
    if (display.isEmpty())
        return false;
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

/// Keeps Mesa's software driver loaded to the end of the process, so that
/// the leak checker can still name it when it reports the driver's own
/// allocations at exit (suppressed as a system library's).
inline void keepOpenGLDriverLoaded()
{
    for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL))
            return;
    }
}

} // namespace VideoTest

#endif
