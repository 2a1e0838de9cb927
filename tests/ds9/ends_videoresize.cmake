# A stream that changes its picture size while it plays: the software
# renderer's video window on the X server takes the new size (layout, place,
# proportions), on OpenGL and on the CPU path. Shares the X server with the
# other screenshot tests: one at a time.
kelvox_add_test(tst_video_resize
    SOURCES tst_video_resize.cpp tst_video_fixtures.h videotest.h
    LIBS kelvox_ds9_core Qt6::Widgets
    LABELS ds9 video
    TIMEOUT 120)
add_test(NAME tst_video_resize_cpu COMMAND tst_video_resize)
set_tests_properties(tst_video_resize_cpu PROPERTIES LABELS "ds9;video" TIMEOUT 120
    ENVIRONMENT "KELVOX_DS9_NO_OPENGL=1;KELVOX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELVOX_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
set_tests_properties(tst_video_resize tst_video_resize_cpu PROPERTIES RESOURCE_LOCK xdisplay RUN_SERIAL TRUE)
