# Tests of the sound engine (dshow/audio). The ones that play through the
# private sound server record its test sink, so they take the resource lock
# "pulse" (each on a server of its own); they all run threads and take the
# label "tsan".
pkg_check_modules(KXDS_TEST_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

set(_audio_libs kxds_audio Qt6::Core PkgConfig::KXDS_TEST_PULSE_SIMPLE)
set(_audio_helper "${CMAKE_CURRENT_LIST_DIR}/audiotest.cpp" "${CMAKE_CURRENT_LIST_DIR}/audiotest.h"
                  "${CMAKE_CURRENT_LIST_DIR}/audiotestplayback.h")

# The mixer's seam (the next input opened on completion has one device buffer
# to start in), its clock against what the monitor hears, and the counter
# heard whole through a pause and a drain at exit run alone.
set(_audio_serial_audio_mixer SERIAL_FUNCTIONS seam clock pauseResume drainAtExit)
foreach(t audio_mixer audio_devices audio_serverloss)
    kelvox_add_test(tst_${t}
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_${t}.cpp" ${_audio_helper}
        LIBS ${_audio_libs}
        LABELS dshow audio tsan
        TIMEOUT 120
        ${_audio_serial_${t}})
    target_include_directories(tst_${t} PRIVATE "${CMAKE_SOURCE_DIR}/dshow/audio" "${CMAKE_CURRENT_LIST_DIR}")
    set_tests_properties(tst_${t} PROPERTIES RESOURCE_LOCK pulse)
endforeach()

# A program that exits right after its sound entered the mixer, for the
# test of draining at exit.
add_executable(audiotest_exitplayer "${CMAKE_CURRENT_LIST_DIR}/audiotest_exitplayer.cpp" ${_audio_helper})
target_include_directories(audiotest_exitplayer PRIVATE "${CMAKE_SOURCE_DIR}/dshow/audio" "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(audiotest_exitplayer PRIVATE ${_audio_libs})
add_dependencies(tst_audio_mixer audiotest_exitplayer)
target_compile_definitions(tst_audio_mixer PRIVATE
    "KELVOX_AUDIOTEST_EXITPLAYER=\"$<TARGET_FILE:audiotest_exitplayer>\"")

# The null device on a machine without sound: the server address points at
# nothing.
kelvox_add_test(tst_audio_null
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_audio_null.cpp" ${_audio_helper}
    LIBS ${_audio_libs}
    ENVIRONMENT "PULSE_SERVER=unix:/nonexistent/kelvox-no-sound-server" "KELVOX_TEST_PULSE="
    LABELS dshow audio tsan
    TIMEOUT 120)
target_include_directories(tst_audio_null PRIVATE "${CMAKE_SOURCE_DIR}/dshow/audio" "${CMAKE_CURRENT_LIST_DIR}")
