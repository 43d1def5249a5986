#!/usr/bin/env bash
# Download benchmark: a 256 MiB package served by demo-server on 127.0.0.1, fetched by each of
# the three downloaders and by `curl -s -o` from the same server, several runs each (interleaved).
# Prints per downloader the median wall time, MiB/s, CPU seconds, peak memory and the ratio to
# curl, the MD5 check time against md5sum, and the end-to-end time (transfer plus verification).
#
# Usage: bench/download/run.sh BUILD_DIR   (BENCH_RUNS=n to change the number of runs, default 7)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${BENCH_RUNS:-7}
bin="$build/bin"
size=$((256 * 1024 * 1024))
work="$build/bench-download"
mkdir -p "$work"
for tool in download-bench demo-server; do
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool (build first)" >&2; exit 1; }
done

# The package: a sparse file of 256 MiB, created once in the build folder.
package="$work/package.bin"
if [ "$(stat -c %s "$package" 2>/dev/null || echo 0)" != "$size" ]; then
  rm -f "$package"
  truncate -s "$size" "$package"
fi

server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -f "$work"/dest-* "$work"/dest-*_0 "$work"/dest-*_1 "$work"/dest-*.part
}
trap cleanup EXIT
"$bin/demo-server" --package "$package" --port 0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
base=
for _ in $(seq 1 600); do
  base=$(head -n 1 "$work/server.out" 2>/dev/null || true)
  [ -n "$base" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "demo-server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$base" ] || { echo "demo-server did not report its address" >&2; exit 1; }
entry="$base/software/430"
# curl takes the package address the redirects lead to, as the downloaders do after resolving.
real=$(curl -s -o /dev/null -I -L -w '%{url_effective}' "$entry")
expected_md5=$(md5sum < "$package" | cut -d' ' -f1)

value() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<< "$2"; }
declare -A wall cpu rss e2e md5t md5sum_t
record() { # name key value
  local -n table=$2
  table[$1]+="$3 "
}

for run in $(seq 1 "$runs"); do
  dest="$work/dest-curl"
  sync  # every measurement starts with no earlier package still being written back
  line=$("$bin/download-bench" exec curl -s -o "$dest" "$real")
  [ "$(value rc "$line")" = 0 ] || { echo "curl failed: $line" >&2; exit 1; }
  record curl wall "$(value wall "$line")"; record curl cpu "$(value cpu "$line")"
  record curl rss "$(value rss_kb "$line")"; record curl e2e "$(value wall "$line")"
  rm -f "$dest"

  for kind in single multi system; do
    dest="$work/dest-$kind"
    sync
    line=$("$bin/download-bench" download "$kind" "$entry" "$dest" 2>/dev/null) || {
      echo "$kind download failed: $line" >&2; exit 1; }
    [ "$(value md5sum "$line")" = "$expected_md5" ] || { echo "$kind: wrong package: $line" >&2; exit 1; }
    total=$(value e2e "$line"); transfer=$(value transfer "$line")
    # What follows the package's arrival at the destination is its verification (none for the
    # system downloader).
    check=$(awk -v a="$total" -v b="$transfer" 'BEGIN{printf "%.4f", a-b}')
    record "$kind" wall "$transfer"; record "$kind" cpu "$(value cpu "$line")"
    record "$kind" rss "$(value rss_kb "$line")"; record "$kind" e2e "$total"
    record "$kind" md5t "$check"
    if [ "$kind" = single ]; then
      line=$("$bin/download-bench" exec md5sum "$dest")
      record md5sum md5sum_t "$(value wall "$line")"
    fi
    rm -f "$dest"
  done
done

median() { tr ' ' '\n' <<< "$1" | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END{if(NR%2)print v[(NR+1)/2]; else printf "%.4f\n",(v[NR/2]+v[NR/2+1])/2}'; }
curl_wall=$(median "${wall[curl]}")
printf 'package 256 MiB from %s, %d runs each, medians\n' "$base" "$runs"
printf '%-14s %9s %8s %8s %9s %9s %9s\n' downloader "wall(s)" "MiB/s" "cpu(s)" "peak MiB" "x curl" "e2e(s)"
for name in curl single multi system; do
  w=$(median "${wall[$name]}"); c=$(median "${cpu[$name]}"); r=$(median "${rss[$name]}"); e=$(median "${e2e[$name]}")
  awk -v n="$name" -v w="$w" -v c="$c" -v r="$r" -v e="$e" -v cw="$curl_wall" \
    'BEGIN{printf "%-14s %9.3f %8.1f %8.3f %9.1f %9.2f %9.3f\n", n, w, 256/w, c, r/1024, w/cw, e}'
done
m=$(median "${md5t[single]}"); s=$(median "${md5sum_t[md5sum]}")
awk -v m="$m" -v mm="$(median "${md5t[multi]}")" -v s="$s" \
  'BEGIN{printf "MD5 check after the transfer: single-stream %.3f s, multi-part %.3f s; md5sum %.3f s\n", m, mm, s}'

# The targets, as ratios against the references measured in this same run.
verdict() { awk -v v="$2" -v t="$3" -v name="$1" 'BEGIN{printf "  %-44s %.2f (target <= %s) %s\n", name, v, t, (v<=t)?"met":"MISSED"}'; }
echo "targets:"
verdict "single-stream transfer / curl" "$(awk -v a="$(median "${wall[single]}")" -v b="$curl_wall" 'BEGIN{print a/b}')" 1.15
verdict "single-stream MD5 check / md5sum" "$(awk -v a="$m" -v b="$s" 'BEGIN{print a/b}')" 1.10
verdict "multi-part transfer + join / curl" "$(awk -v a="$(median "${wall[multi]}")" -v b="$curl_wall" 'BEGIN{print a/b}')" 1.30
for name in single multi system; do
  verdict "$name peak memory (MiB)" "$(awk -v r="$(median "${rss[$name]}")" 'BEGIN{print r/1024}')" 32
done
