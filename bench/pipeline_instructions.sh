#!/usr/bin/env bash
# Instructions per ramp pair of the whole points pipeline, for machines whose
# processor counters a VM hides (bench_pipeline prints them itself where it can
# read them). Runs one pass of each scene of bench_pipeline under callgrind,
# counting only inside PointsPipeline::process_batch, and divides by the ramp
# pairs processed: the pass runs twice (once untimed for the points digest,
# once timed), through two pipelines alike. Unlike times, the count is the same on a busy machine.
# Usage: bench/pipeline_instructions.sh [build dir, default build]   (needs valgrind)
set -euo pipefail
build=${1:-build}
bench=$build/bench/bench_pipeline
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for scene in wall room; do
  # A minimum time this short stops Google Benchmark after one iteration: one pass over the scene.
  valgrind --tool=callgrind --callgrind-out-file="$work/$scene.out" \
    --toggle-collect='*PointsPipeline::process_batch*' \
    "$bench" --benchmark_filter="/$scene\$" --benchmark_min_time=1e-9 --benchmark_format=json \
    >"$work/$scene.json" 2>"$work/$scene.log"
  instructions=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/$scene.log")
  /usr/bin/python3 - "$work/$scene.json" "$instructions" "$scene" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
pairs = 2 * run["ramp_pairs"]  # the digest's pass and the timed one
print(f"{sys.argv[3]}: {int(sys.argv[2]) / pairs:,.0f} instructions per ramp pair "
      f"({int(sys.argv[2]):,} over {pairs:,.0f} ramp pairs)")
PY
done
