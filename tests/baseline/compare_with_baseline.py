#!/usr/bin/env python3
"""Runs this build's quilm-mp4 and the quilm-mp4 of a pinned earlier build
(the commit in BASELINE beside this script) over the same movies and option
sets, and fails on any difference in stdout, stderr, exit status or the
bytes of a file either one writes.

The movies: the shipped sample, every movie the tool tests' fixture maker
writes (this build's maker, so both tools read the same files), and short
movies that ffmpeg and GStreamer write here, recordings cut before their
'moov' among them. Both tools run with TZ=UTC, each in a working directory
of its own, with the same relative output paths. The one thing masked is
the source path and line a reader exception carries ("[Quilm/...:LINE]" on
stderr, "source" and "line" in JSON): they say where a check stands in the
code, which moves when the code is reorganised.

The pinned build is taken from the source tree with `git archive`, and only
its tool is built, once per commit, under --work-dir. Exits 77 (skipped) when
that commit cannot be had (no git, no history, the commit missing), except
with CI=true, where it fails.

With --self-test, checks the comparison instead: wrappers around this build's
tool that alter one byte of what it prints or writes are reported, and
neither a neutral wrapper nor one that moves an exception's source line is."""

import argparse
import concurrent.futures
import difflib
import fcntl
import json
import os
import re
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, TZ="UTC")
RUN_TIMEOUT = 120
DIFF_LINES = 40
# Differences printed in full; past that they are counted.
SHOWN_DIFFERENCES = 10

# Where a reader exception was thrown, the only text masked: on stderr the
# failure line ends with "[SOURCE:LINE]", in JSON the error holds
# "source": "...", "line": N. SOURCE is a path under Quilm/ without extension.
SOURCE_ON_STDERR = re.compile(rb"\[Quilm/[A-Za-z0-9_/]+:[0-9]+\]$", re.MULTILINE)
SOURCE_IN_JSON = re.compile(rb'"source": "Quilm/[A-Za-z0-9_/]+", "line": [0-9]+')
# The random part of the name of a file being replaced (".NAME.<16 hex>.part").
PART_NAME = re.compile(r"\.[0-9a-f]{16}\.part$")


def masked(output):
    output = SOURCE_ON_STDERR.sub(b"[SOURCE:LINE]", output)
    return SOURCE_IN_JSON.sub(b'"source": "SOURCE", "line": LINE', output)


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


class Unavailable(Exception):
    """The pinned build cannot be had here."""


# ---------------------------------------------------------------------------
# The pinned build

def pinned_commit(path):
    """The one full commit hash in `path`; lines starting with '#' are comments."""
    with open(path, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]
    if len(lines) != 1 or not re.fullmatch(r"[0-9a-f]{40}", lines[0]):
        raise SystemExit(f"{path} must hold one full commit hash (40 hex digits), not {lines}")
    return lines[0]


def git(source, *args, **kwargs):
    return subprocess.run(["git", "-C", source, *args], capture_output=True, timeout=300, **kwargs)


