#!/usr/bin/env python3
"""End to end on movies that an independent writer made: ffmpeg writes short
.mov files, the tool reads them, and what it reports is checked against the
files' own boxes and against what ffprobe says of them.

Exits 77 (skipped) when ffmpeg or ffprobe is not installed."""

import argparse
import functools
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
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


# Fragmented recordings: name, container, audio codec, muxer options, and
# whether the 'moov' holds no samples (then sample counts equal packet
# counts; a 'moov' with PCM samples counts audio frames, not packets).
FRAGMENT_FLAGS = [
    ("keyframe", ["-movflags", "frag_keyframe+empty_moov"]),
    ("default-base-moof", ["-movflags", "frag_keyframe+empty_moov+default_base_moof"]),
    ("omit-tfhd-offset", ["-movflags", "frag_keyframe+empty_moov+omit_tfhd_offset"]),
    ("separate-moof", ["-movflags", "frag_keyframe+empty_moov+separate_moof"]),
    ("every-frame", ["-movflags", "frag_every_frame+empty_moov"]),
    ("duration", ["-frag_duration", "500000", "-movflags", "+empty_moov"]),
    ("dash", ["-movflags", "+dash"]),
    ("cmaf", ["-movflags", "+cmaf"]),
]
FRAGMENTED = [(f"{name}-{codec}-{ext}", ext, codec, flags)
              for name, flags in FRAGMENT_FLAGS
              for ext, codec in (("mov", "pcm_s16le"), ("mov", "aac"), ("mp4", "aac"))]
# Samples both in 'moov' and in fragments: PCM counts sample frames in both.
FRAGMENTED.append(("samples-in-moov-pcm_s16be-mov", "mov", "pcm_s16be", ["-movflags", "frag_keyframe"]))
# PCM fragments of about a second, at 25 and 29.97 fps.
FRAGMENTED += [(f"second-fragments-{fps}", "mov", "pcm_s16le", ["-frag_duration", "1000000", "-r", rate])
               for fps, rate in (("25", "25"), ("2997", "30000/1001"))]

# GStreamer's fragmenting muxers, when gst-launch-1.0 and the elements are there.
GSTREAMER = [
    ("qtmux-jpeg-pcm", "mov",
     "videotestsrc num-buffers=50 ! video/x-raw,framerate=25/1,width=160,height=120 ! jpegenc ! queue ! "
     "qtmux fragment-duration=500 name=m ! filesink location={path} "
     "audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2,format=S16LE ! "
     "queue ! m."),
    ("mp4mux-h264-aac", "mp4",
     "videotestsrc num-buffers=50 ! video/x-raw,framerate=25/1,width=160,height=120 ! x264enc ! queue ! "
     "mp4mux fragment-duration=500 name=m ! filesink location={path} "
     "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! queue ! m."),
]


def make_fragmented(name, ext, codec, flags):
    path = os.path.join(WORK, name + "." + ext)
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
    args += [a.format(rate=25) for a in VIDEO]
    args += [a.format(sample_rate=48000) for a in AUDIO]
    args += ["-c:v", "mpeg4", "-g", "10", "-c:a", codec, *flags, path]
    subprocess.run(args, check=True, timeout=120)
    return path


def frame_bytes_of(stream):
    """Bytes per sample frame of a PCM stream; None for any other."""
    if not stream["codec_name"].startswith("pcm_"):
        return None
    return int(stream["channels"]) * int(stream["bits_per_sample"]) // 8


def sample_units(stream, packets):
    """The samples the reader counts, as (dts, duration, pos, size), in
    decode order: packets, and for PCM the sample frames of each packet
    (whose duration in the stream's time base is its frame count)."""
    frame_bytes = frame_bytes_of(stream)
    units = []
    for p in sorted(packets, key=lambda p: int(p["dts"])):
        dts, pos, size = int(p["dts"]), int(p["pos"]), int(p["size"])
        if frame_bytes is None:
            units.append((dts, int(p["duration"]), pos, size))
            continue
        assert int(p["duration"]) == size // frame_bytes, "a PCM packet lasts its frames"
        units += [(dts + k, 1, pos + k * frame_bytes, frame_bytes) for k in range(size // frame_bytes)]
    return units


def tool_json(path):
    result = subprocess.run([TOOL, "--json", path], capture_output=True, timeout=60)
    return result.returncode, result


class FragmentedMovies(unittest.TestCase):
    """Every packet ffprobe finds lies inside exactly one delivered block of
    its track, the blocks of a track hold exactly its packets' bytes, and
    duration and edit rate agree with ffprobe."""

    def check_against_ffprobe(self, path):
        code, result = tool_json(path)
        self.assertEqual(code, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        blocks = doc["editBlocks"]
        streams, packets = probe(path)
        self.assertGreater(len(packets), 0)
        for stream in streams:
            track_id = int(stream["id"], 16)
            mine = sorted((b for b in blocks if b["trackId"] == track_id), key=lambda b: b["offset"])
            theirs = [p for p in packets if p["stream_index"] == stream["index"]]
            starts = [b["offset"] for b in mine]
            for p in theirs:
                begin, end = int(p["pos"]), int(p["pos"]) + int(p["size"])
                holding = [b for b in mine if b["offset"] <= begin and end <= b["offset"] + b["size"]]
                self.assertEqual(len(holding), 1, f"packet at {begin} of track {track_id} lies in {len(holding)} blocks")
            self.assertEqual(sum(b["size"] for b in mine), sum(int(p["size"]) for p in theirs), stream["codec_type"])
            self.assertEqual(len(starts), len(set(starts)))
            # Packets, or the sample frames of PCM, in every layout.
            frame_bytes = frame_bytes_of(stream)
            samples = len(theirs) if frame_bytes is None else sum(int(p["size"]) for p in theirs) // frame_bytes
            self.assertEqual(sum(b["sampleCount"] for b in mine), samples, stream["codec_type"])

            if stream["codec_type"] == "video":
                self.assertEqual(doc["duration"], len(theirs))
                self.assertEqual(Fraction(doc["editRate"]["num"], doc["editRate"]["den"]),
                                 Fraction(stream["r_frame_rate"]))
        return doc

    def test_a_recording_cut_inside_a_fragment_gives_the_fragments_before(self):
        path = make_fragmented("cut-source", "mov", "pcm_s16le", ["-movflags", "frag_keyframe+empty_moov"])
        code, result = tool_json(path)
        self.assertEqual(code, 0)
        whole = json.loads(result.stdout)["editBlocks"]
        moofs = [(o, o + s) for kind, o, s, h in top_level_boxes(path) if kind == "moof"]
        self.assertGreater(len(moofs), 2)
        for cut in (moofs[2][0] + 20, (moofs[2][1] + moofs[3][0]) // 2 if len(moofs) > 3 else moofs[2][1] + 8):
            with open(path, "rb") as f:
                head = f.read(cut)
            cut_path = os.path.join(WORK, f"cut-{cut}.mov")
            with open(cut_path, "wb") as f:
                f.write(head)
            code, result = tool_json(cut_path)
            self.assertEqual(code, 0, result.stderr.decode())
            # Every 'moof' that the file holds whole is delivered, with the
            # chunks its runs describe, even where the media data is cut.
            complete = [start for start, end in moofs if end <= cut]
            first_missing = next((start for start, end in moofs if end > cut), None)
            expected = [b for b in whole if first_missing is None or b["offset"] < first_missing]
            self.assertEqual(json.loads(result.stdout)["editBlocks"], expected, f"cut at {cut}")
            self.assertGreater(len(complete), 0)


# Professional video beside PCM, as ffmpeg stores it: each video chunk
# before its audio. name, encoder options, frame rate, PCM coding.
SELECTION_MOVIES = [
    ("prores-25", ["-c:v", "prores_ks"], "25", "pcm_s24le"),
    ("prores-2997", ["-c:v", "prores_ks"], "30000/1001", "pcm_s16le"),
    ("dnxhr-25", ["-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"], "25", "pcm_s16le"),
    ("dnxhr-2997", ["-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"], "30000/1001", "pcm_s24le"),
]


def probe_packets(path):
    doc = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-show_entries",
         "packet=stream_index,pts,duration,pos,size,flags", "-of", "json", path],
        check=True, capture_output=True, timeout=60).stdout)
    return doc["streams"], doc["packets"]


class FrameSelection(unittest.TestCase):
    """--frames with --extract gives exactly the PCM samples whose spans
    overlap those frames, computed here from ffprobe's packets."""

    def expected_pcm(self, path, first, count):
        streams, packets = probe_packets(path)
        video = next(s for s in streams if s["codec_type"] == "video")
        audio = next(s for s in streams if s["codec_type"] == "audio")
        vtb, atb = Fraction(video["time_base"]), Fraction(audio["time_base"])
        frames = sorted((int(p["pts"]), int(p["duration"])) for p in packets if p["stream_index"] == video["index"])
        self.assertEqual(len(frames), int(video["nb_frames"]))
        last = min(first + count, len(frames)) if count != -1 else len(frames)
        t0 = frames[first][0] * vtb
        t1 = frames[last][0] * vtb if last < len(frames) else (frames[-1][0] + frames[-1][1]) * vtb
        frame_bytes = int(audio["channels"]) * int(audio["bits_per_sample"]) // 8
        with open(path, "rb") as f:
            data = f.read()
        out = bytearray()
        for p in sorted((p for p in packets if p["stream_index"] == audio["index"]), key=lambda p: int(p["pts"])):
            pts, pos = int(p["pts"]), int(p["pos"])
            for k in range(int(p["size"]) // frame_bytes):
                start, end = (pts + k) * atb, (pts + k + 1) * atb
                if start < t1 and end > t0:
                    out += data[pos + k * frame_bytes:pos + (k + 1) * frame_bytes]
        return bytes(out), last - first

    def check_selection(self, name, encoder, rate, pcm):
        path = os.path.join(WORK, name + ".mov")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size=256x144:rate={rate}:duration=3", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=3", *encoder, "-c:a", pcm, "-ac", "2", path],
                       check=True, timeout=120)
        code, result = tool_json(path)
        self.assertEqual(code, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        blocks = doc["editBlocks"]
        self.assertEqual(blocks[0]["trackId"], 1, "ffmpeg stores the video chunk first")
        streams, _ = probe_packets(path)
        self.assertEqual(doc["duration"], int(next(s for s in streams if s["codec_type"] == "video")["nb_frames"]))
        for first, count in ((10, 7), (0, 1), (33, 20), (60, -1)):
            with self.subTest(first=first, count=count):
                out = os.path.join(WORK, f"{name}-{first}.pcm")
                result = subprocess.run([TOOL, "--json", "--frames", str(first), str(count), "--extract", "2",
                                         "--out", out, path], capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                selection = json.loads(result.stdout)["selection"]
                expected, frames = self.expected_pcm(path, first, count)
                self.assertEqual((selection["result"], selection["count"]), ("selected", frames))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), expected)
                # The video's selected samples, each exactly a packet ffprobe finds.
                probed = json.loads(subprocess.run(
                    ["ffprobe", "-v", "error", "-show_streams", "-show_entries", "packet=stream_index,dts,pos,size,flags",
                     "-of", "json", path], check=True, capture_output=True, timeout=60).stdout)
                streams, packets = probed["streams"], probed["packets"]
                video = next(s for s in streams if s["codec_type"] == "video")
                last = first + frames - 1
                self.assertEqual(extracted_video(path, first, count, video, packets),
                                 video_packets(path, first, last, video, packets))


