#!/usr/bin/env bash
# Builds Kelvox and plays the given file or URL, or a short sample that it
# generates when no argument is given.
#
# The framework's own player (examples/kelvox-play, through the library and
# the backend plug-in) is used once it is built; until then the runtime's
# player (examples/dshow-play) plays the media through the same filters and
# sound output. Without a sound server the sound goes to the null device.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/play -j "$(nproc)" >/dev/null

args=("$@")
if [ "${#args[@]}" -eq 0 ]; then
    sample=build/play/sample.ogg
    if [ ! -f "$sample" ]; then
        # Three seconds of a rising tone, made here so that nothing is downloaded.
        ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=3,volume=0.5" \
            -af "vibrato=f=2:d=0.3" -c:a libvorbis "$sample"
    fi
    echo "play: no file given; playing the generated sample $sample"
    args=("$sample")
fi

player=build/play/examples/kelvox-play/kelvox-play
if [ -x "$player" ]; then
    export QT_PLUGIN_PATH="$top/build/play/plugins${QT_PLUGIN_PATH:+:$QT_PLUGIN_PATH}"
    exec "$player" "${args[@]}"
fi
exec build/play/examples/dshow-play/dshow-play "${args[@]}"
