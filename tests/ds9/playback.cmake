# Playback as an application meets it: only the library's public classes,
# the real plug-in found below the build tree's plug-in directory, the
# runtime's real graph, FFmpeg on generated media, and the private sound
# server, whose null sink's monitor tells what was heard. Every test plays
# through the test sink: resource lock "pulse" (each on a server of its own).
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
pkg_check_modules(KXDS_PLAYBACK_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

add_library(kelvox_playbacktest STATIC
    "${CMAKE_CURRENT_LIST_DIR}/playbacktest.h" "${CMAKE_CURRENT_LIST_DIR}/playbacktest.cpp"
    "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.h" "${CMAKE_SOURCE_DIR}/tests/dshow/audiotest.cpp")
target_include_directories(kelvox_playbacktest PUBLIC "${CMAKE_CURRENT_LIST_DIR}" "${CMAKE_SOURCE_DIR}/tests/dshow")
target_link_libraries(kelvox_playbacktest PUBLIC Kelvox::kelvox kelvox_testmedia Qt6::Core Qt6::Network Qt6::Test
                                                 PkgConfig::KXDS_PLAYBACK_PULSE_SIMPLE)
target_compile_definitions(kelvox_playbacktest PRIVATE KELVOX_BUILD_PLUGIN_DIR="${KELVOX_BUILD_PLUGIN_DIR}")
set_target_properties(kelvox_playbacktest PROPERTIES AUTOMOC ON)

# A short Ogg Vorbis file compiled into the sources test as a Qt resource
# (":/media/tone.ogg"), made by the ffmpeg program at build time.
set(_playback_resource_dir "${CMAKE_CURRENT_BINARY_DIR}/playback-resource")
add_custom_command(OUTPUT "${_playback_resource_dir}/tone.ogg"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_playback_resource_dir}"
    COMMAND ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi
            -i "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:c=stereo:d=2"
            -c:a libvorbis -q:a 5 "${_playback_resource_dir}/tone.ogg"
    VERBATIM)

# What a user hears at the moment it is due runs alone (see kelvox_add_test):
# the counter followed frame by frame through a pause, a seek and the joins
# of a gapless queue (the successor is started by the GUI thread when it
# handles the end of its predecessor, so a busy machine leaves a gap), ticks
# and end warnings within their windows, the crossfade's overlap heard at the
# sink, and levels heard at the sink right after a volume, mute or device
# change.
# replayFromFinished is untimed and goes with them. The gapless queue runs
# first. (Right after replayFromFinished its recording used to begin with the
# last 10-20 ms of that test's counter file, which wraps at 30000 and so read
# as a start 0.3 s in: finished() came before the end was heard.)
set(_playback_serial_playback
    SERIAL_FUNCTIONS gaplessQueue pauseLosesNothing seek ticks endWarnings replayFromFinished crossfadeQueue)
set(_playback_serial_playback_devices SERIAL_FUNCTIONS switchDeviceWhilePlaying volume mute)
foreach(name playback playback_sources playback_badinput playback_devices)
    kelvox_add_test(tst_${name}
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_${name}.cpp"
        LIBS kelvox_playbacktest
        LABELS ds9 playback
        TIMEOUT 900
        ${_playback_serial_${name}})
    add_dependencies(tst_${name} kelvox_ds9)
    set_tests_properties(tst_${name} PROPERTIES RESOURCE_LOCK pulse)
endforeach()

qt_add_resources(tst_playback_sources playbackmedia
    PREFIX "/media"
    BASE "${_playback_resource_dir}"
    FILES "${_playback_resource_dir}/tone.ogg")
