#!/usr/bin/env bash
# Builds a small sample suite folder and runs the program on it headless:
# action 99 (the parameter list) for manifest 7, series 1.
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO="$ROOT/$BUILD/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO/FIRMA01"
printf '[CERTIFICADO]\r\nAvisoVencCertificado=15\r\n\r\n[MDFE]\r\nSSLType=0\r\nCRIPTOGRAFIA=0\r\nDAMDFE=0\r\n' \
  > "$DEMO/FIRMA01/ConfigTarvo.ini"
printf '[GERAL]\r\nBDCS=0\r\nLOGTEMPO=N\r\n' > "$DEMO/Tolvia.ini"
export NORDEL_DRIVE="$DEMO" NORDEL_HEADLESS=1

echo "== nordel '\\FIRMA01' 99 7 1 USR   (Drive=$DEMO)"
"$ROOT/$BUILD/bin/nordel" '\FIRMA01' 99 7 1 USR
echo "== código de saída: $?"
echo "== log de tempo: FIRMA01/MDFe/logTempo/000000007-1.txt"
iconv -f CP1252 -t UTF-8 "$DEMO/FIRMA01/MDFe/logTempo/000000007-1.txt" | tr -d '\r'
