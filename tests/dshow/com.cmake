# Tests of the COM core (dshow/com): class table, task memory, BSTR and
# VARIANT, monikers and their enumerator. Reference counts are checked
# across threads too, hence the tsan label.
kelvox_add_test(tst_com
    SOURCES tst_com.cpp
    LIBS kxds_com Qt6::Core
    LABELS com tsan)
