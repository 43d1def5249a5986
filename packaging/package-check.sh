#!/usr/bin/env bash
# Checks the Debian package of a build folder as a Debian user would meet it:
#
#   packaging/package-check.sh [BUILD]
#
# lintian reports no errors; apt can satisfy its dependencies on this machine; dpkg installs it
# into a scratch root (a dpkg database of its own below a temporary folder); the installed
# executable answers --version and --help there; its menu entry validates, its icons have
# their sizes, its manual pages render whole; dpkg removes it again without leftovers.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

debs=("$build"/package/scrivex-installer_*.deb)
[ -f "${debs[0]}" ] || { echo "package-check: no package in $build/package (make package)" >&2; exit 1; }
[ ${#debs[@]} -eq 1 ] || { echo "package-check: more than one package in $build/package" >&2; exit 1; }
deb="${debs[0]}"
echo "package-check: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

# lintian: errors fail the check; warnings are shown.
lintian_out="$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)"
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then
  echo "package-check: lintian reports errors" >&2
  exit 1
fi

# Dependencies: what apt would install along with the package on this machine.
if command -v apt-get >/dev/null; then
  apt-get -s -q install "$deb" >"${TMPDIR:-/tmp}/package-check-apt.$$" 2>&1 ||
    { cat "${TMPDIR:-/tmp}/package-check-apt.$$" >&2; rm -f "${TMPDIR:-/tmp}/package-check-apt.$$"; exit 1; }
  rm -f "${TMPDIR:-/tmp}/package-check-apt.$$"
fi

# A scratch root with a dpkg database of its own. Its dependencies live in the real root, not
# there, so dpkg is told to install regardless (checked above with apt).
scratch="$(mktemp -d "${TMPDIR:-/tmp}/scrivex-package-check.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: >"$scratch/var/lib/dpkg/status"
dpkg_scratch() { dpkg --root="$scratch" --force-not-root --force-script-chrootless --force-depends "$@"; }
dpkg_scratch -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; exit 1; }
dpkg_scratch -s scrivex-installer | grep -q '^Status: install ok installed' ||
  { echo "package-check: dpkg did not install the package" >&2; exit 1; }
exe="$scratch/usr/bin/scrivex-installer"
[ -x "$exe" ] || { echo "package-check: $exe is missing" >&2; exit 1; }

# Every shared library the executable needs is found on this machine.
if ldd "$exe" | grep -q 'not found'; then
  ldd "$exe" | grep 'not found' >&2
  exit 1
fi

# --version and --help answer on standard output with 0, without a display and without a home
# of the user's own.
home="$scratch/home"
mkdir -p "$home"
run() { env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_RUNTIME_DIR="$home" "$exe" "$@"; }
version="$(run --version)"
expected="scrivex-installer $(dpkg-deb -f "$deb" Version)"
[ "$version" = "$expected" ] || { echo "package-check: --version said '$version', not '$expected'" >&2; exit 1; }
run --help | grep -q '^Usage: scrivex-installer' || { echo "package-check: --help gave no usage" >&2; exit 1; }
echo "package-check: the installed executable answers '$version'"

desktop-file-validate "$scratch/usr/share/applications/scrivex-installer.desktop"
for size in 16 22 24 32 48; do
  icon="$scratch/usr/share/icons/hicolor/${size}x${size}/apps/scrivex-installer.png"
  file "$icon" | grep -q "PNG image data, $size x $size" || { echo "package-check: bad icon $icon" >&2; exit 1; }
done
man_page="$scratch/usr/share/man/man1/scrivex-installer.1.gz"
rendered="$(MANWIDTH=80 man -l "$man_page" 2>&1 >/dev/null | grep -v '^$' || true)"
[ -z "$rendered" ] || { echo "package-check: man -l complains: $rendered" >&2; exit 1; }
MANWIDTH=80 man -l "$man_page" | grep -q 'scrivex-installer - download and install Scrivex' ||
  { echo "package-check: the manual page does not render" >&2; exit 1; }
# Every manual page: a source line that troff takes for an unknown request (a line of text that
# begins with a dot) vanishes from the rendered page without a word from man.
for page in "$scratch"/usr/share/man/man1/*.1.gz; do
  lost="$(zcat "$page" | preconv | groff -man -wmac -Tutf8 -z 2>&1 | grep 'not defined' || true)"
  [ -z "$lost" ] || { echo "package-check: $(basename "$page") loses lines: $lost" >&2; exit 1; }
done

# Removal leaves nothing of the package behind.
rm -rf "$home"
dpkg_scratch -r scrivex-installer >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; exit 1; }
left="$(find "$scratch" -mindepth 1 -not -path "$scratch/var*" -not -name dpkg.log -type f)"
[ -z "$left" ] || { echo "package-check: left after removal: $left" >&2; exit 1; }
echo "package-check: ok"
