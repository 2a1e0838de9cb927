# Chapters, tags and cover art of containers, through the public classes on
# the real plug-in and the private sound server, on files the tests make
# with the ffmpeg program.
if(TARGET kelvox_playbacktest)
    foreach(_name tst_playback_chapters tst_playback_metadata)
        kelvox_add_test(${_name}
            SOURCES "${CMAKE_CURRENT_LIST_DIR}/${_name}.cpp"
            LIBS kelvox_playbacktest Qt6::Gui
            LABELS ds9 playback
            TIMEOUT 300)
        add_dependencies(${_name} kelvox_ds9)
        set_tests_properties(${_name} PROPERTIES RESOURCE_LOCK pulse)
    endforeach()
endif()
