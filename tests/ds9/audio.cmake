# Tests of the audio output node and of the root object's object creation
# and connection transaction, on the runtime's real audio renderers and the
# private sound server's sinks (resource lock "pulse"). The runtime's graphs
# and the media object's worker run threads of their own: label "tsan".
pkg_check_modules(KELVOX_DS9_TEST_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
set(_ds9_audio_helper "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.cpp" "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.h")

# The root object is compiled in: the node asks it for device monikers.
kelvox_add_test(tst_ds9_audiooutput
    SOURCES tst_audiooutput.cpp ${_ds9_audio_helper} "${CMAKE_SOURCE_DIR}/ds9/backend.cpp"
    LIBS kelvox_ds9_core kelvox_testmedia PkgConfig::KELVOX_DS9_TEST_PULSE_SIMPLE Qt6::Test
    LABELS ds9 audio tsan
    TIMEOUT 180)
target_include_directories(tst_ds9_audiooutput PRIVATE "${CMAKE_SOURCE_DIR}/tests/dshow")
set_tests_properties(tst_ds9_audiooutput PROPERTIES RESOURCE_LOCK pulse)

# Object creation and the connection transaction with real media objects.
kelvox_add_test(tst_ds9_transaction
    SOURCES tst_transaction.cpp ${_ds9_audio_helper} "${CMAKE_SOURCE_DIR}/ds9/backend.cpp"
    LIBS kelvox_ds9_core kelvox_testmedia PkgConfig::KELVOX_DS9_TEST_PULSE_SIMPLE Qt6::Widgets Qt6::Test
    LABELS ds9 audio tsan
    TIMEOUT 180)
target_include_directories(tst_ds9_transaction PRIVATE "${CMAKE_SOURCE_DIR}/tests/dshow")
set_tests_properties(tst_ds9_transaction PROPERTIES RESOURCE_LOCK pulse)
