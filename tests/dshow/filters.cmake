# Tests of the system filters and the runtime's filter base.
if(TARGET kxds_com AND TARGET kxds_win32 AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_filters SOURCES tst_filters.cpp
        LIBS kxds_testfilters kxds_filters kxds_graph kxds_com kxds_win32 LABELS tsan TIMEOUT 120)
endif()

# The renderer base's pre-roll order, in a real graph with a test source.
if(TARGET kxds_com AND TARGET kxds_win32 AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_renderer SOURCES tst_renderer.cpp
        LIBS kxds_testfilters kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core LABELS dshow tsan TIMEOUT 120)
endif()
