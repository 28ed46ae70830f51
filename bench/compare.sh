#!/usr/bin/env bash
# Writes the long movies (sparse files: about 11 GB of real data, 60 GB as
# sizes go) and compares the reader with libavformat and the tools a user
# would try on each; prints the tables of the README. Every measurement runs
# pinned to one core (QUILM_BENCH_CORE, else the last one).
#   bench/compare.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
here=$(dirname "$0")
core=${QUILM_BENCH_CORE:-$(($(nproc) - 1))}
pinned=(taskset -c "$core")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/quilm-make-long-movies" "$dir" > /dev/null
movies=("$dir/1-minute-stco.mov" "$dir/1-hour-stco.mov" "$dir/1-hour-co64.mov" "$dir/10-hours-co64.mov"
  "$dir/1M-frames-co64.mov" "$dir/1-hour-fragments-1s.mov" "$dir/1-hour-fragments-1-frame.mov")
echo "movies: $(du -sh "$dir" | cut -f1) on disk, $(du -sh --apparent-size "$dir" | cut -f1) in size"

# Other tools read the movies as the reader does: ffprobe's packets carry
# the reader's bytes (one packet per video sample), mediainfo and
# GStreamer's demuxer run clean, and the tool's --strict run is clean.
echo
python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" verify "${movies[@]}"

# In one process: initialize plus every nextEditBlock, and plus every
# nextChunk, against libavformat's open plus its index walk (medians of 12
# runs, each starting with the next of the three walks), with the peak heap of each walk in a process of its own.
echo
"${pinned[@]}" "$build/bench/quilm-compare-libavformat" --runs 12 "${movies[@]}"

# Whole processes, as a user runs them: quilm-mp4 against a program that
# indexes the same file with libavformat, ffprobe, mediainfo and GStreamer
# (time and peak memory of each; the peers that read every packet of a
# long movie take tens of seconds, so they run fewer times).
echo
"${pinned[@]}" python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --lavf "$build/bench/quilm-lavf-index" \
  --runs 9 --peer-runs 1 compare "${movies[@]}"

# --picture against a plain run, with the picture's size.
echo
"${pinned[@]}" python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 9 picture "${movies[@]}"

# Recovery of a one-hour recording stopped before its 'moov' (ProRes and
# PCM, a sparse file of real frame headers), against cat over the same file.
echo
"$build/bench/quilm-make-long-recording" "$dir" > /dev/null
"${pinned[@]}" python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 5 recover \
  "$dir/60-minute-prores-pcm-reference.mov" "$dir/60-minute-prores-pcm.mov"

# The same of a one-hour H.264 + AAC recording as a camera or phone writes it
# (1080p25 at about 8 Mbit/s, real NAL and slice headers, every AAC byte).
echo
"$build/bench/quilm-make-long-recording" --h264-aac "$dir" > /dev/null
"${pinned[@]}" python3 "$here/whole-process.py" --tool "$build/tools/quilm-mp4" --runs 5 recover \
  "$dir/60-minute-h264-aac-reference.mp4" "$dir/60-minute-h264-aac.mp4"
