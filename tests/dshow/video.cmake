# Tests of the video renderer (dshow/video): frames drawn into real
# widgets (Xvfb when KELVOX_TEST_DISPLAY is set, else Qt's offscreen
# platform), colour controls, sizes, and presentation on the system clock
# with the graph's streaming threads (tsan).
if(TARGET kxds_video AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_video SOURCES tst_video.cpp
        LIBS kxds_video kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Widgets
        LABELS video tsan TIMEOUT 120)
    target_include_directories(tst_video PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
    # Grabs its windows from the shared X server: one window test at a time.
    set_tests_properties(tst_video PROPERTIES RESOURCE_LOCK xdisplay)
endif()

# At the end of a real chain: FFmpeg demultiplexer and decoder on media the
# ffmpeg program generates (tests/common).
if(TARGET kxds_video AND TARGET kxds_mediafilters AND TARGET kxds_ffmpeg AND TARGET kelvox_testmedia)
    kelvox_add_test(tst_video_playback SOURCES tst_video_playback.cpp
        LIBS kxds_video kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32
             kelvox_testmedia Qt6::Gui
        LABELS video ffmpeg tsan TIMEOUT 300)
    target_include_directories(tst_video_playback PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()

# The runtime's player, run as a program on generated files.
if(TARGET dshow-play AND TARGET kelvox_testmedia)
    kelvox_add_test(tst_video_player SOURCES tst_video_player.cpp
        LIBS kelvox_testmedia Qt6::Core Qt6::Test
        LABELS video ffmpeg TIMEOUT 300)
    add_dependencies(tst_video_player dshow-play)
    set_tests_properties(tst_video_player PROPERTIES RESOURCE_LOCK xdisplay)
    target_compile_definitions(tst_video_player PRIVATE "KELVOX_DSHOW_PLAY=\"$<TARGET_FILE:dshow-play>\"")
endif()
