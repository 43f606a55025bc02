#!/usr/bin/env bash
# Starts the services the tests need, runs every test, stops the services.
set -uo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cleanup() { for s in "$ROOT"/scripts/services/*.stop; do [ -f "$s" ] && bash "$s" >/dev/null 2>&1; done; }
trap cleanup EXIT
for s in "$ROOT"/scripts/services/*.start; do
  [ -f "$s" ] || continue
  echo "Iniciando serviço: $(basename "$s" .start)"
  bash "$s" || { echo "Falha ao iniciar $(basename "$s" .start)"; exit 1; }
done
cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 600
