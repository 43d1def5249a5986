#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for a while: fuzz/run.sh <build-dir> [seconds] [names...]
# Each harness starts from its seed corpus (fuzz/corpus/<name>/) and from what earlier runs of
# this build found (<build>/fuzz/corpus/<name>/). An input that crashes a harness, trips a
# sanitizer, a check, the time-out or the memory limit is kept as
# <build>/fuzz/artifacts/<name>-crash-<hash> (or -timeout-, -oom-), and the script fails.
set -uo pipefail
build=${1:?usage: fuzz/run.sh <build-dir> [seconds] [names...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  set -- $(cd "$here/corpus" && ls)
fi

# The harnesses that read files write them into TMPDIR; the profile and staging writers fsync,
# which costs little in memory: a folder of this run in /dev/shm when there is one.
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
scratch=$(mktemp -d "$scratch_base/scrivex-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

failed=()
for name in "$@"; do
  harness=$build/bin/fuzz_$name
  if [ ! -x "$harness" ]; then
    echo "fuzz: $harness is missing (build the target fuzzers first)" >&2
    failed+=("$name")
    continue
  fi
  work=$build/fuzz/corpus/$name
  artifacts=$build/fuzz/artifacts
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $name for ${seconds}s"
  # The harnesses' own output (log lines of the code under test) is dropped; libFuzzer's
  # report and the sanitizers' reports still reach stderr.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "$here/corpus/$name" \
      > "$build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; the report:" >&2
    grep -v '^#[0-9]' "$build/fuzz/$name.log" | tail -n 60 >&2
    failed+=("$name")
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/fuzz/$name.log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all harnesses ran clean"
