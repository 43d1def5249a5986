#!/usr/bin/env bash
# The installer's main job against the bundled demo services, on this machine only.
#
#   tools/demo/run-demo.sh [--silent] [--headless] [BUILD]
#
# Starts demo-server on 127.0.0.1 with demo-package and scrivex-collector beside it, copies the
# installer into BUILD/demo/installer/ with a configuration file beside it (DownloadUrl and
# AnalyticsUrl pointing at demo-server and the collector, IsCheckNet false, and InstCmd slowing the stand-in
# package's steps to a pace a viewer can follow) and points HOME, XDG_*, APPDATA and
# LOCALAPPDATA into BUILD/demo/, so the user's own settings are never touched.
#
# The demo package is signed the way a publisher signs a release (scrivex-publish): a key
# made for this run signs a copy of it, demo-server serves the signature beside it, and the
# installer is configured with the public key, so it runs the package only once the signature
# verifies.
#
# With a display the installer window opens for the user. Without one (or with --headless) the
# window runs under Xvfb: the script clicks the one-click button, waits for the finished page,
# saves a screenshot of every page it passed into BUILD/demo/, clicks the finish button and
# waits for the installer to end. --silent runs the unattended mode instead of the window.
# Afterwards it prints where the product was installed, the registry records, the product's
# menu and desktop entries. Three more devices install unattended (one success, one failed
# download, one failed installation) and every installer reports to scrivex-collector (SQLite
# in $BUILD/demo/analytics/); scrivex-funnel then writes the report $BUILD/demo/funnel.html
# (and .json), prints the one-line funnel, and headless Chromium saves $BUILD/demo/funnel.png.
set -euo pipefail

silent=0
headless=0
build=build
for arg in "$@"; do
  case "$arg" in
    --silent) silent=1 ;;
    --headless) headless=1 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) build="$arg" ;;
  esac
done

root="$(cd "$(dirname "$0")/../.." && pwd)"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bin"
demo="$build/demo"
for tool in scrivex-installer demo-server demo-package scrivex-collector scrivex-funnel; do
  [ -x "$bin/$tool" ] || { echo "demo: $bin/$tool is missing; build first (make build)" >&2; exit 1; }
done

# A fresh demo folder each run: the demo always starts from "nothing installed".
rm -rf "$demo"
mkdir -p "$demo"/{home/.config,home/.local/share,home/.cache,run,appdata,localappdata,tmp,installer}
chmod 700 "$demo/run"
export HOME="$demo/home"
export XDG_CONFIG_HOME="$demo/home/.config"
export XDG_DATA_HOME="$demo/home/.local/share"
export XDG_CACHE_HOME="$demo/home/.cache"
export XDG_RUNTIME_DIR="$demo/run"
export APPDATA="$demo/appdata"
export LOCALAPPDATA="$demo/localappdata"
export TMPDIR="$demo/tmp"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Only our own children still known to the shell; bash warns about any other pid.
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true
  done 2>/dev/null
}
trap cleanup EXIT

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths="$1"; shift
  local i
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# --- the publisher signs the package ---------------------------------------------------------
sign="$bin/scrivex-publish"
mkdir -p "$demo/publisher"
cp "$bin/demo-package" "$demo/publisher/demo-package"
"$sign" keygen "$demo/publisher/publisher.pem" 2>/dev/null
"$sign" sign "$demo/publisher/publisher.pem" "$demo/publisher/demo-package" 2>/dev/null
public_key="$("$sign" pubkey "$demo/publisher/publisher.pem")"
echo "demo: the package is signed; the installer trusts the publisher key $public_key"

# --- demo-server: software-information endpoint, package server and collector -------------
records="$demo/collector.jsonl"
: >"$records"
"$bin/demo-server" --package "$demo/publisher/demo-package" --signature "$demo/publisher/demo-package.sig" \
  --records "$records" ${DEMO_SERVER_ARGS:-} \
  >"$demo/demo-server.out" 2>"$demo/demo-server.log" &
pids+=($!)
wait_for 100 grep -q '^http://127.0.0.1:' "$demo/demo-server.out" ||
  { echo "demo: demo-server did not start (see $demo/demo-server.log)" >&2; exit 1; }
server="$(grep -m1 '^http://127.0.0.1:' "$demo/demo-server.out")"
server="${server%/}"
echo "demo: demo-server listens on $server"

