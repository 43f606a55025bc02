#!/usr/bin/env bash
# Checks the Debian packages made by `make package` on this machine, as root:
# lintian; nordel and nordel-qt installed with apt-get --no-install-recommends
# (their dependencies from the archive) and a window opened under Xvfb; the
# settings file (0640, group nordel, every README setting in it); the
# simulator only in nordel-simulador; the installed programs, manual page,
# completion and hardening; a headless run on a sample suite configured only
# through /etc/nordel/Nordel.ini; removal (only the edited settings file
# stays) and purge. The packages are always removed at the end.
#   scripts/check-package.sh [build-pkg]
set -euo pipefail
PKG_BUILD=${1:-build-pkg}
SCHEMAS=$(realpath -m "${NORDEL_SCHEMAS:-$(dirname "$0")/../../shared/schemas}")
README=$(dirname "$0")/../README.md
mapfile -t DEBS < <(ls -1 "$PKG_BUILD"/nordel_*.deb "$PKG_BUILD"/nordel-qt_*.deb "$PKG_BUILD"/nordel-simulador_*.deb 2>/dev/null)
[ ${#DEBS[@]} -eq 3 ] || { echo "Faltam pacotes em $PKG_BUILD (rode make package): ${DEBS[*]}"; exit 2; }
MAIN_DEB=$(realpath "$PKG_BUILD"/nordel_*.deb); QT_DEB=$(realpath "$PKG_BUILD"/nordel-qt_*.deb)
SIM_DEB=$(realpath "$PKG_BUILD"/nordel-simulador_*.deb)
[ "$(id -u)" -eq 0 ] || { echo "Rode como root (dpkg -i)"; exit 2; }
for tool in lintian hardening-check man Xvfb xwininfo; do
  command -v $tool >/dev/null || { echo "Falta $tool (apt-get install lintian devscripts man-db xvfb x11-utils)"; exit 2; }
done
[ -f /usr/share/bash-completion/bash_completion ] || { echo "Falta o pacote bash-completion"; exit 2; }
if dpkg-query -W -f='${Status}' nordel 2>/dev/null | grep -q installed; then
  echo "O pacote nordel já está instalado nesta máquina; remova-o antes"; exit 2
fi

WORK=$(mktemp -d)
SUITE=$WORK/suite
XPID=""
cleanup() {
  [ -z "$XPID" ] || kill "$XPID" 2>/dev/null || true
  dpkg -P nordel-simulador nordel-qt nordel >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }
# Only what the installed programs get from the system: no NORDEL_* from the caller.
run() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$WORK" LANG=C.UTF-8 "$@"; }

step "lintian ${DEBS[*]}"
lintian --tag-display-limit 0 "${DEBS[@]}" | tee "$WORK/lintian.txt" || true
if grep -q '^E: ' "$WORK/lintian.txt"; then echo "lintian: erros"; exit 1; fi

step "apt-get install --no-install-recommends nordel nordel-qt"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$MAIN_DEB" "$QT_DEB"

step "/etc/nordel/Nordel.ini: 0640 root:nordel, every setting of the README"
stat -c '%a %U:%G' /etc/nordel/Nordel.ini
[ "$(stat -c '%a %U:%G' /etc/nordel/Nordel.ini)" = "640 root:nordel" ] || { echo "modo ou grupo errado"; exit 1; }
keys=$(sed -n '/^| key | meaning |/,/^$/p' "$README" | sed -n 's/^| `\([^|]*\)` |.*/\1/p' | grep -o '[A-Za-z]\+' | sort -u)
[ -n "$keys" ] || { echo "tabela de configurações não encontrada em $README"; exit 1; }
for k in $keys; do
  grep -q "^;\?$k=" /etc/nordel/Nordel.ini || { echo "configuração $k ausente de /etc/nordel/Nordel.ini"; exit 1; }
done
echo "$keys" | tr '\n' ' '; echo

step "the simulator and the sample suite are not in nordel"
if dpkg -L nordel | grep -E '/(nordel-sefaz-sim|nordel-fixture)(\.1\.gz)?$'; then echo "simulador no pacote nordel"; exit 1; fi
dpkg-deb -c "$SIM_DEB" | grep -E 'usr/bin/nordel-(sefaz-sim|fixture)$'

step "a window under Xvfb (nordel '\\FIRMA01' 99, action 99's message box)"
mkdir -p "$WORK/janela/FIRMA01"
printf '[CONFIG]\r\n' > "$WORK/janela/Tolvia.ini"; printf '[CONFIG]\r\n' > "$WORK/janela/FIRMA01/ConfigTarvo.ini"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/tela.txt" >"$WORK/xvfb.log" 2>&1 &
XPID=$!
for _ in $(seq 100); do [ -s "$WORK/tela.txt" ] && break; sleep 0.1; done
TELA=":$(cat "$WORK/tela.txt")"
run DISPLAY="$TELA" NORDEL_DRIVE="$WORK/janela" nordel '\FIRMA01' 99 1 1 USR >"$WORK/janela.log" 2>&1 &
NPID=$!
aberta=""
for _ in $(seq 100); do
  if xwininfo -root -tree -display "$TELA" | grep -q 'metros do MDF-e"'; then aberta=1; break; fi
  sleep 0.1
done
kill "$NPID" 2>/dev/null || true; wait "$NPID" 2>/dev/null || true
kill "$XPID"; wait "$XPID" 2>/dev/null || true; XPID=""
[ -n "$aberta" ] || { echo "nenhuma janela aberta:"; cat "$WORK/janela.log"; exit 1; }
echo "janela \"Parâmetros do MDF-e\" aberta em $TELA"

step "dpkg -i nordel-simulador"
dpkg -i "$SIM_DEB"
dpkg -L nordel nordel-qt nordel-simulador | sort > "$WORK/files.txt"
grep -E '^/(usr/bin|etc|usr/lib/[^/]+/nordel|usr/share/(man|bash-completion))/' "$WORK/files.txt"

step "nordel --version"
run nordel --version
step "man -l /usr/share/man/man1/nordel-tool.1.gz"
run man -l /usr/share/man/man1/nordel-tool.1.gz | head -20
[ -z "$(LC_ALL=C.UTF-8 man --warnings -l /usr/share/man/man1/nordel-tool.1.gz 2>&1 >/dev/null)" ]
step "nordel-tool --help"
run nordel-tool --help

step "hardening-check"
# Control-flow integrity is not asked for: Debian 12's C start files (crt1.o,
# crti.o) carry no IBT/SHSTK note, so no program linked here has it (nor
# /usr/bin/ls); the objects are still built with -fcf-protection.
for p in /usr/bin/nordel /usr/bin/nordel-tool /usr/bin/nordel-sefaz-sim /usr/bin/nordel-fixture; do
  hardening-check --nocfprotection "$p"
done

step "completion: nordel-tool <TAB>"
offered=$(run bash --norc -c '. /usr/share/bash-completion/bash_completion
  _completion_loader nordel-tool
  COMP_WORDS=(nordel-tool ""); COMP_CWORD=1; COMP_LINE="nordel-tool "; COMP_POINT=${#COMP_LINE}
  $(complete -p nordel-tool | sed -E "s/.*-F ([^ ]+).*/\1/") nordel-tool "" nordel-tool
  echo "${COMPREPLY[*]}"')
echo "$offered"
for c in $(run nordel-tool --help | sed -n '/^Comandos:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'); do
  [[ " $offered " == *" $c "* ]] || { echo "comando não oferecido: $c"; exit 1; }
done

step "nordel-fixture $SUITE; settings only in /etc/nordel/Nordel.ini"
run nordel-fixture "$SUITE" >/dev/null
{
  echo "Schemas=$SCHEMAS"
  sed -n 's/^NORDEL_DRIVE=/Drive=/p; s/^NORDEL_CABUNDLE=/CaBundle=/p; s/^NORDEL_CRYPTKEY=/CryptKey=/p; s/^NORDEL_DECODEKEY=/DecodeKey=/p' "$SUITE/nordel.env"
} >> /etc/nordel/Nordel.ini
step "NORDEL_HEADLESS=1 nordel '\\FIRMA01' 99 1 1 USR"
run NORDEL_HEADLESS=1 nordel '\FIRMA01' 99 1 1 USR | tee "$WORK/99.txt"
grep -q "99 - Lista estas informações" "$WORK/99.txt"

step "nordel-tool gerar + damdfe: the report module from /usr/lib/<multiarch>/nordel"
xml=$(cd "$WORK" && run nordel-tool gerar '\FIRMA01' 1 1 | sed -n "s/^Arquivo: //p")
echo "$xml"
run NORDEL_HEADLESS=1 nordel-tool damdfe "$xml" --pdf "$WORK/damdfe.pdf"
[ -s "$WORK/damdfe.pdf" ]
[ ! -e /usr/bin/Backup ] || { echo "o programa gravou em /usr/bin/Backup"; exit 1; }

step "without nordel-qt: one line naming the renderer looked for"
dpkg -r nordel-qt
pdfmsg=$(run NORDEL_HEADLESS=1 nordel-tool damdfe "$xml" --pdf "$WORK/sem-qt.pdf" 2>&1 || true)
echo "$pdfmsg"
echo "$pdfmsg" | grep -q "precisa do pacote nordel-qt: /usr/lib/.*/nordel/nordel-pdf não encontrado" ||
  { echo "mensagem sem o pacote nordel-qt e o caminho"; exit 1; }

step "dpkg -r: only the edited settings file stays"
dpkg -r nordel-simulador nordel
left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done < "$WORK/files.txt" || true)
echo "${left:-(nada)}"
[ "$left" = "/etc/nordel/Nordel.ini" ] || { echo "restou mais do que o arquivo de configurações"; exit 1; }
grep -q "^Drive=$SUITE" /etc/nordel/Nordel.ini
[ -z "$(ls -A /usr/lib/*/nordel 2>/dev/null)" ]
step "dpkg -P nordel"
dpkg -P nordel-simulador nordel-qt nordel
[ ! -e /etc/nordel ] || { echo "/etc/nordel ficou após o purge"; exit 1; }
echo
echo "Pacotes conferidos: ${DEBS[*]}"
