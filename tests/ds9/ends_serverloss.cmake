# The sound server going away under a player, through the public classes
# and through kelvox-play. The test runs and kills a sound server of its
# own and never touches the shared one: no resource lock.
if(TARGET kelvox-play)
    kelvox_add_test(tst_playback_serverloss
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_serverloss.cpp"
        LIBS kelvox_playbacktest
        LABELS ds9 playback
        TIMEOUT 300)
    add_dependencies(tst_playback_serverloss kelvox_ds9 kelvox-play)
    target_compile_definitions(tst_playback_serverloss PRIVATE KELVOX_PLAY_PROGRAM="$<TARGET_FILE:kelvox-play>")
endif()
