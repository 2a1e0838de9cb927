# Playback through the public classes into the private sound server's null
# sink: source transitions (gapless seam, crossfade split), start latency,
# position accuracy and CPU against mpv. They load the backend plug-in from
# the build tree's plug-in directory; build kelvox_ds9 as well.
if(TARGET Kelvox::kelvox AND TARGET kelvox_ds9)
    if(NOT TARGET PkgConfig::KXDS_BENCH_PULSE_SIMPLE)
        pkg_check_modules(KXDS_BENCH_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
    endif()
    add_library(kelvox_playbackbench STATIC
        playbackbench.h playbackbench.cpp "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.cpp")
    target_include_directories(kelvox_playbackbench PUBLIC
        "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests/dshow")
    target_compile_definitions(kelvox_playbackbench PRIVATE
        KELVOX_BENCH_MEDIA_DIR="${CMAKE_BINARY_DIR}/benchmedia"
        KELVOX_BUILD_PLUGIN_DIR="${KELVOX_BUILD_PLUGIN_DIR}")
    target_link_libraries(kelvox_playbackbench PUBLIC
        Kelvox::kelvox Qt6::Widgets PkgConfig::KXDS_BENCH_PULSE_SIMPLE)
    foreach(b seam start position cpu)
        kelvox_add_bench(bench_playback_${b} SOURCES bench_playback_${b}.cpp LIBS kelvox_playbackbench)
    endforeach()
    if(TARGET kelvox-play)
        target_compile_definitions(bench_playback_cpu PRIVATE KELVOX_PLAY_PROGRAM="$<TARGET_FILE:kelvox-play>")
    endif()
endif()
