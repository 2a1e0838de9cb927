#!/usr/bin/env bash
# Runs a test program under a PulseAudio server of its own, set up as the
# test runner's shared one (scripts/test-services.sh: one null sink
# "kelvox_null", described "Kelvox-Null-Sink"), so that tests which record
# that sink's monitor can run side by side without hearing each other.
#   own-sound-server.sh TEST_SERVICES PROGRAM [ARGUMENT...]
# TEST_SERVICES is scripts/test-services.sh. Only when the test asks for it
# (KELVOX_TEST_OWN_SOUND_SERVER, set by kelvox_add_test) and the test runner
# started a sound server (KELVOX_TEST_PULSE and PULSE_SERVER); otherwise the
# program runs in the environment it was given.
#
# The program replaces this shell (the test runner's time-out ends the test
# itself); a watcher in a session of its own stops the server and removes
# its directory once that process is gone, however it ended.
set -u
services=${1:?usage: own-sound-server.sh TEST_SERVICES PROGRAM [ARGUMENT...]}
shift
if [ -z "${KELVOX_TEST_OWN_SOUND_SERVER:-}" ] || [ -z "${KELVOX_TEST_PULSE:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
    exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvox-sound.XXXXXX") || exit 1
if ! exports=$(bash "$services" pulse "$dir"); then
    echo "own-sound-server: no sound server for $1" >&2
    cat "$dir/pulse.log" >&2 2>/dev/null
    rm -rf "$dir"
    exit 1
fi
# The watcher is started by a subshell that exits at once, so that it is
# no child of the test either: the test runner kills a timed-out test with
# the test's children. The server's parent has exited too; a zombie still
# answers kill -0, so its state is read instead.
(setsid bash -c '
    alive() { [ -r "/proc/$1/stat" ] && [ "$(cut -d " " -f 3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }
    tail --pid="$1" -s 0.2 -f /dev/null
    if pid=$(cat "$2/pulse.pid" 2>/dev/null); then
        kill "$pid" 2>/dev/null
        for ((i = 0; i < 50; i++)); do alive "$pid" || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    fi
    rm -rf "$2"' own-sound-server $$ "$dir" </dev/null >/dev/null 2>&1 &)
eval "$exports"
exec "$@"