# --- scrivex-collector: the publisher's analytics store (SQLite) ------------------------------
mkdir -p "$demo/analytics"
"$bin/scrivex-collector" --listen 127.0.0.1:0 --database "sqlite:$demo/analytics/events.db" \
  >"$demo/analytics/collector.out" 2>"$demo/analytics/collector.log" &
pids+=($!)
wait_for 100 grep -q '^http://127.0.0.1:' "$demo/analytics/collector.out" ||
  { echo "demo: scrivex-collector did not start (see $demo/analytics/collector.log)" >&2; exit 1; }
collector="$(grep -m1 '^http://127.0.0.1:' "$demo/analytics/collector.out")"
echo "demo: scrivex-collector listens on $collector (store: $demo/analytics/events.db)"

# --- the installer with its configuration file ---------------------------------------------
cp "$bin/scrivex-installer" "$demo/installer/scrivex-installer"
cat >"$demo/installer/OrvaneInstallerConfig.ini" <<EOF
[Install]
DownloadUrl=$server/software/430
AnalyticsUrl=$collector/sa?project=pc
IsCheckNet=false
InstCmd=-demo-delay=250 -demo-steps=8
PackagePublicKey=$public_key
EOF
installer="$demo/installer/scrivex-installer"
status=0

if [ "$silent" = 1 ]; then
  echo "demo: unattended installation"
  "$installer" -silent=true 2>"$demo/installer.log" || status=$?
  echo "demo: the installer exited with $status"
elif [ -n "${DISPLAY:-}" ] && [ "$headless" = 0 ]; then
  echo "demo: the installer window opens on $DISPLAY; install, then close it"
  "$installer" 2>"$demo/installer.log" || status=$?
else
  # --- headless: a private X server, clicks and screenshots ---------------------------------
  for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is missing (make deps)" >&2; exit 1; }
  done
  display=""
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$demo/xvfb.log" 2>&1 &
    xpid=$!
    if wait_for 50 xdpyinfo -display ":$n" || wait_for 30 test -e "/tmp/.X11-unix/X$n"; then
      pids+=("$xpid"); display=":$n"; break
    fi
    kill "$xpid" 2>/dev/null || true
  done
  [ -n "$display" ] || { echo "demo: could not start Xvfb" >&2; exit 1; }
  export DISPLAY="$display"
  echo "demo: the window runs on the virtual display $DISPLAY"

  "$installer" 2>"$demo/installer.log" &
  ipid=$!
  pids+=("$ipid")

  window=""
  find_window() { window="$(xdotool search --onlyvisible --name '^Scrivex$' 2>/dev/null | head -1)"; [ -n "$window" ]; }
  wait_for 300 find_window || { echo "demo: the installer window did not appear" >&2; exit 1; }
  shot() { sleep 0.6; import -window "$window" "$demo/$1.png"; echo "demo: screenshot $demo/$1.png"; }
  # The pages' buttons, in window coordinates (600 x 400 window, 45-pixel title row).
  click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

  # Clicks until the installer's log shows the effect: a window just shown may not take input yet.
  click_until() {
    local x="$1" y="$2" i
    shift 2
    for i in 1 2 3 4 5 6 7 8 9 10; do
      click "$x" "$y"
      if wait_for 20 "$@"; then return 0; fi
    done
    return 1
  }
  started() { grep -q DL_CODE_START "$demo/installer.log"; }

  shot page0-one-click
  click_until 300 240 started || { echo "demo: the one-click button did not respond" >&2; exit 1; }  # one-click
  sleep 1.2
  import -window "$window" "$demo/page2-progress.png" && echo "demo: screenshot $demo/page2-progress.png"

  # The finished page writes the registry records right after it is shown, UnInstallEp last.
  installed() { grep -rqs UnInstallEp "$XDG_CONFIG_HOME/registry"; }
  if ! wait_for 1200 installed; then
    echo "demo: the installation did not finish within two minutes" >&2
    import -window "$window" "$demo/page-stuck.png" || true
    status=1
  else
    shot page3-finished
    # Ended: gone, or a zombie waiting for our wait below.
    ended() {
      local state
      state="$(awk '{ print $3 }' "/proc/$ipid/stat" 2>/dev/null)"
      [ -z "$state" ] || [ "$state" = Z ]
    }
    click_until 300 317 ended || true  # the finish button
  fi
  # The installer ends by itself after the finish button; a watchdog ends it otherwise.
  ( sleep 15; kill "$ipid" 2>/dev/null ) &
  watchdog=$!
  istatus=0
  wait "$ipid" 2>/dev/null || istatus=$?
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  echo "demo: the installer exited with $istatus"
  [ "$istatus" = 0 ] || status=$istatus
