#!/usr/bin/env bash
# Builds Kelvox and runs every test: a warning-free build (-Werror), the
# consumer project built against the installed tree, a build with the
# address and undefined-behaviour sanitizers, and a thread-sanitizer build of
# the tests labelled "tsan". Services (a private PulseAudio with a null sink,
# Xvfb) are started for the run and stopped afterwards.
#   scripts/test.sh            everything
#   KELVOX_QUICK=1 scripts/test.sh   only the plain build and its tests
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
state=$(mktemp -d /tmp/kelvox-test.XXXXXX)
trap 'scripts/test-services.sh stop "$state"; rm -rf "$state"' EXIT
eval "$(scripts/test-services.sh start "$state")"

# No strict_string_checks: libxkbcommon-x11 (Qt's xcb platform) reads an
# unterminated string with strndup, which that check reports in the system
# library, not in our code.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"

# Runs a build tree's tests: first all that may run beside others, -j JOBS,
# then the ones that must run alone (RUN_SERIAL), one after another. Mixed
# in one run, each of those would leave the processors idle while the
# runner waits for everything started before it to end.
#   run_tests DIR JOBS [ctest selection and options...]
run_tests() {
    local dir=$1 jobs=$2 serial rc=0
    shift 2
    serial=$(ctest --test-dir "$dir" --show-only=json-v1 "$@" | python3 -c '
import json, sys
tests = json.load(sys.stdin).get("tests", [])
print("|".join(t["name"] for t in tests
               if any(p["name"] == "RUN_SERIAL" and p["value"] for p in t.get("properties", []))))')
    if [ -z "$serial" ]; then
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || rc=1
        return $rc
    fi
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E "^($serial)\$" "$@" || rc=1
    echo "== ... and the tests that run alone"
    ctest --test-dir "$dir" --output-on-failure -R "^($serial)\$" "$@" || rc=1
    return $rc
}

configure() { # dir extra-args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOX_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; exit 1; }
}
mkdir -p build

echo "== plain build (-Werror)"
configure build/ci -DCMAKE_INSTALL_PREFIX="$top/build/ci-install"
cmake --build build/ci -j "$jobs"
cmake --install build/ci >/dev/null
bash scripts/ci-packages.sh "$state"
if [ -d tests/consumer ]; then
    echo "== consumer project against the installed tree"
    cmake -S tests/consumer -B build/consumer -G Ninja -DCMAKE_PREFIX_PATH="$top/build/ci-install" \
        >build/consumer.configure.log 2>&1 || { cat build/consumer.configure.log; exit 1; }
    cmake --build build/consumer -j "$jobs"
    LD_LIBRARY_PATH="$top/build/ci-install/lib:${LD_LIBRARY_PATH:-}" build/consumer/kelvox-consumer
fi

echo "== the installed player plays with an empty environment"
# Run paths and the library's own plug-in directory must do without
# LD_LIBRARY_PATH or QT_PLUGIN_PATH; only the private sound server is given.
sample="$top/build/ci-install/share/kelvox/kelvox-sample.ogg"
env -i ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} HOME="$state" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    "$top/build/ci-install/bin/kelvox-play" --quiet "$sample"
# Without any backend the player fails (exit 1) and the library says once
# where it looked.
backend_dir=$(dirname "$(find "$top/build/ci-install" -path '*/kelvox_backend/*' -name '*.so' | head -n 1)")
mv "$backend_dir" "$backend_dir.hidden"
set +e
nobackend=$(env -i HOME="$state" QT_QPA_PLATFORM=offscreen "$top/build/ci-install/bin/kelvox-play" --quiet "$sample" 2>&1)
rc=$?
set -e
mv "$backend_dir.hidden" "$backend_dir"
if [ "$rc" -ne 1 ] || ! grep -q "no backend plug-in found; searched .*kelvox_backend" <<<"$nobackend"; then
    echo "kelvox-play without a backend: exit $rc"; echo "$nobackend"; exit 1
fi

if [ -z "${KELVOX_QUICK:-}" ]; then
    echo "== thread sanitizer build"
    configure build/tsan -DKELVOX_SANITIZE=thread -DKELVOX_BUILD_EXAMPLES=OFF -DKELVOX_BUILD_BENCHMARKS=OFF
    # Only what the tsan-labelled tests run (a missing program would make
    # ctest fail, not pass).
    cmake --build build/tsan -j "$jobs" --target kelvox_tsan_tests
    run_tests build/tsan "$jobs" -L tsan --no-tests=ignore

    echo "== fuzzing every input surface briefly (clang, libFuzzer; scripts/fuzz.sh for long runs)"
    CC=clang CXX=clang++ configure build/fuzz -DKELVOX_FUZZ=ON -DKELVOX_SANITIZE=address,undefined \
        -DKELVOX_WERROR=OFF -DKELVOX_BUILD_EXAMPLES=OFF -DKELVOX_BUILD_BENCHMARKS=OFF
    cmake --build build/fuzz -j "$jobs" --target kelvox_fuzz
    # One minute per target, two per processor: the player and the graph
    # wait on the clock much of the time, and the stage stays short on a
    # small machine.
    ctest --test-dir build/fuzz -L fuzz -j $((jobs * 2)) --output-on-failure --no-tests=error

    echo "== address and undefined-behaviour sanitizer build"
    configure build/asan -DKELVOX_SANITIZE=address,undefined -DKELVOX_BUILD_EXAMPLES=OFF -DKELVOX_BUILD_BENCHMARKS=OFF
    cmake --build build/asan -j "$jobs"
    # Mesa's software rasteriser tears its worker threads down while the
    # process exits, just as the leak checker stops every thread to scan
    # them, which it does not survive ("Tracer caught signal 11"). Without
    # those threads it renders the same pictures on the calling thread.
    LP_NUM_THREADS=0 run_tests build/asan "$jobs"
    # The leak checker still reports our own leak made inside a sound
    # server callback (the suppressions name library functions only).
    ctest --test-dir build/asan -R '^lsan_pulse_callback_leak$' --output-on-failure --no-tests=error
fi

echo "== plain build tests"
run_tests build/ci "$jobs"
