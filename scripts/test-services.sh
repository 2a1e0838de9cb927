#!/usr/bin/env bash
# Starts the services the tests need and prints the environment to use them:
#   eval "$(scripts/test-services.sh start DIR)"   ...   scripts/test-services.sh stop DIR
# A private PulseAudio server with one null sink ("kelvox_null") and an Xvfb
# display, both owned by DIR, so that tests never touch the user's session.
#   eval "$(scripts/test-services.sh pulse DIR)"
# starts only such a sound server (tests/common/own-sound-server.sh gives
# each test that records the sink one of these, so that none hears another);
# "stop DIR" ends it as well.
set -u
cmd=${1:?start, pulse or stop}
dir=${2:?state directory}

# Starts the server in the background (its pid in DIR/pulse.pid) and prints
# its address once its socket is there. When the socket does not come within
# 10 s (pulse.log tells why) it stops the server and returns 1, the address
# still printed: tests that go on fail to connect rather than skip.
start_pulse() {
    command -v pulseaudio >/dev/null 2>&1 || return 0
    mkdir -p "$dir/pulse" "$dir/pulse-state"
    # Its own state directory: servers started side by side never share a
    # file, and the user's settings never reach the tests.
    PULSE_RUNTIME_PATH="$dir/pulse" PULSE_STATE_PATH="$dir/pulse-state" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disable-shm=yes --log-target=file:"$dir/pulse.log" \
        -L "module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
        -L "module-null-sink sink_name=kelvox_null sink_properties=device.description=Kelvox-Null-Sink" \
        -L "module-always-sink" \
        </dev/null >/dev/null 2>&1 &
    local pid=$!
    echo $pid > "$dir/pulse.pid"
    # The socket appears while the server loads its modules; a client that
    # connects then is answered once all of them are loaded.
    local i
    for ((i = 0; i < 200; i++)); do
        [ -S "$dir/pulse/native" ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -S "$dir/pulse/native" ]; then
        kill $pid 2>/dev/null
        rm -f "$dir/pulse.pid"
        echo "test-services: the sound server did not start (see $dir/pulse.log)" >&2
    elif command -v pacat >/dev/null 2>&1; then
        # The null sink sleeps as long as the largest latency any stream
        # asked for (two seconds while it is idle) and does not wake when a
        # new stream asks for less, so a stream's start waited up to that
        # long. A silent stream of 10 ms keeps it on short wake-ups, as a
        # real device's timer is; it adds only zeros to what the monitor
        # hears, and it ends with the server. Suspending and resuming the
        # sink once it is there restarts the sink's timer from now.
        local server="unix:$dir/pulse/native"
        PULSE_SERVER=$server pacat --playback --device=kelvox_null --latency-msec=10 \
            --client-name=kelvox-test-keepawake --stream-name=keepawake --raw --format=s16le --rate=44100 \
            --channels=2 </dev/zero >/dev/null 2>&1 &
        for ((i = 0; i < 100; i++)); do
            [ -n "$(PULSE_SERVER=$server pactl list short sink-inputs 2>/dev/null)" ] && break
            sleep 0.02
        done
        PULSE_SERVER=$server pactl suspend-sink kelvox_null 1 >/dev/null 2>&1
        PULSE_SERVER=$server pactl suspend-sink kelvox_null 0 >/dev/null 2>&1
    fi
    echo "export PULSE_SERVER=unix:$dir/pulse/native"
    echo "export KELVOX_TEST_PULSE=1"
    [ -S "$dir/pulse/native" ]
}

case "$cmd" in
pulse)
    mkdir -p "$dir/xdg"
    chmod 700 "$dir/xdg"
    export XDG_RUNTIME_DIR="$dir/xdg" HOME="${HOME:-$dir}"
    start_pulse || exit 1
    ;;
start)
    mkdir -p "$dir/xdg"
    chmod 700 "$dir/xdg"
    export XDG_RUNTIME_DIR="$dir/xdg" HOME="${HOME:-$dir}"
    start_pulse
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
