# The audio renderer in a real graph when the sound server goes away and
# comes back. The test runs and kills a server of its own at a fixed socket
# and never touches the shared one: no resource lock. Threads: tsan.
if(TARGET kxds_audiorenderer AND TARGET kxds_audio AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_audiorenderer_serverloss
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_audiorenderer_serverloss.cpp"
                "${CMAKE_CURRENT_LIST_DIR}/audiotest.cpp" "${CMAKE_CURRENT_LIST_DIR}/audiotest.h"
        LIBS kxds_audiorenderer kxds_audio kxds_filters kxds_graph kxds_com kxds_win32
             Qt6::Core Qt6::Widgets PkgConfig::KXDS_TEST_PULSE_SIMPLE
        LABELS dshow audio tsan
        TIMEOUT 180)
    target_include_directories(tst_audiorenderer_serverloss PRIVATE "${CMAKE_SOURCE_DIR}/dshow"
                               "${CMAKE_SOURCE_DIR}/dshow/audio" "${CMAKE_CURRENT_LIST_DIR}")
endif()
