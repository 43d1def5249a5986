#!/usr/bin/env bash
# The collector's two speed targets, as ratios measured in one run (bench/collector/run.sh BUILD):
#
#   ingest  64 senders post real, distinct 30-record batches (EVENTS events in all, default 1 M):
#           the collector on SQLite against nginx answering the same POSTs with a bare
#           `return 200`, in ROUNDS paired rounds (default 3); every POST answered 200, p99
#           latency, the collector's largest RSS.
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

# --- rounds: nginx, then the collector on a new SQLite file, each over the same EVENTS -----
# A single round on this shared machine varies by 15 % or more either way (nginx's is over in
# about a second); the ratio is the median of the rounds' own ratios, each pair measured
# seconds apart. Latency and RSS are the worst round's, failures those of all rounds.
rounds=${ROUNDS:-3}
rps_nginx=() rps_collector=() p99s=() rss_maxes=() failed=0 requests_all=0
for round in $(seq "$rounds"); do
  nginx_line=$("$bin/collector-load" --url "http://127.0.0.1:$port" --events "$events" --seed 1) || true
  echo "round $round nginx:     $nginx_line"
  rm -f "$work"/events.db*
  "$bin/scrivex-collector" --listen 127.0.0.1:0 --database "sqlite:$work/events.db" --sync normal \
    > "$work/collector.out" 2> "$work/collector.log" &
  collector_pid=$!
  pids+=($collector_pid)
  for _ in $(seq 100); do [ -s "$work/collector.out" ] && break; sleep 0.1; done
  url=$(head -1 "$work/collector.out")
  ( while kill -0 "$collector_pid" 2>/dev/null; do
      awk '/VmRSS/ {print $2}' "/proc/$collector_pid/status" 2>/dev/null; sleep 0.2
    done ) > "$work/rss.txt" &
  pids+=($!)
  collector_line=$("$bin/collector-load" --url "$url" --events "$events" --seed "$((round + 1))") || true
  rss_max=$(bench_max $(cat "$work/rss.txt"))
  stored=$(sqlite3 "$work/events.db" "SELECT count(*) FROM events")
  echo "round $round collector: $collector_line stored=$stored rss_max_kib=$rss_max"
  rps_nginx+=("$(bench_value rps "$nginx_line")")
  rps_collector+=("$(bench_value rps "$collector_line")")
  p99s+=("$(bench_value p99_ms "$collector_line")")
  rss_maxes+=("$rss_max")
  requests=$(bench_value requests "$collector_line")
  failed=$((failed + requests - $(bench_value ok "$collector_line")))
  requests_all=$((requests_all + requests))
  # The last round's file is the report's.
  [ "$round" = "$rounds" ] || { kill "$collector_pid" 2>/dev/null; wait "$collector_pid" 2>/dev/null || true; }
done

ratio=$(bench_paired_ratio "${rps_collector[*]}" "${rps_nginx[*]}")
p99=$(bench_max "${p99s[@]}")
rss_max=$(bench_max "${rss_maxes[@]}")
echo
echo "targets:"
bench_verdict "ingest: nginx requests/s over the collector's (goal: collector >= 0.2x)" "collector ${ratio}x" \
  "$(awk -v r="$ratio" 'BEGIN { print (r == "n/a" || r == 0) ? "n/a" : 1 / r }')" 5
bench_verdict "ingest: p99 latency, worst round (ms)" "${p99} ms" "$p99" 50
bench_verdict "ingest: POSTs not answered 200" "$failed of $requests_all" "$failed" 0
bench_verdict "ingest: largest RSS (MiB)" "$((rss_max / 1024)) MiB" "$((rss_max / 1024))" 64

# --- the report against the GROUP BY query ------------------------------------------------
kill "$collector_pid" 2>/dev/null; wait "$collector_pid" 2>/dev/null || true
# Both read a settled file: the log copied back and the page cache written out, so that
# neither round pays for the other's checkpoint or the kernel's writeback.
sqlite3 "$work/events.db" "PRAGMA wal_checkpoint(TRUNCATE)" > /dev/null
sync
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
