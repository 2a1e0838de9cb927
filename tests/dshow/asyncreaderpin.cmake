# The output pin the pull-mode sources share, through the file source (on a
# generated file) and the DVD navigator (on a disc the test authors).
if(TARGET kxds_dvd AND TARGET kxds_mediafilters)
    kelvox_add_test(tst_asyncreaderpin
        SOURCES tst_asyncreaderpin.cpp dvdfixture.h
        LIBS kxds_dvd kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 kelvox_testmedia
             Qt6::Core Qt6::Test
        LABELS dvd ffmpeg
        TIMEOUT 300)
    target_include_directories(tst_asyncreaderpin PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
