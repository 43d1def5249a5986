#!/usr/bin/env bash
# Installer bench: the real scrivex-installer, run unattended as a process end to end (as
# `make demo-silent` runs it), against packages of random bytes served by nginx on 127.0.0.1
# through the installer's redirect chain, beside curl and md5sum measured in the same run.
#
#   bench/installer/run.sh BUILD_DIR
#   BENCH_ROUNDS=n  interleaved rounds at 256 MiB (default 9)
#   BENCH_SIZE_ROUNDS=n  rounds per download type at 64 MiB and 1 GiB, for memory (default 3)
#
# What each number includes:
#   whole run        process start to exit: start-up, download, MD5 check, the package's run
#                    (the demo package copies itself into the folder as the product), records.
#   download+verify  from the installer's "downloading" line to its "download complete" line
#                    on standard output, stamped as they arrive: the redirects, the size query,
#                    the transfer and the MD5 check, and nothing else.
#   tee|md5sum       `curl -sL ENTRY | tee FILE | md5sum` as one bash pipeline, wall time.
#   curl -o, md5sum  `curl -sL -o FILE ENTRY`, then `md5sum FILE` (file in the page cache), each
#                    timed as a process; max(curl -o, md5sum) is the best a download that checks
#                    its MD5 while writing could reach.
#   peak RSS         the installer's own VmHWM when its "download complete" line arrives (the
#                    package it then runs is another process).
# A target ratio is the median of the rounds' own ratios (each round measures both sides within
# seconds of each other), so the load of a shared machine shifts fewer of them.
# curl follows the same redirects from the same entry address as the installer does. No
# publisher key is configured, so no signature is checked (curl checks none either).
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh" "${1:-build}"
rounds=${BENCH_ROUNDS:-9}
size_rounds=${BENCH_SIZE_ROUNDS:-3}
bin="$build/bin"
work="$build/bench-installer"
bench_require "$bin" scrivex-installer demo-server demo-package bench-proc -- nginx curl md5sum
rm -rf "$work"
mkdir -p "$work"/{runs,files}
unset DISPLAY

cleanup() {
  [ -n "${BENCH_NGINX_PID:-}" ] && kill "$BENCH_NGINX_PID" 2>/dev/null && wait "$BENCH_NGINX_PID" 2>/dev/null
  [ -n "${BENCH_COLLECTOR_PID:-}" ] && kill "$BENCH_COLLECTOR_PID" 2>/dev/null && wait "$BENCH_COLLECTOR_PID" 2>/dev/null
  rm -rf "$work/runs" "$work/files"
}
trap cleanup EXIT

echo "packages (made once in $build/bench-packages): 64 MiB, 256 MiB, 1 GiB of random bytes"
bench_nginx_start "$work" 64 256 1024
access_log="$work/nginx/access.log"
declare -A md5_of
for mib in 64 256 1024; do md5_of[$mib]=$(cat "$build/bench-packages/package-${mib}m.bin.md5"); done

bench_installer_setup "$work" "$BENCH_NGINX/bench/256/software/430" "InstCmd=-demo-delay=0 -demo-steps=2"
installer=$BENCH_INSTALLER

# Waits (up to 30 s) until no process runs whose executable is named as the product or its
# temporary uninstaller (the installer's own check before it starts).
wait_no_product() {
  local i
  for i in $(seq 1 150); do
    find /proc/[0-9]*/exe -maxdepth 0 -printf '%l\n' 2> /dev/null |
      grep -qE '/(Scrivex\.exe|Scrivex_un_asa\.exe)( \(deleted\))?$' || return 0
    sleep 0.2
  done
}

