# The media demultiplexer's chapters, further tags and attached picture, on
# files made with the ffmpeg program.
if(TARGET kxds_mediafilters AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_containerinfo
        SOURCES tst_containerinfo.cpp
        LIBS kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core Qt6::Test
        LABELS ffmpeg tsan
        TIMEOUT 120)
    target_include_directories(tst_containerinfo PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