class BaselineBuild:
    """The tool of one commit, extracted and built under work_dir/COMMIT and
    kept there: a later run finds it built."""

    def __init__(self, source, work_dir, commit, cmake, jobs):
        self.source = source
        self.jobs = jobs
        self.commit = commit
        self.cmake = cmake
        self.root = os.path.join(work_dir, commit)
        self.tool = os.path.join(self.root, "build", "tools", "quilm-mp4")
        self.stamp = os.path.join(self.root, "built")

    def built(self):
        if not os.path.exists(self.stamp) or not os.access(self.tool, os.X_OK):
            return False
        with open(self.stamp, encoding="utf-8") as f:
            return f.read().strip() == self.commit

    def check_available(self):
        """Raises Unavailable unless the tool is built or its commit can be extracted."""
        if self.built():
            return
        if shutil.which("git") is None:
            raise Unavailable("git is not installed")
        if git(self.source, "rev-parse", "--git-dir").returncode != 0:
            raise Unavailable(f"{self.source} is not a git checkout")
        if git(self.source, "cat-file", "-e", self.commit + "^{commit}").returncode != 0:
            raise Unavailable(f"commit {self.commit} is not in the history of {self.source} (a shallow clone?)")

    def build(self):
        os.makedirs(self.root, exist_ok=True)
        with open(os.path.join(self.root, "lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # another run building the same commit finishes first
            if self.built():
                return self.tool
            started = time.monotonic()
            self._extract()
            log_path = os.path.join(self.root, "build.log")
            with open(log_path, "wb") as log:
                self._step(log, [self.cmake, "-S", self._src(), "-B", os.path.join(self.root, "build"),
                                 "-DCMAKE_BUILD_TYPE=Release", "-DQUILM_BUILD_TESTS=OFF",
                                 "-DQUILM_BUILD_BENCHMARKS=OFF", "-DQUILM_FUZZ=OFF", "-DQUILM_SANITIZE=OFF"], log_path)
                self._step(log, [self.cmake, "--build", os.path.join(self.root, "build"), "--target", "quilm-mp4",
                                 "-j", str(self.jobs)], log_path)
            with open(self.stamp, "w", encoding="utf-8") as f:
                f.write(self.commit + "\n")
            print(f"built the baseline tool of {self.commit[:12]} in {time.monotonic() - started:.0f} s", flush=True)
            return self.tool

    def _src(self):
        return os.path.join(self.root, "src")

    def _extract(self):
        shutil.rmtree(self._src(), ignore_errors=True)
        os.makedirs(self._src())
        archive = subprocess.Popen(["git", "-C", self.source, "archive", "--format=tar", self.commit],
                                   stdout=subprocess.PIPE)
        with tarfile.open(fileobj=archive.stdout, mode="r|") as tar:
            if hasattr(tarfile, "data_filter"):
                tar.extractall(self._src(), filter="data")
            else:
                tar.extractall(self._src())
        if archive.wait() != 0:
            raise SystemExit(f"git archive {self.commit} failed")

    @staticmethod
    def _step(log, command, log_path):
        log.write(("$ " + shlex.join(command) + "\n").encode())
        log.flush()
        if subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, timeout=1800).returncode != 0:
            with open(log_path, "rb") as f:
                tail = f.read()[-4000:].decode(errors="replace")
            raise SystemExit(f"building the baseline tool failed: {shlex.join(command)}\n{tail}")


def cpu_count():
    """CMAKE_BUILD_PARALLEL_LEVEL when it is set, else the CPUs this process may use."""
    level = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    return int(level) if level.isdigit() and int(level) > 0 else len(os.sched_getaffinity(0))


# ---------------------------------------------------------------------------
# The movies

class Movie:
    """An input file; `reference` is the healthy recording to recover it with;
    `reports` false for a file already read without --recover under another name."""

    def __init__(self, name, path, reference=None, reports=True):
        self.name = name
        self.path = path
        self.reference = reference
        self.reports = reports


def ffmpeg_encoders():
    if shutil.which("ffmpeg") is None:
        return set()
    listed = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, timeout=60).stdout
    return {line.split()[1] for line in listed.decode(errors="replace").splitlines()[1:]
            if len(line.split()) > 1 and len(line.split()[0]) == 6}


def picture(size="160x120", rate="25", seconds=2, source="testsrc"):
    return ["-f", "lavfi", "-i", f"{source}=size={size}:rate={rate}:duration={seconds}"]


def tone(seconds=2, frequency=440, rate=48000):
    return ["-f", "lavfi", "-i", f"sine=frequency={frequency}:sample_rate={rate}:duration={seconds}"]


X264 = ["-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-x264-params", "threads=1"]
X265 = ["-c:v", "libx265", "-x265-params",
        "bframes=2:keyint=12:min-keyint=12:pools=none:frame-threads=1:log-level=error", "-tag:v", "hvc1"]
