#!/usr/bin/env bash
# Builds Kelvox and plays media with the framework's own players.
#
#   scripts/play.sh [--gui] [OPTIONS] [FILE|URL...]
#
# Without a file it plays a short sample that the build makes. The command
# line player (kelvox-play) takes the files and URLs as one gapless queue;
# its options are --crossfade MS, --list-devices, --device NAME|INDEX,
# --volume V, --seek S, --no-video and --quiet (see kelvox-play --help).
# With --gui, and a display ($DISPLAY or $WAYLAND_DISPLAY), the small window
# player (kelvox-player) plays the first file instead. Without a sound
# server the sound goes to the "Null audio device", and the player says so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

gui=0
args=()
for a in "$@"; do
    if [ "$a" = "--gui" ]; then
        gui=1
    else
        args+=("$a")
    fi
done

# KELVOX_PLAY_BUILD_DIR and KELVOX_JOBS override the build directory and
# the number of parallel compile jobs.
build=${KELVOX_PLAY_BUILD_DIR:-build/play}
jobs=${KELVOX_JOBS:-$(nproc)}
log="$build/play-build.log"
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
           -DKELVOX_BUILD_BENCHMARKS=OFF &&
       cmake --build "$build" -j "$jobs" --target kelvox_ds9 kelvox-play kelvox-player; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "play: the build failed; the whole log is in $log" >&2
    exit 1
fi

# The players find the backend plug-in below Qt's library paths.
export QT_PLUGIN_PATH="$(cd "$build" && pwd)/plugins${QT_PLUGIN_PATH:+:$QT_PLUGIN_PATH}"
players="$build/examples/kelvox-play"

if [ "$gui" -eq 1 ]; then
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        files=()
        skip=0
        for a in ${args[@]+"${args[@]}"}; do
            if [ "$skip" -eq 1 ]; then
                skip=0
                continue
            fi
            case "$a" in
            --crossfade|--device|--volume|--seek)
                echo "play: --gui ignores the option $a" >&2
                skip=1 ;;
            --*) echo "play: --gui ignores the option $a" >&2 ;;
            *) files+=("$a") ;;
            esac
        done
        if [ "${#files[@]}" -gt 1 ]; then
            echo "play: the window player plays one file; playing ${files[0]}" >&2
        fi
        exec "$players/kelvox-player" ${files[@]+"${files[0]}"}
    fi
    echo "play: no display; playing on the command line instead" >&2
fi
exec "$players/kelvox-play" ${args[@]+"${args[@]}"}
