#!/usr/bin/env python3
"""End to end for --cut on movies ffmpeg made: ProRes with PCM in .mov, MJPEG
with two PCM tracks, H.264 with B-frames and AAC in .mp4. Each cut is decoded
by ffmpeg again: its pictures must be exactly the source's pictures of the
frames asked for, in the order asked for, and its PCM exactly the source's
sample frames of each segment, back to back. Refusals write nothing.

Exits 77 (skipped) when ffmpeg or ffprobe is not installed."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None
WORK = None

RATE = 25
SECONDS = 3
FRAMES = RATE * SECONDS
GOP = 12  # the H.264 movie's sync sample interval

# name, file name, video codec arguments, audio tracks (codec, sample rate, raw format, bytes per frame)
MOVIES = [
    ("prores", "prores.mov", ["-c:v", "prores_ks", "-profile:v", "0"], [("pcm_s16le", 48000, "s16le", 4)]),
    ("mjpeg", "mjpeg.mov", ["-c:v", "mjpeg", "-q:v", "5"],
     [("pcm_s24le", 48000, "s24le", 6), ("pcm_s16be", 44100, "s16be", 2)]),
    ("h264", "h264.mp4", ["-c:v", "libx264", "-g", str(GOP), "-bf", "2", "-sc_threshold", "0", "-pix_fmt", "yuv420p"],
     [("aac", 48000, None, None)]),
]

# ranges, cut mode
CUTS = [
    ("0..0", "exact"),                    # the first frame
    (f"{FRAMES - 1}..{FRAMES - 1}", "exact"),  # the last frame
    ("30..30", "exact"),                  # one frame inside a GOP
    ("10..14", "exact"),                  # across a GOP boundary
    ("40..49,5..9,20..26", "exact"),      # three segments out of order
    ("3..7,3..7", "exact"),               # one segment twice
    ("14..20,30..31", "keyframe"),        # each start snapped back to its sync sample
    ("0..11,24..35", "exact"),            # segments that start at sync samples
]


NOT_A_RANGE = (" is not a range FIRST..LAST of frames (100..249), seconds (12.5s..20s) or timecodes "
               "(01:00:10:00..01:00:20:00)")
# name, frame rate, start timecode, ranges, the frames they name, the new movie's start timecode
TIMECODES = [
    ("timecode-25", "25", "01:00:00:00", "01:00:01:05..01:00:01:09,20..30", [(30, 34), (20, 30)], "01:00:01:05"),
    ("timecode-2997-drop", "30000/1001", "00:59:59;00", "01:00:00;10..01:00:00;20,5..6", [(40, 50), (5, 6)],
     "01:00:00;10"),
]


def encoders():
    listed = run(["ffmpeg", "-hide_banner", "-encoders"]).stdout.decode()
    return {line.split()[1] for line in listed.splitlines() if len(line.split()) > 1 and line.startswith(" ")}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=300, **kwargs)


def make_movie(name, file_name, video, audio):
    path = os.path.join(WORK, file_name)
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            f"testsrc=size=160x120:rate={RATE}:duration={SECONDS}"]
    for i, (_, sample_rate, _, _) in enumerate(audio):
        args += ["-f", "lavfi", "-i", f"sine=frequency={440 * (i + 1)}:sample_rate={sample_rate}:duration={SECONDS}"]
    args += ["-map", "0:v"]
    for i in range(len(audio)):
        args += ["-map", f"{i + 1}:a"]
    args += video
    for i, (codec, _, _, _) in enumerate(audio):
        args += [f"-c:a:{i}", codec, f"-ac:a:{i}", "2" if codec != "pcm_s16be" else "1"]
    subprocess.run(args + [path], check=True, timeout=300)
    return path


def frame_hashes(path):
    result = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f", "framemd5",
                  "-"], check=True)
    return [line.split(b",")[-1].strip() for line in result.stdout.splitlines() if line and not line.startswith(b"#")]


def pcm_bytes(path, index, raw):
    return run(["ffmpeg", "-v", "error", "-i", path, "-map", f"0:a:{index}", "-c:a", "copy", "-f", raw, "-"],
               check=True).stdout


def frames_of(ranges):
    return [tuple(int(n) for n in segment.split("..")) for segment in ranges.split(",")]


def ceil_div(a, b):
    return -(-a // b)


def pcm_of_segments(whole, sample_rate, frame_bytes, segments):
    """The sample frames that start in each segment's span, back to back."""
    return b"".join(whole[ceil_div(first * sample_rate, RATE) * frame_bytes:
                          ceil_div((last + 1) * sample_rate, RATE) * frame_bytes] for first, last in segments)


