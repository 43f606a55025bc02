#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given seconds each; exits 1
# when any target found a crash, a hang, an out-of-memory or a leak.
#   run-fuzz.sh <build-fuzz> <seconds> [target ...]
# FUZZ_KEEP_GOING=1 keeps fuzzing past findings (libFuzzer's fork mode) so a
# long campaign collects them all; they still fail the run.
set -uo pipefail
BUILD=${1:-build-fuzz}
SECS=${2:-60}
shift 2 2>/dev/null || true
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=$BUILD/fuzz
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(mdfe_reader answers event_reader dbf cdx key_expr ini report_template
                                     sefaz_sim dbf_sql certificate damdfe_xml page_stream scramblers)
declare -A DICT=([mdfe_reader]=xml [answers]=xml [event_reader]=xml [report_template]=template
                 [key_expr]=key_expr [ini]=ini [sefaz_sim]=sefaz_sim [dbf_sql]=sql [certificate]=x509
                 [damdfe_xml]=xml [page_stream]=page_stream [scramblers]=scramblers)
# An abort or an illegal instruction gets the sanitizer's stack too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1:handle_abort=1:handle_sigill=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${TARGETS[@]}"; do
  bin=$DIR/fuzz_$t
  [ -x "$bin" ] || { echo "Alvo de fuzzing ausente: $bin"; failed+=("$t"); continue; }
  corpus=$DIR/corpus/$t findings=$DIR/findings/$t
  mkdir -p "$corpus" "$findings"
  before=$(ls "$findings" | wc -l)
  args=(-max_total_time="$SECS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "${DICT[$t]:-}" ] && args+=(-dict="$ROOT/fuzz/${DICT[$t]}.dict")
  [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && args+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  echo "== fuzz_$t (${SECS}s)"
  "$bin" "${args[@]}" "$corpus" "$DIR/seeds/$t" > "$DIR/$t.log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$DIR/$t.log" | tail -1 | awk '{print $2}')
  [ -z "$execs" ] && execs=$(grep -o '#[0-9]*' "$DIR/$t.log" | tail -1 | tr -d '#')
  after=$(ls "$findings" | wc -l)
  echo "   execuções: ${execs:-?}  corpus: $(ls "$corpus" | wc -l)  achados novos: $((after - before))  (log: $DIR/$t.log)"
  if [ $rc -ne 0 ] || [ "$after" -gt "$before" ]; then
    failed+=("$t")
    # The report and what led to it (an abort without a sanitizer's report says why just before).
    grep -v -E '^ *NEW_FUNC|^#[0-9]+\s' "$DIR/$t.log" | grep -m1 -B8 -A30 -E 'ERROR: |runtime error|terminate called' | sed 's/^/   /'
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing encontrou problemas em: ${failed[*]} (entradas em $DIR/findings/)"
  exit 1
fi
echo "Fuzzing sem achados: ${TARGETS[*]}"
