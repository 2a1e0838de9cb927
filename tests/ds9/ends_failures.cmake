# A queue with a source that cannot be played (damaged files, HTTP servers
# that fail in the ways real ones do), through the public classes and
# through kelvox-play, which the test runs as a program. The HTTP servers
# run in the test; the sound goes to the private server's null sink. Two
# shares of the rows side by side: the rows wait for the reader's bounds.
kelvox_add_test(tst_playback_failures
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_failures.cpp"
    LIBS kelvox_playbacktest
    LABELS ds9 playback
    TIMEOUT 2400
    SHARDS 2)
add_dependencies(tst_playback_failures kelvox_ds9)
set_tests_properties(${tst_playback_failures_TESTS} PROPERTIES RESOURCE_LOCK pulse)
# The players are built by examples/ (absent when examples are off): the
# program's rows then skip.
if(TARGET kelvox-play)
    target_compile_definitions(tst_playback_failures PRIVATE KELVOX_PLAY_PROGRAM="$<TARGET_FILE:kelvox-play>")
    add_dependencies(tst_playback_failures kelvox-play)
endif()
