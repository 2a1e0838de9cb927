# The backend media object with its two filter graphs and the hidden
# window that receives the graphs' event notifications (a widget in a
# widget application, a message-only window in any other).
target_sources(kelvox_ds9_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dummywidget.h
    ${CMAKE_CURRENT_LIST_DIR}/dummywidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eventwindow.h
    ${CMAKE_CURRENT_LIST_DIR}/eventwindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mediagraph.h
    ${CMAKE_CURRENT_LIST_DIR}/mediagraph.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mediaobject.h
    ${CMAKE_CURRENT_LIST_DIR}/mediaobject.cpp
)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(kelvox_ds9_core PUBLIC Qt6::Widgets)
# The media object tells the video widgets about new video and graph
# switches; the widget node exists once the video group is part of the
# plug-in.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/video.cmake")
    set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/mediaobject.cpp" APPEND PROPERTY
        COMPILE_DEFINITIONS KELVOX_DS9_WITH_VIDEO)
endif()
