#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and benchmark the library.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libpcl-dev libcgal-dev libeigen3-dev libtbb-dev libboost-dev libgmp-dev libmpfr-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev zlib1g-dev libpugixml-dev libssl-dev libfftw3-dev liblzf-dev
  python3 python3-numpy python3-pytest python3-matplotlib python3-dask python3-distributed
  chromium
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
