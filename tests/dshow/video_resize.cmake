# A real stream that changes its picture size mid-stream (H.264 segments of
# two sizes joined by the ffmpeg program): the decoder's output and the video
# renderer follow the new size.
if(TARGET kxds_video AND TARGET kxds_mediafilters AND TARGET kxds_ffmpeg)
    kelvox_add_test(tst_video_resize_stream SOURCES tst_video_resize_stream.cpp
        LIBS kxds_video kxds_mediafilters kxds_ffmpeg kxds_filters kxds_graph kxds_com kxds_win32 kelvox_testmedia Qt6::Gui
        LABELS video ffmpeg tsan TIMEOUT 120)
    target_include_directories(tst_video_resize_stream PRIVATE "${CMAKE_SOURCE_DIR}/dshow")
endif()
