#!/usr/bin/env bash
# Builds a sample company folder and runs the program on it headless.
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO="$ROOT/$BUILD/demo"
rm -rf "$DEMO"; mkdir -p "$DEMO/FIRMA01"
printf '[CONFIG]\r\n' > "$DEMO/FIRMA01/ConfigTarvo.ini"
printf '[CONFIG]\r\n' > "$DEMO/Tolvia.ini"
export NORDEL_DRIVE="$DEMO" NORDEL_HEADLESS=1
"$ROOT/$BUILD/bin/nordel" '\FIRMA01' 99 7 1 USR
