# Files whose sound needs no decoder (PCM) beside a compressed video, in
# the containers that carry them, played through the public classes. The
# table plays some 80 files for seconds each: four shares side by side.
if(TARGET kelvox_playbacktest)
    kelvox_add_test(tst_playback_formats
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_playback_formats.cpp"
        LIBS kelvox_playbacktest
        LABELS ds9 playback
        TIMEOUT 900
        SHARDS 4)
    add_dependencies(tst_playback_formats kelvox_ds9)
    set_tests_properties(${tst_playback_formats_TESTS} PROPERTIES RESOURCE_LOCK pulse)
endif()