class Cuts(unittest.TestCase):
    sources = {}

    @classmethod
    def setUpClass(cls):
        # A movie whose video encoder this ffmpeg lacks is left out, and said so.
        available = encoders()
        for name, file_name, video, audio in MOVIES:
            if video[1] not in available:
                print(f"ffmpeg lacks {video[1]}: the {name} movie is left out")
                continue
            path = make_movie(name, file_name, video, audio)
            cls.sources[name] = (path, frame_hashes(path), audio)

    def source(self, name):
        if name not in self.sources:
            self.skipTest(f"no {name} movie: ffmpeg lacks its encoder")
        return self.sources[name]

    def cut(self, name, ranges, mode, out):
        path = self.source(name)[0]
        result = run([TOOL, "--json", "--cut", ranges, "--cut-mode", mode, path, "--out", out])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return json.loads(result.stdout)["cut"]

    def test_cuts_play_exactly_the_frames_asked_for(self):
        for name in self.sources:
            path, hashes, audio = self.sources[name]
            self.assertEqual(len(hashes), FRAMES)
            for ranges, mode in CUTS:
                with self.subTest(movie=name, ranges=ranges, mode=mode):
                    out = os.path.join(WORK, f"cut-{name}{os.path.splitext(path)[1]}")
                    report = self.cut(name, ranges, mode, out)
                    self.assertEqual(report["bytes"], os.path.getsize(out))
                    segments = [(s["first"], s["last"]) for s in report["segments"]]
                    asked = frames_of(ranges)
                    self.assertEqual([last for _, last in segments], [last for _, last in asked])
                    if mode == "exact":
                        self.assertEqual(segments, asked)
                    wanted = [h for first, last in segments for h in hashes[first:last + 1]]
                    self.assertEqual(frame_hashes(out), wanted)
                    for s in report["segments"]:
                        video = s["tracks"][0]
                        self.assertEqual(video["presented"], s["last"] - s["first"] + 1)
                        self.assertEqual(video["copied"], video["presented"] + video["hidden"])
                        self.assertAlmostEqual(s["t0"], s["first"] / RATE, places=6)
                        self.assertAlmostEqual(s["t1"], (s["last"] + 1) / RATE, places=6)
                        for t in s["tracks"]:
                            if t["kind"] == "pcm":
                                # ffmpeg numbers the audio tracks after the video, from 2.
                                rate = audio[t["track"] - 2][1]
                                first = ceil_div(s["first"] * rate, RATE)
                                end = ceil_div((s["last"] + 1) * rate, RATE)
                                self.assertEqual(t["presented"], end - first)
                                self.assertAlmostEqual(t["t0"], first / rate, places=6)
                                self.assertAlmostEqual(t["t1"], end / rate, places=6)
                    self.check_pcm(path, out, audio, segments)
                    starts_at_sync = name != "h264" or all(first % GOP == 0 for first, _ in segments)
                    whole_gops = all(first % GOP == 0 and (last + 1) % GOP == 0 for first, last in segments)
                    if name != "h264" or whole_gops:
                        # Intra-only codings, and whole GOPs: no picture reorders across a segment's ends.
                        self.assertEqual([s["tracks"][0]["hidden"] for s in report["segments"]],
                                         [0] * len(segments))
                    if starts_at_sync:
                        decoded = run(["ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"])
                        self.assertEqual((decoded.returncode, decoded.stderr), (0, b""))

    def check_pcm(self, source, out, audio, segments):
        for index, (_, sample_rate, raw, frame_bytes) in enumerate(audio):
            if raw is None:
                continue
            wanted = pcm_of_segments(pcm_bytes(source, index, raw), sample_rate, frame_bytes, segments)
            self.assertEqual(pcm_bytes(out, index, raw), wanted, f"audio track {index}")

    def test_intra_codings_hide_nothing(self):
        for name in ("prores", "mjpeg"):
            with self.subTest(movie=name):
                self.source(name)
                report = self.cut(name, "40..49,5..9", "exact", os.path.join(WORK, "intra.mov"))
                for s in report["segments"]:
                    self.assertTrue(all(t["hidden"] == 0 for t in s["tracks"]), s)

    def test_keyframe_mode_hides_no_frame_and_says_what_it_added(self):
        path = self.source("h264")[0]
        out = os.path.join(WORK, "keyframe.mp4")
        result = run([TOOL, "--cut", "14..20", "--cut-mode", "keyframe", path, "--out", out])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(b"(frames 12..13 added to start at a sync sample)", result.stdout)
        self.assertIn(b"track 1 (video): 9 presented, 9 samples copied, 0 hidden by the edit", result.stdout)

    def test_timecode_ranges_and_a_timecode_sample_per_segment(self):
        self.source("prores")
        for name, rate, start, ranges, frames, timecode in TIMECODES:
            with self.subTest(movie=name):
                source = os.path.join(WORK, name + ".mov")
                subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                f"testsrc=size=160x120:rate={rate}:duration={SECONDS}", "-c:v", "prores_ks",
                                "-timecode", start, source], check=True, timeout=300)
                out = os.path.join(WORK, "cut-" + name + ".mov")
                result = run([TOOL, "--json", "--cut", ranges, source, "--out", out])
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                segments = json.loads(result.stdout)["cut"]["segments"]
                self.assertEqual([(s["first"], s["last"]) for s in segments], frames)
                self.assertEqual([t["kind"] for t in segments[0]["tracks"]], ["video", "timecode"])
                hashes = frame_hashes(source)
                self.assertEqual(frame_hashes(out), [h for first, last in frames for h in hashes[first:last + 1]])
                tags = json.loads(run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", out],
                                      check=True).stdout)["streams"]
                self.assertEqual([s.get("tags", {}).get("timecode") for s in tags], [timecode, timecode])

    def test_tracks_keeps_only_the_tracks_named(self):
        path, hashes, audio = self.source("mjpeg")
        out = os.path.join(WORK, "two-tracks.mov")
        result = run([TOOL, "--cut", "10..20,40..44", "--tracks", "1,3", path, "--out", out])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        streams = json.loads(run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", out],
                                 check=True).stdout)["streams"]
        self.assertEqual([s["codec_name"] for s in streams], ["mjpeg", "pcm_s16be"])
        self.assertEqual(frame_hashes(out), hashes[10:21] + hashes[40:45])
        _, sample_rate, raw, frame_bytes = audio[1]
        wanted = pcm_of_segments(pcm_bytes(path, 1, raw), sample_rate, frame_bytes, [(10, 20), (40, 44)])
        self.assertEqual(pcm_bytes(out, 0, raw), wanted)

    def test_two_runs_give_the_same_bytes(self):
        outs = []
        for i in range(2):
            out = os.path.join(WORK, f"again-{i}.mp4")
            self.cut("h264", "40..49,5..9,20..26", "exact", out)
            with open(out, "rb") as f:
                outs.append(f.read())
        self.assertEqual(outs[0], outs[1])

    def test_refusals_write_nothing(self):
        source = self.source("prores")[0]
        not_a_movie = os.path.join(WORK, "text.mov")
        with open(not_a_movie, "w") as f:
            f.write("no movie here\n")
        link = os.path.join(WORK, "link.mov")
        if not os.path.lexists(link):
            os.symlink(not_a_movie, link)
        fifo = os.path.join(WORK, "fifo.mov")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        out = os.path.join(WORK, "refused.mov")
        audio_only = os.path.join(WORK, "audio-only.mov")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le", audio_only],
                       check=True, timeout=300)
        rows = [
            (["--cut", "", source], 2, "quilm-mp4: --cut needs RANGES"),
            (["--cut", "9..3", source], 2, "quilm-mp4: --cut: the range '9..3' ends before it starts"),
            (["--cut", "1-2", source], 2, "quilm-mp4: --cut: '1-2'" + NOT_A_RANGE),
            (["--cut", "0..1,", source], 2, "quilm-mp4: --cut: ''" + NOT_A_RANGE),
            (["--cut", "01:00:00:00..01:00:00:01", source], 2,
             f"quilm-mp4: {source}: --cut: the range '01:00:00:00..01:00:00:01' is in timecode, and the file has none"),
            (["--cut", "1s..1s", source], 2, "quilm-mp4: --cut: the range '1s..1s' is empty"),
            (["--cut", f"0..{FRAMES}", source], 2,
             f"quilm-mp4: {source}: --cut: the range '0..{FRAMES}' passes the last frame, {FRAMES - 1}"),
            (["--cut", "10s..12s", source], 2, f"quilm-mp4: {source}: --cut: the range '10s..12s' holds no frame"),
            (["--cut", "0..1", "--tracks", "9", source], 2, f"quilm-mp4: {source}: --tracks: the file has no track 9"),
            (["--cut", "0..1", "--cut-mode", "fast", source], 2, "quilm-mp4: --cut-mode is exact or keyframe, not 'fast'"),
            (["--cut", "0..1", "--frames", "0", "1", source], 2,
             "quilm-mp4: --cut cannot be combined with --extract, --recover, --bounds, --frames, --picture, --samples "
             "or --blocks"),
            (["--cut", "0..1", source, source], 2, "quilm-mp4: --cut reads one FILE only"),
            (["--cut-mode", "keyframe", source], 2, "quilm-mp4: --cut-mode needs --cut RANGES"),
            (["--cut", "0..1", "--tracks", "1,x", source], 2,
             "quilm-mp4: --tracks needs track IDs separated by commas, not '1,x'"),
            (["--tracks", "1", source], 2, "quilm-mp4: --tracks needs --cut RANGES"),
            (["--cut", "0..1", audio_only], 1, f"quilm-mp4: {audio_only}: --cut: the file has no video frames to cut"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args):
                result = run([TOOL, *args, "--out", out])
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr.decode().splitlines()[0], message)
                self.assertFalse(os.path.exists(out))
        result = run([TOOL, "--cut", "0..1", source])
        self.assertEqual((result.returncode, result.stderr.decode().splitlines()[0]),
                         (2, "quilm-mp4: --cut needs --out OUT"))
        result = run([TOOL, "--cut", "0..1", not_a_movie, "--out", out])
        self.assertEqual(result.returncode, 1)
        self.assertIn("Unable to retrieve mandatory 'moov' box", result.stderr.decode())
        self.assertFalse(os.path.exists(out))
        for target, message in [(source, f"--out {source} is the input file; it is never overwritten"),
                                (link, f"--out {link} is not a regular file; it is never replaced"),
                                (fifo, f"--out {fifo} is not a regular file; it is never replaced"),
                                (WORK, f"--out {WORK} is not a regular file; it is never replaced")]:
            with self.subTest(target=target):
                before = sorted(os.listdir(WORK))
                result = run([TOOL, "--cut", "0..1", source, "--out", target])
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines()[0], f"quilm-mp4: {source}: {message}")
                self.assertEqual(sorted(os.listdir(WORK)), before)
        self.assertTrue(os.path.islink(link))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    if shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None:
        print("ffmpeg or ffprobe not installed: skipped")
        sys.exit(77)
    TOOL = args.tool
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        program = unittest.main(argv=[sys.argv[0], *rest], verbosity=1, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
