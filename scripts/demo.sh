#!/usr/bin/env bash
# Builds a sample suite (DBF kind) with nordel-fixture and runs the program's
# main job on it, headless, against a local SEFAZ simulator: the parameter
# list, the web-service status, then every sample manifest sent (action 4),
# and lists the authorised files.
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/$BUILD/bin"
DEMO="$ROOT/$BUILD/demo"
SCHEMAS=${NORDEL_SCHEMAS:-$(cd "$ROOT/.." && pwd)/shared/schemas}
[ -d "$SCHEMAS/PL_MDFe_300a" ] || { echo "Schemas não encontrados em $SCHEMAS (defina NORDEL_SCHEMAS)"; exit 1; }

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rm -rf "$DEMO"
echo "== nordel-fixture $DEMO --sefaz-porta $PORT"
"$BIN/nordel-fixture" "$DEMO" --sefaz-porta "$PORT" | tee "$DEMO.manifestos"

set -a; . "$DEMO/nordel.env"; set +a
export NORDEL_SCHEMAS="$SCHEMAS" NORDEL_HEADLESS=1

echo; echo "== nordel '\\FIRMA01' 99 1 1 DEMO"
"$BIN/nordel" '\FIRMA01' 99 1 1 DEMO

echo; echo "== simulador SEFAZ em https://127.0.0.1:$PORT e nordel '\\FIRMA01' 3 1 1 DEMO"
"$BIN/nordel-sefaz-sim" --porta "$PORT" --cert "$DEMO/sefaz/servidor.pem" --chave "$DEMO/sefaz/servidor.key" \
  --ca-clientes "$DEMO/sefaz/ca.pem" --schemas "$SCHEMAS" --estado "$DEMO/sefaz/estado" > "$DEMO/sefaz/simulador.log" 2>&1 &
SIM=$!
trap 'kill $SIM 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q "^PORTA" "$DEMO/sefaz/simulador.log" 2>/dev/null && break; sleep 0.1; done
"$BIN/nordel" '\FIRMA01' 3 1 1 DEMO | tr -d '\r'
echo "== código de saída: ${PIPESTATUS[0]}"

echo; echo "== nordel '\\FIRMA01' 4 <código> <série> DEMO: cada manifesto de exemplo"
while IFS=$'\t' read -r codigo serie modal classe; do
  echo "-- manifesto $codigo série $serie ($modal, classe $classe)"
  set +e
  "$BIN/nordel" '\FIRMA01' 4 "$codigo" "$serie" DEMO 2>&1 | tr -d '\r' | grep -v '^Aguarde' | head -12
  echo "   código de saída: ${PIPESTATUS[0]}"
  set -e
done < "$DEMO.manifestos"
echo; echo "== MDF-e autorizados (mdfeProc) em $DEMO/FIRMA01/MDFe/XML/"
ls "$DEMO/FIRMA01/MDFe/XML/" | grep -i -- '-mdfe.xml$' || true
echo "== PDFs em $DEMO/FIRMA01/MDFe/PDF/"
ls "$DEMO/FIRMA01/MDFe/PDF/" 2>/dev/null || true
