#!/usr/bin/env bash
# Files read at once against one at a time, --json, the same output: 2,000
# names of one one-minute H.264/AAC movie that ffmpeg writes, -j 1 against
# -j 4 and against the default; then 2,000 names of the small shipped
# sample, -j 1 against the default.
#   bench/jobs.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -loglevel error -f lavfi -i testsrc=d=60:s=320x240:r=25 -f lavfi -i sine=d=60 -c:v libx264 -preset ultrafast \
  -c:a aac "$dir/1-minute.mov"
for jobs in 4 default; do
  python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 9 jobs "$dir/1-minute.mov" 2000 "$jobs"
done
cp "$here/../samples/sample.mov" "$dir/"
python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 9 jobs "$dir/sample.mov" 2000 default
