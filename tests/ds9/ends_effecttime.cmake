# Length, position and seeking of a media object whose audio path holds
# effects (the volume fader, a DMO effect, both), through the library's
# public classes on the real plug-in and the private sound server.
kelvox_add_test(tst_playback_effecttime
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_effecttime.cpp"
    LIBS kelvox_playbacktest Qt6::Widgets
    LABELS ds9 playback
    TIMEOUT 600)
add_dependencies(tst_playback_effecttime kelvox_ds9)
set_tests_properties(tst_playback_effecttime PROPERTIES RESOURCE_LOCK pulse)
