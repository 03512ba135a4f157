#!/usr/bin/env bash
# Runs all fuzzers of the "fuzz" preset side by side, for $1 seconds. Corpora, logs and findings stay in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A fuzzers
for program in build/fuzz/bin/*_fuzzer; do
  name=$(basename "$program" _fuzzer)
  mkdir -p "build/fuzz/corpus/$name"
  "$program" -max_total_time="$1" -timeout=20 -artifact_prefix="build/fuzz/$name-" \
    "build/fuzz/corpus/$name" "fuzz/seeds/$name" >"build/fuzz/$name.log" 2>&1 &
  fuzzers[$name]=$!
done

status=0
for name in "${!fuzzers[@]}"; do
  wait "${fuzzers[$name]}" || status=1
  echo "$name: $(tail -n 1 "build/fuzz/$name.log")"
done
exit $status
