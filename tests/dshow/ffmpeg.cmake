# Tests of the FFmpeg engine (dshow/ffmpeg): real FFmpeg on media that the
# ffmpeg program generates into the build tree (tests/common).
kelvox_add_test(tst_ffmpegengine
    SOURCES tst_ffmpegengine.cpp
    LIBS kxds_ffmpeg kelvox_testmedia Qt6::Core
    LABELS ffmpeg tsan
    TIMEOUT 600)
target_include_directories(tst_ffmpegengine PRIVATE "${CMAKE_SOURCE_DIR}/dshow/ffmpeg")

# libFuzzer target: feeds arbitrary bytes through the demultiplexer and
# decoders. Needs clang (-fsanitize=fuzzer); see docs/design/ffmpeg.md.
# KELVOX_FUZZ is declared with the engine (dshow/ffmpeg).
if(KELVOX_FUZZ)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_executable(fuzz_demux fuzz_demux.cpp)
        target_include_directories(fuzz_demux PRIVATE "${CMAKE_SOURCE_DIR}/dshow/ffmpeg")
        target_link_libraries(fuzz_demux PRIVATE kxds_ffmpeg Qt6::Core)
        target_compile_options(fuzz_demux PRIVATE -fsanitize=fuzzer)
        target_link_options(fuzz_demux PRIVATE -fsanitize=fuzzer)
        # A short run for CI (ctest -L fuzz), seeded with the test media the
        # engine test makes; new inputs go to a corpus directory of its own.
        add_test(NAME fuzz_demux_smoke
                 COMMAND fuzz_demux -max_total_time=60 -max_len=131072 -timeout=20 -rss_limit_mb=4096
                         "${CMAKE_BINARY_DIR}/fuzz-corpus" "${CMAKE_BINARY_DIR}/testmedia")
        file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-corpus")
        set_tests_properties(fuzz_demux_smoke PROPERTIES LABELS fuzz TIMEOUT 300 FIXTURES_REQUIRED kxds_testmedia)
        set_tests_properties(tst_ffmpegengine PROPERTIES FIXTURES_SETUP kxds_testmedia)

        # The same through the demultiplexer filter: bytes from an
        # application-like IAsyncReader, rendered and run in a graph.
        if(TARGET kxds_mediafilters AND TARGET kxds_graph AND TARGET kxds_filters)
            add_executable(fuzz_demuxfilter fuzz_demuxfilter.cpp)
            target_include_directories(fuzz_demuxfilter PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
            target_link_libraries(fuzz_demuxfilter PRIVATE kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph
                                                           kxds_com kxds_win32 Qt6::Core)
            target_compile_options(fuzz_demuxfilter PRIVATE -fsanitize=fuzzer)
            target_link_options(fuzz_demuxfilter PRIVATE -fsanitize=fuzzer)
            # The smoke run needs the target built first (the CI script
            # builds the fuzz targets by name): opt in until it builds this one.
            option(KELVOX_FUZZ_GRAPH "Run the graph fuzz target in ctest -L fuzz" OFF)
        endif()
        if(TARGET fuzz_demuxfilter AND KELVOX_FUZZ_GRAPH)
            add_test(NAME fuzz_demuxfilter_smoke
                     COMMAND fuzz_demuxfilter -max_total_time=60 -max_len=131072 -timeout=30 -rss_limit_mb=4096
                             "${CMAKE_BINARY_DIR}/fuzz-corpus-filter" "${CMAKE_BINARY_DIR}/testmedia")
            file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-corpus-filter")
            set_tests_properties(fuzz_demuxfilter_smoke PROPERTIES LABELS fuzz TIMEOUT 300
                                 FIXTURES_REQUIRED kxds_testmedia)
        endif()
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
