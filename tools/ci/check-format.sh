#!/usr/bin/env bash
# Checks that every C++ file of the product, its tools, tests, fuzzers and benchmarks is formatted
# with the project's .clang-format. Prints the places that drift and exits 1 when there is one.
# `tools/ci/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