PRORES = ["-c:v", "prores_ks", "-profile:v", "2"]
MJPEG = ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5"]
MPEG4 = ["-c:v", "mpeg4", "-g", "10"]

# name, ffmpeg arguments, the encoders they need
FFMPEG_MOVIES = [
    ("h264-bframes-aac.mp4", [*picture(), *tone(), *X264, "-c:a", "aac"], {"libx264", "aac"}),
    ("hevc-bframes-aac.mp4", [*picture(), *tone(), *X265, "-c:a", "aac"], {"libx265", "aac"}),
    ("aac.m4a", [*tone(), "-c:a", "aac", "-b:a", "96k"], {"aac"}),
    ("mpeg4-twos-faststart.mov", [*picture(), *tone(), *MPEG4, "-c:a", "pcm_s16be", "-movflags", "+faststart"],
     {"mpeg4"}),
    ("sowt-mono.mov", [*tone(), "-ac", "1", "-c:a", "pcm_s16le"], set()),
    ("in24-stereo.mov", [*tone(), "-ac", "2", "-c:a", "pcm_s24le"], set()),
    ("prores-pcm24.mov", [*picture(), *tone(), *PRORES, "-ac", "2", "-c:a", "pcm_s24le"], {"prores_ks"}),
    ("mjpeg-pcm.mov", [*picture(), *tone(), *MJPEG, "-ac", "2", "-c:a", "pcm_s16le"], {"mjpeg"}),
    ("timecode-2997-drop.mov", [*picture(rate="30000/1001"), *tone(), *PRORES, "-timecode", "01:00:00;00",
                                "-c:a", "pcm_s16le"], {"prores_ks"}),
    ("frag-keyframe-empty-moov.mp4", [*picture(), *tone(), *MPEG4, "-c:a", "aac",
                                      "-movflags", "frag_keyframe+empty_moov"], {"mpeg4", "aac"}),
    ("frag-samples-in-moov.mov", [*picture(), *tone(), *MPEG4, "-c:a", "pcm_s16be", "-movflags", "frag_keyframe"],
     {"mpeg4"}),
    ("frag-dash.mp4", [*picture(), *tone(), *X264, "-c:a", "aac", "-movflags", "+dash"], {"libx264", "aac"}),
    ("frag-duration-pcm.mov", [*picture(), *tone(), *MPEG4, "-c:a", "pcm_s16le", "-frag_duration", "500000",
                               "-movflags", "+empty_moov"], {"mpeg4"}),
]

# name, gst-launch-1.0 pipeline ({path}: the file written)
GSTREAMER_MOVIES = [
    ("gst-qtmux-jpeg-pcm-fragmented.mov",
     "videotestsrc num-buffers=50 ! video/x-raw,framerate=25/1,width=160,height=120 ! jpegenc ! queue ! "
     "qtmux fragment-duration=500 name=m ! filesink location={path} "
     "audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2,format=S16LE ! "
     "queue ! m."),
    ("gst-mp4mux-h264-bframes-aac.mp4",
     "videotestsrc num-buffers=50 ! video/x-raw,framerate=25/1,width=160,height=120 ! "
     "x264enc bframes=2 key-int-max=12 ! queue ! mp4mux name=m ! filesink location={path} "
     "audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! "
     "audioconvert ! avenc_aac ! queue ! m."),
]

# Recordings cut before their 'moov': name, video arguments (None: sound only), sound codec, the fraction of
# the media data kept, what the cut leaves in the 'mdat' size field ("zero" or the whole file's, "stale"),
# the encoders needed
RECORDINGS = [
    ("rec-prores-pcm.mov", PRORES, "pcm_s16be", 0.5, "zero", {"prores_ks"}),
    ("rec-h264-pcm.mov", X264, "pcm_s16le", 0.64, "stale", {"libx264"}),
    ("rec-aac.mp4", None, "aac", 0.5, "zero", {"aac"}),
]


