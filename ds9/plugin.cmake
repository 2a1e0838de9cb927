# The backend plug-in kelvox_ds9: the root object and the node classes on
# top of the filter toolkit.
#
# kelvox_ds9_core holds the node classes, so that tests drive them
# directly; the root object, which carries the plug-in entry, is compiled
# into the plug-in itself (an entry inside a static library would not be
# linked in, since nothing in the plug-in refers to it).

add_library(kelvox_ds9_core STATIC
    backendnode.h backendnode.cpp
    workerthread.h workerthread.cpp
)
set_target_properties(kelvox_ds9_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(kelvox_ds9_core PUBLIC kelvox_ds9_toolkit Kelvox::kelvox kelvox_dshow Qt6::Core)

# The node classes by group, each adding its sources to kelvox_ds9_core:
# the media object with its graphs, the audio output, the effects, and
# the video widget with its renderers.
foreach(group core audio effects video)
    include("${CMAKE_CURRENT_SOURCE_DIR}/${group}.cmake" OPTIONAL)
endforeach()

# Built into the build tree's plug-in directory, so that tests find it
# through Qt's library paths; installed below Qt's plug-in directory.
add_library(kelvox_ds9 MODULE
    backend.h backend.cpp
)
target_link_libraries(kelvox_ds9 PRIVATE kelvox_ds9_core kelvox_ds9_toolkit Kelvox::kelvox kelvox_dshow Qt6::Core)
set_target_properties(kelvox_ds9 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${KELVOX_BUILD_PLUGIN_DIR}/kelvox_backend"
    INSTALL_RPATH "${KELVOX_PLUGIN_INSTALL_RPATH}")
install(TARGETS kelvox_ds9 LIBRARY DESTINATION "${KELVOX_BACKEND_INSTALL_DIR}" COMPONENT backend)
