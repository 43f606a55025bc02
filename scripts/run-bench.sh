#!/usr/bin/env bash
# Runs every benchmark binary in the build tree; each prints its goals. All of
# them run even when one misses a goal; the exit code is non-zero if any did.
set -uo pipefail
BUILD=${1:-build}
rc=0
for b in "$BUILD"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 || { echo "== $(basename "$b"): meta não atingida ou falha (código $?)"; rc=1; }
done
exit $rc
