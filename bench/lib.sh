# Shared by the bench scripts (sourced): medians, verdict lines, the bench packages, the nginx
# package server and a private Xvfb display. Sourced as `source .../lib.sh BUILD_DIR`: it sets
# the shell's strict mode and `build` / `bench_build` (the build folder, absolute).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bench_build=$build

# The median of the numbers given as arguments ("n/a" without any).
bench_median() {
  printf '%s\n' "$@" | sed '/^$/d;/^n\/a$/d' | sort -g |
    awk '{v[NR]=$1} END{if(NR==0)print "n/a"; else if(NR%2)print v[(NR+1)/2]; else printf "%.4f\n",(v[NR/2]+v[NR/2+1])/2}'
}
# The largest of the numbers given as arguments.
bench_max() {
  printf '%s\n' "$@" | sed '/^$/d;/^n\/a$/d' | sort -g | awk '{v = $1} END {print (NR ? v : "n/a")}'
}
# The median of the rounds' own ratios: bench_paired_ratio "A1 A2 ..." "B1 B2 ..." (values in
# round order) -> median of Ai / Bi, 3 decimals. Each pair was measured seconds apart,
# so a load that comes and goes on the machine moves both sides of most pairs alike.
bench_paired_ratio() {
  local ratios
  ratios=$(awk -v a="$1" -v b="$2" 'BEGIN{n = split(a, x, " "); split(b, y, " ");
    for (i = 1; i <= n; i++) if (x[i] != "n/a" && y[i] != "n/a" && y[i] + 0 > 0) print x[i] / y[i]}')
  # shellcheck disable=SC2086
  bench_median $ratios | awk '{if ($1 == "n/a") print; else printf "%.3f\n", $1}'
}
# One target line: bench_verdict NAME SHOWN VALUE LIMIT -> "NAME  SHOWN  met|missed" (value <= limit).
bench_verdict() {
  awk -v n="$1" -v s="$2" -v v="$3" -v l="$4" \
    'BEGIN{r=(v==""||v=="n/a")?"missed (no value)":((v+0<=l+0)?"met":"missed"); printf "  %-70s %-26s %s\n", n, s, r}'
}
# The value of key=... in a line of key=value pairs.
# bench_require BIN_DIR BUILT_TOOL... -- COMMAND...: ends the bench with a clear message when a
# program of the build or a command of the system is missing.
bench_require() {
  local bin=$1 tool
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ -e "$bin/$1" ] || { echo "missing $bin/$1 (build first)" >&2; exit 1; }
    shift
  done
  [ $# -gt 0 ] && shift
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "missing $tool (make deps)" >&2; exit 1; }
  done
}

bench_value() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<< "$2"; }

# bench_package BUILD MIB: prints the path of a package of MIB MiB: the demo package program
# followed by random bytes (not sparse, not compressible), so the installer can run it and the
# product it installs is a copy of the whole package. Made once per size in BUILD/bench-packages
# and reused while the demo package program it starts with is unchanged; its MD5 is kept beside it.
bench_package() {
  local build=$1 mib=$2 dir="$1/bench-packages"
  local file="$dir/package-${mib}m.bin" program="$1/bin/demo-package"
  local size=$((mib * 1024 * 1024)) head
  head=$(stat -c %s "$program")
  mkdir -p "$dir"
  if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != "$size" ] || ! cmp -s -n "$head" "$program" "$file" ||
     [ ! -s "$file.md5" ] || [ "$file.md5" -ot "$file" ]; then
    rm -f "$file" "$file.md5"
    { cat "$program"; head -c $((size - head)) /dev/urandom; } > "$file.tmp"
    md5sum < "$file.tmp" | cut -d' ' -f1 > "$file.md5.tmp"
    mv "$file.tmp" "$file"
    mv "$file.md5.tmp" "$file.md5"
  fi
  echo "$file"
}

