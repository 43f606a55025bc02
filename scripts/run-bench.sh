#!/usr/bin/env bash
# Runs every benchmark binary in the build tree.
set -euo pipefail
BUILD=${1:-build}
for b in "$BUILD"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
