#!/bin/sh
# Runs one share of a QtTest program's rows, so that a long table runs as
# several CTest entries side by side (kelvox_add_test's SHARDS).
#   qtest-shard.sh INDEX COUNT PROGRAM
# The rows come from the program itself (-datatags), in its own order over
# all its functions; row k runs in share k mod COUNT + 1 (INDEX counts from
# 1). Every row runs in exactly one share, and a row added later runs
# without anyone listing it. A function without rows counts as one row.
set -eu
index=$1
count=$2
program=$3
listed=$("$program" -datatags) || {
    echo "qtest-shard: '$program -datatags' failed" >&2
    exit 1
}
set -- "$program"
k=0
while IFS=' ' read -r class function tag; do
    # "Class function [tag]" a line; anything else (a warning) is no row.
    case $function in
    '' | *[!A-Za-z0-9_]*) continue ;;
    esac
    case $class in
    '' | *[!A-Za-z0-9_]*) continue ;;
    esac
    if [ $((k % count + 1)) -eq "$index" ]; then
        if [ -n "$tag" ]; then
            set -- "$@" "$function:$tag"
        else
            set -- "$@" "$function"
        fi
    fi
    k=$((k + 1))
done <<LIST
$listed
LIST
if [ $# -eq 1 ]; then
    echo "qtest-shard: $program has no row for share $index of $count ($k rows)" >&2
    exit 1
fi
# exec: the test runner's time-out then ends the test program itself.
exec "$@"
