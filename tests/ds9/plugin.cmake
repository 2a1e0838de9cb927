# Tests of the plug-in core: the root object through the library's real
# plug-in loader, and the node classes driven directly.

# The plug-in as an application meets it: found below the build tree's
# plug-in directory by the library's factory. Device names come from the
# private sound server of scripts/test-services.sh.
kelvox_add_test(tst_backend
    SOURCES tst_backend.cpp
    LIBS Kelvox::kelvox Qt6::Core
    LABELS ds9
    ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/tst_backend-config")
target_compile_definitions(tst_backend PRIVATE KELVOX_BUILD_PLUGIN_DIR="${KELVOX_BUILD_PLUGIN_DIR}")
add_dependencies(tst_backend kelvox_ds9)
set_tests_properties(tst_backend PROPERTIES RESOURCE_LOCK pulse)

kelvox_add_test(tst_backendnode
    SOURCES tst_backendnode.cpp toolkittest.h
    LIBS kelvox_ds9_core
    LABELS ds9)

# Render jobs and state queries on a thread of their own.
kelvox_add_test(tst_workerthread
    SOURCES tst_workerthread.cpp
    LIBS kelvox_ds9_core kelvox_testmedia
    LABELS ds9 tsan)

# Tests by group: the media object and its graphs, the audio output and
# the root object's transactions, playback through the public classes,
# the effects, and video.
foreach(group core audio playback effects video)
    include("${CMAKE_CURRENT_SOURCE_DIR}/${group}.cmake" OPTIONAL)
endforeach()
# Further groups of end-to-end tests (ends_*.cmake), each in a file of its own.
file(GLOB _ends_groups CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ends_*.cmake")
list(SORT _ends_groups)
foreach(f IN LISTS _ends_groups)
    include("${f}")
endforeach()
