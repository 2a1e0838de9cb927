# Video rendering: the software renderer's CPU conversion against
# libswscale, and the CPU cost of playing 720p and 1080p files through
# each renderer path.
if(TARGET kelvox_ds9_core)
    pkg_check_modules(KXDS_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
    kelvox_add_bench(bench_video_conversion SOURCES bench_video_conversion.cpp
        LIBS kelvox_ds9_core PkgConfig::KXDS_BENCH_SWSCALE)
endif()
if(TARGET kelvox_ds9_core)
    kelvox_add_bench(bench_video_playback SOURCES bench_video_playback.cpp
        LIBS kelvox_ds9_core Qt6::Widgets)
endif()
if(TARGET kelvox_ds9_core)
    if(NOT TARGET PkgConfig::KXDS_BENCH_PULSE_SIMPLE)
        pkg_check_modules(KXDS_BENCH_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
    endif()
    # The test media (flash and click) and the monitor recorder of the tests.
    kelvox_add_bench(bench_video_avsync SOURCES bench_video_avsync.cpp "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.cpp"
        "${CMAKE_SOURCE_DIR}/tests/common/testmedia.cpp"
        LIBS kelvox_ds9_core Qt6::Widgets PkgConfig::KXDS_BENCH_PULSE_SIMPLE)
    target_include_directories(bench_video_avsync PRIVATE "${CMAKE_SOURCE_DIR}/tests/dshow" "${CMAKE_SOURCE_DIR}/tests/common")
endif()
