# Sources that none of the player's outputs renders (a video-only file with
# only an audio output, an audio-only file with only a video widget), played
# through the public classes on the real plug-in and the private sound
# server; and the command-line player without its video window.
if(TARGET kelvox_playbacktest)
    kelvox_add_test(tst_playback_norenderer
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_norenderer.cpp"
        LIBS kelvox_playbacktest Qt6::Widgets
        LABELS ds9 playback
        TIMEOUT 300)
    add_dependencies(tst_playback_norenderer kelvox_ds9)
    set_tests_properties(tst_playback_norenderer PROPERTIES RESOURCE_LOCK pulse)
    if(TARGET kelvox-play)
        target_compile_definitions(tst_playback_norenderer PRIVATE KELVOX_PLAY_PROGRAM="$<TARGET_FILE:kelvox-play>")
        add_dependencies(tst_playback_norenderer kelvox-play)
    endif()
endif()
