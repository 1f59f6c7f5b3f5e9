#!/usr/bin/env bash
# Long fuzzing runs of the scan readers (manual; CI
# builds the targets and runs each once over its seeds). Builds the targets in
# build-asan/ like `scripts/sanitize.sh address`, then fuzzes each reader in
# turn at low priority for SECONDS (default 600) in two halves:
#  1. its committed seeds (tests/fuzz/corpus/<reader>/, or fuzz_read_<reader>/
#     for the point readers) with the real file of
#     its format from tests/data/scans, inputs up
#     to a little beyond the largest of them;
#  2. the committed seeds and what the first half found below 64 KiB, inputs
#     up to 64 KiB: a hundred times more executions a second than with
#     megabyte inputs.
# Corpora grow in build-asan/fuzz-readers/<reader>/{corpus,small}, findings
# land in build-asan/fuzz-readers/<reader>/findings.
#
#   scripts/fuzz_readers.sh [SECONDS] [READER...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
# Each instrument reader and the suffix of its real file; the point readers.
declare -A suffixes=([sur]=sur [plu]=plu [al3d]=al3d [metropro]=dat [opd]=opd [nanoscope_di]=di [frt]=frt [x3p]=x3p
  [ibw]=ibw [nid]=nid [park_tiff]=tiff [sdf]=sdf [bcr]=bcrf [wsxm]=top [gwy]=gwy [npy]=npy [text]=txt)
readers=("$@")
[ ${#readers[@]} -gt 0 ] ||
  readers=(sur plu al3d metropro opd nanoscope_di frt x3p ibw nid park_tiff sdf bcr wsxm gwy npy text ply pcd las)
for reader in "${readers[@]}"; do
  bash scripts/sanitize.sh address --build "fuzz_read_$reader"
done

root=$PWD/build-asan
scans=$PWD/tests/data/scans
small=65536
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
fuzz() {  # reader corpus max_len seconds
  nice -n 19 "$root/tests/fuzz/fuzz_read_$1" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$4" -timeout=30 -rss_limit_mb=2048 -max_len="$3" -print_final_stats=1 \
    -artifact_prefix="$root/fuzz-readers/$1/findings/" "$2" || status=$?
}
for reader in "${readers[@]}"; do
  dir=$root/fuzz-readers/$reader
  mkdir -p "$dir/corpus" "$dir/small" "$dir/findings"
  for seeds in tests/fuzz/corpus/"$reader" tests/fuzz/corpus/fuzz_read_"$reader"; do
    [ -d "$seeds" ] && cp -f "$seeds"/* "$dir/corpus/"
  done
  # The real files stay in tests/data/scans: copied into the growing corpus.
  if [ -n "${suffixes[$reader]:-}" ]; then
    for seed in "$scans"/*."${suffixes[$reader]}"; do
      [ -f "$seed" ] && cp -f "$seed" "$dir/corpus/"
    done
  fi
  # Inputs may grow a little beyond the largest seed, never be cut below it.
  largest=$(find "$dir/corpus" -type f -printf '%s\n' | sort -n | tail -1)
  echo "== fuzz_read_$reader for $((seconds / 2))s, inputs up to $((largest + 4096)) bytes"
  fuzz "$reader" "$dir/corpus" $((largest + 4096)) $((seconds / 2))
  find "$dir/corpus" -type f -size -${small}c -exec cp -f {} "$dir/small/" \;
  echo "== fuzz_read_$reader for $((seconds - seconds / 2))s, inputs up to $small bytes"
  fuzz "$reader" "$dir/small" $small $((seconds - seconds / 2))
  ls "$dir/findings"
done
exit $status
