#!/usr/bin/env bash
# Installs the Debian packages that the project needs and that are missing, and any given as arguments.
set -euo pipefail

packages=(
  ccache
  clang-format
  cmake
  g++
  libbenchmark-dev
  libboost-filesystem1.81-dev
  libboost-log1.81-dev
  libboost-program-options1.81-dev
  libboost-regex1.81-dev
  libboost1.81-dev
  libgmock-dev
  libgtest-dev
  libjemalloc-dev
  libminizip-dev
  libssl-dev
  ninja-build
  openssl
  python3-cryptography
  python3-pytest
  python3-websocket
  rapidjson-dev
  zlib1g-dev
  "$@"
)

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian system: make sure that the equivalents of these are installed: ${packages[*]}" >&2
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "Installing missing packages: ${missing[*]}"
as_root=()
((EUID == 0)) || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