# install TYPE MIB NAME [--kill-at BYTES] [--keep]: one unattended run in its own home, as
# run NAME. Prints bench-proc's line plus dl=, dl_hwm_kb= and product_md5= (or "-").
install() {
  local type=$1 mib=$2 name=$3; shift 3
  local kill=() keep="" dir="$work/runs/$name"
  while [ $# -gt 0 ]; do
    case "$1" in
      --kill-at) kill=(--kill-at "$dir" "$2"); shift 2 ;;
      --keep) keep=--keep; shift ;;
    esac
  done
  [ -n "$keep" ] || rm -rf "$dir"
  mkdir -p "$dir"
  local line attempt
  for attempt in 1 2 3; do
    # The installer refuses while a product ("Scrivex.exe") runs anywhere on the machine, as one
    # started by a test may for a moment: such a start is waited out and tried again.
    wait_no_product
    line=$(
      bench_isolated_env "$dir/env" $keep
      "$bin/bench-proc" --stamps "$dir/out.txt" "${kill[@]}" -- "$installer" -silent=true -downloadtype="$type" \
        -downloadurl="$BENCH_NGINX/bench/$mib/software/430" -installdir="$dir/install" 2> "$dir/err.txt"
    )
    grep -q '^[0-9.]* [0-9-]* refused: Scrivex is running' "$dir/out.txt" || break
    echo "bench: run $name refused, a product was running; again" >&2
  done
  # What a failed run said, kept for a look after the bench has cleared its runs.
  [ "$(bench_value rc "$line")" = 0 ] || [ -n "${kill[*]}" ] || cp "$dir/out.txt" "$work/failed-$name.txt"
  local start done hwm product=-
  start=$(awk '$3 == "downloading" && NF == 3 {print $1; exit}' "$dir/out.txt")
  done=$(awk '$3 == "download" && $4 == "complete" {print $1; exit}' "$dir/out.txt")
  hwm=$(awk '$3 == "download" && $4 == "complete" {print $2; exit}' "$dir/out.txt")
  [ -f "$dir/install/Scrivex.exe" ] && product=$(md5sum < "$dir/install/Scrivex.exe" | cut -d' ' -f1)
  local dl=n/a
  [ -n "$start" ] && [ -n "$done" ] && dl=$(awk -v a="$start" -v b="$done" 'BEGIN{printf "%.4f", b-a}')
  echo "$line dl=$dl dl_hwm_kb=${hwm:-n/a} product_md5=$product"
}

# An installer run that is measured must have installed the package it was given.
check_installed() { # LINE MIB WHAT NAME
  if [ "$(bench_value rc "$1")" != 0 ] || [ "$(bench_value product_md5 "$1")" != "${md5_of[$2]}" ]; then
    echo "bench: $3 failed or installed a different package: $1" >&2
    [ -f "$work/failed-$4.txt" ] && sed 's/^/  /' "$work/failed-$4.txt" >&2
    return 1
  fi
}

entry256="$BENCH_NGINX/bench/256/software/430"
declare -A whole dl hwm
pipe=(); curl_o=(); md5=(); best_round=""
echo "256 MiB: $rounds interleaved rounds (installer type 1, type 3, tee|md5sum, curl -o, md5sum FILE)"
for round in $(seq 1 "$rounds"); do
  for type in 1 3; do
    sync
    line=$(install "$type" 256 "t$type-r$round")
    check_installed "$line" 256 "installer type $type, round $round" "t$type-r$round" || exit 1
    whole[$type]+="$(bench_value wall "$line") "; dl[$type]+="$(bench_value dl "$line") "
    hwm[$type-256]+="$(bench_value dl_hwm_kb "$line") "
    rm -rf "$work/runs/t$type-r$round"
  done
  file="$work/files/pipe.bin"
  sync
  line=$("$bin/bench-proc" --stamps "$work/files/pipe.out" -- bash -c 'curl -sL "$1" | tee "$2" | md5sum' _ "$entry256" "$file")
  [ "$(awk '{print $3}' "$work/files/pipe.out")" = "${md5_of[256]}" ] || { echo "bench: the pipeline got a different package" >&2; exit 1; }
  pipe+=("$(bench_value wall "$line")")
  rm -f "$file"
  file="$work/files/curl.bin"
  sync
  line=$("$bin/bench-proc" -- curl -sL -o "$file" "$entry256")
  curl_o+=("$(bench_value wall "$line")")
  line=$("$bin/bench-proc" --stamps "$work/files/md5.out" -- md5sum "$file")
  [ "$(awk '{print $3}' "$work/files/md5.out")" = "${md5_of[256]}" ] || { echo "bench: curl -o got a different package" >&2; exit 1; }
  md5+=("$(bench_value wall "$line")")
  best_round+="$(awk -v a="${curl_o[-1]}" -v b="${md5[-1]}" 'BEGIN{print (a > b) ? a : b}') "
  rm -f "$file"
done

echo "64 MiB and 1 GiB: $size_rounds rounds per download type (memory)"
for round in $(seq 1 "$size_rounds"); do
  for mib in 64 1024; do
    for type in 1 3; do
      sync
      line=$(install "$type" "$mib" "t$type-$mib-r$round")
      check_installed "$line" "$mib" "installer type $type at $mib MiB, round $round" "t$type-$mib-r$round" || exit 1
      hwm[$type-$mib]+="$(bench_value dl_hwm_kb "$line") "
      rm -rf "$work/runs/t$type-$mib-r$round"
    done
  done
done

