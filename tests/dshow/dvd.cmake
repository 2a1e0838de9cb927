# The DVD navigator (dshow/dvd) on discs the test authors with the ffmpeg
# program and dvdauthor, read directly and rendered through the
# demultiplexer in a graph (silent renderers: no sound server).
if(TARGET kxds_dvd AND TARGET kxds_mediafilters)
    kelvox_add_test(tst_dvd
        SOURCES tst_dvd.cpp dvdfixture.h
        LIBS kxds_dvd kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core Qt6::Test
        LABELS dvd tsan
        TIMEOUT 300)
    target_include_directories(tst_dvd PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
