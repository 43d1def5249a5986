#!/usr/bin/env bash
# bench-proc, the bench's process runner: the exit status passes through, every output line is
# stamped (the last one too when it has no line end), and --kill-at counts a folder and the
# folders below it by the bytes written, so a file made to its full length ahead of its data
# (as a downloader may) does not end the command early.
#
#   bench_proc_test.sh PATH/TO/bench-proc
set -euo pipefail
proc=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
value() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<< "$2"; }

line=$("$proc" -- sh -c 'exit 3')
[ "$(value rc "$line")" = 3 ] || fail "exit status: $line"

line=$("$proc" --stamps "$dir/stamps" -- sh -c 'echo one; echo "two words"; printf last')
[ "$(value rc "$line")" = 0 ] || fail "exit status: $line"
[ "$(cut -d' ' -f3- "$dir/stamps" | tr '\n' '|')" = "one|two words|last|" ] || fail "lines: $(cat "$dir/stamps")"
awk '!($1 ~ /^[0-9.]+$/ && $2 ~ /^-?[0-9]+$/) {exit 1}' "$dir/stamps" || fail "stamps: $(cat "$dir/stamps")"

# The data arrives in two files, one of them in a folder below, as two parts of a download may.
mkdir -p "$dir/folder/below"
line=$(timeout 20 "$proc" --kill-at "$dir/folder" 1000000 -- sh -c \
  'truncate -s 100M "$1/ahead"; sleep 0.3; head -c 600000 /dev/zero > "$1/part"
   head -c 600000 /dev/zero > "$1/below/part"; sleep 15' _ "$dir/folder")
killed=$(value killed_at "$line")
[ "$(value rc "$line")" = 137 ] || fail "not killed: $line"
[ "$killed" -ge 1000000 ] && [ "$killed" -le 1200000 ] || fail "killed at $killed bytes: $line"
echo "bench-proc: all cases passed"
