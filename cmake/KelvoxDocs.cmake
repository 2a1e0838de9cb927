# The API reference (Doxyfile at the top of the tree):
#   cmake --build BUILD --target docs   ->  BUILD/docs/api/html/index.html
# With KELVOX_BUILD_DOCS the reference is part of the build and installs
# into share/doc/libkelvox-dev/html (the -dev package).
find_program(KELVOX_DOXYGEN doxygen)
option(KELVOX_BUILD_DOCS "Build the API reference with the default target and install it" OFF)
if(KELVOX_DOXYGEN)
    set(_kelvox_docs_dir "${CMAKE_BINARY_DIR}/docs/api")
    if(KELVOX_BUILD_DOCS)
        set(_all ALL)
    endif()
    add_custom_target(docs ${_all}
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${_kelvox_docs_dir}"
        COMMAND "${CMAKE_COMMAND}" -E env KELVOX_DOCS_OUTPUT=${_kelvox_docs_dir}
                KELVOX_VERSION=${PROJECT_VERSION}
                "${KELVOX_DOXYGEN}" "${CMAKE_SOURCE_DIR}/Doxyfile"
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        COMMENT "API reference (Doxygen)"
        VERBATIM)
    if(KELVOX_BUILD_DOCS)
        install(DIRECTORY "${_kelvox_docs_dir}/html/"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/libkelvox-dev/html" COMPONENT dev)
    endif()
elseif(KELVOX_BUILD_DOCS)
    message(FATAL_ERROR "KELVOX_BUILD_DOCS needs doxygen (scripts/setup-debian.sh installs it)")
endif()