fi

# --- what happened -------------------------------------------------------------------------
echo
echo "== The publisher's signature"
grep -a -o 'package signature .*' "$demo/installer.log" || echo "(not checked)"
echo
echo "== Registry records ($XDG_CONFIG_HOME/registry)"
if [ -d "$XDG_CONFIG_HOME/registry" ]; then
  find "$XDG_CONFIG_HOME/registry" -type f | while read -r f; do
    echo "-- ${f#"$XDG_CONFIG_HOME/registry/"}"; cat "$f"; echo
  done
else
  echo "(none)"
fi
install_path="$(cat "$XDG_CONFIG_HOME"/registry/Software/OrvaneSoft/Scrivex* 2>/dev/null |
  awk -F'\t' '$1 == "InstallPath" { print $3; exit }' || true)"
echo
echo "== Installed product"
if [ -n "$install_path" ] && [ -d "$install_path" ]; then
  echo "installed into: $install_path"
  ls -l "$install_path"
  [ -f "$install_path/set.ini" ] && { echo "-- set.ini"; cat "$install_path/set.ini"; }
else
  echo "(not installed)"
fi
echo
echo "== The product's shortcuts (its package's desktop entries)"
desktop_dir="$(xdg-user-dir DESKTOP 2>/dev/null || echo "$HOME/Desktop")"
found=0
for entry in "$XDG_DATA_HOME/applications/scrivex.desktop" "$desktop_dir/scrivex.desktop"; do
  [ -f "$entry" ] || continue
  found=1
  echo "-- $entry"
  cat "$entry"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" && echo "(valid desktop entry)"
  fi
done
[ "$found" = 1 ] || echo "(none)"
# --- more devices with other outcomes, each a user of its own, unattended ----------------------
# name, download address, package command line, expected exit code
extra_run() {
  local name=$1 url=$2 instcmd=$3 root="$demo/devices/$1" code=0
  mkdir -p "$root"/{home/.config,home/.local/share,run,appdata,localappdata,tmp,installer}
  chmod 700 "$root/run"
  cp "$bin/scrivex-installer" "$root/installer/scrivex-installer"
  printf '[Install]\nDownloadUrl=%s\nAnalyticsUrl=%s/sa?project=pc\nIsCheckNet=false\nInstCmd=%s\nPackagePublicKey=%s\n' \
    "$url" "$collector" "$instcmd" "$public_key" >"$root/installer/OrvaneInstallerConfig.ini"
  HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share" \
    XDG_RUNTIME_DIR="$root/run" APPDATA="$root/appdata" LOCALAPPDATA="$root/localappdata" TMPDIR="$root/tmp" \
    "$root/installer/scrivex-installer" -silent=true "-installdir=$root/target" >"$root/installer.out" 2>&1 || code=$?
  echo "demo: device '$name' ended with exit code $code"
}
extra_run installs "$server/software/430" "-demo-steps=4"
extra_run download-fails "$server/no-such-software" ""
extra_run install-fails "$server/software/430" "-demo-fail=0.5"

# --- the publisher's funnel report ----------------------------------------------------------
# Every installer above has ended, and the collector answers a batch only once it is stored.
echo
echo "== The installer funnel (scrivex-funnel)"
funnel_line="$("$bin/scrivex-funnel" --database "sqlite:$demo/analytics/events.db" \
  --html "$demo/funnel.html" --json "$demo/funnel.json")"
echo "$funnel_line"
echo "report: $demo/funnel.html (figures: $demo/funnel.json)"
if command -v chromium >/dev/null; then
  chromium --headless --no-sandbox --disable-gpu --user-data-dir="$demo/chromium" --window-size=1280,1600 \
    --screenshot="$demo/funnel.png" "file://$demo/funnel.html" >/dev/null 2>&1 &&
    echo "screenshot: $demo/funnel.png" || echo "demo: chromium could not take the screenshot" >&2
else
  echo "demo: chromium is missing (make deps): no screenshot of the report" >&2
fi
echo
if [ "$status" = 0 ]; then echo "demo: done"; else echo "demo: finished with status $status"; fi
exit "$status"
