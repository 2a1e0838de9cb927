# Waits that teardown must end and that must sleep rather than spin:
# allocator, clock advises, events, the renderer base, opening files.
if(TARGET kxds_com AND TARGET kxds_win32 AND TARGET kxds_graph AND TARGET kxds_filters)
    kelvox_add_test(tst_waits SOURCES tst_waits.cpp
        LIBS kxds_testfilters kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Core LABELS dshow tsan TIMEOUT 120)
endif()
