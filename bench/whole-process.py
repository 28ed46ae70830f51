#!/usr/bin/env python3
"""Whole processes, measured from outside: wall time (the best of several
runs) and peak resident memory (from wait4, in a small parent of its own:
quilm-measure-peak beside the tool) of quilm-mp4 (plain, --json and
--blocks, output to /dev/null) against a program that indexes the same file
with libavformat, ffprobe, mediainfo and GStreamer's demuxer; the speed of
--extract against cat; a batch of many files read with -j against a loop of
single runs; --picture against a plain run, with the picture's size;
--recover of a recording stopped before its 'moov' against cat over the same
file; many files with -j 1 against -j N (or the default), alternately, with
the same output; and a check that other tools read the benchmark movies as the reader
does.

  whole-process.py --tool T --lavf L compare FILE...
  whole-process.py --tool T extract FILE TRACK
  whole-process.py --tool T batch FILE COUNT
  whole-process.py --tool T jobs FILE COUNT [N|default]
  whole-process.py --tool T [--check] picture FILE...
  whole-process.py --tool T recover REFERENCE FILE
  whole-process.py --tool T verify FILE...

verify checks that other tools read each movie as the reader does: the
tool's --strict run is clean; ffprobe (with its stream probing, which
decodes frames), mediainfo and GStreamer's demuxer run without error; and
per stream ffprobe's packets carry the reader's bytes, one packet per video
sample (ffprobe cuts PCM chunks into packets of its own choosing, so PCM is
compared in bytes and in frames of bytes).

With --check, picture fails when a picture takes more than 1.5 times the
plain run's time or reaches 1 MiB.
"""

import argparse
import hashlib
import json
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time


MEASURE_PEAK = None


def measure(command, runs, stdout=os.devnull, allow_failure=False):
    """(best wall seconds, peak MiB) of `command` over `runs` runs. The peak
    is taken by quilm-measure-peak: a child forked from this interpreter
    would start from the interpreter's own resident size. With
    allow_failure, None when the command fails."""
    best, peak = None, 0.0
    with tempfile.TemporaryDirectory() as work:
        result = os.path.join(work, "peak")
        for _ in range(runs):
            with open(stdout, "wb") as out:
                start = time.perf_counter()
                subprocess.run([MEASURE_PEAK, result, *command], stdout=out, stderr=subprocess.DEVNULL, check=True)
                elapsed = time.perf_counter() - start
            with open(result) as f:
                maxrss, code = (int(v) for v in f.read().split())
            if code not in (0, 1) or (allow_failure and code != 0):
                if allow_failure:
                    return None
                sys.exit(f"{' '.join(command)} failed")
            best = elapsed if best is None else min(best, elapsed)
            peak = max(peak, maxrss / 1024)
    return best, peak


def peers(path, tracks):
    """What a user would run beside the tool to learn every packet of a
    movie, each reading every packet: ffprobe counting the packets of every
    stream (its stream probing, which decodes a few frames, included: the
    cheapest run that visits every packet), mediainfo's plain report (which
    reads the index, not the packets), and GStreamer's demuxer feeding every
    stream to sinks that drop the buffers."""
    return [("ffprobe", ["ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
                         "-of", "csv=p=0", path]),
            ("mediainfo", ["mediainfo", path]),
            ("GStreamer", gstreamer_demux(path, stream_pads(tracks)))]


