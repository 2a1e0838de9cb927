# The backend video widget and its renderers: the hardware renderer on the
# runtime's VMR-9 filter, and the plug-in's software renderer with CPU and
# OpenGL colour conversion.

find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGL OpenGLWidgets)
find_package(OpenGL REQUIRED)

target_sources(kelvox_ds9_core PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/videowidget.h" "${CMAKE_CURRENT_LIST_DIR}/videowidget.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/abstractvideorenderer.h" "${CMAKE_CURRENT_LIST_DIR}/abstractvideorenderer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/videorenderer_vmr9.h" "${CMAKE_CURRENT_LIST_DIR}/videorenderer_vmr9.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/videorenderer_soft.h" "${CMAKE_CURRENT_LIST_DIR}/videorenderer_soft.cpp"
)
target_link_libraries(kelvox_ds9_core PUBLIC Qt6::Widgets Qt6::OpenGL Qt6::OpenGLWidgets OpenGL::GL)

# The media object and the shared hidden widget come from the core group;
# until they are part of the build the video widget does without them.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/mediaobject.cpp" AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/core.cmake")
    set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/videowidget.cpp" APPEND PROPERTY
        COMPILE_DEFINITIONS KELVOX_DS9_HAVE_MEDIAOBJECT)
endif()
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/dummywidget.cpp" AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/core.cmake")
    set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/videorenderer_vmr9.cpp" APPEND PROPERTY
        COMPILE_DEFINITIONS KELVOX_DS9_HAVE_DUMMYWIDGET)
endif()
