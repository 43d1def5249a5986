#!/usr/bin/env bash
# The collector's two speed targets, as ratios measured in one run (bench/collector/run.sh BUILD):
#
#   ingest  64 senders post real, distinct 30-record batches (EVENTS events in all, default 1 M):
#           the collector on SQLite against nginx answering the same POSTs with a bare
#           `return 200`; every POST answered 200, p99 latency, the collector's largest RSS.
#   report  scrivex-funnel --json over the stored events against the one GROUP BY query that
#           counts devices per step in the sqlite3 shell over the same file.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh" "${1:-build}"
bin=$build/bin
bench_require "$bin" scrivex-collector scrivex-funnel collector-load -- nginx sqlite3
events=${EVENTS:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/scrivex-bench-collector.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- nginx: the same POSTs answered with a bare 200 ---------------------------------------
port=$(bench_free_port)
mkdir -p "$work/nginx/tmp"
user=""
[ "$(id -u)" = 0 ] && user="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  client_max_body_size 1m;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$port; location /sa { return 200; } }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/sa" && break; sleep 0.1; done
nginx_line=$("$bin/collector-load" --url "http://127.0.0.1:$port" --events "$events" --seed 1) || true
echo "nginx:     $nginx_line"

# --- the collector on SQLite --------------------------------------------------------------
"$bin/scrivex-collector" --listen 127.0.0.1:0 --database "sqlite:$work/events.db" --sync normal \
  > "$work/collector.out" 2> "$work/collector.log" &
collector_pid=$!
pids+=($collector_pid)
for _ in $(seq 100); do [ -s "$work/collector.out" ] && break; sleep 0.1; done
url=$(head -1 "$work/collector.out")
rss_max=0
( while kill -0 "$collector_pid" 2>/dev/null; do
    awk '/VmRSS/ {print $2}' "/proc/$collector_pid/status" 2>/dev/null; sleep 0.2
  done ) > "$work/rss.txt" &
pids+=($!)
collector_line=$("$bin/collector-load" --url "$url" --events "$events" --seed 2) || true
echo "collector: $collector_line"
rss_max=$(bench_max $(cat "$work/rss.txt"))
stored=$(sqlite3 "$work/events.db" "SELECT count(*) FROM events")
echo "collector: stored=$stored rss_max_kib=$rss_max"

ratio=$(awk -v a="$(bench_value rps "$collector_line")" -v b="$(bench_value rps "$nginx_line")" \
  'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }')
ok=$(bench_value ok "$collector_line"); requests=$(bench_value requests "$collector_line")
p99=$(bench_value p99_ms "$collector_line")
echo
echo "targets:"
bench_verdict "ingest: nginx requests/s over the collector's (goal: collector >= 0.2x)" "collector ${ratio}x" \
  "$(awk -v r="$ratio" 'BEGIN { print (r == "n/a" || r == 0) ? "n/a" : 1 / r }')" 5
bench_verdict "ingest: p99 latency (ms)" "${p99} ms" "$p99" 50
bench_verdict "ingest: POSTs not answered 200" "$((requests - ok)) of $requests" "$((requests - ok))" 0
bench_verdict "ingest: largest RSS (MiB)" "$((rss_max / 1024)) MiB" "$((rss_max / 1024))" 64

# --- the report against the GROUP BY query ------------------------------------------------
kill "$collector_pid" 2>/dev/null; wait "$collector_pid" 2>/dev/null || true
funnel_times=() query_times=()
for round in 1 2 3; do
  start=$(date +%s.%N)
  "$bin/scrivex-funnel" --database "sqlite:$work/events.db" --json "$work/funnel.json" > /dev/null
  funnel_times+=("$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')")
  start=$(date +%s.%N)
  sqlite3 "$work/events.db" "SELECT step, count(DISTINCT distinct_id) FROM events GROUP BY step" > /dev/null
  query_times+=("$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')")
done
report_ratio=$(bench_paired_ratio "${funnel_times[*]}" "${query_times[*]}")
echo "report: scrivex-funnel ${funnel_times[*]} s; GROUP BY ${query_times[*]} s (rounds)"
bench_verdict "report: scrivex-funnel --json over the GROUP BY query (goal <= 2x)" "${report_ratio}x" "$report_ratio" 2
