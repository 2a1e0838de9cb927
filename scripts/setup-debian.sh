#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Kelvox needs.
# Idempotent; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git clang
  # the API reference; the Debian packages (CPack's DEB generator needs dpkg-dev's tools) and their
  # checks; the library's ABI against its baseline
  doxygen dpkg-dev fakeroot lintian desktop-file-utils abigail-tools
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libqt6opengl6-dev libqt6openglwidgets6 libgl-dev libglx-dev libegl-dev
  # FFmpeg
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  # DVD-Video: the navigator's libraries; dvdauthor and an image tool author the tests' discs
  libdvdnav-dev libdvdread-dev dvdauthor genisoimage
  # sound
  libpulse-dev pulseaudio pulseaudio-utils sox
  # LADSPA host and plug-ins for the effects
  ladspa-sdk swh-plugins tap-plugins
  # real windows and OpenGL in tests
  xvfb xauth libgl1-mesa-dri mesa-utils x11-utils openbox
  # a local http server for network tests
  python3
  # the reference player the playback CPU benchmark compares against
  mpv
  # window player tests: keys and clicks through the X server, its media-player bus interface
  xdotool playerctl dbus dbus-x11
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
