# Application streams that misbehave (never answer, answer too late, send
# more or less than they announced, fail), through the public classes on
# the real plug-in: each ends in bounded time and the media object's
# destruction returns in every state. Plays through the test sink; the
# reader, the worker and the demultiplexer meet on their own threads.
kelvox_add_test(tst_playback_streams
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_streams.cpp"
    LIBS kelvox_playbacktest
    LABELS ds9 playback tsan
    TIMEOUT 1200
    # One table of rows, many of which wait for the reader's bound.
    ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=1100000")
add_dependencies(tst_playback_streams kelvox_ds9)
set_tests_properties(tst_playback_streams PROPERTIES RESOURCE_LOCK pulse)
