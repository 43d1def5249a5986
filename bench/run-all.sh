#!/usr/bin/env bash
# Runs every benchmark: each bench/<name>/run.sh gets the build folder as its argument; the
# target lines of all of them ("met" / "missed") are repeated together at the end.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
status=0
out=$(mktemp)
summary=$(mktemp)
trap 'rm -f "$out" "$summary"' EXIT
for script in "$here"/*/run.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$(dirname "$script")")
  echo "== $name"
  bash "$script" "$build" | tee "$out" || status=1
  grep -E ' (met|missed.*)$' "$out" | sed "s/^/$name:/" >> "$summary" || true
  echo
done
echo "== all targets"
cat "$summary"
exit $status
