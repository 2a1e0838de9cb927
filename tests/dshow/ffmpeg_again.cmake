# The demuxer's wait for a demuxer that answers EAGAIN: real FFmpeg on a
# generated file, with av_read_frame's answer replaced for a while by the
# test (the engine's objects are linked into it, so they call its
# definition).
kelvox_add_test(tst_demuxer_again
    SOURCES tst_demuxer_again.cpp
    LIBS kxds_ffmpeg kelvox_testmedia Qt6::Core ${CMAKE_DL_LIBS}
    LABELS ffmpeg tsan
    TIMEOUT 180)
target_include_directories(tst_demuxer_again PRIVATE "${CMAKE_SOURCE_DIR}/dshow/ffmpeg")
