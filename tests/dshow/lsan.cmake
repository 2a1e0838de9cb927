# The leak checker against the suppressions of scripts/lsan.supp: a leak
# our code makes inside a PulseAudio callback must still be reported
# (address-sanitizer builds only; the program leaks on purpose).
if(KELVOX_SANITIZE MATCHES "address" AND TARGET kxds_audio)
    add_executable(lsan_pulsecallback "${CMAKE_CURRENT_LIST_DIR}/lsan_pulsecallback.cpp")
    target_link_libraries(lsan_pulsecallback PRIVATE PkgConfig::KXDS_SOUND)
    # Passes when the program fails with a leak report that names the
    # leaking function.
    add_test(NAME lsan_pulse_callback_leak
             COMMAND sh -c "\"$0\" >\"$1\" 2>&1; rc=$?; cat \"$1\"; [ $rc -ne 0 ] && grep -q 'LeakSanitizer: detected memory leaks' \"$1\" && grep -q leakInStateCallback \"$1\""
                     $<TARGET_FILE:lsan_pulsecallback> "${CMAKE_CURRENT_BINARY_DIR}/lsan_pulsecallback.out")
    set_tests_properties(lsan_pulse_callback_leak PROPERTIES LABELS lsan TIMEOUT 60
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
endif()
