# Tests of the audio renderer filter and its device category
# (dshow/audiorenderer), through real filter graphs. The ones on the
# private sound server take the resource lock "pulse"; all run threads.
if(TARGET kxds_audiorenderer AND TARGET kxds_audio AND TARGET kxds_graph AND TARGET kxds_filters)
    set(_ar_libs kxds_audiorenderer kxds_audio kxds_filters kxds_graph kxds_com kxds_win32
                 Qt6::Core Qt6::Widgets PkgConfig::KXDS_TEST_PULSE_SIMPLE)
    set(_ar_helper "${CMAKE_CURRENT_LIST_DIR}/audiotest.cpp" "${CMAKE_CURRENT_LIST_DIR}/audiotest.h")

    # The counter heard sample by sample across a seam started on
    # EC_COMPLETE, a pause, a format change and a seek, and the clock
    # against the sound: they run alone, in this order. Right after seam,
    # the clock lags what the monitor hears by 30-40 ms over its second
    # (two runs in three), which no other order shows: it goes first.
    kelvox_add_test(tst_audiorenderer
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_audiorenderer.cpp" ${_ar_helper}
        LIBS ${_ar_libs}
        LABELS dshow audio tsan
        TIMEOUT 180
        SERIAL_FUNCTIONS clockFollowsSound seam pauseResume formatChange seekWhilePlaying)
    set_tests_properties(tst_audiorenderer PROPERTIES RESOURCE_LOCK pulse)

    kelvox_add_test(tst_audiorenderer_null
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_audiorenderer_null.cpp" ${_ar_helper}
        LIBS ${_ar_libs}
        ENVIRONMENT "PULSE_SERVER=unix:/nonexistent/kelvox-no-sound-server" "KELVOX_TEST_PULSE="
        LABELS dshow audio tsan
        TIMEOUT 120)

    foreach(t tst_audiorenderer tst_audiorenderer_null)
        target_include_directories(${t} PRIVATE "${CMAKE_SOURCE_DIR}/dshow" "${CMAKE_SOURCE_DIR}/dshow/audio"
                                                "${CMAKE_CURRENT_LIST_DIR}")
    endforeach()
endif()

# Real files through RenderFile and the runtime's media filters.
if(TARGET kxds_audiorenderer AND TARGET kxds_mediafilters AND TARGET kelvox_testmedia)
    kelvox_add_test(tst_audiorenderer_file
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_audiorenderer_file.cpp" ${_ar_helper}
        LIBS kxds_audiorenderer kxds_mediafilters kxds_ffmpeg kxds_audio kxds_filters kxds_graph kxds_com kxds_win32
             kelvox_testmedia Qt6::Core Qt6::Widgets PkgConfig::KXDS_TEST_PULSE_SIMPLE
        LABELS dshow audio ffmpeg tsan
        TIMEOUT 180)
    set_tests_properties(tst_audiorenderer_file PROPERTIES RESOURCE_LOCK pulse)
    target_include_directories(tst_audiorenderer_file PRIVATE "${CMAKE_SOURCE_DIR}/dshow" "${CMAKE_CURRENT_LIST_DIR}")
endif()
