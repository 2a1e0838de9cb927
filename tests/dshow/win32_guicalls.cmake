# Window calls from other threads on real widgets (Qt's offscreen platform):
# a GUI thread that does not answer must not hold the caller for ever.
kelvox_add_test(tst_guicalls
    SOURCES tst_guicalls.cpp
    LIBS kxds_win32 Qt6::Widgets
    LABELS win32 tsan
    TIMEOUT 180)
