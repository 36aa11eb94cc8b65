#!/bin/sh
# Runs Debian's dieharder on raw 32-bit streams taken from zazavid's generators and writes a
# readable report: one dieharder log per stream and a markdown summary table.
#
#   scripts/rngquality.sh [BUILD_DIR]      (default: build, a CPU-mode build tree)
#
# Streams: one xoroshiro64** stream (seed 1); successive dbuff_randf-sized device fills in
# buffer order (neighbouring elements come from neighbouring derived streams); successive
# threaded host fills of the same size; successive counter-based device fills of raw Philox
# words in buffer order. DIEHARDER_ARGS overrides the test selection (default -a, every test),
# RNGQUALITY_STREAMS the streams (e.g. "counter"). This is a measurement, not a pass/fail gate:
# the script exits 0 whenever dieharder ran.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
args=${DIEHARDER_ARGS:--a}
out="$build/rngquality"

command -v dieharder >/dev/null 2>&1 || {
  echo "rngquality: dieharder is not installed (Debian package dieharder)" >&2
  exit 1
}
[ -f "$build/libzazavid.a" ] || {
  echo "rngquality: $build/libzazavid.a not found; build the library first" >&2
  exit 1
}
grep -q "define ZAZAVID_CUDA 0" "$build/include/zazavid/config.hpp" || {
  echo "rngquality: $build is not a CPU-mode build" >&2
  exit 1
}

mkdir -p "$out"
${CXX:-g++} -O2 -std=c++17 -ffp-contract=off -x c++ "$root/scripts/zazavid_rngstream.cu" \
  -x none -I"$root" -I"$build/include" "$build/libzazavid.a" -pthread -lm \
  -o "$out/zazavid_rngstream"

streams=${RNGQUALITY_STREAMS:-"xs64ss dbuff hbuff counter"}
for s in $streams; do
  echo "rngquality: dieharder $args on stream '$s' -> $out/$s.txt"
  # dieharder stops reading when done; the generator then ends on the closed pipe.
  ( "$out/zazavid_rngstream" "$s" 2>/dev/null || true ) | dieharder $args -g 200 > "$out/$s.txt" 2>&1 &
done
wait

summary="$out/summary.md"
{
  echo "| stream | tests | PASSED | WEAK | FAILED |"
  echo "|---|---|---|---|---|"
  for s in $streams; do
    f="$out/$s.txt"
    p=$(grep -c "PASSED" "$f" || true)
    w=$(grep -c "WEAK" "$f" || true)
    x=$(grep -c "FAILED" "$f" || true)
    echo "| $s | $((p + w + x)) | $p | $w | $x |"
  done
  echo
  echo "WEAK and FAILED lines:"
  echo
  for s in $streams; do
    grep -E "WEAK|FAILED" "$out/$s.txt" | sed "s/^/    $s: /" || true
  done
} > "$summary"
cat "$summary"
