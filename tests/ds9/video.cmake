# Tests of the video widget and its renderers.

# The CPU conversions: pure functions, no display.
kelvox_add_test(tst_video_conversion
    SOURCES tst_video_conversion.cpp tst_video_fixtures.h videotest.h
    LIBS kelvox_ds9_core
    LABELS ds9 video)

# The node and both renderers in real widgets on the offscreen platform,
# with the runtime's VMR-9 filter, clock and graph manager; the software
# renderer's streaming-thread waits: tsan as well.
kelvox_add_test(tst_video_renderers
    SOURCES tst_video_renderers.cpp tst_video_fixtures.h videotest.h
    LIBS kelvox_ds9_core Qt6::Widgets
    LABELS ds9 video tsan)

# The OpenGL path on a real X server with Mesa (KELVOX_TEST_DISPLAY; skipped
# without one).
kelvox_add_test(tst_video_opengl
    SOURCES tst_video_opengl.cpp tst_video_fixtures.h videotest.h
    LIBS kelvox_ds9_core Qt6::Widgets Qt6::OpenGLWidgets
    LABELS ds9 video)

# Screenshots of a real window on the X server, once with the software
# renderer on OpenGL and once on its CPU path.
kelvox_add_test(tst_video_window
    SOURCES tst_video_window.cpp tst_video_fixtures.h videotest.h
    LIBS kelvox_ds9_core Qt6::Widgets
    LABELS ds9 video)
add_test(NAME tst_video_window_cpu COMMAND tst_video_window)
set_tests_properties(tst_video_window_cpu PROPERTIES LABELS "ds9;video" TIMEOUT 300
    ENVIRONMENT "KELVOX_DS9_NO_OPENGL=1;QT_QPA_PLATFORM=offscreen;KELVOX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELVOX_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")

# Video through the library's public classes on the real plug-in, on the X
# server and the private sound server (skipped without them). The flash on
# screen against the click at the sink's monitor runs alone.
if(TARGET kelvox_playbacktest)
    kelvox_add_test(tst_video_endtoend
        SOURCES tst_video_endtoend.cpp videotest.h
        LIBS kelvox_playbacktest Qt6::Widgets
        LABELS ds9 video playback
        TIMEOUT 600
        SERIAL_FUNCTIONS audioVideoSync)
    add_dependencies(tst_video_endtoend kelvox_ds9)
    set_tests_properties(tst_video_endtoend PROPERTIES RESOURCE_LOCK "pulse;xdisplay")
endif()

# Screenshots and window tests share one X server: one at a time, so that
# no other test's window covers the one being grabbed.
# Run alone, too: on a loaded machine a window grabbed a moment early still
# shows what was there before.
set_tests_properties(tst_video_opengl tst_video_window tst_video_window_cpu PROPERTIES RESOURCE_LOCK xdisplay RUN_SERIAL TRUE)