SINE = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate={rate}:duration=1"]
PICTURE = ["-f", "lavfi", "-i", "testsrc=size={size}:rate={fps}:duration={seconds}"]
ANAMORPHIC = ["-vf", "setsar=16/15"]
DNXHR = ["-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"]

# name, extension, ffmpeg input and output arguments, the encoder they need
DETAIL_MOVIES = [
    *[("pcm-" + c, "mov", [*[a.format(rate=48000) for a in SINE], "-ac", "2", "-c:a", "pcm_" + c], None)
      for c in ("s16be", "s16le", "s24be", "s24le", "s32be", "s32le", "f32be", "f32le", "f64be")],
    ("lpcm-96k-be", "mov", [*[a.format(rate=96000) for a in SINE], "-c:a", "pcm_s24be"], None),
    ("lpcm-96k-le", "mov", [*[a.format(rate=96000) for a in SINE], "-c:a", "pcm_s24le"], None),
    *[("aac-" + layout + "-" + ext, ext,
       [*[a.format(rate=48000) for a in SINE], *args, "-c:a", "aac", "-metadata:s:a:0", "language=" + language], None)
      for ext, language in (("mp4", "deu"), ("mov", "eng"))
      for layout, args in (("mono", ["-ac", "1"]), ("5.1", ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"]))],
    *[(name + "-" + size, ext,
       [*[a.format(size=size, fps=25, seconds=0.2) for a in PICTURE], *(ANAMORPHIC if size == "720x576" else []),
        *codec], codec[1] if codec[0] == "-c:v" else None)
      for size in ("1920x1080", "720x576")
      for name, ext, codec in (("prores", "mov", ["-c:v", "prores_ks"]), ("dnxhr", "mov", DNXHR),
                               ("h264", "mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]))],
    ("prores-interlaced", "mov", [*[a.format(size="720x576", fps=25, seconds=0.2) for a in PICTURE],
                                  "-c:v", "prores_ks", "-field_order", "tt", "-flags", "+ildct+ilme"], "prores_ks"),
    ("timecode-25", "mov", [*[a.format(size="320x240", fps=25, seconds=0.4) for a in PICTURE],
                            "-c:v", "prores_ks", "-timecode", "10:00:00:00"], "prores_ks"),
    ("timecode-2997-drop", "mov", [*[a.format(size="320x240", fps="30000/1001", seconds=0.4) for a in PICTURE],
                                   "-c:v", "prores_ks", "-timecode", "01:00:00;00"], "prores_ks"),
]

# QuickTime language codes as ffmpeg names them (the few the tests write).
QUICKTIME_LANGUAGES = {0: "eng", 1: "fra", 2: "deu"}
UNSPECIFIED_QUICKTIME_LANGUAGE = 0x7FFF


@functools.lru_cache(maxsize=None)
def encoders():
    listed = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, timeout=60).stdout.decode()
    return {line.split()[1] for line in listed.splitlines() if len(line.split()) > 1}


def have_encoder(name):
    return name is None or name in encoders()


def ffmpeg(path, args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args, path], check=True, timeout=300)
    return path


class TrackDetails(unittest.TestCase):
    """The tool's track details agree with ffprobe on the fields both give:
    PCM short name, channels, sample rate, picture size, pixel aspect, field
    order, time base, duration, language and timecode."""

    def details_of(self, path):
        returncode, result = tool_json(path)
        self.assertEqual(returncode, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        return {t["trackId"]: t for t in doc["tracks"]}

    def expected_duration_ts(self, details):
        # ffprobe gives the duration the edit list plays, in the media's time
        # scale; 'mdhd' gives all the media holds.
        edits = details["editList"]
        if edits and edits["changesTimeline"]:
            played = [e for e in edits["edits"] if e["mediaTime"] != -1]
            self.assertEqual(len(played), 1)
            scaled = Fraction(played[0]["segmentDuration"] * details["mediaTimeScale"], details["movieTimeScale"])
            return round(scaled)
        return details["mediaDuration"]

    def check_details(self, name, ext, args, encoder):
        if not have_encoder(encoder):
            self.skipTest("ffmpeg lacks the encoder " + encoder)
        path = ffmpeg(os.path.join(WORK, name + "." + ext), args)
        tracks = self.details_of(path)
        streams, _ = probe(path)
        timecodes = [t for t in tracks.values() if t["details"]["timecode"]]
        compared = 0
        for stream in streams:
            track = tracks[int(stream["id"], 16)]
            details = track["details"]
            self.assertEqual(stream["time_base"], "1/%d" % details["mediaTimeScale"], name)
            self.assertEqual(stream.get("duration_ts"), self.expected_duration_ts(details), name)
            language = stream.get("tags", {}).get("language")
            if details["isoLanguage"]:
                self.assertEqual(language, details["isoLanguage"], name)
            elif details["language"] == UNSPECIFIED_QUICKTIME_LANGUAGE:
                self.assertIsNone(language, name)
            else:
                self.assertEqual(language, QUICKTIME_LANGUAGES[details["language"]], name)
            if stream["codec_type"] == "audio":
                compared += 1
                if stream["codec_name"].startswith("pcm_"):
                    self.assertEqual(stream["codec_name"], "pcm_" + details["pcm"]["shortName"], name)
                    self.assertIsNone(details["pcm"]["conflict"])
                    channels, rate = track["channelCount"], track["sampleRate"]
                else:
                    audio = details["mpeg4Audio"]
                    self.assertEqual(stream["codec_name"], "aac")
                    channels, rate = audio["channelCount"], audio["sampleRate"]
                self.assertEqual(stream["channels"], channels, name)
                self.assertEqual(int(stream["sample_rate"]), rate, name)
            elif stream["codec_type"] == "video":
                compared += 1
                picture = details["picture"]
                self.assertEqual((stream["width"], stream["height"]), (picture["width"], picture["height"]), name)
                aspect = picture["pixelAspect"]
                self.assertIsNotNone(aspect, name)
                ratio = Fraction(aspect["horizontalSpacing"], aspect["verticalSpacing"])
                self.assertEqual(stream["sample_aspect_ratio"], "%d:%d" % (ratio.numerator, ratio.denominator), name)
                if picture["fields"]:
                    self.assertEqual(stream.get("field_order"), picture["fields"]["fieldOrder"], name)
                else:
                    self.assertIn(stream.get("field_order"), (None, "progressive"), name)
                timecode = stream.get("tags", {}).get("timecode")
                if timecodes:
                    self.assertEqual(timecode, timecodes[0]["details"]["timecode"]["start"], name)
                else:
                    self.assertIsNone(timecode, name)
        self.assertGreater(compared, 0)

    def test_an_edit_list_that_starts_into_the_media(self):
        if not have_encoder("libx264"):
            self.skipTest("ffmpeg lacks libx264")
        source = ffmpeg(os.path.join(WORK, "edit-source.mov"),
                        [*[a.format(size="320x240", fps=25, seconds=3) for a in PICTURE],
                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
                         "-c:v", "libx264", "-g", "10", "-c:a", "pcm_s16le"])
        path = ffmpeg(os.path.join(WORK, "edit.mov"), ["-ss", "1.3", "-i", source, "-c", "copy"])
        tracks = self.details_of(path)
        video = [t for t in tracks.values() if t["handlerType"] == "vide"][0]["details"]
        self.assertTrue(video["editList"]["changesTimeline"])
        self.assertGreater(video["editList"]["edits"][-1]["mediaTime"], 0)
        streams, _ = probe(path)
        for stream in streams:
            details = tracks[int(stream["id"], 16)]["details"]
            self.assertEqual(stream.get("duration_ts"), self.expected_duration_ts(details))
        human = subprocess.run([TOOL, path], capture_output=True, timeout=60).stdout.decode()
        self.assertRegex(human, r"Edit list:  1 edit, starts \d+\.\d{3} s into the media")


class FramesPastTheEnd(unittest.TestCase):
    """--frames that reach past the frames ffprobe counts select those there
    are, or none, with a frames-out-of-range warning that --strict fails on."""

    def test_fewer_frames_or_none_than_asked(self):
        path = ffmpeg(os.path.join(WORK, "frames-past-the-end.mp4"),
                      [*[a.format(size="160x120", fps=25, seconds=1) for a in PICTURE], "-c:v", "mpeg4"])
        streams, _ = probe(path)
        frames = int(streams[0]["nb_frames"])
        for first, count, selected in [(frames - 2, 20, 2), (frames, 1, 0), (frames - 2, 2, 2), (0, -1, frames)]:
            with self.subTest(first=first, count=count):
                result = subprocess.run([TOOL, "--json", "--frames", str(first), str(count), path], capture_output=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                doc = json.loads(result.stdout)
                self.assertEqual(doc["selection"]["count"], selected)
                short = count != -1 and selected < count
                self.assertEqual([w["code"] for w in doc["warnings"]], ["frames-out-of-range"] if short else [])
                strict = subprocess.run([TOOL, "--strict", "--frames", str(first), str(count), path],
                                        capture_output=True, timeout=60)
                self.assertEqual(strict.returncode, 1 if short else 0)


# Fragmented recordings for selection by decode times: name, muxer flags.
FRAGMENTED_SELECTION = [
    ("dash", ["-movflags", "+dash"]),
    ("every-frame", ["-movflags", "frag_every_frame+empty_moov"]),
    ("delay-moov", ["-movflags", "frag_keyframe+empty_moov+delay_moov"]),
]


class FragmentedFrameSelection(unittest.TestCase):
    """--frames on fragmented files selects, of each track, exactly the
    samples whose spans overlap the frames' span, computed here from
    ffprobe's decode times: packets, and the sample frames of PCM packets.
    PCM, so that no edit list shifts ffprobe's times away from the stored
    ones."""

    def check_fragmented_selection(self, name, flags):
        path = make_fragmented("selection-" + name, "mov", "pcm_s16le", flags)
        doc = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-show_entries",
             "packet=stream_index,dts,duration,pos,size,flags", "-of", "json", path],
            check=True, capture_output=True, timeout=60).stdout)
        streams, packets = doc["streams"], doc["packets"]
        video = next(s for s in streams if s["codec_type"] == "video")
        by_stream = {s["index"]: sorted((p for p in packets if p["stream_index"] == s["index"]),
                                        key=lambda p: int(p["dts"])) for s in streams}
        frames = by_stream[video["index"]]
        vtb = Fraction(video["time_base"])
        for first, count in ((0, 1), (10, 7), (47, 3), (30, -1)):
            with self.subTest(first=first, count=count):
                last = len(frames) - 1 if count == -1 else min(first + count, len(frames)) - 1
                t0 = int(frames[first]["dts"]) * vtb
                # The last frame ends at the next one's decode time, as these files have no gaps.
                end = int(frames[last + 1]["dts"]) if last + 1 < len(frames) else \
                    int(frames[last]["dts"]) + int(frames[last]["duration"])
                t1 = end * vtb
                result = subprocess.run([TOOL, "--json", "--frames", str(first), str(count), path],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                out = json.loads(result.stdout)
                selected = {t["trackId"]: t for t in out["selection"]["tracks"]}
                for stream in streams:
                    track_id = int(stream["id"], 16)
                    tb = Fraction(stream["time_base"])
                    mine = sample_units(stream, by_stream[stream["index"]])
                    if stream is video:
                        # From the key frame decoding starts at, the last one up to the first frame.
                        sync = selected[track_id]["firstSyncSample"]
                        video_packets = by_stream[stream["index"]]  # one sample each
                        self.assertEqual(sync, max(k for k in range(first + 1) if "K" in video_packets[k]["flags"]))
                        wanted = list(range(sync, last + 1))
                    else:
                        wanted = [k for k, (dts, duration, _, _) in enumerate(mine)
                                  if dts * tb < t1 and (dts + duration) * tb > t0]
                    if not wanted:
                        self.assertNotIn(track_id, selected)
                        continue
                    self.assertIn(track_id, selected)
                    blocks = [b for b in out["editBlocks"] if b["trackId"] == track_id]
                    in_file_order = sorted(mine, key=lambda u: u[2])
                    start = next(k for k, u in enumerate(in_file_order) if u[2] == blocks[0]["offset"])
                    self.assertEqual(start + selected[track_id]["skipSamples"], wanted[0], stream["codec_type"])
                    # From the first to the last in sample order: where a decode time
                    # goes back (the last fragments of frag_every_frame), samples
                    # between them that do not overlap are delivered too.
                    self.assertEqual(selected[track_id]["sampleCount"], wanted[-1] - wanted[0] + 1,
                                     stream["codec_type"])


def video_packets(path, first, last, video, packets):
    """The bytes of video packets first .. last in decode order, where ffprobe
    puts them, from the last key frame at or before the first: where the
    decoding of the selection starts."""
    mine = sorted((p for p in packets if p["stream_index"] == video["index"]),
                  key=lambda p: int(p["dts"] if "dts" in p else p["pts"]))
    start = max(k for k in range(first + 1) if "K" in mine[k]["flags"])
    with open(path, "rb") as f:
        data = f.read()
    return b"".join(data[int(p["pos"]):int(p["pos"]) + int(p["size"])] for p in mine[start:last + 1])


def extracted_video(path, first, count, video, packets):
    """What --frames FIRST COUNT --extract writes of the video track."""
    out = path + f".video-{first}-{count}"
    subprocess.run([TOOL, "--frames", str(first), str(count), "--extract", str(int(video["id"], 16)), "--out", out,
                    path], check=True, capture_output=True, timeout=60)
    with open(out, "rb") as f:
        return f.read()


class FragmentedPcm(unittest.TestCase):
    """Fragmented PCM in fragments of a second (-frag_duration), whose runs
    hold packets of 1,024 frames: the reader counts sample frames, --frames
    trims them to the frame, and --extract writes exactly the audio that
    ffmpeg decodes for the frames' time."""

    def make(self, name, fps):
        path = os.path.join(WORK, "pcm-seconds-" + name + ".mov")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc=size=160x120:rate={fps}:duration=4",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                        "-c:v", "mpeg4", "-g", "10", "-c:a", "pcm_s16le", "-frag_duration", "1000000", path],
                       check=True, timeout=120)
        return path

    def decoded(self, path, first_frame, end_frame):
        """ffmpeg's own decode of sample frames first_frame .. end_frame - 1."""
        return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a",
                               "-af", f"atrim=start_sample={first_frame}:end_sample={end_frame}",
                               "-f", "s16le", "-"], check=True, capture_output=True, timeout=60).stdout

    def check(self, name, fps, exact_sizes):
        path = self.make(name, fps)
        streams, packets = probe_packets(path)
        video = next(s for s in streams if s["codec_type"] == "video")
        audio = next(s for s in streams if s["codec_type"] == "audio")
        audio_id = int(audio["id"], 16)
        code, result = tool_json(path)
        self.assertEqual(code, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        samples = sum(b["sampleCount"] for b in doc["editBlocks"] if b["trackId"] == audio_id)
        self.assertEqual(samples, int(audio["duration_ts"]))
        self.assertEqual(Fraction(audio["time_base"]), Fraction(1, 48000))
        human = subprocess.run([TOOL, path], capture_output=True, timeout=60).stdout.decode()
        self.assertRegex(human, r"\n +%d +soun .* %d +%d\n" % (audio_id, samples, samples * 2))
        vtb = Fraction(video["time_base"])
        frames = sorted((int(p["pts"]), int(p["duration"])) for p in packets if p["stream_index"] == video["index"])
        for first, count in ((25, 1), (72, 3), (0, 10), (90, -1)):
            with self.subTest(first=first, count=count):
                last = len(frames) - 1 if count == -1 else first + count - 1
                t0 = frames[first][0] * vtb
                t1 = (frames[last][0] + frames[last][1]) * vtb
                # The sample frames whose spans overlap [t0, t1), of those the track holds.
                begin, end = math.floor(t0 * 48000), min(math.ceil(t1 * 48000), samples)
                out = os.path.join(WORK, f"pcm-seconds-{name}-{first}.pcm")
                result = subprocess.run([TOOL, "--json", "--frames", str(first), str(count), "--extract",
                                         str(audio_id), "--out", out, path], capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                selected = {t["trackId"]: t for t in json.loads(result.stdout)["selection"]["tracks"]}
                self.assertEqual(selected[audio_id]["sampleCount"], end - begin)
                with open(out, "rb") as f:
                    written = f.read()
                self.assertEqual(len(written), (end - begin) * 2)
                if (first, count) in exact_sizes:
                    self.assertEqual(len(written), exact_sizes[(first, count)])
                self.assertEqual(written, self.decoded(path, begin, end))
                self.assertEqual(extracted_video(path, first, count, video, packets), video_packets(
                    path, first, last, video, packets))

    def test_25_fps(self):
        # One frame of 25 fps is 1,920 mono 16-bit frames.
        self.check("25", "25", {(25, 1): 3840, (72, 3): 11520})

    def test_2997_fps(self):
        self.check("2997", "30000/1001", {})


class PcmEntriesLongerThanTheirFrames(unittest.TestCase):
    """ffmpeg's fragmented .mov with H.264 gives the first PCM entry of
    1,024 frames a duration of 4,864 ticks: each frame lasts one sample
    period, from the entry's start, and the rest is a gap, as ffprobe places
    the next entry. --frames selects exactly the sample frames whose spans
    overlap the frames' time, computed here from ffprobe's packets."""

    def test_the_frames_play_from_the_entrys_start(self):
        if not have_encoder("libx264"):
            self.skipTest("ffmpeg lacks libx264")
        path = ffmpeg(os.path.join(WORK, "pcm-long-entry.mov"),
                      [*PRESENTED_VIDEO, *PRESENTED_AUDIO, "-c:v", "libx264", "-c:a", "pcm_s16le", "-ac", "1",
                       "-frag_duration", "500000", "-movflags", "+empty_moov"])
        code, result = tool_json(path)
        self.assertEqual(code, 0, result.stderr.decode())
        details = {t["trackId"]: t["details"] for t in json.loads(result.stdout)["tracks"]}
        streams, packets, frames = PresentedFrameSelection.probe(self, path)
        video = next(s for s in streams if s["codec_type"] == "video")
        audio = next(s for s in streams if s["codec_type"] == "audio")
        mine = sorted((p for p in packets if p["stream_index"] == audio["index"]), key=lambda p: int(p["dts"]))
        gaps = [int(b["pts"]) - int(a["pts"]) - int(a["duration"]) for a, b in zip(mine, mine[1:])]
        self.assertGreater(max(gaps), 0, "no entry outlasts its frames: the setting changed")
        vpackets = sorted((p for p in packets if p["stream_index"] == video["index"]), key=lambda p: int(p["dts"]))
        vmedia, vmovie, _, _ = PresentedFrameSelection.timeline(video, details[int(video["id"], 16)], vpackets)
        amedia, amovie, _, _ = PresentedFrameSelection.timeline(audio, details[int(audio["id"], 16)], mine)
        # Every sample frame: its number in the track, and its span on the movie's timeline.
        spans, first_frame_at = [], {}
        for p in mine:
            first_frame_at[int(p["pos"])] = len(spans)
            start = amedia(p["pts"])
            spans += [(amovie(start + k), amovie(start + k + 1)) for k in range(int(p["size"]) // 2)]
        for first, count in ((0, 1), (1, 2), (12, 5)):
            with self.subTest(first=first, count=count):
                out = json.loads(subprocess.run([TOOL, "--json", "--frames", str(first), str(count), path],
                                                capture_output=True, timeout=60, check=True).stdout)
                t0 = vmovie(vmedia(frames[first]["pts"]))
                last = first + count - 1
                t1 = vmovie(vmedia(frames[last]["pts"]) + int(frames[last]["pkt_duration"]))
                wanted = [k for k, (a, b) in enumerate(spans) if a < t1 and b > t0]
                track = next(t for t in out["selection"]["tracks"] if t["trackId"] == int(audio["id"], 16))
                block = next(b for b in out["editBlocks"] if b["trackId"] == track["trackId"])
                self.assertEqual((first_frame_at[block["offset"]] + track["skipSamples"], track["sampleCount"]),
                                 (wanted[0], len(wanted)))


PRESENTED_VIDEO = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"]
PRESENTED_AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4"]
H264_BFRAMES = ["-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"]
HEVC_BFRAMES = ["-c:v", "libx265", "-x265-params", "bframes=2:keyint=12:min-keyint=12:log-level=error", "-tag:v",
                "hvc1"]


H264_OPEN_GOP = ["-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-x264-params", "open-gop=1"]


def child_boxes(data, begin, end):
    """(type, payload begin, box end) of the boxes in data[begin:end]."""
    while begin + 8 <= end:
        size, kind = struct.unpack(">I4s", data[begin:begin + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[begin + 8:begin + 16])[0], 16
        elif size == 0:
            size = end - begin
        if size < header:
            return
        yield kind.decode("latin-1"), begin + header, begin + size
        begin += size


def parameter_sets(path):
    """The parameter-set NAL units of the first video sample entry's 'avcC'
    or 'hvcC', the coding ("h264" or "hevc") and the length field's size."""
    with open(path, "rb") as f:
        data = f.read()
    payload = {}
    def walk(begin, end, depth):
        for kind, start, stop in child_boxes(data, begin, end):
            if kind in ("moov", "trak", "mdia", "minf", "stbl"):
                walk(start, stop, depth + 1)
            elif kind == "stsd":
                for entry, entry_start, entry_stop in child_boxes(data, start + 8, stop):
                    # A visual sample entry's fields take 78 bytes before its boxes.
                    for inner, inner_start, inner_stop in child_boxes(data, entry_start + 78, entry_stop):
                        if inner in ("avcC", "hvcC") and inner not in payload:
                            payload[inner] = data[inner_start:inner_stop]
    walk(0, len(data), 0)
    if "avcC" in payload:
        c = payload["avcC"]
        units, at = [], 6
        for count_at_mask in (0x1F, 0xFF):
            count = c[at - 1] & count_at_mask
            for _ in range(count):
                length = struct.unpack(">H", c[at:at + 2])[0]
                units.append(c[at + 2:at + 2 + length])
                at += 2 + length
            at += 1
        return "h264", units, (c[4] & 3) + 1
    c = payload["hvcC"]
    units, at = [], 23
    for _ in range(c[22]):
        count = struct.unpack(">H", c[at + 1:at + 3])[0]
        at += 3
        for _ in range(count):
            length = struct.unpack(">H", c[at:at + 2])[0]
            units.append(c[at + 2:at + 2 + length])
            at += 2 + length
    return "hevc", units, (c[21] & 3) + 1


def decoded_md5s(path, packets):
    """The pictures that `packets` (pos, size), in decode order, decode to
    when given to a decoder alone, after the stream's parameter sets: their
    MD5s in presentation order."""
    coding, units, length_size = parameter_sets(path)
    stream = b"".join(b"\0\0\0\1" + u for u in units)
    with open(path, "rb") as f:
        for pos, size in packets:
            f.seek(pos)
            sample = f.read(size)
            at = 0
            while at + length_size <= len(sample):
                length = int.from_bytes(sample[at:at + length_size], "big")
                stream += b"\0\0\0\1" + sample[at + length_size:at + length_size + length]
                at += length_size + length
    # Every picture decoded is shown (showall): one that refers to a picture
    # not given shows wrong, and so fails the comparison.
    out = subprocess.run(["ffmpeg", "-v", "error", "-flags2", "+showall", "-f", coding, "-i", "-", "-fps_mode", "passthrough",
                          "-f", "framemd5", "-"], input=stream, capture_output=True, timeout=120, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.decode().splitlines() if line and not line.startswith("#")]


def whole_md5s(path):
    """Every picture of the file's video, decoded whole, in presentation order."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                          "-f", "framemd5", "-"], capture_output=True, timeout=120, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.decode().splitlines() if line and not line.startswith("#")]


class PresentedFrameSelection(unittest.TestCase):
    """--frames numbers frames as ffprobe -show_frames lists them (edit
    lists applied, presentation order): the delivered video starts at the
    key frame before every sample they need and ends at the last of them,
    the AAC samples are those presented with the frames plus the one before
    them its decoder needs, and lead-in, keep and delay are what the frames'
    and packets' times give. Ordinary files give no warning."""

    def movie(self, name, args, encoder):
        if not have_encoder(encoder):
            self.skipTest("ffmpeg lacks " + encoder)
        return ffmpeg(os.path.join(WORK, name), args)

    def probe(self, path):
        doc = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-show_entries",
             "packet=stream_index,pts,dts,duration,pos,size,flags", "-of", "json", path],
            check=True, capture_output=True, timeout=60).stdout)
        frames = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts,pkt_pos,pkt_duration",
             "-of", "json", path], check=True, capture_output=True, timeout=120).stdout)["frames"]
        return doc["streams"], doc["packets"], frames

    @staticmethod
    def timeline(stream, details, packets):
        """The track's media time of ffprobe's time (its first packet
        decodes at media time 0), and media time's place on the movie's
        timeline through the edit list, in seconds: (media_of, movie_of,
        window)."""
        shift = -int(packets[0]["dts"])
        scale = Fraction(1) / Fraction(stream["time_base"])
        edits = details["editList"]["edits"] if details["editList"] else []
        movie_scale = details["movieTimeScale"]
        delay = Fraction(edits[0]["segmentDuration"], movie_scale) if edits and edits[0]["mediaTime"] == -1 else 0
        media_edits = [e for e in edits if e["mediaTime"] != -1]
        start = media_edits[0]["mediaTime"] if media_edits else 0
        length = sum(Fraction(e["segmentDuration"], movie_scale) for e in media_edits) if media_edits else None
        window = (delay, delay + length if length is not None else None)
        return (lambda ffprobe_time: int(ffprobe_time) + shift,
                lambda media: delay + (Fraction(media) - start) / scale, window, scale)

    def check(self, path):
        code, result = tool_json(path)
        self.assertEqual(code, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        self.assertEqual(doc["warnings"], [])
        self.assertEqual(subprocess.run([TOOL, "--strict", path], capture_output=True, timeout=60).returncode, 0)
        details = {t["trackId"]: t["details"] for t in doc["tracks"]}
        streams, packets, frames = self.probe(path)
        self.assertEqual(doc["playedFrames"], len(frames))
        video = next(s for s in streams if s["codec_type"] == "video")
        by_stream = {s["index"]: sorted((p for p in packets if p["stream_index"] == s["index"]),
                                        key=lambda p: int(p["dts"])) for s in streams}
        vmedia, vmovie, vwindow, vscale = self.timeline(video, details[int(video["id"], 16)], by_stream[video["index"]])
        whole = whole_md5s(path)
        self.assertEqual(len(whole), len(frames))
        for first, count in ((0, 1), (10, 7), (11, 2), (13, 4), (33, 20), (len(frames) - 5, -1)):
            with self.subTest(first=first, count=count):
                n = len(frames) - first if count == -1 else min(count, len(frames) - first)
                result = subprocess.run([TOOL, "--json", "--frames", str(first), str(count), path],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                out = json.loads(result.stdout)
                self.assertEqual(out["selection"]["count"], n)
                selected = {t["trackId"]: t for t in out["selection"]["tracks"]}
                last = first + n - 1
                # The frames' span on the movie's timeline; the last one cut where its edit ends.
                shown = vmedia(frames[first]["pts"])
                t0 = vmovie(shown)
                t1 = vmovie(vmedia(frames[last]["pts"]) + int(frames[last]["pkt_duration"]))
                if vwindow[1] is not None:
                    t1 = min(t1, vwindow[1])
                for stream in streams:
                    track_id = int(stream["id"], 16)
                    mine = by_stream[stream["index"]]
                    index_of = {int(p["pos"]): k for k, p in enumerate(mine)}
                    if stream is not video:
                        self.check_audio(stream, mine, details[track_id], selected.get(track_id), out, t0, t1)
                        continue
                    track = selected[track_id]
                    blocks = [b for b in out["editBlocks"] if b["trackId"] == track_id]
                    start = index_of[blocks[0]["offset"]] + track["skipSamples"]
                    stop = start + track["sampleCount"] - 1
                    needed = [index_of[int(f["pkt_pos"])] for f in frames[first:last + 1]]
                    keys = [k for k in range(min(needed) + 1) if "K" in mine[k]["flags"]]
                    # A key frame shown after the first frame has it among its
                    # leading pictures (an open GOP's): decoding starts at the
                    # key frame before.
                    while len(keys) > 1 and int(mine[keys[-1]]["pts"]) > int(frames[first]["pts"]):
                        keys.pop()
                    self.assertEqual((start, stop, track["firstSyncSample"]), (keys[-1], max(needed), keys[-1]))
                    # The copied samples decode alone to exactly the selected pictures.
                    alone = decoded_md5s(path, [(int(p["pos"]), int(p["size"])) for p in mine[start:stop + 1]])
                    wanted = whole[first:last + 1]
                    self.assertTrue(any(alone[k:k + len(wanted)] == wanted for k in range(len(alone))),
                                    "the copied samples do not decode to the selected pictures")
                    self.assertEqual(track["leadIn"], shown - vmedia(mine[start]["dts"]))
                    self.assertEqual(track["keep"], math.ceil((t1 - t0) * vscale))
                    self.assertEqual(track["delay"], 0)

    def check_audio(self, stream, mine, details, track, out, t0, t1):
        media, movie, (shown_from, shown_to), scale = self.timeline(stream, details, mine)
        # Each packet's span on the movie's timeline, inside the window.
        spans = [(max(movie(media(p["pts"])), shown_from),
                  min(movie(media(p["pts"]) + int(p["duration"])), shown_to if shown_to is not None else math.inf))
                 for p in mine]
        wanted = [k for k, (a, b) in enumerate(spans) if a < b and a < t1 and b > t0]
        if not wanted:
            self.assertIsNone(track)
            return
        blocks = [b for b in out["editBlocks"] if b["trackId"] == track["trackId"]]
        start = {int(p["pos"]): k for k, p in enumerate(mine)}[blocks[0]["offset"]] + track["skipSamples"]
        stop = start + track["sampleCount"] - 1
        # AAC: the packet before the first also, for the decoder.
        self.assertEqual((start, stop), (max(0, wanted[0] - 1), wanted[-1]))
        decoded = media(mine[start]["dts"])
        begin = max(t0, spans[wanted[0]][0])
        finish = min(t1, spans[wanted[-1]][1])
        # Back from movie seconds to media ticks, as the edit list maps them.
        to_media = lambda seconds: media(mine[wanted[0]]["pts"]) + (seconds - movie(media(mine[wanted[0]]["pts"]))) * scale
        lead_in = math.floor(to_media(begin)) - decoded
        self.assertEqual(track["leadIn"], lead_in)
        # How long to show, from the first instant shown, rounded up.
        self.assertEqual(track["keep"], math.ceil(to_media(finish) - to_media(begin)))
        self.assertEqual(track["delay"], math.floor((begin - t0) * details["movieTimeScale"]))

    def test_h264_with_b_frames_and_aac(self):
        self.check(self.movie("bframes.mp4", [*PRESENTED_VIDEO, *PRESENTED_AUDIO, *H264_BFRAMES, "-c:a", "aac"],
                              "libx264"))

    def test_h264_open_gop(self):
        self.check(self.movie("open-gop.mp4", [*PRESENTED_VIDEO, *PRESENTED_AUDIO, *H264_OPEN_GOP, "-c:a", "aac"],
                              "libx264"))

    def test_hevc_with_b_frames(self):
        self.check(self.movie("hevc.mp4", [*PRESENTED_VIDEO, *PRESENTED_AUDIO, *HEVC_BFRAMES, "-c:a", "aac"],
                              "libx265"))

    def test_a_copy_from_1_3_s(self):
        source = self.movie("copy-source.mp4", [*PRESENTED_VIDEO, *PRESENTED_AUDIO, *H264_BFRAMES, "-c:a", "aac"],
                            "libx264")
        self.check(ffmpeg(os.path.join(WORK, "copy.mp4"), ["-ss", "1.3", "-i", source, "-c", "copy"]))

    def test_gstreamer_h264_with_b_frames_and_aac(self):
        if shutil.which("gst-launch-1.0") is None:
            self.skipTest("GStreamer is not installed")
        path = os.path.join(WORK, "gstreamer-bframes.mp4")
        pipeline = ("videotestsrc num-buffers=100 ! video/x-raw,framerate=25/1,width=160,height=120 ! "
                    "x264enc bframes=2 key-int-max=12 ! queue ! mp4mux name=m ! filesink location={path} "
                    "audiotestsrc num-buffers=188 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! "
                    "audioconvert ! avenc_aac ! queue ! m.").format(path=path)
        made = subprocess.run(["gst-launch-1.0", "-q", *pipeline.split()], capture_output=True, timeout=120)
        if made.returncode != 0 or not os.path.exists(path):
            self.skipTest("GStreamer lacks an element: " + made.stderr.decode()[-200:])
        self.check(path)

    def test_audio_delayed_by_half_a_second(self):
        self.check(self.movie("delayed.mp4", [*PRESENTED_VIDEO, "-itsoffset", "0.5", *PRESENTED_AUDIO, *H264_BFRAMES,
                                              "-c:a", "aac"], "libx264"))


SINE_51 = ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"]
VIDEO_1S = [a.format(size="320x240", fps=25, seconds=1) for a in PICTURE]
# ffprobe's names of ProRes profiles, and ours.
PRORES = {0: ("Proxy", "Apple ProRes 422 Proxy"), 1: ("LT", "Apple ProRes 422 LT"), 2: ("Standard", "Apple ProRes 422"),
          3: ("HQ", "Apple ProRes 422 HQ"), 4: ("4444", "Apple ProRes 4444"), 5: ("XQ", "Apple ProRes 4444 XQ")}

# name, extension, ffmpeg arguments, the encoder they need, the detail that holds the configuration
CODING_MOVIES = [
    ("ac3-5.1", "mp4", [*[a.format(rate=48000) for a in SINE], *SINE_51, "-c:a", "ac3"], "ac3", "ac3"),
    ("aac-mono", "mp4", [*[a.format(rate=44100) for a in SINE], "-ac", "1", "-c:a", "aac"], "aac", "mpeg4Audio"),
    ("flac-24-96k-mono", "mp4", [*[a.format(rate=96000) for a in SINE], "-ac", "1", "-c:a", "flac", "-sample_fmt",
                                 "s32", "-strict", "-2"], "flac", "flac"),
    ("eac3-stereo", "mp4", [*[a.format(rate=48000) for a in SINE], "-ac", "2", "-c:a", "eac3"], "eac3", "eac3"),
    ("alac-24", "mov", [*[a.format(rate=44100) for a in SINE], "-ac", "2", "-c:a", "alac", "-sample_fmt", "s32p"],
     "alac", "alac"),
    ("flac-24", "mp4", [*[a.format(rate=48000) for a in SINE], "-ac", "2", "-c:a", "flac", "-sample_fmt", "s32",
                        "-strict", "-2"], "flac", "flac"),
    ("opus-5.1", "mp4", [*[a.format(rate=48000) for a in SINE], *SINE_51, "-c:a", "libopus"], "libopus", "opus"),
    ("opus-stereo", "mp4", [*[a.format(rate=48000) for a in SINE], "-ac", "2", "-c:a", "libopus"], "libopus", "opus"),
    ("mp3-mono", "mp4", [*[a.format(rate=44100) for a in SINE], "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"],
     "libmp3lame", "mpegAudio"),
    ("mp3-stereo-22k", "mov", [*[a.format(rate=22050) for a in SINE], "-ac", "2", "-c:a", "libmp3lame"], "libmp3lame",
     "mpegAudio"),
    ("h264-main", "mp4", [*VIDEO_1S, "-c:v", "libx264", "-profile:v", "main", "-pix_fmt", "yuv420p"], "libx264", "avc"),
    ("h264-baseline", "mp4", [*VIDEO_1S, "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p"], "libx264",
     "avc"),
    ("h264-high", "mp4", [*VIDEO_1S, "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p"], "libx264", "avc"),
    ("hevc-main", "mp4", [*VIDEO_1S, "-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"], "libx265", "hevc"),
    ("hevc-main10", "mp4", [*VIDEO_1S, "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"], "libx265",
     "hevc"),
    *[("prores-profile-%d" % n, "mov", [*VIDEO_1S, "-c:v", "prores_ks", "-profile:v", str(n)], "prores_ks", None)
      for n in PRORES],
]


def decoded_audio(path, packets, demuxer):
    """The 16-bit mono samples that `packets` (pos, size) decode to, given to
    a decoder alone as one stream of frames ("mp3", "ac3", "eac3")."""
    stream = b""
    with open(path, "rb") as f:
        for pos, size in packets:
            f.seek(pos)
            stream += f.read(size)
    # AC-3's decoder fills bits the encoder left out with noise: drawn from
    # each frame's own bits (cons_noisegen), it does not depend on the frames
    # decoded before.
    noise = ["-cons_noisegen", "1"] if demuxer in ("ac3", "eac3") else []
    out = subprocess.run(["ffmpeg", "-v", "error", *noise, "-f", demuxer, "-i", "-", "-f", "s16le", "-ac", "1", "-"],
                         input=stream, capture_output=True, timeout=120, check=True).stdout
    return struct.unpack(f"<{len(out) // 2}h", out)


class DecodedAudioSelection(unittest.TestCase):
    """Audio selected with video frames: the copied packets decode alone to
    the whole stream's samples from the first packet the frames need on,
    within one step of the 16-bit samples. MP3, in .mp4 ('mp4a', object type
    0x6B) and .mov ('.mp3') alike, takes the frames its bit reservoir
    reaches back into and one for the filter bank; AC-3 and E-AC-3 one
    frame for their overlapping transforms."""

    def check(self, ext, encoder, demuxer, options=()):
        if not have_encoder(encoder):
            self.skipTest("ffmpeg lacks " + encoder)
        path = ffmpeg(os.path.join(WORK, f"{encoder}-selection.{ext}"),
                      [*PRESENTED_VIDEO, *PRESENTED_AUDIO, "-c:v", "mpeg4", "-c:a", encoder, *options, "-ac", "1"])
        code, result = tool_json(path)
        self.assertEqual(code, 0, result.stderr.decode())
        details = {t["trackId"]: t["details"] for t in json.loads(result.stdout)["tracks"]}
        streams, packets, frames = PresentedFrameSelection.probe(self, path)
        video = next(s for s in streams if s["codec_type"] == "video")
        audio = next(s for s in streams if s["codec_type"] == "audio")
        mine = sorted((p for p in packets if p["stream_index"] == audio["index"]), key=lambda p: int(p["dts"]))
        vpackets = sorted((p for p in packets if p["stream_index"] == video["index"]), key=lambda p: int(p["dts"]))
        vmedia, vmovie, _, _ = PresentedFrameSelection.timeline(video, details[int(video["id"], 16)], vpackets)
        amedia, amovie, _, _ = PresentedFrameSelection.timeline(audio, details[int(audio["id"], 16)], mine)
        whole = decoded_audio(path, [(int(p["pos"]), int(p["size"])) for p in mine], demuxer)
        per_frame = len(whole) // len(mine)
        for first, count in ((10, 7), (30, 10), (61, 20)):
            with self.subTest(first=first, count=count):
                out = json.loads(subprocess.run([TOOL, "--json", "--frames", str(first), str(count), path],
                                                capture_output=True, timeout=60, check=True).stdout)
                track = next(t for t in out["selection"]["tracks"] if t["trackId"] == int(audio["id"], 16))
                blocks = [b for b in out["editBlocks"] if b["trackId"] == track["trackId"]]
                start = {int(p["pos"]): k for k, p in enumerate(mine)}[blocks[0]["offset"]] + track["skipSamples"]
                stop = start + track["sampleCount"] - 1
                t0 = vmovie(vmedia(frames[first]["pts"]))
                wanted = next(k for k, p in enumerate(mine) if amovie(amedia(p["pts"]) + int(p["duration"])) > t0)
                self.assertLess(start, wanted, "a frame before the first the video needs")
                alone = decoded_audio(path, [(int(p["pos"]), int(p["size"])) for p in mine[start:stop + 1]], demuxer)
                ours = alone[(wanted - start) * per_frame:]
                theirs = whole[wanted * per_frame:(stop + 1) * per_frame]
                self.assertEqual(len(ours), len(theirs))
                self.assertLessEqual(max(abs(a - b) for a, b in zip(ours, theirs)), 1)

    def test_mp3_in_mp4(self):
        self.check("mp4", "libmp3lame", "mp3", ["-b:a", "64k"])

    def test_mp3_in_mov(self):
        self.check("mov", "libmp3lame", "mp3", ["-b:a", "64k"])

    def test_ac3_in_mp4(self):
        self.check("mp4", "ac3", "ac3")

    def test_eac3_in_mp4(self):
        self.check("mp4", "eac3", "eac3")


def movie_seconds(path):
    """The movie's duration as ffprobe gives it, in seconds."""
    return float(json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", path],
                                           check=True, capture_output=True, timeout=60).stdout)["format"]["duration"])


