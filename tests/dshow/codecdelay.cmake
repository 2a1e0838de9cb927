# Encoder delay and padding through the runtime's graph: files the ffmpeg
# program encodes at test time decode to exactly their source's samples.
if(TARGET kxds_mediafilters AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_codecdelay
        SOURCES tst_codecdelay.cpp
        LIBS kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core Qt6::Test
        LABELS ffmpeg tsan
        TIMEOUT 300)
    target_include_directories(tst_codecdelay PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
