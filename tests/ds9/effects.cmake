# The effects: the volume fader and the DMO effects on real PCM in the
# runtime's graph manager, and both through the library on the sound server.

# The fader's filter is fed by the demultiplexer's streaming thread while
# the test changes the fade: tsan as well.
kelvox_add_test(tst_ds9_volumeeffect
    SOURCES tst_volumeeffect.cpp tst_effect_graph.h toolkittest.h
    LIBS kelvox_ds9_core
    LABELS ds9 tsan)

# The DMO effects: parameter lists of the runtime's built-in effects and
# of installed LADSPA plug-ins, and processing in a running graph.
kelvox_add_test(tst_ds9_effect
    SOURCES tst_effect.cpp tst_effect_graph.h
    LIBS kelvox_ds9_core
    LABELS ds9 tsan)

# Through the library's public classes on the real plug-in and the private
# sound server: the effect list, an effect inserted while playing, its
# widget edited while playing, and a fade heard at the null sink's monitor.
# The fade is followed 20 ms block by 20 ms block at the sink: it runs alone.
pkg_check_modules(KELVOX_EFFECTS_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
kelvox_add_test(tst_ds9_effect_playback
    SOURCES tst_effect_playback.cpp
            "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.h" "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.cpp"
    LIBS Kelvox::kelvox kelvox_testmedia Qt6::Widgets PkgConfig::KELVOX_EFFECTS_PULSE_SIMPLE
    LABELS ds9 playback
    TIMEOUT 600
    SERIAL_FUNCTIONS fadeHeardAlongCurve)
target_include_directories(tst_ds9_effect_playback PRIVATE "${CMAKE_SOURCE_DIR}/tests/dshow")
target_compile_definitions(tst_ds9_effect_playback PRIVATE KELVOX_BUILD_PLUGIN_DIR="${KELVOX_BUILD_PLUGIN_DIR}")
add_dependencies(tst_ds9_effect_playback kelvox_ds9)
set_tests_properties(tst_ds9_effect_playback PROPERTIES RESOURCE_LOCK pulse)
