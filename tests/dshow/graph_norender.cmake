# The filter graph manager with no renderer in the graph: the media
# filters' file source and demultiplexer on media that the ffmpeg program
# generates (tests/common); the end is timed on the clock's advise thread.
if(TARGET kxds_mediafilters AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_graph_norender
        SOURCES tst_graph_norender.cpp
        LIBS kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 kelvox_testmedia Qt6::Core
        LABELS ffmpeg tsan
        TIMEOUT 300)
    target_include_directories(tst_graph_norender PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
