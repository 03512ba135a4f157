#!/usr/bin/env bash
# Installs the build in $1, then builds the examples in $2 against nothing but what was installed, and runs one.
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$1" --prefix "$scratch/prefix" >/dev/null
cp -r "$2" "$scratch/examples"
cmake -S "$scratch/examples" -B "$scratch/build" -G Ninja -D CMAKE_PREFIX_PATH="$scratch/prefix"
cmake --build "$scratch/build"

if ninja -C "$scratch/build" -t deps | grep -E '/(boost|rapidjson|openssl)/'; then
  echo "The public headers must not need these." >&2
  exit 1
fi
(cd "$scratch" && prefix/bin/corvel --version)
help=$("$scratch/build/example_responder" --help 2>&1 || true)
grep "Sets the broker URL" <<<"$help"
