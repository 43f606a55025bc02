#!/usr/bin/env bash
# Runs the whole test suite of a sanitizer build (make sanitize) the way
# run-tests.sh runs it, with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer options that every program the tests start
# inherits. Reports go to files under <build>/sanitize-logs/ as well, so a
# report from a program whose exit code a test does not look at still fails
# the run.
set -uo pipefail
BUILD=${1:-build-sanitize}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)
LOGS=$BUILD/sanitize-logs
rm -rf "$LOGS" && mkdir -p "$LOGS"
# exitcode 86: a sanitizer report never passes for an expected failure (1).
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_path=$LOGS/asan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$ROOT/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1:log_path=$LOGS/ubsan:log_exe_name=1"
bash "$ROOT/scripts/run-tests.sh" "$BUILD"
rc=$?
reports=$(find "$LOGS" -type f | sort)
if [ -n "$reports" ]; then
  echo "Relatórios dos sanitizadores:"
  for f in $reports; do echo "== $f"; head -40 "$f"; done
  exit 1
fi
exit $rc
