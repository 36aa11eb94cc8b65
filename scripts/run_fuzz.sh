#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (make fuzz).
#   scripts/run_fuzz.sh BUILD_DIR SECONDS JOBS [RUNS]
# Without RUNS: each target fuzzes for SECONDS with JOBS workers, its corpus kept in
# BUILD_DIR/fuzz/NAME/corpus (seeded from tests/fuzz/seeds/NAME) so later runs go on from it.
# With RUNS: each target runs its seeds, then RUNS inputs from the fixed seed 1 in one process:
# the same inputs every time, for CI.
# Inputs that fail are kept in BUILD_DIR/fuzz/NAME/ (crash-*, leak-*, timeout-*, oom-*); the
# script exits with status 1 when any target left one.
set -uo pipefail
build="$(cd "${1:?usage: run_fuzz.sh BUILD_DIR SECONDS JOBS [RUNS]}" && pwd)" || exit 2
seconds=${2:-60}
jobs=${3:-1}
runs=${4:-}
src="$(cd "$(dirname "$0")/.." && pwd)"
status=0
for name in ndarray_reader sampled_mesher function_mesher mesh_files counter_fills; do
  exe="$build/bin/zazavid_fuzz_$name"
  work="$build/fuzz/$name"
  mkdir -p "$work/corpus"
  cp -n "$src/tests/fuzz/seeds/$name"/* "$work/corpus/" 2>/dev/null || true
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/fuzz-*.log
  corpus="$work/corpus"
  if [ -n "$runs" ]; then
    corpus="$work/fixed"
    echo "fuzz $name: the seeds and $runs inputs from seed 1"
    # A corpus of the seeds alone, made anew, so the inputs do not depend on earlier runs.
    rm -rf "$work/fixed" && mkdir -p "$work/fixed" && cp "$src/tests/fuzz/seeds/$name"/* "$work/fixed/"
    (cd "$work" && "$exe" -seed=1 -runs="$runs" -max_len=1024 -rss_limit_mb=4096 \
        -artifact_prefix="$work/" fixed > run.log 2>&1)
    rc=$?
    tail -n 1 "$work/run.log"
  else
    echo "fuzz $name: $seconds s, $jobs workers, corpus $work/corpus"
    (cd "$work" && "$exe" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
        -max_len=1024 -rss_limit_mb=4096 -artifact_prefix="$work/" corpus > run.log 2>&1)
    rc=$?
  fi
  found=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
          -o -name 'oom-*' \) | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz $name: FAILED (status $rc, $found failing inputs in $work; logs there)"
    grep -h -m 3 "fuzz_$name:\|ERROR\|SUMMARY" "$work"/run.log "$work"/fuzz-*.log 2>/dev/null
    status=1
  else
    echo "fuzz $name: no failure ($(ls "$corpus" | wc -l) inputs in the corpus)"
  fi
done
exit $status
