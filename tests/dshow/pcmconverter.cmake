# The sound engine's PCM converter on its own: remix levels against the
# ffmpeg program's downmix of the same generated files, and the sample
# rates it refuses.
kelvox_add_test(tst_pcmconverter
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_pcmconverter.cpp"
    LIBS kxds_audio Qt6::Core
    LABELS dshow audio
    TIMEOUT 120)
target_include_directories(tst_pcmconverter PRIVATE "${CMAKE_SOURCE_DIR}/dshow/audio")
