#!/usr/bin/env bash
# Installs the build in $1, then builds the examples in $2 against nothing but what was installed, and runs one; then
# builds and runs a program on the engine's own headers, which needs what the package finds for it.
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$1" --prefix "$scratch/prefix" >/dev/null
cp -r "$2" "$scratch/examples"
cp -r "$(dirname "$0")/engine_user" "$scratch/engine_user"
cmake -S "$scratch/examples" -B "$scratch/build" -G Ninja -D CMAKE_PREFIX_PATH="$scratch/prefix"
cmake --build "$scratch/build"

if ninja -C "$scratch/build" -t deps | grep -E '/(boost|rapidjson|openssl)/'; then
  echo "The public headers must not need these." >&2
  exit 1
fi
(cd "$scratch" && prefix/bin/corvel --version)
help=$("$scratch/build/example_responder" --help 2>&1 || true)
grep "Sets the broker URL" <<<"$help"

cmake -S "$scratch/engine_user" -B "$scratch/engine_build" -G Ninja -D CMAKE_PREFIX_PATH="$scratch/prefix"
cmake --build "$scratch/engine_build"
(cd "$scratch" && engine_build/engine_user) | grep "engine ready"