class CodingFacts(unittest.TestCase):
    """Channels, rates, bits, profiles and levels from the configuration
    boxes, the coding's name, durations in seconds and bit rates agree with
    ffprobe."""

    def check(self, name, ext, args, encoder, configuration):
        if not have_encoder(encoder):
            self.skipTest("ffmpeg lacks " + encoder)
        path = ffmpeg(os.path.join(WORK, "coding-" + name + "." + ext), args)
        returncode, result = tool_json(path)
        self.assertEqual(returncode, 0, result.stderr.decode())
        doc = json.loads(result.stdout)
        track = doc["tracks"][0]
        details = track["details"]
        rates = {t["trackId"]: t["bitRate"] for t in doc["trackBitRates"]}
        # The media's own duration, as the reader gives it: without the edit
        # list (which trims encoder priming here).
        stream = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_streams", "-of", "json", path],
            check=True, capture_output=True, timeout=60).stdout)["streams"][0]
        self.assertAlmostEqual(details["durationSeconds"], float(stream["duration"]), delta=0.001)
        self.assertAlmostEqual(rates[track["trackId"]], int(stream["bit_rate"]), delta=int(stream["bit_rate"]) * 0.01)
        self.assertTrue(details["codingDescription"])
        # Whether a decoder cannot start at some sample, as ffprobe's key flags say.
        packets = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "packet=flags", "-of", "json", path],
            check=True, capture_output=True, timeout=60).stdout)["packets"]
        self.assertEqual(details["hasNonSyncSamples"], any("K" not in p["flags"] for p in packets))
        if name.startswith("prores"):
            ours = {names[0]: names[1] for names in PRORES.values()}[stream["profile"]]
            self.assertEqual(details["codingDescription"], ours)
            return
        config = details[configuration]
        self.assertIsNotNone(config, details["unreadable"])
        if stream["codec_type"] == "audio":
            # One audio track and no video: the movie's duration, in seconds as ffprobe gives it, and in
            # the track's samples.
            self.assertIsNone(doc["duration"])
            seconds = movie_seconds(path)
            self.assertAlmostEqual(doc["durationSeconds"], seconds, delta=1e-6)
            self.assertEqual(doc["audioDuration"], {"trackId": track["trackId"], "sampleRate": track["sampleRate"],
                                                    "samples": round(seconds * track["sampleRate"])})
            # The track's own channels and rate are what a decoder puts out, as ffprobe says.
            self.assertEqual((track["channelCount"], track["sampleRate"]), (stream["channels"], int(stream["sample_rate"])))
            self.assertEqual(config["channelCount"], stream["channels"])
            if config.get("sampleRate") is not None:
                self.assertEqual(config["sampleRate"], int(stream["sample_rate"]))
            bits = config.get("bitDepth", config.get("bitsPerSample"))
            if bits is not None:
                self.assertEqual(bits, int(stream["bits_per_raw_sample"]))
        else:
            self.assertEqual(config["profileName"], stream["profile"])
            self.assertEqual(config["level"], stream["level"])
            # Chroma format and bit depth, as ffprobe's pixel format names them ("yuv420p", "yuv420p10le").
            pixels = re.fullmatch(r"yuv(\d{3})p(\d+)?(le|be)?", stream["pix_fmt"])
            chroma = {"420": 1, "422": 2, "444": 3}[pixels.group(1)]
            bits = int(pixels.group(2) or 8)
            self.assertEqual((config["chromaFormat"], config["bitDepthLuma"], config["bitDepthChroma"]),
                             (chroma, bits, bits))


