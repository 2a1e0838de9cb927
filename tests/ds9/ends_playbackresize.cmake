# A real file whose picture size changes mid-stream, through the library on
# the X server: the video widget follows the new size with each renderer
# (the software one on OpenGL and, in the _cpu run, on the CPU).
if(TARGET kelvox_playbacktest)
    kelvox_add_test(tst_playback_resize
        SOURCES tst_playback_resize.cpp videotest.h
        LIBS kelvox_playbacktest Qt6::Widgets
        LABELS ds9 video playback
        TIMEOUT 180)
    add_dependencies(tst_playback_resize kelvox_ds9)
    add_test(NAME tst_playback_resize_cpu COMMAND ${KELVOX_OWN_SOUND_SERVER} $<TARGET_FILE:tst_playback_resize>)
    set_tests_properties(tst_playback_resize_cpu PROPERTIES LABELS "ds9;video;playback" TIMEOUT 180
        ENVIRONMENT "KELVOX_DS9_NO_OPENGL=1;KELVOX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELVOX_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
    set_tests_properties(tst_playback_resize tst_playback_resize_cpu PROPERTIES
        RESOURCE_LOCK "pulse;xdisplay" RUN_SERIAL TRUE)
endif()