def compare(args):
    """Two tables: each program's best time and peak memory, then the tool's
    times over each other program's."""
    tool_runs = [("`quilm-mp4 FILE`", []), ("`--json`", ["--json"]), ("`--blocks`", ["--blocks"])]
    names = ["libavformat program"] + [name for name, _ in tool_runs] + ["ffprobe", "mediainfo", "GStreamer"]
    rows = []
    for path in args.files:
        tracks = reader_tracks(args.tool, path)
        figures = {"libavformat program": measure([args.lavf, path], args.runs)}
        for name, flags in tool_runs:
            figures[name] = measure([args.tool, *flags, path], args.runs)
        for name, command in peers(path, tracks):
            if shutil.which(command[0]) is not None:
                figures[name] = measure(command, args.peer_runs, allow_failure=True)
        rows.append((os.path.basename(path), figures))
    cell = lambda m: "fails" if m is None else "-" if m is False else f"{m[0] * 1000:.0f} ms, {m[1]:.1f} MiB"
    print("| file | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for name, figures in rows:
        print(f"| {name} | " + " | ".join(cell(figures.get(n, False)) for n in names) + " |")
    print()
    others = ["libavformat program", "ffprobe", "mediainfo", "GStreamer"]
    print("| file | " + " | ".join(f"time over {o} (plain, `--json`, `--blocks`)" for o in others) +
          " | memory over libavformat program (plain, `--json`, `--blocks`) |")
    print("|---" * (len(others) + 2) + "|")
    for name, figures in rows:
        ratios = []
        for other in others:
            base = figures.get(other)
            ratios.append("-" if not base else
                          ", ".join(f"{figures[t][0] / base[0]:.2f}" for t, _ in tool_runs))
        lavf = figures["libavformat program"]
        ratios.append(", ".join(f"{figures[t][1] / lavf[1]:.2f}" for t, _ in tool_runs))
        print(f"| {name} | " + " | ".join(ratios) + " |")


def extract(args):
    path, track = args.files[0], args.files[1]
    # The track goes to memory (tmpfs) where there is one, as cat's bytes go
    # to /dev/null: the disk's writeback is not what is measured.
    memory = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=memory or os.path.dirname(os.path.abspath(path))) as work:
        out = os.path.join(work, "track.bin")
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
        cat = measure(["cat", path], args.runs)
        taken = measure([args.tool, "--extract", track, "--out", out, path], args.runs)
        extracted = os.path.getsize(out)
    size = os.path.getsize(path)
    cat_rate = size / cat[0] / 2**20
    read_rate = size / taken[0] / 2**20
    print(f"cat: {size / 2**20:.0f} MiB in {cat[0] * 1000:.0f} ms ({cat_rate:.0f} MiB/s)")
    print(f"--extract {track}: {extracted / 2**20:.0f} MiB written in {taken[0] * 1000:.0f} ms "
          f"({extracted / taken[0] / 2**20:.0f} MiB/s written; {read_rate:.0f} MiB/s of the file, "
          f"{read_rate / cat_rate:.2f} of cat), peak {taken[1]:.1f} MiB")


def batch(args):
    path, count = args.files[0], int(args.files[1])
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(path))) as work:
        copies = []
        for i in range(count):
            copy = os.path.join(work, f"movie-{i:04d}.mov")
            subprocess.run(["cp", "--sparse=always", path, copy], check=True)
            copies.append(copy)
        cpus = os.cpu_count() or 1
        together = measure([args.tool, "--json", "-j", str(cpus), *copies], args.runs)
        start = time.perf_counter()
        for copy in copies:
            subprocess.run([args.tool, "--json", copy], stdout=subprocess.DEVNULL, check=True)
        alone = time.perf_counter() - start
    print(f"{count} files: -j {cpus} in {together[0]:.2f} s ({count / together[0]:.0f} files/s, peak "
          f"{together[1]:.1f} MiB); one run per file in {alone:.2f} s ({count / alone:.0f} files/s)")


