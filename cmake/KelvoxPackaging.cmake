# Debian packages through CPack:  cmake --build B && (cd B && cpack -G DEB)
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the plug-in lands in
# Qt's own plug-in directory and the players' compiled-in paths are the
# installed ones; scripts/ci-packages.sh does exactly that.
#
#   libkelvox0          the library and the runtime (components "libs")
#   kelvox-backend-ds9  the backend plug-in ("backend")
#   kelvox-platform-desktop  the desktop platform plug-in ("platform")
#   libkelvox-dev       headers, CMake package, kelvox.pc, API reference ("dev")
#   kelvox-tools        kelvox-play, kelvox-player (menu entry, icon), dshow-play ("tools")
#
# Library dependencies come from dpkg-shlibdeps; the ones between our own
# packages are pinned to this exact version, since the plug-in contract is
# not stable across versions.

set(KELVOX_DEB_PACKAGES
    libs    libkelvox0         libs     "Kelvox media playback framework for Qt 6 (library and runtime)"
    backend kelvox-backend-ds9 libs     "Kelvox media playback framework for Qt 6 (backend plug-in)"
    platform kelvox-platform-desktop libs "Kelvox media playback framework for Qt 6 (desktop integration)"
    dev     libkelvox-dev      libdevel "Kelvox media playback framework for Qt 6 (development files)"
    tools   kelvox-tools       video    "Kelvox media playback framework for Qt 6 (players)")

# The long descriptions, one paragraph each (CPack indents the lines).
set(KELVOX_DEB_DESCRIPTION_LIBS "Kelvox lets Qt applications play audio and video files, streams and
discs through media objects, paths and output nodes. This package has the
shared library applications link against and the runtime that the backend
plays through (FFmpeg, PulseAudio, OpenGL).")
set(KELVOX_DEB_DESCRIPTION_BACKEND "The backend that does the playing for Kelvox applications, installed
into Qt's plug-in directory, where the library finds it.")
set(KELVOX_DEB_DESCRIPTION_PLATFORM "Icons from the desktop's icon theme and desktop notifications (for
example when the sound device changes) for Kelvox applications, through
the session bus's notification service.")
set(KELVOX_DEB_DESCRIPTION_DEV "Headers, the CMake package (find_package(Kelvox)), the pkg-config file
and the HTML API reference for building applications with Kelvox.")
set(KELVOX_DEB_DESCRIPTION_TOOLS "kelvox-play plays files, URLs, directories and playlists as a gapless
queue on the command line; kelvox-player is a small window player with a
desktop menu entry; dshow-play plays through the runtime directly.")

set(CPACK_PACKAGE_NAME "kelvox")
# Each package's first description line is its own synopsis: CPack's
# default summary is the value that keeps CPackDeb from putting the
# project's description above it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VENDOR "The Kelvox developers")
set(CPACK_PACKAGE_CONTACT "Kelvox developers <kelvox-developers@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs backend platform dev tools)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are in the packages being made, not yet on the system:
# dpkg-shlibdeps finds them in the staging tree and takes their shlibs file.
set(CPACK_PACKAGE_FILE_NAME "kelvox-${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_FILE_NAME}/libs/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_kelvox_exact "(= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
while(KELVOX_DEB_PACKAGES)
    list(POP_FRONT KELVOX_DEB_PACKAGES component package section summary)
    string(TOUPPER "${component}" C)
    set(CPACK_DEBIAN_${C}_PACKAGE_NAME "${package}")
    set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION "${section}")
    set(CPACK_DEBIAN_${C}_DESCRIPTION "${summary}\n${KELVOX_DEB_DESCRIPTION_${C}}")
    # Every package carries its copyright file and changelog where Debian
    # wants them.
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
    set(_changelog "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian.gz")
    file(READ "${CMAKE_SOURCE_DIR}/packaging/changelog" _text)
    string(REPLACE "@PACKAGE@" "${package}" _text "${_text}")
    string(REPLACE "@VERSION@" "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}" _text "${_text}")
    file(WRITE "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian" "${_text}")
    # Reproducible: no name or time stamp in the gzip header.
    execute_process(COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian")
    install(FILES "${_changelog}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endwhile()

set(CPACK_DEBIAN_LIBS_PACKAGE_GENERATE_SHLIBS ON)
# The shared libraries' cache is refreshed through dpkg's trigger.
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/triggers")
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "libkelvox0 ${_kelvox_exact}")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "libkelvox0 ${_kelvox_exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkelvox0 ${_kelvox_exact}, qt6-base-dev (>= 6.4)")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "kelvox-backend-ds9")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkelvox0 ${_kelvox_exact}, kelvox-backend-ds9 ${_kelvox_exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "kelvox-platform-desktop ${_kelvox_exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "pulseaudio")

include(CPack)
