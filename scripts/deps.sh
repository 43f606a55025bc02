#!/usr/bin/env bash
# Installs the Debian packages Nordel builds, tests and runs with, only when missing.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build g++ pkg-config
  libxml2-dev libxml2-utils libssl-dev openssl libcurl4-openssl-dev zlib1g-dev
  libsqlite3-dev sqlite3 libfbclient2 firebird-dev firebird3.0-server firebird3.0-utils
  qt6-base-dev libzint-dev libqrencode-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xmlsec1 libxmlsec1-dev poppler-utils libdbd-xbase-perl dbview pgdbf
  nlohmann-json3-dev scdoc man-db python3-aiosmtpd fonts-liberation2 fonts-dejavu-core zbar-tools curl
  xvfb x11-utils x11-apps imagemagick openbox xdotool qt6-translations-l10n
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Instalando pacotes: ${missing[*]}"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