def ffmpeg(path, args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args, path], check=True,
                   timeout=300, stdin=subprocess.DEVNULL)
    return path


def media_data_box(data):
    """(offset, header size, size) of the first top-level 'mdat'."""
    offset = 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[offset:offset + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[offset + 8:offset + 16])[0]
            header = 16
        if kind == b"mdat":
            return offset, header, size
        if size < header:
            break
        offset += size
    raise ValueError("no 'mdat' box")


def stopped(data, fraction, size_field):
    """The recording as a recorder stopped part way through its media data leaves it."""
    offset, header, size = media_data_box(data)
    cut = bytearray(data[:offset + header + int((size - header) * fraction)])
    if size_field == "zero":
        cut[offset:offset + 4] = struct.pack(">I", 0)
    return bytes(cut)


def make_recording(directory, name, video, sound, fraction, size_field):
    """The cut recording and its reference (other pictures and sound, the same settings)."""
    stem, ext = os.path.splitext(name)
    made = []
    for content, seconds in ((0, 2), (1, 1)):
        args = []
        if video:
            args += picture(seconds=seconds, source="testsrc2" if content == 0 else "smptebars")
        args += tone(seconds=seconds, frequency=1000 if content == 0 else 300)
        args += (video or []) + ["-ac", "2", "-c:a", sound, "-fflags", "+bitexact", "-flags", "+bitexact"]
        made.append(ffmpeg(os.path.join(directory, f"{stem}-{'whole' if content == 0 else 'reference'}{ext}"), args))
    whole, reference = made
    with open(whole, "rb") as f:
        data = f.read()
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(stopped(data, fraction, size_field))
    return [Movie(os.path.basename(whole), whole), Movie(os.path.basename(reference), reference),
            Movie(name, path, reference)]


