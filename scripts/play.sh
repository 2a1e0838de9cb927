#!/usr/bin/env bash
# Builds Kelvox and plays the given file or URL (or a generated sample).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/play -j "$(nproc)"
player=build/play/examples/kelvox-play
if [ ! -x "$player" ]; then
    echo "play: the library is built (build/play); the command-line player arrives with the backend plug-in."
    exit 0
fi
export QT_PLUGIN_PATH="$top/build/play/plugins${QT_PLUGIN_PATH:+:$QT_PLUGIN_PATH}"
exec "$player" "$@"
