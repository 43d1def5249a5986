#!/usr/bin/env bash
# Window bench: the installer's window (page 0, as a user first sees it) beside a bare GTK3
# window of the same size (bench-bare-window), both on a private Xvfb display with GL off
# (GDK_GL=disable), measured from outside their code.
#
#   bench/window/run.sh BUILD_DIR
#   BENCH_ROUNDS=n       interleaved rounds for the first frame (default 9)
#   BENCH_IDLE_ROUNDS=n  interleaved rounds of 10 s idle (default 3)
#
# First frame: the frame probe (a GTK module given in GTK_MODULES) follows the first toplevel
# window once it is mapped and, at its frame clock's first "after-paint" and a round trip to the
# X server, notes the seconds since bench-proc started the process and the process's peak RSS
# (getrusage) at that moment, then ends the process. Start-up, libraries, skin and first paint
# are all in the number.
# Idle: with the window shown and left alone (no probe), the main thread's voluntary context
# switches (/proc/PID/task/PID/status) over 10 s: each is one sleep after a wake-up, whatever
# woke it (a timer of its own, an X event, a message from another thread). The other threads'
# switches are shown beside them.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh" "${1:-build}"
rounds=${BENCH_ROUNDS:-9}
idle_rounds=${BENCH_IDLE_ROUNDS:-3}
idle_seconds=10
allowance=2
bin="$build/bin"
work="$build/bench-window"
bench_require "$bin" scrivex-installer demo-server bench-proc bench-bare-window bench-frame-probe.so \
  -- Xvfb xdpyinfo xdotool
rm -rf "$work"
mkdir -p "$work"

app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "${BENCH_COLLECTOR_PID:-}" ] && kill "$BENCH_COLLECTOR_PID" 2>/dev/null && wait "$BENCH_COLLECTOR_PID" 2>/dev/null
  [ -n "${BENCH_XVFB_PID:-}" ] && kill "$BENCH_XVFB_PID" 2>/dev/null && wait "$BENCH_XVFB_PID" 2>/dev/null
  true
}
trap cleanup EXIT
bench_xvfb_start "$work/xvfb.log"
export GDK_GL=disable

# Page 0 downloads nothing: the download address is never asked.
bench_installer_setup "$work" "@COLLECTOR@/software/430"
installer=$BENCH_INSTALLER

declare -A frame rss idle_main idle_other
# first_frame NAME PNG COMMAND...: one start with the probe; records its frame time and RSS,
# and saves the frame measured as PNG (after the measurement) unless PNG is empty.
first_frame() {
  local name=$1 png=$2; shift 2
  local out="$work/probe-$name.txt" line
  rm -f "$out"
  line=$(
    bench_isolated_env "$work/env-$name"
    GTK_MODULES="$bin/bench-frame-probe.so" BENCH_PROBE_OUT="$out" BENCH_PROBE_PNG="$png" \
      timeout 30 "$bin/bench-proc" -- "$@" 2> "$work/err-$name.txt"
  ) || true
  if [ ! -s "$out" ]; then
    echo "bench: the probe saw no frame of $name ($line)" >&2
    return 1
  fi
  frame[$name]+="$(bench_value frame "$(cat "$out")") "
  rss[$name]+="$(bench_value rss_kb "$(cat "$out")") "
}

switches() { # PID TID -> voluntary context switches of that thread
  awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/task/$2/status" 2>/dev/null || echo 0
}
all_switches() { # PID -> voluntary context switches of all its threads
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s + 0}'
}
# idle NAME TITLE COMMAND...: starts the program, waits for its window titled TITLE, lets it
# settle, then counts the switches over idle_seconds.
idle() {
  local name=$1 title=$2; shift 2
  (
    bench_isolated_env "$work/env-$name"
    exec "$@" > /dev/null 2> "$work/err-idle-$name.txt"
  ) &
  app_pid=$!
  local i
  for i in $(seq 1 300); do
    xdotool search --onlyvisible --name "$title" > /dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 2
  local main0 all0 main1 all1
  main0=$(switches "$app_pid" "$app_pid"); all0=$(all_switches "$app_pid")
  sleep "$idle_seconds"
  main1=$(switches "$app_pid" "$app_pid"); all1=$(all_switches "$app_pid")
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  idle_main[$name]+="$((main1 - main0)) "
  idle_other[$name]+="$(( (all1 - all0) - (main1 - main0) )) "
}

echo "first frame: $rounds interleaved rounds; idle: $idle_rounds interleaved rounds of $idle_seconds s (display $DISPLAY)"
for round in $(seq 1 "$rounds"); do
  png=()
  [ "$round" = 1 ] && png=("$work/first-frame-bare.png" "$work/first-frame-installer.png") || png=("" "")
  first_frame bare "${png[0]}" "$bin/bench-bare-window"
  first_frame installer "${png[1]}" "$installer"
done
for round in $(seq 1 "$idle_rounds"); do
  idle bare '^bench-bare-window$' "$bin/bench-bare-window"
  idle installer '^Scrivex$' "$installer"
done

echo
echo "window on Xvfb, GDK_GL=disable, 600x400; medians"
printf '  %-34s %16s %16s\n' "measured" "bare GTK3 window" "installer"
printf '  %-34s %16.4f %16.4f\n' "first finished frame (s)" "$(bench_median ${frame[bare]})" "$(bench_median ${frame[installer]})"
printf '  %-34s %16.1f %16.1f\n' "peak RSS at first frame (MiB)" \
  "$(awk -v k="$(bench_median ${rss[bare]})" 'BEGIN{print k/1024}')" "$(awk -v k="$(bench_median ${rss[installer]})" 'BEGIN{print k/1024}')"
printf '  %-34s %16s %16s\n' "idle ${idle_seconds} s: main-thread wake-ups" "$(bench_median ${idle_main[bare]})" "$(bench_median ${idle_main[installer]})"
printf '  %-34s %16s %16s\n' "idle ${idle_seconds} s: other threads' wake-ups" "$(bench_median ${idle_other[bare]})" "$(bench_median ${idle_other[installer]})"
echo "  first frame: process start .. first after-paint of the first toplevel + a round trip to X;"
echo "  RSS: getrusage at that moment; wake-ups: voluntary context switches, window shown and idle"
echo "  the frames measured in the first round: $work/first-frame-{bare,installer}.png"
echo "targets (the frame ratio: the median of each round's own ratio):"
r=$(bench_paired_ratio "${frame[installer]}" "${frame[bare]}")
bench_verdict "first finished frame / bare GTK3 window" "${r}x (<= 1.200x)" "$r" 1.2
m=$(awk -v k="$(bench_median ${rss[installer]})" 'BEGIN{printf "%.1f", k/1024}')
bench_verdict "installer peak RSS at first frame" "$m MiB (<= 30 MiB)" "$m" 30
bare_idle=$(bench_median ${idle_main[bare]}); inst_idle=$(bench_median ${idle_main[installer]})
bench_verdict "idle page 0, main-thread wake-ups in ${idle_seconds} s (bare + $allowance allowed)" \
  "$inst_idle (<= $bare_idle + $allowance)" "$inst_idle" "$((${bare_idle%.*} + allowance))"
