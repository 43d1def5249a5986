#!/usr/bin/env bash
# bench-proc, the bench's process runner: the exit status passes through, every output line is
# stamped (the last one too when it has no line end), and --kill-at counts a folder by the bytes
# written, so a file made to its full length ahead of its data (as a downloader may) does not
# end the command early.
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

mkdir "$dir/folder"
line=$(timeout 20 "$proc" --kill-at "$dir/folder" 1000000 -- sh -c \
  'truncate -s 100M "$1/ahead"; sleep 0.3; head -c 3000000 /dev/zero > "$1/data"; sleep 15' _ "$dir/folder")
killed=$(value killed_at "$line")
[ "$(value rc "$line")" = 137 ] || fail "not killed: $line"
[ "$killed" -ge 1000000 ] && [ "$killed" -lt $((100 * 1024 * 1024)) ] || fail "killed at $killed bytes: $line"
[ -e "$dir/folder/data" ] || fail "killed before any data was written: $line"
echo "bench-proc: all cases passed"