def timed(command):
    """(wall seconds, CPU seconds) of one run, its output to /dev/null."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode not in (0, 1):
        sys.exit(f"{command[0]} failed with status {process.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime


def jobs(args):
    """COUNT names of FILE (hard links, else copies) read with --json, -j 1
    against -j N (4 unless given; "default": no -j), in turn A B A B: each
    one's median wall and CPU seconds and the median of the wall ratios pair
    by pair. The two must print the same bytes."""
    path, count = args.files[0], int(args.files[1])
    wide = args.files[2] if len(args.files) > 2 else "4"
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(path))) as work:
        copies = [os.path.join(work, f"movie-{i:04d}.mov") for i in range(count)]
        for copy in copies:
            try:
                os.link(path, copy)
            except OSError:
                shutil.copyfile(path, copy)
        one = [args.tool, "--json", "-j", "1", *copies]
        many = [args.tool, "--json", *([] if wide == "default" else ["-j", wide]), *copies]
        printed = [subprocess.run(c, capture_output=True, check=False).stdout for c in (one, many)]
        if printed[0] != printed[1]:
            sys.exit(f"-j 1 and -j {wide} print different bytes")
        runs = {"one": [], "many": []}
        timed(many)  # a warm-up
        for _ in range(args.runs):
            runs["one"].append(timed(one))
            runs["many"].append(timed(many))
    median = lambda values: statistics.median(values)
    ratios = [m[0] / o[0] for o, m in zip(runs["one"], runs["many"])]
    wall = {k: median([r[0] for r in v]) for k, v in runs.items()}
    cpu = {k: median([r[1] for r in v]) for k, v in runs.items()}
    digest = hashlib.sha256(printed[0]).hexdigest()[:12]
    print(f"{count} files --json: -j 1 {wall['one']:.3f} s wall, {cpu['one']:.3f} s CPU; -j {wide} "
          f"{wall['many']:.3f} s wall, {cpu['many']:.3f} s CPU; -j {wide} over -j 1 {median(ratios):.2f} "
          f"({min(ratios):.2f} to {max(ratios):.2f}); the same {len(printed[0])} bytes ({digest})")


def picture(args):
    print("| file | `quilm-mp4 FILE` | `quilm-mp4 --picture OUT FILE` | ratio | picture |")
    print("|---|---|---|---|---|")
    over = []
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "picture.svg")
        for path in args.files:
            plain = measure([args.tool, path], args.runs)
            drawn = measure([args.tool, "--picture", out, path], args.runs)
            size = os.path.getsize(out)
            ratio = drawn[0] / plain[0]
            print(f"| {os.path.basename(path)} | {plain[0] * 1000:.0f} ms, {plain[1]:.1f} MiB | "
                  f"{drawn[0] * 1000:.0f} ms, {drawn[1]:.1f} MiB | {ratio:.2f} time | {size / 1024:.1f} KiB |")
            if ratio > 1.5 or size >= 2**20:
                over.append(os.path.basename(path))
    if args.check and over:
        sys.exit("over 1.5 times the plain run or 1 MiB: " + ", ".join(over))


def recover(args):
    reference, path = args.files[0], args.files[1]
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    cat = measure(["cat", path], args.runs)
    taken = measure([args.tool, "--recover", reference, path], args.runs)
    doc = subprocess.run([args.tool, "--json", "--recover", reference, path], capture_output=True, check=True).stdout
    payload = json.loads(doc)["recovery"]["payload"]
    size = payload["end"] - payload["offset"]
    per_byte = lambda seconds: seconds / size * 1e9
    print(f"payload {size / 2**20:.0f} MiB; cat {cat[0] * 1000:.0f} ms ({per_byte(cat[0]):.3f} ns per byte, "
          f"{size / cat[0] / 2**20:.0f} MiB/s); --recover {taken[0] * 1000:.0f} ms ({per_byte(taken[0]):.3f} ns per "
          f"byte, {size / taken[0] / 2**20:.0f} MiB/s, {cat[0] / taken[0]:.2f} of cat's speed), peak {taken[1]:.1f} MiB")


def reader_tracks(tool, path):
    """{track id: (handler, channels, bits, chunks, samples, bytes)} from the
    tool's table of tracks; fails unless the --strict run is clean."""
    run = subprocess.run([tool, "--strict", path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{tool} --strict {path}: status {run.returncode}\n{run.stderr}")
    lines = run.stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Track  Handler"))
    tracks = {}
    for line in lines[start + 1:]:
        if line.startswith("Total"):
            break
        fields = line.split()
        number = lambda v: 0 if v == "-" else int(v)
        tracks[int(fields[0])] = (fields[1], number(fields[4]), number(fields[5]), int(fields[7]), int(fields[8]),
                                  int(fields[9]))
    return tracks


def ffprobe_streams(path):
    """Per stream index: (packets, bytes), every packet read by ffprobe."""
    run = subprocess.Popen(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,size", "-of", "csv=p=0",
                            path], stdout=subprocess.PIPE, text=True)
    streams = {}
    for line in run.stdout:
        index, size = (int(v) for v in line.split(",")[:2])
        packets, total = streams.get(index, (0, 0))
        streams[index] = (packets + 1, total + size)
    if run.wait() != 0:
        sys.exit(f"ffprobe failed on {path}")
    return streams


def gstreamer_demux(path, streams):
    """A GStreamer pipeline that demuxes every stream of the file into sinks
    that take the buffers and do nothing."""
    command = ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "qtdemux", "name=d"]
    for pad in streams:
        command += [f"d.{pad}", "!", "fakesink", "async=false"]
    return command