def add_cases():
    for movie in MOVIES:
        def test(self, movie=movie):
            self.check_movie(*movie)
        setattr(FfmpegMovies, "test_" + movie[0].replace("-", "_"), test)
    for name, ext, codec, flags in FRAGMENTED:
        def test(self, name=name, ext=ext, codec=codec, flags=flags):
            self.check_against_ffprobe(make_fragmented(name, ext, codec, flags))
        setattr(FragmentedMovies, "test_ffmpeg_" + name.replace("-", "_"), test)
    for movie in SELECTION_MOVIES:
        def test(self, movie=movie):
            self.check_selection(*movie)
        setattr(FrameSelection, "test_" + movie[0].replace("-", "_"), test)
    for name, flags in FRAGMENTED_SELECTION:
        def test(self, name=name, flags=flags):
            self.check_fragmented_selection(name, flags)
        setattr(FragmentedFrameSelection, "test_" + name.replace("-", "_"), test)
    for movie in DETAIL_MOVIES:
        def test(self, movie=movie):
            self.check_details(*movie)
        setattr(TrackDetails, "test_" + movie[0].replace("-", "_").replace(".", "_"), test)
    for movie in CODING_MOVIES:
        def test(self, movie=movie):
            self.check(*movie)
        setattr(CodingFacts, "test_" + movie[0].replace("-", "_").replace(".", "_"), test)
    for name, ext, pipeline in GSTREAMER:
        def test(self, name=name, ext=ext, pipeline=pipeline):
            if shutil.which("gst-launch-1.0") is None:
                self.skipTest("GStreamer is not installed")
            path = os.path.join(WORK, name + "." + ext)
            made = subprocess.run(["gst-launch-1.0", "-q", *pipeline.format(path=path).split()],
                                  capture_output=True, timeout=120)
            if made.returncode != 0 or not os.path.exists(path):
                self.skipTest("GStreamer lacks an element: " + made.stderr.decode()[-200:])
            self.check_against_ffprobe(path)
        setattr(FragmentedMovies, "test_gstreamer_" + name.replace("-", "_"), test)


