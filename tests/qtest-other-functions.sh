#!/bin/sh
# Runs a QtTest program with all its test functions except the ones named,
# which another CTest entry runs on its own (kelvox_add_test's
# SERIAL_FUNCTIONS). The list comes from the program itself, so a function
# added later runs here without anyone listing it.
#   qtest-other-functions.sh PROGRAM FUNCTION...
set -eu
program=$1
shift
listed=$("$program" -functions) || {
    echo "qtest-other-functions: '$program -functions' failed" >&2
    exit 1
}
rest=
while IFS= read -r line; do
    # One "name()" a line; anything else (a warning on the way) is no function.
    case $line in
    *"()") name=${line%"()"} ;;
    *) continue ;;
    esac
    case $name in
    '' | *[!A-Za-z0-9_]*) continue ;;
    esac
    skip=
    for other in "$@"; do
        [ "$name" = "$other" ] && skip=1
    done
    [ -n "$skip" ] || rest="$rest $name"
done <<LIST
$listed
LIST
if [ -z "$rest" ]; then
    echo "qtest-other-functions: $program has no function besides: $*" >&2
    exit 1
fi
# exec: the test runner's time-out then ends the test program itself.
# shellcheck disable=SC2086 # function names, split on purpose
exec "$program" $rest