def stream_pads(tracks):
    """qtdemux's pad names, in track order: video_N and audio_N."""
    pads, counts = [], {"vide": 0, "soun": 0}
    for track in sorted(tracks):
        kind = tracks[track][0]
        if kind in counts:
            pads.append(f"{'video' if kind == 'vide' else 'audio'}_{counts[kind]}")
            counts[kind] += 1
    return pads


def verify(args):
    failed = []
    for path in args.files:
        name = os.path.basename(path)
        tracks = reader_tracks(args.tool, path)
        streams = ffprobe_streams(path)
        problems = []
        if len(streams) != len(tracks):
            problems.append(f"ffprobe reads {len(streams)} streams, the reader {len(tracks)} tracks")
        for index, track in enumerate(sorted(tracks)):
            handler, channels, bits, chunks, samples, size = tracks[track]
            packets, total = streams.get(index, (0, 0))
            if total != size:
                problems.append(f"track {track}: ffprobe {total} bytes, the reader {size}")
            if handler == "vide" and packets != samples:
                problems.append(f"track {track}: ffprobe {packets} packets, the reader {samples} samples")
            if handler == "soun" and channels * bits != 0 and total * 8 // (channels * bits) != samples:
                problems.append(f"track {track}: ffprobe {total * 8 // (channels * bits)} frames, the reader {samples}")
        for tool in (["ffprobe", "-v", "error", "-show_streams", path], ["mediainfo", path],
                     gstreamer_demux(path, stream_pads(tracks))):
            run = subprocess.run(tool, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if run.returncode != 0 or run.stderr.strip():
                problems.append(f"{tool[0]}: status {run.returncode} {run.stderr.strip()[:200]}")
        counts = ", ".join(f"track {t}: {tracks[t][4]} samples in {tracks[t][3]} chunks = "
                           f"{streams.get(i, (0, 0))[0]} ffprobe packets" for i, t in enumerate(sorted(tracks)))
        print(f"{name}: {'ok' if not problems else 'FAILED'} ({counts})")
        for problem in problems:
            print(f"  {problem}")
        if problems:
            failed.append(name)
    if failed:
        sys.exit("not read alike: " + ", ".join(failed))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--lavf")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peer-runs", type=int, default=3,
                        help="runs of ffprobe, mediainfo and GStreamer in compare (those that read every byte "
                             "of a long movie take seconds)")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("mode", choices=["compare", "extract", "batch", "jobs", "picture", "recover", "verify"])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--measure-peak", help="quilm-measure-peak (default: beside the benchmark programs)")
    args = parser.parse_args()
    global MEASURE_PEAK
    MEASURE_PEAK = args.measure_peak or os.path.join(os.path.dirname(os.path.abspath(args.tool)), "..", "bench",
                                                     "quilm-measure-peak")
    {"compare": compare, "extract": extract, "batch": batch, "jobs": jobs, "picture": picture, "recover": recover,
     "verify": verify}[args.mode](args)


if __name__ == "__main__":
    main()
