#!/usr/bin/env bash
# Long fuzzing runs of the instrument readers (manual; CI only builds the
# targets and runs each once over its seeds). Builds the targets in build-asan/
# like `scripts/sanitize.sh address`, then fuzzes each reader in turn at low
# priority for SECONDS (default 600), seeded with the real file of its format
# from ../shared/scans when that folder is present.
# Corpora grow in build-asan/fuzz-readers/<reader>/corpus, findings land in
# build-asan/fuzz-readers/<reader>/findings.
#
#   scripts/fuzz_readers.sh [SECONDS]
#   FUZZ_READERS="ibw nid" scripts/fuzz_readers.sh [SECONDS]   # only these readers
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
# Each reader and the suffix of its real file.
declare -A suffixes=([sur]=sur [plu]=plu [al3d]=al3d [metropro]=dat [opd]=opd [nanoscope_di]=di [frt]=frt
  [ibw]=ibw [nid]=nid [park_tiff]=tiff [sdf]=sdf [bcr]=bcrf [wsxm]=top [gwy]=gwy [npy]=npy)
readers=(${FUZZ_READERS:-sur plu al3d metropro opd nanoscope_di frt ibw nid park_tiff sdf bcr wsxm gwy npy})
for reader in "${readers[@]}"; do
  bash scripts/sanitize.sh address --build "fuzz_read_$reader"
done

root=$PWD/build-asan
scans=$PWD/../shared/scans
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for reader in "${readers[@]}"; do
  dir=$root/fuzz-readers/$reader
  mkdir -p "$dir/corpus" "$dir/findings"
  # The real files are test data, never committed: copied in at run time,
  # beside the committed seeds.
  for seed in "$scans"/*."${suffixes[$reader]}" tests/fuzz/corpus/"$reader"/*; do
    [ -f "$seed" ] && cp -f "$seed" "$dir/corpus/"
  done
  echo "== fuzz_read_$reader for ${seconds}s"
  nice -n 19 "$root/tests/fuzz/fuzz_read_$reader" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=4000000 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" || status=$?
  ls "$dir/findings"
done
exit $status
