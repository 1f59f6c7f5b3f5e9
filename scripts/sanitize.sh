#!/usr/bin/env bash
# Builds the library, its tests and tools under sanitizers, in a build directory
# of their own, and runs the whole test suite there.
#
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer
#                                 (+ LeakSanitizer) with clang, into build-asan/;
#                                 also builds the fuzz target and runs its seeds
#   scripts/sanitize.sh thread    ThreadSanitizer, into build-tsan/
#
# Extra arguments go to ctest, e.g. scripts/sanitize.sh thread -R HostThreads;
# `--build TARGET` instead builds only that target and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
shift || true
bash scripts/install-deps.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}  # hits across checkouts in other folders
fi
common=(-DGRANIQ_BUILD_BENCHMARKS=OFF "${launcher[@]}")

case "$kind" in
  address)
    dir=build-asan
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS=-gline-tables-only -DGRANIQ_SANITIZE=address,undefined -DGRANIQ_BUILD_FUZZERS=ON \
      "${common[@]}"
    export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  thread)
    dir=build-tsan
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRANIQ_SANITIZE=thread "${common[@]}"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    ;;
  *)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac
if [ "${1:-}" = --build ]; then
  cmake --build "$dir" -j2 --target "$2"
  exit 0
fi
cmake --build "$dir" -j2
ctest --test-dir "$dir" --output-on-failure -j2 "$@"
