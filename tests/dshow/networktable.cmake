# Network sources against a small HTTP server in the test (ranges or none,
# chunked or no length, slow, stalling, dropping, redirecting, failing) and
# addresses where nobody answers, through the FFmpeg engine: each plays to
# its end or fails with the error that says why.
kelvox_add_test(tst_networktable
    SOURCES tst_networktable.cpp
    LIBS kxds_ffmpeg kelvox_testmedia Qt6::Core Qt6::Test
    LABELS ffmpeg tsan
    TIMEOUT 300)
target_include_directories(tst_networktable PRIVATE "${CMAKE_SOURCE_DIR}/dshow/ffmpeg")