add_cases()

MOVIE_EXTENSIONS = (".mov", ".mp4", ".m4a", ".m4v", ".3gp")


class PicturesOfEveryFile:
    """Run after every other test, over every movie they made (fragmented
    and cut ones among them): each picture parses and renders. A mixin, so
    that the suite's loader leaves it for the end."""

    def test_every_movie_made_is_drawn(self):
        if shutil.which("rsvg-convert") is None:
            self.skipTest("rsvg-convert (librsvg2-bin) is not installed")
        movies = sorted(os.path.join(d, n) for d, _, names in os.walk(WORK) for n in names
                        if n.endswith(MOVIE_EXTENSIONS) and not n.startswith("."))
        self.assertGreater(len(movies), 40)
        names = [os.path.basename(m) for m in movies]
        self.assertTrue(any(n.startswith("cut-") for n in names) and any(n.startswith("dash-") for n in names))
        with tempfile.TemporaryDirectory() as pictures:
            for movie in movies:
                with self.subTest(movie=os.path.relpath(movie, WORK)):
                    out = os.path.join(pictures, "picture.svg")
                    drawn = subprocess.run([TOOL, "--picture", out, movie], capture_output=True, timeout=120)
                    self.assertIn(drawn.returncode, (0, 1), drawn.stderr)
                    self.assertTrue(os.path.exists(out), drawn.stderr)
                    root = ElementTree.parse(out).getroot()
                    self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                    lanes = [g for g in root.iter("{http://www.w3.org/2000/svg}g") if g.get("data-track")]
                    report = json.loads(tool_json(movie)[1].stdout)
                    self.assertEqual(len(lanes), len(report["tracks"]))
                    rendered = subprocess.run(["rsvg-convert", "-o", out + ".png", out], capture_output=True,
                                              timeout=120)
                    self.assertEqual((rendered.returncode, rendered.stderr), (0, b""))
                    os.remove(out)
                    os.remove(out + ".png")


