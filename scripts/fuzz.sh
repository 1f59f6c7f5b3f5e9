#!/usr/bin/env bash
# A long fuzzing run of the C interface (manual; CI only builds the target and
# runs its seeds). Builds build-asan/ like `scripts/sanitize.sh address`, then
# fuzzes at low priority for SECONDS (default 1800) with JOBS processes (default 1),
# carrying on after each finding.
# The growing corpus is kept in build-asan/fuzz-corpus, findings (crashes,
# hangs, sanitizer reports) in build-asan/fuzz-findings.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
jobs=${2:-1}
bash scripts/sanitize.sh address --build fuzz_analyze_points

root=$PWD/build-asan
mkdir -p "$root/fuzz-corpus" "$root/fuzz-findings"
# The target changes into a scratch directory, so every path is absolute.
# -close_fd_mask=3 silences the library's trace; libFuzzer keeps its own report.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Fork mode keeps fuzzing after a finding; each one is saved for a test table.
exec nice -n 19 "$root/tests/fuzz/fuzz_analyze_points" \
  -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=180 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
  -artifact_prefix="$root/fuzz-findings/" "$root/fuzz-corpus" "$PWD/tests/fuzz/corpus/analyze_points"
