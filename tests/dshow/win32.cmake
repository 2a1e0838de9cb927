# Tests of the Win32 services (dshow/win32). Events and waits run across
# threads (tsan); the rest uses real widgets on Qt's offscreen platform,
# QPainter on images, and disc images the test writes.
kelvox_add_test(tst_win32events
    SOURCES tst_win32events.cpp
    LIBS kxds_win32 Qt6::Core
    LABELS win32 tsan)

kelvox_add_test(tst_win32
    SOURCES tst_win32.cpp
    LIBS kxds_win32 Qt6::Widgets
    LABELS win32)
