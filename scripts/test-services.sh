#!/usr/bin/env bash
# Starts the services the tests need and prints the environment to use them:
#   eval "$(scripts/test-services.sh start DIR)"   ...   scripts/test-services.sh stop DIR
# A private PulseAudio server with one null sink ("kelvox_null") and an Xvfb
# display, both owned by DIR, so that tests never touch the user's session.
set -u
cmd=${1:?start or stop}
dir=${2:?state directory}

case "$cmd" in
start)
    mkdir -p "$dir/pulse" "$dir/xdg"
    chmod 700 "$dir/xdg"
    export PULSE_RUNTIME_PATH="$dir/pulse" XDG_RUNTIME_DIR="$dir/xdg" HOME="${HOME:-$dir}"
    if command -v pulseaudio >/dev/null 2>&1; then
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
            --disable-shm=yes --log-target=file:"$dir/pulse.log" \
            -L "module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
            -L "module-null-sink sink_name=kelvox_null sink_properties=device.description=Kelvox-Null-Sink" \
            -L "module-always-sink" \
            </dev/null >/dev/null 2>&1 &
        echo $! > "$dir/pulse.pid"
        for _ in $(seq 50); do
            [ -S "$dir/pulse/native" ] && break
            sleep 0.1
        done
        echo "export PULSE_SERVER=unix:$dir/pulse/native"
        echo "export KELVOX_TEST_PULSE=1"
    fi
    if command -v Xvfb >/dev/null 2>&1; then
        for n in $(seq 90 140); do
            [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=$n; break; }
        done
        Xvfb ":$disp" -screen 0 1280x1024x24 -nolisten tcp +extension GLX </dev/null >"$dir/xvfb.log" 2>&1 &
        echo $! > "$dir/xvfb.pid"
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$disp" ] && break
            sleep 0.1
        done
        echo "export KELVOX_TEST_DISPLAY=:$disp"
    fi
    echo "export XDG_RUNTIME_DIR=$dir/xdg"
    ;;
stop)
    for f in pulse xvfb; do
        if [ -f "$dir/$f.pid" ]; then
            kill "$(cat "$dir/$f.pid")" 2>/dev/null || true
            rm -f "$dir/$f.pid"
        fi
    done
    ;;
esac
