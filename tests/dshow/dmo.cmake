# Tests of the DirectX Media Objects (dshow/dmo): the registry, the
# built-in effects' parameters and signal processing, and the LADSPA host
# on the system's plug-ins (swh-plugins, tap-plugins, the SDK's examples)
# plus a library of broken plug-ins built here.
if(TARGET kxds_dmo AND TARGET kxds_com AND TARGET kxds_win32 AND TARGET kxds_graph AND TARGET kxds_filters)
    add_library(tst_dmo_badladspa MODULE "${CMAKE_CURRENT_LIST_DIR}/tst_dmo_badladspa.cpp")
    set_target_properties(tst_dmo_badladspa PROPERTIES PREFIX "")

    kelvox_add_test(tst_dmo
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_dmo.cpp"
        LIBS kxds_dmo kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core
        LABELS dshow dmo tsan
        TIMEOUT 300)
    add_dependencies(tst_dmo tst_dmo_badladspa)
    target_compile_definitions(tst_dmo PRIVATE "KELVOX_DMO_BAD_PLUGIN=\"$<TARGET_FILE:tst_dmo_badladspa>\"")

    # The wrapper filter in the real graph, between test filters made on the
    # runtime's filter base.
    kelvox_add_test(tst_dmo_wrapper
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_dmo_wrapper.cpp"
        LIBS kxds_dmo kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core
        LABELS dshow dmo tsan
        TIMEOUT 120)
endif()

# Every effect in a real graph behind the runtime's file source, FFmpeg
# demultiplexer and decoder, on a file the ffmpeg program makes.
if(TARGET kxds_dmo AND TARGET kxds_mediafilters AND TARGET kxds_ffmpeg AND TARGET kelvox_testmedia)
    kelvox_add_test(tst_dmo_graph
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_dmo_graph.cpp"
        LIBS kxds_dmo kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32
             kelvox_testmedia Qt6::Core
        LABELS dshow dmo ffmpeg tsan
        TIMEOUT 300)
endif()
