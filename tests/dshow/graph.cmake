# Tests of the DirectShow API surface and of the filter graph manager.

# The headers alone: names every platform name the plug-in uses; links
# nothing of the runtime.
kelvox_add_test(tst_names SOURCES tst_names.cpp LIBS Qt6::Core)
target_include_directories(tst_names PRIVATE "${CMAKE_SOURCE_DIR}/dshow/include"
                                              "${CMAKE_BINARY_DIR}/include/dshow")

if(TARGET kxds_com AND TARGET kxds_win32 AND TARGET kxds_graph AND TARGET kxds_filters)
    # An object library: its class and source registrations run at static
    # initialisation, which a static archive could drop.
    add_library(kxds_testfilters OBJECT
        testfilters/testfilters.h testfilters/countersource.cpp testfilters/recordingsink.cpp)
    target_link_libraries(kxds_testfilters PUBLIC kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core)
    target_include_directories(kxds_testfilters PUBLIC "${CMAKE_SOURCE_DIR}/dshow"
                                                       "${CMAKE_CURRENT_SOURCE_DIR}/testfilters")

    kelvox_add_test(tst_graph SOURCES tst_graph.cpp
        LIBS kxds_testfilters kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Widgets LABELS tsan TIMEOUT 120)
    kelvox_add_test(tst_graph_notify SOURCES tst_graph_notify.cpp
        LIBS kxds_testfilters kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Widgets LABELS tsan TIMEOUT 120)
endif()
