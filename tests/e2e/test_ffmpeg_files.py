#!/usr/bin/env python3
"""End to end on movies that an independent writer made: ffmpeg writes short
.mov files, the tool reads them, and what it reports is checked against the
files' own boxes and against what ffprobe says of them.

Exits 77 (skipped) when ffmpeg or ffprobe is not installed."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

TOOL = None
WORK = None

VIDEO = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate={rate}:duration=2"]
AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate={sample_rate}:duration=2"]

# name, video frame rate (None: audio only), audio codec, channels, sample rate, extra muxer flags
MOVIES = [
    ("twos-stereo", "25", "pcm_s16be", 2, 48000, []),
    ("sowt-mono", "25", "pcm_s16le", 1, 48000, []),
    ("in24-stereo", "25", "pcm_s24be", 2, 48000, []),
    ("twos-audio-only", None, "pcm_s16be", 2, 48000, []),
    ("twos-faststart", "25", "pcm_s16be", 2, 48000, ["-movflags", "+faststart"]),
    ("twos-ntsc", "30000/1001", "pcm_s16be", 2, 48000, []),
    ("lpcm-96k-24bit", "25", "pcm_s24le", 2, 96000, []),
    ("in32-mono", None, "pcm_s32be", 1, 48000, []),
    ("fl32-stereo", "25", "pcm_f32be", 2, 44100, []),
]


def make_movie(name, rate, codec, channels, sample_rate, flags):
    path = os.path.join(WORK, name + ".mov")
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
    if rate:
        args += [a.format(rate=rate) for a in VIDEO]
    args += [a.format(sample_rate=sample_rate) for a in AUDIO]
    args += ["-ac", str(channels)]
    if rate:
        args += ["-c:v", "mpeg4"]
    args += ["-c:a", codec, *flags, path]
    subprocess.run(args, check=True, timeout=120)
    return path


def top_level_boxes(path):
    """(type, offset, size) of every top-level box, read independently."""
    boxes = []
    size_of_file = os.path.getsize(path)
    with open(path, "rb") as f:
        offset = 0
        while offset + 8 <= size_of_file:
            f.seek(offset)
            size, kind = struct.unpack(">I4s", f.read(8))
            header = 8
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0]
                header = 16
            elif size == 0:
                size = size_of_file - offset
            boxes.append((kind.decode("latin-1"), offset, size, header))
            offset += size
    return boxes


def probe(path):
    streams = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
        check=True, capture_output=True, timeout=60).stdout)["streams"]
    packets = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pos,size", "-of", "json", path],
        check=True, capture_output=True, timeout=60).stdout)["packets"]
    return streams, packets


def merged(intervals):
    """Joins touching (start, end) intervals."""
    out = []
    for start, end in sorted(intervals):
        if out and out[-1][1] == start:
            out[-1] = (out[-1][0], end)
        else:
            out.append((start, end))
    return out


class FfmpegMovies(unittest.TestCase):
    def check_movie(self, name, rate, codec, channels, sample_rate, flags):
        path = make_movie(name, rate, codec, channels, sample_rate, flags)
        result = subprocess.run([TOOL, "--json", path], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        blocks = doc["editBlocks"]
        streams, packets = probe(path)

        # Every chunk lies inside the media data, and the chunks tile it.
        mdats = [(o + h, o + s) for kind, o, s, h in top_level_boxes(path) if kind == "mdat" and s > h]
        self.assertEqual(len(mdats), 1)
        start, end = mdats[0]
        for b in blocks:
            self.assertTrue(start <= b["offset"] and b["offset"] + b["size"] <= end, b)
        spans = sorted((b["offset"], b["offset"] + b["size"]) for b in blocks)
        self.assertEqual(merged(spans), [(start, end)], "chunks leave a gap or overlap")
        self.assertEqual(sum(e - s for s, e in spans), end - start)

        # Per track: samples as ffprobe counts them, and the same bytes as its packets.
        tracks = {t["trackId"]: t for t in doc["tracks"]}
        self.assertEqual(len(tracks), len(streams))
        for stream in streams:
            track_id = int(stream["id"], 16)
            track = tracks[track_id]
            mine = [b for b in blocks if b["trackId"] == track_id]
            theirs = [p for p in packets if p["stream_index"] == stream["index"]]
            self.assertEqual(sum(b["sampleCount"] for b in mine), int(stream["nb_frames"]), stream["codec_type"])
            self.assertEqual(merged((b["offset"], b["offset"] + b["size"]) for b in mine),
                             merged((int(p["pos"]), int(p["pos"]) + int(p["size"])) for p in theirs))
            if stream["codec_type"] == "video":
                self.assertEqual(track["handlerType"], "vide")
                self.assertEqual(len(mine), len(theirs))
                self.assertEqual(Fraction(doc["editRate"]["num"], doc["editRate"]["den"]),
                                 Fraction(stream["r_frame_rate"]))
                self.assertEqual(doc["duration"], int(stream["nb_frames"]))
            else:
                self.assertEqual(track["handlerType"], "soun")
                self.assertEqual(track["codingName"], stream["codec_tag_string"])
                self.assertEqual(track["channelCount"], stream["channels"])
                self.assertEqual(track["sampleRate"], int(stream["sample_rate"]))
                self.assertEqual(track["bitsPerSample"], stream["bits_per_sample"])
        if rate is None:
            self.assertEqual(doc["editRate"], {"num": 0, "den": 1})

        self.assertIn(doc["packageName"], ("SoundHandler", "VideoHandler"))
        self.assertFalse(any(ord(c) < 0x20 for c in doc["packageName"]))


def add_cases():
    for movie in MOVIES:
        def test(self, movie=movie):
            self.check_movie(*movie)
        setattr(FfmpegMovies, "test_" + movie[0].replace("-", "_"), test)


add_cases()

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
