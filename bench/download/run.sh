#!/usr/bin/env bash
# In-process download table: each downloader class driven alone by download-bench (no
# installer process, no start-up, no package run), for the 256 MiB random package from nginx on
# 127.0.0.1 through the installer's redirect chain, beside curl and md5sum as processes.
# A second view of the download + verify part; the targets are judged in bench/installer/, where
# the real installer runs as a process.
#
#   bench/download/run.sh BUILD_DIR   (BENCH_RUNS=n to change the number of runs, default 5)
#
# Columns: transfer  Start() until the package appears at its destination (every downloader
#                    renames it into place once the transfer, or the join, is done);
#          e2e       Start() until the downloader's last event (transfer + MD5 check);
#          cpu, peak the download-bench process at the end (curl: the curl process).
# The system downloader writes straight to its destination, so its transfer column shows when
# its first bytes land there; only its e2e says when it was done.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh" "${1:-build}"
runs=${BENCH_RUNS:-5}
bin="$build/bin"
work="$build/bench-download"
bench_require "$bin" download-bench demo-package
command -v nginx > /dev/null || { echo "missing nginx (make deps)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

cleanup() {
  [ -n "${BENCH_NGINX_PID:-}" ] && kill "$BENCH_NGINX_PID" 2>/dev/null && wait "$BENCH_NGINX_PID" 2>/dev/null
  rm -f "$work"/dest-*
}
trap cleanup EXIT
bench_nginx_start "$work" 256
entry="$BENCH_NGINX/bench/256/software/430"
expected_md5=$(cat "$build/bench-packages/package-256m.bin.md5")

declare -A wall cpu rss e2e
md5sum_t=()
for run in $(seq 1 "$runs"); do
  dest="$work/dest-curl"
  sync  # every measurement starts with no earlier package still being written back
  line=$("$bin/download-bench" exec curl -sL -o "$dest" "$entry")
  [ "$(bench_value rc "$line")" = 0 ] || { echo "curl failed: $line" >&2; exit 1; }
  wall[curl]+="$(bench_value wall "$line") "; cpu[curl]+="$(bench_value cpu "$line") "
  rss[curl]+="$(bench_value rss_kb "$line") "; e2e[curl]+="n/a "
  line=$("$bin/download-bench" exec md5sum "$dest")
  md5sum_t+=("$(bench_value wall "$line")")
  rm -f "$dest"

  for kind in single multi system; do
    dest="$work/dest-$kind"
    sync
    line=$("$bin/download-bench" download "$kind" "$entry" "$dest" 2>/dev/null) || {
      echo "$kind download failed: $line" >&2; exit 1; }
    [ "$(bench_value md5sum "$line")" = "$expected_md5" ] || { echo "$kind: wrong package: $line" >&2; exit 1; }
    wall[$kind]+="$(bench_value transfer "$line") "; cpu[$kind]+="$(bench_value cpu "$line") "
    rss[$kind]+="$(bench_value rss_kb "$line") "; e2e[$kind]+="$(bench_value e2e "$line") "
    rm -f "$dest"*
  done
done

echo "in process: downloader classes alone, 256 MiB random package from $BENCH_NGINX, $runs runs each, medians"
printf '  %-10s %12s %8s %8s %8s %9s\n' "" "transfer(s)" "MiB/s" "e2e(s)" "cpu(s)" "peak MiB"
for name in curl single multi system; do
  w=$(bench_median ${wall[$name]}); c=$(bench_median ${cpu[$name]}); r=$(bench_median ${rss[$name]})
  e=$(bench_median ${e2e[$name]})
  awk -v n="$name" -v w="$w" -v c="$c" -v r="$r" -v e="$e" \
    'BEGIN{printf "  %-10s %12.3f %8.1f %8s %8.3f %9.1f\n", n, w, 256/w, e, c, r/1024}'
done
printf '  md5sum of the 256 MiB file (page cache): %.3f s\n' "$(bench_median "${md5sum_t[@]}")"