def make_gstreamer(directory, name, pipeline):
    path = os.path.join(directory, name)
    made = subprocess.run(["gst-launch-1.0", "-q", *pipeline.format(path=path).split()], capture_output=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    if made.returncode != 0 or not os.path.exists(path):
        print(f"note: GStreamer could not write {name}: {made.stderr.decode(errors='replace')[-200:]}")
        return []
    return [Movie(name, path)]


def make_other_tools_movies(directory, pool):
    """Movies written by ffmpeg and GStreamer, the ones whose writer or encoder
    is missing left out with a note."""
    encoders = ffmpeg_encoders()
    if not encoders:
        if in_ci():
            raise SystemExit("ffmpeg is not installed, and CI must compare the movies it writes")
        print("note: ffmpeg is not installed: no movies of other writers are compared")
    jobs = []
    for name, args, needs in FFMPEG_MOVIES if encoders else []:
        if needs - encoders:
            print(f"note: ffmpeg lacks {', '.join(sorted(needs - encoders))}: {name} left out")
            continue
        path = os.path.join(directory, name)
        jobs.append(pool.submit(lambda path=path, args=args, name=name: [Movie(name, ffmpeg(path, args))]))
    for name, video, sound, fraction, size_field, needs in RECORDINGS if encoders else []:
        if needs - encoders:
            print(f"note: ffmpeg lacks {', '.join(sorted(needs - encoders))}: {name} left out")
            continue
        jobs.append(pool.submit(make_recording, directory, name, video, sound, fraction, size_field))
    if shutil.which("gst-launch-1.0"):
        jobs += [pool.submit(make_gstreamer, directory, name, pipeline) for name, pipeline in GSTREAMER_MOVIES]
    else:
        print("note: gst-launch-1.0 is not installed: no GStreamer movies are compared")
    movies = [movie for job in jobs for movie in job.result()]
    # Derived ones: a copy cut in time (an edit list), and the same movie cut inside its 'moov'.
    by_name = {m.name: m for m in movies}
    if "h264-bframes-aac.mp4" in by_name:
        source = by_name["h264-bframes-aac.mp4"].path
        movies.append(Movie("h264-edit-list.mp4", ffmpeg(os.path.join(directory, "h264-edit-list.mp4"),
                                                         ["-ss", "0.7", "-i", source, "-c", "copy"])))
        with open(source, "rb") as f:
            data = f.read()
        truncated = os.path.join(directory, "truncated-in-moov.mp4")
        with open(truncated, "wb") as f:
            f.write(data[:len(data) - 200])
        movies.append(Movie("truncated-in-moov.mp4", truncated))
    return movies


def make_plain_files(directory):
    """Files that are no movie: the tool's failures on them are compared."""
    files = {"not-a-movie.txt": b"These are notes, not a movie.\n", "empty.mov": b""}
    movies = []
    for name, data in files.items():
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        movies.append(Movie(name, path))
    return movies


def fixture_movies(fixture_maker, directory):
    """Every movie the tool tests' fixture maker writes; the stopped recordings
    among them recovered with the healthy one of the same settings."""
    os.makedirs(directory)
    subprocess.run([fixture_maker, directory], check=True, timeout=300)
    names = sorted(n for n in os.listdir(directory) if n.endswith((".mov", ".mp4")))
    reference = os.path.join(directory, "recording-reference.mov")
    movies = []
    for name in names:
        path = os.path.join(directory, name)
        recover = name.startswith("recording-") and name != "recording-reference.mov" and os.path.exists(reference)
        movies.append(Movie(name, path, reference if recover else None))
    other = os.path.join(directory, "recording-other-picture.mov")
    if os.path.exists(other) and os.path.exists(os.path.join(directory, "recording-stopped.mov")):
        movies.append(Movie("recording-stopped.mov with another picture's reference",
                            os.path.join(directory, "recording-stopped.mov"), other, reports=False))
    return movies


# ---------------------------------------------------------------------------
# The option sets

class Case:
    """One run of both tools: `args` as given (input paths absolute, output
    paths relative to each tool's own working directory)."""

    def __init__(self, movie_name, args):
        self.movie_name = movie_name
        self.args = args


REPORTS = [
    [],
    ["--json"],
    ["--blocks"],
    ["--json", "--blocks"],
    ["--strict"],
    ["--frames", "0", "1", "--blocks"],
    ["--frames", "5", "7", "--blocks"],  # mid-GOP: the groups of pictures here are 10 or 12 frames
    ["--json", "--blocks", "--frames", "13", "-1"],
    ["--frames", "30", "3"],
    ["--bounds", "2", "4", "--blocks"],
    ["--json", "--bounds", "0", "-1"],
    ["--samples"],
    ["--json", "--samples", "--frames", "5", "7"],
]
TRIM = ["--frames", "5", "7"]


def track_ids(tool, args):
    """The track IDs the tool lists with `args` (none when it fails)."""
    result = subprocess.run([tool, "--json", *args], capture_output=True, env=ENV, timeout=RUN_TIMEOUT)
    try:
        return [t["trackId"] for t in json.loads(result.stdout.decode("utf-8")).get("tracks", [])]
    except (ValueError, AttributeError):
        return []


def cases_of(movie, tool):
    """Every option set over one movie, an extraction for each track `tool` lists."""
    path = movie.path
    cases = []
    if movie.reports:
        cases += [Case(movie.name, [*options, path]) for options in REPORTS]
        cases.append(Case(movie.name, ["--picture", "picture.svg", path]))
        for track in track_ids(tool, [path]):
            cases.append(Case(movie.name, ["--extract", str(track), "--out", "track.bin", path]))
            cases.append(Case(movie.name, [*TRIM, "--extract", str(track), "--out", "track.bin", path]))
    if movie.reference:
        recover = ["--recover", movie.reference]
        cases.append(Case(movie.name, [*recover, "--out", "fixed.mov", path]))
        cases.append(Case(movie.name, ["--json", "--blocks", *recover, path]))
        cases.append(Case(movie.name, [*recover, *TRIM, "--blocks", path]))
        cases.append(Case(movie.name, ["--json", "--samples", *recover, path]))
        cases.append(Case(movie.name, [*recover, "--picture", "picture.svg", path]))
        for track in track_ids(tool, [*recover, path]):
            cases.append(Case(movie.name, [*recover, "--extract", str(track), "--out", "track.bin", path]))
    return cases


def command_line_cases(sample, movies):
    """The help, the version, bad arguments, and several files at once."""
    cases = [Case("(none)", args) for args in (["--help"], ["--version"], ["--frobnicate"], ["--bounds", "1"],
                                                ["-j", "0", sample], ["--extract", "1", sample],
                                                ["--strict=no-such-code", sample])]
    paths = [m.path for m in movies if m.reports]
    # One file at a time: warnings go to stderr as they arise, so files read at once interleave them.
    cases.append(Case("(every movie)", ["-j", "1", *paths]))
    cases.append(Case("(every movie)", ["--json", "-j", "1", *paths]))
    return cases


# ---------------------------------------------------------------------------
# Running and comparing

class Outcome:
    def __init__(self, status, stdout, stderr, files):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.files = files  # name: (mode, bytes) of everything left in the working directory


def run_tool(tool, args, cwd):
    os.makedirs(cwd)
    try:
        result = subprocess.run([tool, *args], cwd=cwd, env=ENV, capture_output=True, timeout=RUN_TIMEOUT,
                                stdin=subprocess.DEVNULL)
        status, stdout, stderr = result.returncode, result.stdout, result.stderr
    except subprocess.TimeoutExpired as e:
        status, stdout, stderr = "timed out", e.stdout or b"", e.stderr or b""
    files = {}
    for name in sorted(os.listdir(cwd)):
        with open(os.path.join(cwd, name), "rb") as f:
            files[PART_NAME.sub(".RANDOM.part", name)] = (stat.S_IMODE(os.stat(os.path.join(cwd, name)).st_mode),
                                                          f.read())
    return Outcome(status, masked(stdout), masked(stderr), files)


def text_diff(baseline, current, what):
    lines = list(difflib.unified_diff(baseline.decode("utf-8", "replace").splitlines(),
                                      current.decode("utf-8", "replace").splitlines(),
                                      f"baseline {what}", f"current {what}", lineterm=""))
    if len(lines) > DIFF_LINES:
        lines = lines[:DIFF_LINES] + [f"... ({len(lines) - DIFF_LINES} more lines of diff)"]
    return lines


def bytes_diff(baseline, current, what):
    try:
        baseline.decode("utf-8")
        current.decode("utf-8")
        return text_diff(baseline, current, what)
    except UnicodeDecodeError:
        at = next((i for i, (a, b) in enumerate(zip(baseline, current)) if a != b), min(len(baseline), len(current)))
        return [f"{what}: {len(baseline)} bytes in the baseline, {len(current)} now; first difference at byte {at}"]


def differences(baseline, current):
    """What differs between two outcomes, as lines to print (none: the same)."""
    found = []
    if baseline.status != current.status:
        found.append(f"exit status: baseline {baseline.status}, current {current.status}")
    for what in ("stdout", "stderr"):
        if getattr(baseline, what) != getattr(current, what):
            found += text_diff(getattr(baseline, what), getattr(current, what), what)
    for name in sorted(set(baseline.files) | set(current.files)):
        if name not in current.files or name not in baseline.files:
            found.append(f"file {name}: written by the {'baseline' if name in baseline.files else 'current'} tool only")
            continue
        (base_mode, base_bytes), (mode, data) = baseline.files[name], current.files[name]
        if base_mode != mode:
            found.append(f"file {name}: mode {base_mode:o} in the baseline, {mode:o} now")
        if base_bytes != data:
            found += bytes_diff(base_bytes, data, "file " + name)
    return found


def compare(number, case, baseline_tool, current_tool, runs, keep):
    directory = os.path.join(runs, str(number))
    baseline = run_tool(baseline_tool, case.args, os.path.join(directory, "baseline"))
    current = run_tool(current_tool, case.args, os.path.join(directory, "current"))
    found = differences(baseline, current)
    if not keep:
        shutil.rmtree(directory, ignore_errors=True)
    return found


def shown(args, work):
    return shlex.join(a.replace(work + os.sep, "") for a in args)


def compare_all(cases, baseline_tool, current_tool, work, jobs, keep):
    """Runs every case with both tools; prints each difference and returns how many there were."""
    runs = os.path.join(work, "runs")
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda item: compare(*item, baseline_tool, current_tool, runs, keep),
                                enumerate(cases)))
    failed = [(case, found) for case, found in zip(cases, results) if found]
    for number, (case, found) in enumerate(failed):
        if number == SHOWN_DIFFERENCES:
            print(f"... and {len(failed) - SHOWN_DIFFERENCES} more option sets that differ")
            break
        print(f"DIFFERENT  input: {case.movie_name}\n           options: quilm-mp4 {shown(case.args, work)}")
        print("\n".join("    " + line for line in found))
    return len(failed)