# A free TCP port on 127.0.0.1.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# bench_nginx_start WORK MIB...: serves each package as nginx would in production: the entry
# address /bench/<MIB>/software/430 redirects twice to /pkg/<md5>/package-<MIB>m.bin (the MD5 as
# the second-to-last path segment, as the installer expects), with ETag, Last-Modified, ranges
# and If-Range. Every response is logged to WORK/nginx/access.log as
#   <end, epoch s> <duration s> <method> <uri> <status> <bytes_sent> <body_bytes_sent> "<range>"
# Sets BENCH_NGINX (http://127.0.0.1:PORT) and BENCH_NGINX_PID. Needs BUILD in $bench_build.
bench_nginx_start() {
  local work=$1; shift
  local conf="$work/nginx" port mib file md5 locations="" user=""
  rm -rf "$conf"
  mkdir -p "$conf/tmp" "$conf/www/pkg"
  port=$(bench_free_port)
  for mib in "$@"; do
    file=$(bench_package "$bench_build" "$mib")
    md5=$(cat "$file.md5")
    mkdir -p "$conf/www/pkg/$md5"
    ln -sf "$file" "$conf/www/pkg/$md5/package-${mib}m.bin"
    locations+="    location = /bench/$mib/software/430 { return 302 http://127.0.0.1:$port/bench/$mib/software/430/hop/1; }
    location = /bench/$mib/software/430/hop/1 { return 302 http://127.0.0.1:$port/pkg/$md5/package-${mib}m.bin; }
"
  done
  # Workers of a master started as root would otherwise run as nobody.
  [ "$(id -u)" = 0 ] && user="user root;"
  cat > "$conf/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $conf/nginx.pid;
error_log $conf/error.log warn;
events { worker_connections 256; }
http {
  log_format bench '\$msec \$request_time \$request_method \$uri \$status \$bytes_sent \$body_bytes_sent "\$http_range"';
  access_log $conf/access.log bench;
  client_body_temp_path $conf/tmp/body;
  proxy_temp_path $conf/tmp/proxy;
  fastcgi_temp_path $conf/tmp/fastcgi;
  uwsgi_temp_path $conf/tmp/uwsgi;
  scgi_temp_path $conf/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  server {
    listen 127.0.0.1:$port;
$locations    location /pkg/ { root $conf/www; disable_symlinks off; }
  }
}
CONF
  nginx -p "$conf" -c "$conf/nginx.conf" -e "$conf/error.log" &
  BENCH_NGINX_PID=$!
  BENCH_NGINX="http://127.0.0.1:$port"
  local i
  for i in $(seq 1 100); do
    curl -s -o /dev/null "$BENCH_NGINX/" && return 0
    kill -0 "$BENCH_NGINX_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: nginx did not start (see $conf/error.log)" >&2
  cat "$conf/error.log" >&2 2>/dev/null
  return 1
}

# bench_xvfb_start LOGFILE: a private X display; sets DISPLAY and BENCH_XVFB_PID.
bench_xvfb_start() {
  local n pid i
  for n in $(seq 150 199); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > "$1" 2>&1 &
    pid=$!
    for i in $(seq 1 50); do
      if xdpyinfo -display ":$n" > /dev/null 2>&1; then
        BENCH_XVFB_PID=$pid
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "bench: could not start Xvfb" >&2
  return 1
}

# bench_isolated_env DIR [--keep]: points HOME, the XDG folders, APPDATA, LOCALAPPDATA and
# TMPDIR into DIR, made afresh unless --keep is given, so an installer run starts from
# "nothing installed" (or from what the run before it left) and never touches the user's own
# settings.
bench_isolated_env() {
  local dir=$1
  [ "${2:-}" = --keep ] || rm -rf "$dir"
  mkdir -p "$dir"/{home/.config,home/.local/share,home/.cache,run,appdata,localappdata,tmp}
  chmod 700 "$dir/run"
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
  export XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/run" APPDATA="$dir/appdata"
  export LOCALAPPDATA="$dir/localappdata" TMPDIR="$dir/tmp"
}

# bench_installer_setup WORK DOWNLOAD_URL [INI LINES...]: the installer as it ships, copied to
# WORK/installer/ with a configuration file beside it: DOWNLOAD_URL, no network check, its
# analytics going to a demo-server collector started here (the installer reports its steps as
# in production; the records land in WORK/collector.jsonl), plus the lines given. Sets
# BENCH_INSTALLER (the copy) and BENCH_COLLECTOR_PID. Needs BUILD in $bench_build.
bench_installer_setup() {
  local work=$1 url=$2; shift 2
  local bin="$bench_build/bin" collector="" line
  mkdir -p "$work/installer"
  "$bin/demo-server" --size 1 --records "$work/collector.jsonl" > "$work/collector.out" 2> "$work/collector.err" &
  BENCH_COLLECTOR_PID=$!
  for _ in $(seq 1 100); do
    collector=$(grep -m1 '^http://' "$work/collector.out" 2>/dev/null) && break
    sleep 0.05
  done
  [ -n "$collector" ] || { echo "bench: demo-server did not start" >&2; return 1; }
  cp "$bin/scrivex-installer" "$work/installer/scrivex-installer"
  {
    echo "[Install]"
    echo "DownloadUrl=${url//@COLLECTOR@/$collector}"
    echo "AnalyticsUrl=$collector/sa?project=pc"
    echo "IsCheckNet=false"
    for line in "$@"; do echo "$line"; done
  } > "$work/installer/OrvaneInstallerConfig.ini"
  BENCH_INSTALLER="$work/installer/scrivex-installer"
}