# A rerun after a kill at about half of the package: the bytes the server sends the second run
# (every response that started after the second run did, headers included). The server logs a
# request when it ends, with its duration, which gives its start.
declare -A resume_sent resume_ok resume_killed
half=$((128 * 1024 * 1024))
for type in 1 3; do
  sync
  line=$(install "$type" 256 "resume-t$type" --kill-at "$half")
  resume_killed[$type]=$(bench_value killed_at "$line")
  second=$(date +%s.%N)
  line=$(install "$type" 256 "resume-t$type" --keep)
  sleep 0.5
  resume_sent[$type]=$(awk -v t="$second" '$1 - $2 >= t - 0.01 {s += $6} END {print s + 0}' "$access_log")
  if [ "$(bench_value rc "$line")" = 0 ] && [ "$(bench_value product_md5 "$line")" = "${md5_of[256]}" ]; then
    resume_ok[$type]=1
  else
    resume_ok[$type]=0
  fi
  rm -rf "$work/runs/resume-t$type"
done

size256=$((256 * 1024 * 1024))
echo
echo "installer as a process, 256 MiB package from nginx on 127.0.0.1, $rounds interleaved rounds, medians"
printf '  %-44s %10s  %s\n' "measured" "seconds" "includes"
for type in 1 3; do
  label=$([ "$type" = 1 ] && echo "single stream" || echo "two ranges")
  printf '  %-44s %10.3f  %s\n' "installer type $type ($label), whole run" "$(bench_median ${whole[$type]})" \
    "start-up, download, MD5 check, package run, records"
  printf '  %-44s %10.3f  %s\n' "installer type $type, download+verify" "$(bench_median ${dl[$type]})" \
    "'downloading' .. 'download complete' lines"
done
p=$(bench_median "${pipe[@]}"); c=$(bench_median "${curl_o[@]}"); m=$(bench_median "${md5[@]}")
printf '  %-44s %10.3f  %s\n' "curl -sL | tee FILE | md5sum" "$p" "bash pipeline, wall time"
printf '  %-44s %10.3f  %s\n' "curl -sL -o FILE" "$c" "process wall time"
printf '  %-44s %10.3f  %s\n' "md5sum FILE" "$m" "process wall time, file in the page cache"
echo "peak RSS of the installer at 'download complete' (MiB, largest of the runs)"
for type in 1 3; do
  printf '  type %s:' "$type"
  for mib in 64 256 1024; do
    printf '  %4s MiB package %6.1f' "$mib" "$(awk -v k="$(bench_max ${hwm[$type-$mib]})" 'BEGIN{print k/1024}')"
  done
  echo
done

echo "targets (ratios: the median of each round's own ratio):"
for type in 1 3; do
  label=$([ "$type" = 1 ] && echo "single stream" || echo "two ranges")
  r=$(bench_paired_ratio "${dl[$type]}" "${pipe[*]}")
  bench_verdict "download+verify 256 MiB, $label / tee|md5sum pipeline" "${r}x (<= 1.000x)" "$r" 1.0
  r=$(bench_paired_ratio "${dl[$type]}" "$best_round")
  bench_verdict "download+verify 256 MiB, $label / max(curl -o, md5sum)" "${r}x (<= 1.150x)" "$r" 1.15
done
for type in 1 3; do
  label=$([ "$type" = 1 ] && echo "single stream" || echo "two ranges")
  peak=0
  for mib in 64 256 1024; do
    v=$(awk -v k="$(bench_max ${hwm[$type-$mib]})" 'BEGIN{printf "%.1f", k/1024}')
    bench_verdict "peak RSS of a download, $label, $mib MiB" "$v MiB (<= 32 MiB)" "$v" 32
  done
  small=$(awk -v k="$(bench_max ${hwm[$type-64]})" 'BEGIN{printf "%.1f", k/1024}')
  big=$(awk -v k="$(bench_max ${hwm[$type-1024]})" 'BEGIN{printf "%.1f", k/1024}')
  growth=$(awk -v a="$small" -v b="$big" 'BEGIN{printf "%.1f", b-a}')
  bench_verdict "peak RSS flat, $label: 1 GiB - 64 MiB" "$growth MiB (<= 4 MiB)" "$growth" 4
done
for type in 1 3; do
  label=$([ "$type" = 1 ] && echo "single stream" || echo "two ranges")
  share=$(awk -v s="${resume_sent[$type]}" -v n="$size256" 'BEGIN{printf "%.0f", 100*s/n}')
  if [ "${resume_killed[$type]}" -lt 0 ]; then
    # The first run ended before half of the package was seen in its folders: nothing resumed.
    bench_verdict "rerun after kill -9 at 50%, $label: never killed (no half seen)" "${share}% (<= 55%)" n/a 55
  else
    killed=$(awk -v s="${resume_killed[$type]}" -v n="$size256" 'BEGIN{printf "%.0f", 100*s/n}')
    bench_verdict "rerun after kill -9 at ${killed}%, $label: bytes sent / package" "${share}% (<= 55%)" "$share" 55
  fi
  bench_verdict "rerun after kill -9, $label: installed product identical (md5)" \
    "$([ "${resume_ok[$type]}" = 1 ] && echo identical || echo differs)" "$((1 - resume_ok[$type]))" 0
done
