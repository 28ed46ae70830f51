#!/usr/bin/env bash
# Writes the long movies (sparse files) and compares the reader with
# libavformat on each; prints the table of the README.
#   bench/compare.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/quilm-make-long-movies" "$dir" > /dev/null
"$build/bench/quilm-compare-libavformat" --runs 9 \
  "$dir/1-minute-stco.mov" "$dir/1-hour-stco.mov" "$dir/1-hour-co64.mov" "$dir/10-hours-co64.mov" \
  "$dir/1-hour-fragments-1s.mov" "$dir/1-hour-fragments-1-frame.mov"

# Whole processes, as a user runs them: quilm-mp4 against a program that
# indexes the same file with libavformat (time and peak memory of each).
echo
python3 "$(dirname "$0")/whole-process.py" --tool "$build/tools/quilm-mp4" --lavf "$build/bench/quilm-lavf-index" \
  --runs 7 compare "$dir/1-minute-stco.mov" "$dir/1-hour-stco.mov" "$dir/1-hour-co64.mov" "$dir/10-hours-co64.mov" \
  "$dir/1-hour-fragments-1s.mov" "$dir/1-hour-fragments-1-frame.mov"

# --picture against a plain run, with the picture's size.
echo
python3 "$(dirname "$0")/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 9 picture \
  "$dir/1-minute-stco.mov" "$dir/1-hour-stco.mov" "$dir/1-hour-co64.mov" "$dir/10-hours-co64.mov" \
  "$dir/1-hour-fragments-1s.mov" "$dir/1-hour-fragments-1-frame.mov"

# Recovery of a one-hour recording stopped before its 'moov' (ProRes and
# PCM, a sparse file of real frame headers), against cat over the same file.
echo
"$build/bench/quilm-make-long-recording" "$dir" > /dev/null
python3 "$(dirname "$0")/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 5 recover \
  "$dir/60-minute-prores-pcm-reference.mov" "$dir/60-minute-prores-pcm.mov"

# The same of a one-hour H.264 + AAC recording as a camera or phone writes it
# (1080p25 at about 8 Mbit/s, real NAL and slice headers, every AAC byte).
echo
"$build/bench/quilm-make-long-recording" --h264-aac "$dir" > /dev/null
python3 "$(dirname "$0")/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 5 recover \
  "$dir/60-minute-h264-aac-reference.mp4" "$dir/60-minute-h264-aac.mp4"
