#!/usr/bin/env bash
# Runs every fuzz target in BUILD/tests/fuzz for SECONDS each, seeded with
# the corpus the target's seed maker writes. Any finding fails the run.
set -euo pipefail
build=$1
seconds=$2
shopt -s nullglob
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/tests/fuzz/corpus-$name"
  mkdir -p "$corpus"
  if [ -x "$build/tests/fuzz/seeds_$name" ]; then "$build/tests/fuzz/seeds_$name" "$corpus"; fi
  echo "fuzzing $name for ${seconds}s"
  "$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/tests/fuzz/" 2>&1 | tail -n 12
done
