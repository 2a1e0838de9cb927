# Streams of unknown length (live HTTP without Content-Length, chunked or
# ended by closing; an application stream without a size) through the
# public classes: nothing counts down to an end that is not known, and the
# length is announced once the data ends. The HTTP server runs in the test.
if(TARGET kelvox_playbacktest)
    kelvox_add_test(tst_playback_live
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_live.cpp"
        LIBS kelvox_playbacktest Qt6::Network
        LABELS ds9 playback tsan
        TIMEOUT 600)
    add_dependencies(tst_playback_live kelvox_ds9)
    set_tests_properties(tst_playback_live PROPERTIES RESOURCE_LOCK pulse)
endif()
