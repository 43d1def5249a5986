#!/usr/bin/env bash
# Framework benchmark: MakeShadow (600 x 400, the main window's settings) and a full repaint of
# each page of the main window, with their ratio to one plain fill of the window surface in the
# same run, and their share of a 60 Hz frame (16.7 ms).
#
# Usage: bench/framework/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bin/framework-bench"
[ -x "$bin" ] || { echo "missing $bin (build first)" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bin" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json > /dev/null
python3 - "$json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
med = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        med[b["run_name"]] = b["real_time"] * scale
ref = med.get("BM_FillReference")
print(f"{'benchmark':34} {'median us':>10} {'x fill':>8} {'% frame':>8}")
for name, us in med.items():
    ratio = f"{us / ref:8.1f}" if ref else "       -"
    print(f"{name:34} {us:10.1f} {ratio} {us / 16667 * 100:7.2f}%")
PY