class BoxesOfEveryFile:
    """Run after every other test, over every movie they made (.mp4 and .mov,
    fragmented and cut ones among them): the top level of --boxes is the
    file's top-level boxes as read here, and each level below lies inside
    its parent. A mixin, like the pictures', so that it runs last."""

    def test_every_top_level_box_is_the_files(self):
        movies = sorted(os.path.join(d, n) for d, _, names in os.walk(WORK) for n in names
                        if n.endswith(MOVIE_EXTENSIONS) and not n.startswith("."))
        self.assertGreater(len(movies), 40)
        self.assertTrue(any(m.endswith(".mp4") for m in movies) and any(m.endswith(".mov") for m in movies))
        for movie in movies:
            with self.subTest(movie=os.path.relpath(movie, WORK)):
                listed = subprocess.run([TOOL, "--json", "--boxes", movie], capture_output=True, timeout=120)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                boxes = json.loads(listed.stdout)["boxes"]
                top = [(b["type"], b["offset"], b["size"], b["headerSize"]) for b in boxes if b["depth"] == 0]
                theirs = top_level_boxes(movie)
                # A last few bytes too few for a header are no box to the walk above.
                if theirs == [] or top[-1][0] is not None:
                    self.assertEqual(top, theirs)
                else:
                    self.assertEqual(top[:-1], theirs)
                self.assertGreater(len(top), 1)
                parents = []
                for b in boxes:
                    del parents[b["depth"]:]
                    if parents:
                        begin, end = parents[-1]
                        self.assertTrue(begin <= b["offset"] and b["offset"] + b["size"] <= end or b["notes"], b)
                    parents.append((b["offset"] + b["headerSize"], b["offset"] + b["size"]))


