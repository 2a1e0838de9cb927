# The mixer starting a linked successor at its predecessor's last frame,
# counted at the test sink's monitor: it plays through the private sound
# server's test sink (resource lock "pulse"), with threads (label "tsan").
kelvox_add_test(tst_audio_succession
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_audio_succession.cpp" "${CMAKE_CURRENT_LIST_DIR}/audiotest.cpp"
            "${CMAKE_CURRENT_LIST_DIR}/audiotest.h" "${CMAKE_CURRENT_LIST_DIR}/audiotestplayback.h"
    LIBS kxds_audio Qt6::Core PkgConfig::KXDS_TEST_PULSE_SIMPLE
    LABELS dshow audio tsan
    TIMEOUT 120)
target_include_directories(tst_audio_succession PRIVATE "${CMAKE_SOURCE_DIR}/dshow/audio" "${CMAKE_CURRENT_LIST_DIR}")
set_tests_properties(tst_audio_succession PROPERTIES RESOURCE_LOCK pulse)