# ---------------------------------------------------------------------------
# The comparison's own check

WRAPPER = """#!{python}
# This build's tool, with one alteration of what it prints or writes: {kind}.
import re, subprocess, sys
TOOL = {tool!r}
KIND = {kind!r}
args = sys.argv[1:]
result = subprocess.run([TOOL, *args], capture_output=True)
out, err = result.stdout, result.stderr


def changed(data):
    if not data:
        return data
    return (b"x" if data[:1] != b"x" else b"y") + data[1:]


if KIND == "stdout":
    out = changed(out)
elif KIND == "stderr-text":
    err = err.replace(b"InvalidFormat (", b"InvalidFormaT (", 1)
elif KIND == "source-line":
    err = re.sub(rb"(\\[Quilm/[A-Za-z0-9_/]+:)([0-9]+)\\]", lambda m: m.group(1) + b"99999]", err)
    out = re.sub(rb'"line": [0-9]+', b'"line": 99999', out)
elif KIND == "written-file" and "--out" in args:
    path = args[args.index("--out") + 1]
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(changed(data))
sys.stdout.buffer.write(out)
sys.stderr.buffer.write(err)
sys.exit(result.returncode + (1 if KIND == "status" else 0))
"""


def unmasked(tool, case):
    """What the tool prints with `case`, nothing masked."""
    with tempfile.TemporaryDirectory() as cwd:
        result = subprocess.run([tool, *case.args], env=ENV, capture_output=True, timeout=RUN_TIMEOUT,
                                stdin=subprocess.DEVNULL, cwd=cwd)
    return result.stdout, result.stderr


