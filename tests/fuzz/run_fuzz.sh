#!/bin/sh
# Runs a libFuzzer target on a fixed, seeded number of inputs, starting
# from a fresh copy of its seeds (the target adds what it finds to the
# working corpus, never to the seeds).
#   run_fuzz.sh TARGET RUNS MAX_LEN WORKDIR SEED...
set -eu
target=$1 runs=$2 max_len=$3 work=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus"
for seed in "$@"; do
  if [ -d "$seed" ]; then cp "$seed"/* "$work/corpus/"; else cp "$seed" "$work/corpus/"; fi
done
exec "$target" -seed=1 -runs="$runs" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus"
