# Message-only windows of the Win32 services: posted and sent messages
# between threads, destruction while messages wait. No widgets: the test
# is a QCoreApplication program.
kelvox_add_test(tst_win32windows
    SOURCES tst_win32windows.cpp
    LIBS kxds_win32 Qt6::Core
    LABELS win32 tsan)
