#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: a release build, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers for a short while.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

jobs="$(nproc)"
# Rebuilds of unchanged sources come from the compiler cache when the machine has one; the
# cache stays in the real home, outside the tests' temporary one.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$root" \
         CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
fi
# Tests never touch the real user folders: each ctest run gets its own HOME and XDG places.
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config" \
       XDG_CACHE_HOME="$sandbox/home/.cache" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

section() { printf '\n=== %s\n' "$*"; }

section "release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs"
section "release tests"
ctest --test-dir build/release -j "$jobs" --output-on-failure --label-exclude fuzz
section "release tests on the portable kernels (as on a processor without AVX)"
QX_CPU=scalar ctest --test-dir build/release -j "$jobs" --output-on-failure --label-exclude "fuzz|slow"

section "sanitized build (address, undefined)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "$jobs"
section "sanitized tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --label-exclude "fuzz|slow"

section "fuzzers"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON \
  -DQX_BENCHMARKS=OFF -DQX_APP=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
if ctest --test-dir build/fuzz -N -L fuzz | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir build/fuzz -j "$jobs" --output-on-failure -L fuzz
fi
section "all tests passed"
