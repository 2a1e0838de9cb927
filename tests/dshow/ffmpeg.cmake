# Tests of the FFmpeg engine (dshow/ffmpeg): real FFmpeg on media that the
# ffmpeg program generates into the build tree (tests/common).
kelvox_add_test(tst_ffmpegengine
    SOURCES tst_ffmpegengine.cpp
    LIBS kxds_ffmpeg kelvox_testmedia Qt6::Core
    LABELS ffmpeg tsan
    TIMEOUT 600)
target_include_directories(tst_ffmpegengine PRIVATE "${CMAKE_SOURCE_DIR}/dshow/ffmpeg")

# The libFuzzer targets (tests/fuzz) need clang (-fsanitize=fuzzer).
# KELVOX_FUZZ is declared with the engine (dshow/ffmpeg).
if(KELVOX_FUZZ)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_subdirectory("${CMAKE_SOURCE_DIR}/tests/fuzz" "${CMAKE_BINARY_DIR}/tests/fuzz")
    else()
        message(WARNING "KELVOX_FUZZ needs clang; the fuzz targets are not built")
    endif()
endif()

# The media filters (dshow/mediafilters) through the graph manager, with the
# silent audio renderer and a test video sink at the end of each chain, and
# a small HTTP server on loopback for the network source.
if(TARGET kxds_mediafilters AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_mediafilters
        SOURCES tst_mediafilters.cpp
        LIBS kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 kelvox_testmedia Qt6::Core Qt6::Test
        LABELS ffmpeg tsan
        TIMEOUT 600)
    target_include_directories(tst_mediafilters PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
