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
#   - fails on any Doxygen warning, an undocumented public class, function,
#     signal or enum of a public header included (the private *_p.h headers
#     are not part of the reference);
#   - compares the libraries' exported symbols with the committed baselines
#     (packaging/abi, abidiff): a removed or changed symbol fails;
#   - as root on Debian, installs the packages for real (apt-get), builds
#     tests/consumer and examples/minimal against /usr, plays with
#     /usr/bin/kelvox-play and an empty environment, validates the desktop
#     entry where menus look for it, and purges the packages again whatever
#     happens. Not root: the step is skipped with a message.
# Usage: scripts/ci-packages.sh STATE_DIR   (a writable directory for HOME;
# PULSE_SERVER and XDG_RUNTIME_DIR are passed on when set).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
state=${1:?usage: ci-packages.sh STATE_DIR}
jobs=$(nproc)
build=build/deb
mkdir -p build
root=$(mktemp -d "$state/debroot.XXXXXX")
fail() { echo "ci-packages: $*" >&2; exit 1; }
system_packages=() # installed into the machine's /usr by this run; purged on exit
cleanup() {
    if [ "${#system_packages[@]}" -gt 0 ]; then
        # Only what dpkg knows: apt-get refuses names it cannot find at all.
        local known
        known=$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${system_packages[@]}" 2>/dev/null \
            | awk '$1 !~ /^un/ && $1 !~ /^pn/ {print $2}' || true)
        system_packages=()
        if [ -n "$known" ]; then
            echo "ci-packages: purging the installed packages: ${known//$'\n'/ }"
            # shellcheck disable=SC2086 # one package name per word
            apt-get purge -y -q -o DPkg::Lock::Timeout=300 $known >"$state/apt-purge.log" 2>&1 \
                || { cat "$state/apt-purge.log" >&2; echo "ci-packages: could not purge:" $known >&2; }
        fi
    fi
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
    '/usr/share/doc/libkelvox-dev/html/gettingstarted\.html' '/usr/share/doc/libkelvox-dev/html/errors\.html'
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

# The private parts of the classes stay inside the library, except the set
# the library's tests use (KELVOX_PRIVATE_EXPORT in kelvox/kelvoxprivateexport_p.h).
leaked=$(nm -D --defined-only "$build/kelvox/libkelvox.so.0" | awk '{print $3}' | c++filt \
    | sed -E 's/^(typeinfo name for|typeinfo for|vtable for|non-virtual thunk to|virtual thunk to) //' \
    | grep -E '^Kelvox::[A-Za-z]+Private(::|$)' | grep -vE '^Kelvox::MediaNodePrivate(::|$)' || true)
[ -z "$leaked" ] || fail "libkelvox exports private classes (mark what code outside needs KELVOX_PRIVATE_EXPORT):"$'\n'"$leaked"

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

echo "== API reference: every public member documented"
# The Doxyfile warns on undocumented members and fails on any warning; the
# package build ran it already, this shows the warnings on their own.
set +e
doxygen_out=$(mkdir -p "$state/doxygen" && KELVOX_DOCS_OUTPUT="$state/doxygen" KELVOX_VERSION=check doxygen Doxyfile 2>&1)
rc=$?
set -e
[ "$rc" -eq 0 ] && [ -z "$doxygen_out" ] || fail "the API reference has warnings (exit $rc):"$'\n'"$doxygen_out"

echo "== the packages installed into the system"
if [ "$(id -u)" -ne 0 ] || [ ! -f /etc/debian_version ] || ! command -v apt-get >/dev/null; then
    echo "ci-packages: not root on Debian; skipping the installation into /usr (run as root to test it)"
else
    # One system installation at a time on this machine: a second run would
    # see the first one's packages as already installed, or purge them under it.
    exec 9>/var/lock/kelvox-ci-packages.lock
    flock -w 600 9 || fail "another run has held /var/lock/kelvox-ci-packages.lock for 10 minutes"
    started=$SECONDS
    names=()
    for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
    # A kelvox that was installed before would be replaced and then purged:
    # refuse rather than change the machine behind its owner's back.
    preinstalled=$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null | awk '$1 ~ /^.i/ {print $2}' || true)
    [ -z "$preinstalled" ] || fail "already installed on this machine: $preinstalled; remove them first (apt-get purge $preinstalled)"
    absolute=()
    for deb in "${debs[@]}"; do absolute+=("$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"); done
    system_packages=("${names[@]}")
    apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${absolute[@]}" >"$state/apt-install.log" 2>&1 \
        || { cat "$state/apt-install.log"; fail "apt-get install of the packages failed"; }
    for name in "${names[@]}"; do
        dpkg-query -W -f '${Status}\n' "$name" | grep -q 'install ok installed' || fail "$name is not installed"
    done
    # The installed programs, with no environment but the private sound server.
    env -i ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR} \
        HOME="$state" QT_QPA_PLATFORM=offscreen /usr/bin/kelvox-play --quiet /usr/share/kelvox/kelvox-sample.ogg \
        || fail "/usr/bin/kelvox-play did not play the installed sample"
    for project in tests/consumer examples/minimal; do
        name=$(basename "$project")
        dir="$build-system-$name"
        rm -rf "$dir"
        # No prefix path: find_package must find the package in /usr on its own.
        env -u CMAKE_PREFIX_PATH cmake -S "$project" -B "$dir" -G Ninja >"$dir.configure.log" 2>&1 \
            || { cat "$dir.configure.log"; fail "$project does not configure against /usr"; }
        grep -q '^Kelvox_DIR:PATH=/usr/lib/' "$dir/CMakeCache.txt" \
            || fail "$project found Kelvox elsewhere: $(grep '^Kelvox_DIR' "$dir/CMakeCache.txt")"
        cmake --build "$dir" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; fail "$project does not build against /usr"; }
    done
    env -i HOME="$state" "$build-system-consumer/kelvox-consumer" >/dev/null || fail "the consumer fails against /usr"
    env -i ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR} \
        HOME="$state" "$build-system-minimal/kelvox-minimal" /usr/share/kelvox/kelvox-sample.ogg \
        || fail "kelvox-minimal built against /usr did not play the sample"
    # Desktop menus read XDG_DATA_DIRS/applications (by default /usr/share
    # comes last); the entry's icon must come from the hicolor theme.
    desktop=/usr/share/applications/kelvox-player.desktop
    [ -f "$desktop" ] || fail "$desktop is not installed"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "$desktop does not validate"
    else
        echo "ci-packages: desktop-file-validate is missing (desktop-file-utils); only checking the entry's keys"
    fi
    grep -qx 'Type=Application' "$desktop" && grep -q '^Exec=kelvox-player\b' "$desktop" \
        || fail "$desktop does not start kelvox-player"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    ls /usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1 || fail "the desktop entry's icon $icon is not in the hicolor theme"
    apt-get purge -y -q "${system_packages[@]}" >"$state/apt-purge.log" 2>&1 \
        || { cat "$state/apt-purge.log"; fail "apt-get purge of the packages failed"; }
    system_packages=()
    left=$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null | awk '$1 !~ /^un/ && $1 !~ /^pn/ {print $2}' || true)
    [ -z "$left" ] || fail "still known to dpkg after the purge: $left"
    [ ! -e "$qtplugins/kelvox_backend" ] || fail "$qtplugins/kelvox_backend is left after the purge"
    echo "ci-packages: installed, built against, played and purged in $((SECONDS - started)) s"
    flock -u 9
fi
