#!/usr/bin/env bash
# Runs every fuzzer for a long while (default 10 minutes each, at most 4 at once): the nightly
# counterpart of the short fuzz runs under ctest. Not part of CI.
#
#   scripts/fuzz-long.sh [seconds-per-fuzzer] [parallel]
#   FUZZERS="QXAIJinjaFuzzer RtfReaderFuzzer" scripts/fuzz-long.sh    # only these
#
# Builds build/fuzz with clang first. Each fuzzer keeps its corpus in build/fuzz/corpus/<name>
# (so later nights start from what earlier ones found) and writes any crashing input to
# build/fuzz/crashes/<name>/. The script fails when any fuzzer found a fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-600}"
parallel="${2:-4}"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON \
  -DQX_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "${QX_BUILD_JOBS:-8}"

if [ -n "${FUZZERS:-}" ]; then
  read -r -a fuzzers <<<"$FUZZERS"
else
  mapfile -t fuzzers < <(ctest --test-dir build/fuzz -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: *//p')
fi
status=0
run() {
  local name="$1" binary
  binary="$(find build/fuzz -type f -executable -name "$name" | head -n 1)"
  mkdir -p "build/fuzz/corpus/$name" "build/fuzz/crashes/$name"
  # Seeds kept with the sources (Tests/<module>/fuzz/<Name>Seeds for the fuzzer <Module><Name>Fuzzer)
  # are read, never written: new finds go to the corpus folder.
  local seeds=() dir
  for dir in Tests/*/fuzz/*Seeds; do
    [ -d "$dir" ] || continue
    case "$name" in *"$(basename "$dir" Seeds)Fuzzer") seeds+=("$dir") ;; esac
  done
  if "$binary" "build/fuzz/corpus/$name" "${seeds[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="build/fuzz/crashes/$name/" -print_final_stats=1 >"build/fuzz/$name.log" 2>&1; then
    echo "ok      $name ($(awk '/number_of_executed_units/ {print $2}' "build/fuzz/$name.log") runs)"
  else
    echo "FAULT   $name: see build/fuzz/$name.log and build/fuzz/crashes/$name/"
    return 1
  fi
}
running=0
for name in "${fuzzers[@]}"; do
  run "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
