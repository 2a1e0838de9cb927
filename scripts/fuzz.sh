#!/usr/bin/env bash
# Long fuzzing runs: builds the fuzz targets (clang, libFuzzer, address and
# undefined-behaviour sanitizers) in build/fuzz, runs every target for
# SECONDS (default 600) in parallel, and keeps each target's corpus under
# build/fuzz-corpora/NAME, merged with what the run found (libFuzzer's
# -merge keeps only inputs that add coverage). Crashes land in
# build/fuzz-corpora/NAME/artifacts; a crash input that is fixed belongs in
# tests/fuzz/regressions/NAME.
#   scripts/fuzz.sh [SECONDS]
#   KELVOX_FUZZ_JOBS=N   targets at once (default: half the processors, at most 8)
#   KELVOX_FUZZ_ONLY="demux http"   only these targets
#   KELVOX_FUZZ_BUILD_JOBS=N  build jobs (default: the processors)
# At the end it prints, per target, the executions (in all and per second),
# the coverage libFuzzer reported last (cov: edges, ft: features), the
# merged corpus's size and the crash inputs found.
# A leak report whose block only a live thread's stack or thread data holds
# may come from the sanitizer: it never forgets a joined thread, so a thread
# that gets a reused kernel thread id is not scanned. Run the target again
# with LSAN_OPTIONS=log_threads=1: "Thread N not found in registry" in the
# check just before the report shows it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-600}
jobs=${KELVOX_FUZZ_JOBS:-$(( $(nproc) / 2 > 8 ? 8 : ($(nproc) / 2 > 0 ? $(nproc) / 2 : 1) ))}
build=build/fuzz
corpora=build/fuzz-corpora

if [ ! -f "$build/build.ninja" ]; then
    mkdir -p build
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOX_FUZZ=ON \
        -DKELVOX_SANITIZE=address,undefined -DKELVOX_WERROR=OFF -DKELVOX_BUILD_EXAMPLES=OFF \
        -DKELVOX_BUILD_BENCHMARKS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" -j "${KELVOX_FUZZ_BUILD_JOBS:-$(nproc)}" --target kelvox_fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One line per target: name, executable, options, regression directory, environment.
mapfile -t lines <"$build/fuzz/targets.tsv"
run_one() { # name exe options regressions env
    local name=$1 exe=$2 options=$3 regressions=$4 env=$5
    local dir="$corpora/$name"
    mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/new"
    # The previous runs' corpus, the build's seeds and the kept regressions.
    # shellcheck disable=SC2086
    env $env nice "$exe" -max_total_time="$seconds" $options -artifact_prefix="$dir/artifacts/" \
        "$dir/new" "$dir/corpus" "$top/$build/fuzz/$name/seeds" $regressions >"$dir/run.log" 2>&1 || true
    # shellcheck disable=SC2086
    env $env nice "$exe" -merge=1 $options "$dir/corpus" "$dir/new" >"$dir/merge.log" 2>&1 || true
    rm -rf "$dir/new"
}
running=0
for line in "${lines[@]}"; do
    [ -n "$line" ] || continue
    IFS='|' read -r name exe options regressions env <<<"$line"
    if [ -n "${KELVOX_FUZZ_ONLY:-}" ] && ! grep -qw "$name" <<<"$KELVOX_FUZZ_ONLY"; then
        continue
    fi
    run_one "$name" "$exe" "$options" "$regressions" "$env" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-12s %10s %8s %8s %8s %8s %8s %s\n' target execs exec/s cov ft corpus crashes result
for line in "${lines[@]}"; do
    [ -n "$line" ] || continue
    IFS='|' read -r name _ <<<"$line"
    log="$corpora/$name/run.log"
    [ -f "$log" ] || continue
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    final_stat() { grep -oE "stat::$1: *[0-9]+" "$log" | tail -n 1 | grep -oE '[0-9]+$' || true; }
    execs=$(final_stat number_of_executed_units)
    rate=$(final_stat average_exec_per_sec)
    cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)
    ft=$(grep -oE 'ft: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)
    corpus=$(find "$corpora/$name/corpus" -type f | wc -l)
    crashes=$(find "$corpora/$name/artifacts" -type f | wc -l)
    result=ok
    if [ "$crashes" -gt 0 ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|check failed' "$log"; then
        result="CRASH (see $log)"
        status=1
    fi
    printf '%-12s %10s %8s %8s %8s %8s %8s %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
        "$corpus" "$crashes" "$result"
done
exit "$status"
