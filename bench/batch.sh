#!/usr/bin/env bash
# Many files at once: 1,000 one-minute movies (sparse copies) read with -j on
# every core against a loop of one run per file; then the speed of
# --extract against cat on a one-hour movie written out in full.
#   bench/batch.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/quilm-make-long-movies" "$dir" > /dev/null
here=$(dirname "$0")
python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 3 batch "$dir/1-minute-stco.mov" 1000
cp --sparse=never "$dir/1-hour-stco.mov" "$dir/1-hour-whole.mov"
for track in 2 1; do
  python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 3 extract "$dir/1-hour-whole.mov" "$track"
done
