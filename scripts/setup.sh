#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and quiet; the only install step of the project.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format mold
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-log-dev libboost-locale-dev libboost-thread-dev
  libboost-filesystem-dev libboost-system-dev libboost-program-options-dev
  libboost-regex-dev libboost-date-time-dev libboost-serialization-dev
  libboost-iostreams-dev
  libcrypto++-dev libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev
  libzip-dev zlib1g-dev libbz2-dev libsqlite3-dev libssl-dev openssl
  duktape-dev libgumbo-dev libmsi-dev libgcab-dev gcab msitools wixl
  tinyproxy curl liblnk-utils gettext tzdata python3-bs4 chromium llvm binutils
  fonts-roboto-unhinted fonts-dejavu-core fonts-wqy-zenhei python3-lxml python3-cssselect
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
