#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent and quiet:
# when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  libcurl4-openssl-dev zlib1g-dev libjsoncpp-dev libarchive-dev libarchive-tools
  libstb-dev libssl-dev libgtk-3-dev libpugixml-dev uuid-dev fonts-wqy-microhei
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool imagemagick curl procps python3 x11-utils libx11-dev nginx-light
  desktop-file-utils xdg-user-dirs go-md2man man-db dpkg-dev fakeroot lintian file
  openbox xcompmgr weston xwayland openssl passwd clang-format
  rapidjson-dev libsqlite3-dev sqlite3 libpq-dev postgresql chromium util-linux
  dbus dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
