#!/usr/bin/env bash
# One unattended install by an installer built with a product profile, against demo-server and
# the demo package:
#   profile_install.sh BIN PROFILE
# BIN holds scrivex-installer, demo-server and demo-package; PROFILE is the profile the
# installer was built with. The profile's name must show in --help and in the output, the
# record must go under the registry key Software/<Vendor>/<Name>, set.ini must say
# AppName=<Name>, the analytics must carry the AnalyticsAppId, and of two processes running
# from the install folder, "Scrivex.exe" and "Acme.exe", only the one named as the profile's
# Executable refuses the install. Everything runs in a private home below a temporary folder; only 127.0.0.1 is used.
set -euo pipefail
bin=$1
profile=$2

# The single-instance lock lives in /run/user/<uid> whatever the environment says: run as root,
# the script runs in a mount namespace of its own with a fresh /run/user, so installers of other
# test runs never meet this one.
if [ "$(id -u)" = 0 ] && [ -z "${PROFILE_INSTALL_PRIVATE_RUN:-}" ]; then
  export PROFILE_INSTALL_PRIVATE_RUN=1
  mkdir -p /run/user
  exec unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=0755,size=16m tmpfs /run/user && mkdir -m 700 /run/user/0 && exec "$0" "$@"' \
    "$0" "$@"
fi

fail() { echo "profile_install: $*" >&2; exit 1; }
# A key's value in the profile (one [Product] section; blanks around "=" trimmed).
value() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$profile" | head -n 1 | sed 's/[[:space:]]*$//'; }
name=$(value Name)
executable=$(value Executable)
vendor=$(value Vendor)
app_id=$(value AnalyticsAppId)
[ -n "$name" ] && [ -n "$executable" ] && [ -n "$vendor" ] || fail "$profile lacks Name, Executable or Vendor"

work=$(mktemp -d "${TMPDIR:-/tmp}/profile-install.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The tests that start or look for product processes never overlap (the suite's product lock).
if [ -n "${SCRIVEX_TEST_PRODUCT_LOCK:-}" ]; then
  exec 9>"$SCRIVEX_TEST_PRODUCT_LOCK"
  flock 9
fi

mkdir -p "$work"/{home/.config,home/.local/share,home/.cache,run,appdata,localappdata,tmp,installer,target/bin}
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" APPDATA="$work/appdata"
export LOCALAPPDATA="$work/localappdata" TMPDIR="$work/tmp"

# Waits (bounded) until the command succeeds.
wait_for() {
  for _ in $(seq 400); do "$@" && return 0; sleep 0.05; done
  return 1
}

"$bin/scrivex-installer" --help >"$work/help.txt"
grep -q "installs $name for the current user" "$work/help.txt" || fail "--help does not name $name"

"$bin/demo-server" --package "$bin/demo-package" --records "$work/records.jsonl" >"$work/server.txt" 2>"$work/server.err" &
pids+=($!)
wait_for test -s "$work/server.txt" || fail "demo-server did not start"
server=$(head -n 1 "$work/server.txt")

# The installer with its configuration file beside it, as a publisher ships it.
cp "$bin/scrivex-installer" "$work/installer/"
cat >"$work/installer/OrvaneInstallerConfig.ini" <<INI
[Install]
DownloadUrl=$server/software/430
AnalyticsUrl=$server/sa
IsCheckNet=false
INI

# Starts a stand-in process with the file name from the install folder (the running-product
# check looks there) and waits until the system lists it so.
start_process() {
  cp /bin/sleep "$work/target/bin/$1"
  "$work/target/bin/$1" 600 &
  local pid=$!
  pids+=("$pid")
  wait_for sh -c "[ \"\$(basename \"\$(readlink /proc/$pid/exe)\")\" = '$1' ]" || fail "$1 did not start"
}
other=Scrivex.exe
[ "$executable" = Scrivex.exe ] && other=Acme.exe

start_process "$other"
status=0
"$work/installer/scrivex-installer" -silent=true "-installdir=$work/target" >"$work/install.txt" 2>"$work/install.err" || status=$?
[ "$status" = 0 ] || fail "install exited $status with $other running: $(cat "$work/install.txt" "$work/install.err")"
grep -qx "installing $name" "$work/install.txt" || fail "the output does not say \"installing $name\""
record="$XDG_CONFIG_HOME/registry/Software/$vendor/$name.reg"
[ -f "$record" ] || fail "no installation record at $record: $(find "$XDG_CONFIG_HOME" -type f)"
grep -q "$work/target" "$record" || fail "the record does not hold the install folder"
grep -qx "AppName=$name" "$work/target/set.ini" || fail "set.ini does not say AppName=$name"
if [ -n "$app_id" ]; then
  grep -q "\"ov_dlapp_id\":\"$app_id\"" "$work/records.jsonl" || fail "no analytics record with ov_dlapp_id $app_id"
fi

start_process "$executable"
status=0
"$work/installer/scrivex-installer" -silent=true "-installdir=$work/target" >"$work/refused.txt" 2>&1 || status=$?
[ "$status" = 4 ] || fail "install with $executable running exited $status, not 4 (refused)"
grep -q "refused: $name is running" "$work/refused.txt" || fail "the refusal does not name $name"
echo "profile_install: $name installed; $other ignored, $executable refused"