def self_test(tool, fixture_maker, sample, work, jobs):
    """Wrappers that alter one byte are reported; the neutral one and one that
    moves only an exception's source line are not."""
    fixtures = os.path.join(work, "fixtures")
    os.makedirs(fixtures)
    subprocess.run([fixture_maker, fixtures], check=True, timeout=300)
    no_movie = os.path.join(fixtures, "no-movie.mov")
    cases = [Case("sample.mov", [sample]), Case("sample.mov", ["--json", "--blocks", sample]),
             Case("sample.mov", ["--extract", "1", "--out", "track.bin", sample]),
             Case("no-movie.mov", [no_movie]), Case("no-movie.mov", ["--json", no_movie])]
    # wrapper, the cases it must be reported on
    expected = {"neutral": set(), "source-line": set(), "stdout": {0, 1, 2, 4}, "stderr-text": {3, 4},
                "written-file": {2}, "status": {0, 1, 2, 3, 4}}
    checks = failures = 0
    for kind, want in expected.items():
        wrapper = os.path.join(work, "tool-" + kind)
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(WRAPPER.format(python=sys.executable, tool=os.path.abspath(tool), kind=kind))
        os.chmod(wrapper, 0o755)
        runs = os.path.join(work, "runs-" + kind)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            found = list(pool.map(lambda item: compare(*item, tool, wrapper, runs, False), enumerate(cases)))
        got = {number for number, lines in enumerate(found) if lines}
        verdict = "as expected" if got == want else "WRONG"
        print(f"{kind:13} differences reported on cases {sorted(got)}, expected {sorted(want)}: {verdict}")
        checks += 1
        failures += got != want
        if kind == "source-line":
            # The wrapper did change the unmasked output of the failing cases: the mask hid it.
            altered = {number for number, case in enumerate(cases) if unmasked(tool, case) != unmasked(wrapper, case)}
            print(f"{kind:13} changes the unmasked output of cases {sorted(altered)}, expected [3, 4]")
            checks += 1
            failures += altered != {3, 4}
    print(f"self-test: {checks - failures} passed, {failures} failed")
    return 1 if failures else 0


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the source tree (a git checkout) to take the commit from")
    parser.add_argument("--tool", required=True, help="this build's quilm-mp4")
    parser.add_argument("--fixture-maker", required=True, help="this build's quilm-tool-fixtures")
    parser.add_argument("--work-dir", help="where the baseline tool is built and kept (by commit)")
    parser.add_argument("--commit-file", default=os.path.join(HERE, "BASELINE"))
    parser.add_argument("--baseline-tool", help="compare with this tool instead of building the pinned one")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--jobs", type=int, default=cpu_count(),
                        help="tool runs at once, and the baseline build's jobs (default: CMAKE_BUILD_PARALLEL_LEVEL, "
                             "else the CPUs)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder, and every run's files")
    parser.add_argument("--self-test", action="store_true", help="check that the comparison reports a change")
    args = parser.parse_args()
    # The tools run from working directories of their own.
    for name in ("tool", "fixture_maker", "baseline_tool"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    sample = os.path.join(os.path.abspath(args.source), "samples", "sample.mov")
    work = tempfile.mkdtemp(prefix="quilm-baseline-")
    try:
        if args.self_test:
            return self_test(args.tool, args.fixture_maker, sample, work, args.jobs)
        return compare_with_baseline(args, sample, work)
    finally:
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def compare_with_baseline(args, sample, work):
    started = time.monotonic()
    commit = pinned_commit(args.commit_file)
    with concurrent.futures.ThreadPoolExecutor(max(args.jobs, 2)) as pool:
        if args.baseline_tool:
            building = pool.submit(lambda: args.baseline_tool)
        else:
            if not args.work_dir:
                raise SystemExit("--work-dir is needed to build the baseline tool")
            baseline = BaselineBuild(os.path.abspath(args.source), os.path.abspath(args.work_dir), commit, args.cmake,
                                     args.jobs)
            try:
                baseline.check_available()
            except Unavailable as e:
                print(f"the baseline build cannot be had: {e}")
                if in_ci():
                    print("CI must compare with the baseline: failed")
                    return 1
                print("skipped")
                return SKIPPED
            building = pool.submit(baseline.build)
        made = os.path.join(work, "made")
        os.makedirs(made)
        movies = [Movie("sample.mov", sample)]
        movies += fixture_movies(args.fixture_maker, os.path.join(work, "fixtures"))
        movies += make_plain_files(made)
        movies += make_other_tools_movies(made, pool)
        baseline_tool = building.result()
    print(f"inputs ready after {time.monotonic() - started:.0f} s: {len(movies)} files", flush=True)
    # The baseline's tracks: a track the current tool no longer lists is still extracted.
    cases = [case for movie in movies for case in cases_of(movie, baseline_tool)]
    cases += command_line_cases(sample, movies)
    failed = compare_all(cases, baseline_tool, args.tool, work, args.jobs, args.keep)
    print(f"compared {len(cases)} option sets over {len(movies)} inputs with the baseline {commit[:12]} "
          f"in {time.monotonic() - started:.0f} s: {len(cases) - failed} the same, {failed} different")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