def packets_by_stream(path):
    """ffprobe's streams, and its packets per stream index in decode order
    (as it reads them, which is the file's order within a stream)."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-show_entries",
         "packet=stream_index,pts,dts,duration,pos,size,flags", "-of", "json", path],
        capture_output=True, timeout=120)
    if result.returncode != 0:
        return None, None
    doc = json.loads(result.stdout)
    packets = {}
    for p in doc.get("packets", []):
        packets.setdefault(p["stream_index"], []).append(p)
    return doc.get("streams", []), packets


class SamplesOfEveryFile:
    """Run after every other test, over every movie they made: --samples
    gives, for every video and compressed audio track, exactly ffprobe's
    packets: position, size, decode and presentation time, duration and
    key flag. A mixin, like the pictures', so that it runs last."""

    def test_every_sample_is_a_packet(self):
        movies = sorted(os.path.join(d, n) for d, _, names in os.walk(WORK) for n in names
                        if n.endswith(MOVIE_EXTENSIONS) and not n.startswith("."))
        self.assertGreater(len(movies), 40)
        compared = 0
        for movie in movies:
            with self.subTest(movie=os.path.relpath(movie, WORK)):
                listed = subprocess.run([TOOL, "--json", "--samples", movie], capture_output=True, timeout=120)
                streams, packets = packets_by_stream(movie)
                if listed.returncode != 0 or streams is None:
                    continue  # a file cut short, which the other tests look at
                doc = json.loads(listed.stdout)
                tracks = {t["trackId"]: t for t in doc["samples"]}
                details = {t["trackId"]: t["details"] for t in doc["tracks"]}
                for stream in streams:
                    if stream["codec_type"] not in ("video", "audio") or frame_bytes_of(stream) is not None:
                        continue
                    track_id = int(stream["id"], 16)
                    edits = (details.get(track_id) or {}).get("editList")
                    if edits and edits["changesTimeline"] and not edits["applied"]:
                        continue  # a list the reader does not apply: ffmpeg rebuilds the index
                    track = tracks[track_id]
                    self.assertTrue(track["listed"])
                    mine = [[s["offset"], s["size"], s["dts"], s["pts"], s["duration"], s["sync"]]
                            for s in track["samples"]]
                    theirs = [[int(p["pos"]), int(p["size"]), int(p["dts"]), int(p["pts"]),
                               int(p.get("duration", 0)), "K" in p["flags"]] for p in packets.get(stream["index"], [])]
                    self.assertEqual(len(mine), len(theirs), f"track {track_id}")
                    if not mine:
                        continue
                    # ffprobe's durations are not always the container's (it
                    # leaves them out, or takes the frame rate's): a duration
                    # is right when it is ffprobe's, or lasts to the next
                    # packet's decode time. The last audio packet it gives its
                    # decoder's frame length where the container ends it
                    # sooner; a last one without says nothing.
                    for k in range(len(theirs) - 1):
                        if mine[k][4] == theirs[k + 1][2] - theirs[k][2]:
                            theirs[k][4] = mine[k][4]
                    last = theirs[-1][4]
                    if last == 0 or (stream["codec_type"] == "audio" and mine[-1][4] <= last):
                        theirs[-1][4] = mine[-1][4]
                    # An edit that starts into the media at no frame's start:
                    # ffmpeg moves the whole track onto a frame boundary, less
                    # than a frame from where the edit puts it.
                    shift = mine[0][2] - theirs[0][2]
                    starts_inside = edits and any(e["mediaTime"] > 0 for e in edits["edits"])
                    if shift != 0 and starts_inside and abs(shift) < mine[0][4]:
                        theirs = [[o, n, d + shift, p + shift, t, k] for o, n, d, p, t, k in theirs]
                    self.assertEqual(mine, theirs, f"track {track_id}")
                    compared += len(mine)
        self.assertGreater(compared, 1000)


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
        # Last, once every movie is made; not part of the suite above.
        last = unittest.TestSuite()
        for mixin in (PicturesOfEveryFile, SamplesOfEveryFile, BoxesOfEveryFile):
            last.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(
                type(mixin.__name__, (mixin, unittest.TestCase), {})))
        pictures = unittest.TextTestRunner(verbosity=1).run(last)
    sys.exit(0 if program.result.wasSuccessful() and pictures.wasSuccessful() else 1)
