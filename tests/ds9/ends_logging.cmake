# What the framework logs during real playback: in this process through the
# public classes, and through kelvox-play under each logging switch. Sound
# goes to the private server's null sink: resource lock "pulse".
if(TARGET kelvox_playbacktest AND TARGET kelvox-play)
    kelvox_add_test(tst_logging
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_logging.cpp"
        LIBS kelvox_playbacktest
        LABELS ds9 playback
        TIMEOUT 300)
    set_target_properties(tst_logging PROPERTIES AUTOMOC ON)
    target_compile_definitions(tst_logging PRIVATE KELVOX_PLAY_PROGRAM="$<TARGET_FILE:kelvox-play>")
    add_dependencies(tst_logging kelvox_ds9 kelvox-play)
    set_tests_properties(tst_logging PROPERTIES RESOURCE_LOCK pulse)
endif()
