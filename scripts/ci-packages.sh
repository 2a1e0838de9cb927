#!/usr/bin/env bash
# The Debian packages and the API reference, as a user meets them:
#   - builds the tree for /usr (no tests, no benchmarks) with the reference;
#   - makes the .deb files with CPack and checks them with lintian (no
#     errors) and against the files each must hold;
#   - unpacks them into a scratch root (dpkg -x: no root, the machine's /usr
#     untouched) and plays a file with that root's kelvox-play and an empty
#     environment;
#   - builds tests/consumer and examples/minimal against the scratch root
#     and runs them, the minimal player on a real file;
#   - fails on any Doxygen warning, and on an undocumented member of a header
#     listed in docs/api/complete.txt;
#   - compares the libraries' exported symbols with the committed baselines
#     (packaging/abi, abidiff): a removed or changed symbol fails.
# Usage: scripts/ci-packages.sh STATE_DIR   (a writable directory for HOME;
# PULSE_SERVER and XDG_RUNTIME_DIR are passed on when set).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
state=${1:?usage: ci-packages.sh STATE_DIR}
jobs=$(nproc)
build=build/deb
root=$(mktemp -d "$state/debroot.XXXXXX")
fail() { echo "ci-packages: $*" >&2; exit 1; }

echo "== Debian packages"
# No debug information: the packages are stripped anyway, and it halves the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DKELVOX_BUILD_BENCHMARKS=OFF -DKELVOX_BUILD_DOCS=ON \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB) >"$build.cpack.log" 2>&1 || { cat "$build.cpack.log"; exit 1; }
debs=("$build"/packages/*.deb)
[ "${#debs[@]}" -eq 5 ] || fail "expected 5 packages, got: ${debs[*]}"

# What each package must hold (patterns on `dpkg-deb -c` paths).
qtplugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
check_holds() { # package pattern...
    local deb=("$build"/packages/"$1"_*.deb); shift
    local list; list=$(dpkg-deb -c "${deb[0]}" | awk '{print $6}' | sed 's|^\.||')
    for pattern in "$@"; do
        grep -Eq "^$pattern\$" <<<"$list" || fail "$(basename "${deb[0]}") lacks $pattern"
    done
}
check_holds libkelvox0 '/usr/lib/[^/]+/libkelvox\.so\.0' '/usr/lib/[^/]+/libkelvox_dshow\.so\.0' \
    '/usr/share/doc/libkelvox0/copyright'
check_holds kelvox-backend-ds9 "$qtplugins/kelvox_backend/libkelvox_ds9\\.so"
check_holds kelvox-platform-desktop "$qtplugins/kelvox_platform/libkelvox_platform_desktop\\.so"
check_holds libkelvox-dev '/usr/include/kelvox/mediaobject\.h' '/usr/include/Kelvox/MediaObject' \
    '/usr/lib/[^/]+/libkelvox\.so' '/usr/lib/[^/]+/cmake/Kelvox/KelvoxConfigVersion\.cmake' \
    '/usr/lib/[^/]+/pkgconfig/kelvox\.pc' '/usr/share/doc/libkelvox-dev/html/index\.html' \
    '/usr/share/doc/libkelvox-dev/html/gettingstarted\.html'
check_holds kelvox-tools '/usr/bin/kelvox-play' '/usr/bin/kelvox-player' \
    '/usr/share/applications/kelvox-player\.desktop' '/usr/share/icons/hicolor/scalable/apps/kelvox-player\.svg'
for deb in "${debs[@]}"; do
    depends=$(dpkg-deb -f "$deb" Depends)
    [ -n "$depends" ] || fail "$(basename "$deb") declares no dependencies"
done
grep -q 'libavformat' <<<"$(dpkg-deb -f "$build"/packages/libkelvox0_*.deb Depends)" \
    || fail "libkelvox0 does not depend on FFmpeg's libraries (shlibdeps)"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate examples/kelvox-play/kelvox-player.desktop
fi
if command -v lintian >/dev/null; then
    # Warnings (no manual pages, no bug closed by the first upload) are accepted.
    lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" 2>&1 \
        | grep -v 'running with root privileges' || true
    lintian --fail-on error "${debs[@]}" >/dev/null 2>&1 || fail "lintian reports errors"
else
    echo "ci-packages: lintian is not installed; skipping it"
fi

echo "== ABI against the committed baselines"
command -v abidiff >/dev/null || fail "abidiff is missing (abigail-tools; scripts/setup-debian.sh installs it)"
for lib in kelvox/libkelvox.so.0 dshow/libkelvox_dshow.so.0; do
    name=$(basename "$lib")
    set +e
    report=$(abidiff "packaging/abi/$name.abi" "$build/$lib" 2>&1)
    rc=$?
    set -e
    # abidiff's exit code: bit 0 an error, bit 1 a usage error, bit 2 a
    # change, bit 3 an incompatible change (a removed or changed symbol).
    if [ $((rc & 11)) -ne 0 ]; then
        echo "$report"
        fail "$name breaks its ABI baseline (abidiff exit $rc); see packaging/abi/README.md"
    elif [ $((rc & 4)) -ne 0 ]; then
        echo "$report" | grep -E '^\s+\[A\]' || true
        echo "ci-packages: $name exports new symbols; refresh packaging/abi/$name.abi (packaging/abi/README.md)"
    fi
done

echo "== the unpacked packages play with an empty environment"
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
sample="$root/usr/share/kelvox/kelvox-sample.ogg"
[ -f "$sample" ] || fail "no sample in kelvox-tools"
env -i ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR} \
    HOME="$state" QT_QPA_PLATFORM=offscreen "$root/usr/bin/kelvox-play" --quiet "$sample"

echo "== consumer and minimal example against the unpacked -dev package"
for project in tests/consumer examples/minimal; do
    name=$(basename "$project")
    cmake -S "$project" -B "$build-$name" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
        >"$build-$name.configure.log" 2>&1 || { cat "$build-$name.configure.log"; exit 1; }
    cmake --build "$build-$name" >/dev/null
done
"$build-consumer/kelvox-consumer" >/dev/null
# The example finds the plug-in below the library's own prefix (the scratch root).
env -i ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR} \
    HOME="$state" "$build-minimal/kelvox-minimal" "$sample"
set +e
bad=$(env -i HOME="$state" "$build-minimal/kelvox-minimal" "$top/README.md" 2>&1)
rc=$?
set -e
[ "$rc" -eq 1 ] && grep -q '^cannot play: ' <<<"$bad" || fail "kelvox-minimal on a text file: exit $rc: $bad"

echo "== API reference: documented headers"
undocumented=$( (cat Doxyfile; echo "WARN_IF_UNDOCUMENTED = YES"; echo "WARN_AS_ERROR = NO"; echo "GENERATE_HTML = NO") \
    | KELVOX_DOCS_OUTPUT="$state/doxygen" KELVOX_VERSION=check doxygen - 2>&1 >/dev/null | grep 'is not documented' || true)
missing=""
while read -r header; do
    case $header in ''|'#'*) continue ;; esac
    missing+=$(grep -F "$top/$header:" <<<"$undocumented" || true)
done <docs/api/complete.txt
[ -z "$missing" ] || fail "undocumented members in headers listed as complete:"$'\n'"$missing"
echo "ci-packages: $(grep -c . <<<"$undocumented") public members are still undocumented"
rm -rf "$root"
