#!/usr/bin/env bash
# Checks the Debian packages made by `make package` on this machine, as root:
# lintian, installation with dpkg, the installed programs, manual page,
# completion and hardening, a headless run on a sample suite configured only
# through /etc/nordel/Nordel.ini, and removal (only the edited settings file
# stays) and purge. The packages are always removed at the end.
#   scripts/check-package.sh [build-pkg]
set -euo pipefail
PKG_BUILD=${1:-build-pkg}
SCHEMAS=$(realpath -m "${NORDEL_SCHEMAS:-$(dirname "$0")/../../shared/schemas}")
mapfile -t DEBS < <(ls -1 "$PKG_BUILD"/nordel_*.deb "$PKG_BUILD"/nordel-qt_*.deb 2>/dev/null)
[ ${#DEBS[@]} -ge 1 ] || { echo "Nenhum pacote em $PKG_BUILD (rode make package)"; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "Rode como root (dpkg -i)"; exit 2; }
for tool in lintian hardening-check man; do
  command -v $tool >/dev/null || { echo "Falta $tool (apt-get install lintian devscripts man-db)"; exit 2; }
done
if dpkg-query -W -f='${Status}' nordel 2>/dev/null | grep -q installed; then
  echo "O pacote nordel já está instalado nesta máquina; remova-o antes"; exit 2
fi

WORK=$(mktemp -d)
SUITE=$WORK/suite
cleanup() {
  dpkg -P nordel-qt nordel >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }
# Only what the installed programs get from the system: no NORDEL_* from the caller.
run() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$WORK" LANG=C.UTF-8 "$@"; }

step "lintian ${DEBS[*]}"
lintian --tag-display-limit 0 "${DEBS[@]}" | tee "$WORK/lintian.txt" || true
if grep -q '^E: ' "$WORK/lintian.txt"; then echo "lintian: erros"; exit 1; fi

step "dpkg -i"
dpkg -i "${DEBS[@]}"
dpkg -L nordel nordel-qt | sort > "$WORK/files.txt"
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

step "dpkg -r: only the edited settings file stays"
dpkg -r nordel-qt nordel
left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done < "$WORK/files.txt" || true)
echo "${left:-(nada)}"
[ "$left" = "/etc/nordel/Nordel.ini" ] || { echo "restou mais do que o arquivo de configurações"; exit 1; }
grep -q "^Drive=$SUITE" /etc/nordel/Nordel.ini
[ -z "$(ls -A /usr/lib/*/nordel 2>/dev/null)" ]
step "dpkg -P nordel"
dpkg -P nordel
[ ! -e /etc/nordel ] || { echo "/etc/nordel ficou após o purge"; exit 1; }
echo
echo "Pacotes conferidos: ${DEBS[*]}"
