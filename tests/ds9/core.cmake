# The backend media object and its filter graphs on the runtime's real
# graph manager, FFmpeg filters and audio renderer (private sound server).
kelvox_add_test(tst_ds9_mediagraph
    SOURCES tst_mediagraph.cpp
    LIBS kelvox_ds9_core kelvox_testmedia Qt6::Widgets
    LABELS ds9 tsan)
set_tests_properties(tst_ds9_mediagraph PROPERTIES RESOURCE_LOCK pulse)

# Named apart from the library's own media object test.
# The backend's own audio output is the sink; it finds its device through
# the root object, which is compiled in (it is otherwise the plug-in entry).
# The end warning within its window before the end, and the crossfades'
# timing (the switch due one fade length before the end, the fading source
# watched every few milliseconds to its end) run alone.
kelvox_add_test(tst_ds9_mediaobject
    SOURCES tst_mediaobject.cpp "${CMAKE_SOURCE_DIR}/ds9/backend.cpp"
    LIBS kelvox_ds9_core kelvox_testmedia Qt6::Widgets
    LABELS ds9 tsan
    SERIAL_FUNCTIONS aboutToFinishBeforeTheEnd crossfadeSplitsTheVolume crossfadeOfShortSourcesInAQueue)
set_tests_properties(tst_ds9_mediaobject PROPERTIES RESOURCE_LOCK pulse)
