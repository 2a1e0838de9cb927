# DVD-Video through the public classes on the real plug-in, the runtime's
# DVD navigator and the private sound server, on discs the test authors
# (ffmpeg and dvdauthor).
if(TARGET kelvox_playbacktest)
    kelvox_add_test(tst_playback_dvd
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_dvd.cpp" "${CMAKE_SOURCE_DIR}/tests/dshow/dvdfixture.h"
        LIBS kelvox_playbacktest Qt6::Widgets
        LABELS ds9 playback
        TIMEOUT 300)
    add_dependencies(tst_playback_dvd kelvox_ds9)
    set_tests_properties(tst_playback_dvd PROPERTIES RESOURCE_LOCK pulse)
    if(TARGET kelvox-play)
        target_compile_definitions(tst_playback_dvd PRIVATE KELVOX_PLAY_PROGRAM="$<TARGET_FILE:kelvox-play>")
        add_dependencies(tst_playback_dvd kelvox-play)
    endif()
endif()
