# Playback through the public classes in each kind of application: one
# test source built as a console (QCoreApplication), a QML-style
# (QGuiApplication) and a widget (QApplication) program. They play through
# the private sound server: resource lock "pulse".
foreach(variant core gui widgets)
    set(_name tst_apptypes_${variant})
    set(_libs kelvox_playbacktest)
    if(variant STREQUAL "gui")
        list(APPEND _libs Qt6::Gui)
    elseif(variant STREQUAL "widgets")
        list(APPEND _libs Qt6::Widgets)
    endif()
    kelvox_add_test(${_name}
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_apptypes.cpp"
        LIBS ${_libs}
        LABELS ds9 playback
        TIMEOUT 300)
    set_target_properties(${_name} PROPERTIES AUTOMOC ON)
    if(variant STREQUAL "gui")
        target_compile_definitions(${_name} PRIVATE KELVOX_TEST_QGUIAPPLICATION)
    elseif(variant STREQUAL "widgets")
        target_compile_definitions(${_name} PRIVATE KELVOX_TEST_QAPPLICATION)
    endif()
    add_dependencies(${_name} kelvox_ds9)
    set_tests_properties(${_name} PROPERTIES RESOURCE_LOCK pulse)
endforeach()
