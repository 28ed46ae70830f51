#!/usr/bin/env python3
"""End to end recovery of recordings that stopped before their 'moov': ffmpeg
records a deterministic source to the end and, with other content, a
reference of the same settings; the whole recording cut short before its
'moov' (its 'mdat' size field 0, stale, or 64-bit) is what a recorder stopped
there leaves, so the tool must recover from it exactly the whole recording's
chunks up to the cut.

Exits 77 (skipped) when ffmpeg is not installed."""

import argparse
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = None
WORK = None

BITEXACT = ["-fflags", "+bitexact", "-flags", "+bitexact", "-threads", "1"]

# name, size, frame rate (None: audio only), video codec arguments, channels, bytes a rule needs to verify a
# frame's start (0: placed by the pattern), the rule of the video track
CASES = [
    ("prores-stereo-25", "320x240", "25", ["-c:v", "prores_ks", "-profile:v", "2"], 2, 20, "prores"),
    ("prores-4ch-2997", "320x240", "30000/1001", ["-c:v", "prores_ks", "-profile:v", "3"], 4, 20, "prores"),
    ("dnxhr", "640x360", "25", ["-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"], 2, 0x2C, "dnx"),
    ("dnxhd", "1280x720", "25", ["-c:v", "dnxhd", "-b:v", "60M", "-pix_fmt", "yuv422p"], 2, 0x2C, "dnx"),
    ("mjpeg", "320x240", "25", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5"], 2, 4, "mjpeg"),
    ("v210", "192x108", "25", ["-c:v", "v210"], 2, 0, "pattern"),
    ("pcm-only", None, None, [], 2, 0, "pcm"),
]

# AAC recordings: name, size, frame rate (None: audio only), video codec arguments, channels, the file's
# extension, the rule of the first track, the audio bit rate, the seconds of the recording and of its
# reference (a minute of a tone at 512 kbit/s passes the 1 MiB at which ffmpeg closes a chunk of
# back-to-back samples)
AAC_CASES = [
    ("aac-only", None, None, [], 2, ".mp4", "aac", "128k", (20, 12)),
    ("aac-only-512k", None, None, [], 2, ".mp4", "aac", "512k", (60, 12)),
    ("aac-mono", None, None, [], 1, ".m4a", "aac", "64k", (20, 12)),
    ("mjpeg-aac", "320x240", "25", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5"], 2, ".mov", "mjpeg",
     "128k", (3, 2)),
]

X264 = ["-c:v", "libx264", "-x264-params", "threads=1"]
X265 = ["-c:v", "libx265", "-x265-params", "pools=none:frame-threads=1:log-level=error"]

# H.264 and HEVC recordings: name, size, frame rate, video codec arguments, channels of PCM beside (0: none),
# the file's extension, the rule of the video track
NAL_CASES = [
    ("h264-bframes", "320x240", "25", X264 + ["-bf", "2", "-g", "12"], 2, ".mov", "h264"),
    ("hevc", "320x240", "25", X265 + ["-g", "12", "-tag:v", "hvc1"], 2, ".mov", "hevc"),
    ("h264-alone", "320x240", "25", X264 + ["-bf", "2", "-g", "12"], 0, ".mp4", "h264"),
]

# Where the whole recordings are cut: fractions of their media data.
CUTS = [0.17, 0.31, 0.5, 0.64, 0.83, 0.97]


def record(path, size, rate, video, channels, seconds, content, audio_codec="pcm_s16be"):
    """content 0: the recording; 1: a reference with other pictures and sound."""
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
    if rate:
        source = "testsrc2" if content == 0 else "smptebars"
        args += ["-f", "lavfi", "-i", f"{source}=size={size}:rate={rate}:duration={seconds}"]
    tone = 1000 if content == 0 else 300
    if channels:
        args += ["-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000:duration={seconds}"]
        video = video + ["-ac", str(channels), "-c:a"] + audio_codec.split()
    args += video + BITEXACT + [path]
    subprocess.run(args, check=True, timeout=300)


def top_level_boxes(data):
    """(type, offset, header size, size) of every top-level box."""
    boxes = []
    offset = 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[offset:offset + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[offset + 8:offset + 16])[0]
            header = 16
        boxes.append((kind.decode("latin-1"), offset, header, size))
        if size < header:
            break
        offset += size
    return boxes


def stopped(data, length, header):
    """The first `length` bytes, as a recorder that stopped there leaves them."""
    boxes = {kind: (offset, head, size) for kind, offset, head, size in top_level_boxes(data)}
    mdat, head, size = boxes["mdat"]
    assert head == 8
    cut = bytearray(data[:length])
    if header == "zero":
        cut[mdat:mdat + 4] = struct.pack(">I", 0)
    elif header in ("64-bit", "64-bit-zero"):
        # "64-bit-zero": the large header reserved, its size never written.
        wide = mdat - 8
        assert data[wide + 4:wide + 8] in (b"wide", b"free")
        cut[wide:wide + 16] = struct.pack(">I4sQ", 1, b"mdat", size + 8 if header == "64-bit" else 0)
    return bytes(cut)


def packets(path):
    """Per stream, (pos, size, flags, pts, dts) of each packet, as ffprobe demuxes them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pos,size,flags,pts,dts",
                          "-of", "json", path], capture_output=True, check=True, timeout=300).stdout
    streams = {}
    for p in json.loads(out)["packets"]:
        streams.setdefault(p["stream_index"], []).append(
            (int(p["pos"]), int(p["size"]), p["flags"], p.get("pts"), p.get("dts")))
    return streams


def tool_json(*args):
    result = subprocess.run([TOOL, "--json", *args], capture_output=True, timeout=300)
    return result, json.loads(result.stdout)


def cut_chunks(chunks, audio_tracks, length, need, packet_frames=1024, samples_of=None):
    """The whole recording's chunks as recovery finds them in its first `length`
    bytes: those that end by then; of the chunk the end splits, its whole PCM
    frames, unless fewer than `need` bytes follow its last whole packet, or the
    whole samples of a track whose samples are listed in `samples_of` (track ID:
    (offset, size) of each)."""
    kept = []
    for c in chunks:
        if c["offset"] + c["size"] <= length:
            kept.append(c)
            continue
        if samples_of and c["trackId"] in samples_of and c["offset"] < length:
            whole = [size for offset, size in samples_of[c["trackId"]]
                     if offset >= c["offset"] and offset + size <= min(length, c["offset"] + c["size"])]
            if whole:
                kept.append(dict(c, size=sum(whole), sampleCount=len(whole)))
            break
        if c["trackId"] in audio_tracks and c["offset"] < length:
            frame = audio_tracks[c["trackId"]]
            left = length - c["offset"]
            packet = frame * packet_frames
            boundary = left // packet * packet
            whole = boundary if boundary and left - boundary < need else left // frame * frame
            if whole:
                kept.append(dict(c, size=whole, sampleCount=whole // frame))
        break
    return kept


class Recovery(unittest.TestCase):
    maxDiff = None

    def check_case(self, name, size, rate, video, channels, need, rule, audio_codec="pcm_s16be", extension=".mov",
                   seconds=None, recorder=None):
        whole_path = os.path.join(WORK, name + extension)
        reference = os.path.join(WORK, name + "-reference" + extension)
        seconds = seconds or ((20, 12) if rate is None else (3, 2))
        if recorder:
            recorder(whole_path, seconds[0], 0)
            recorder(reference, seconds[1], 1)
        else:
            record(whole_path, size, rate, video, channels, seconds[0], 0, audio_codec)
            record(reference, size, rate, video, channels, seconds[1], 1, audio_codec)
        with open(whole_path, "rb") as f:
            data = f.read()
        result, whole = tool_json(whole_path)
        self.assertEqual(result.returncode, 0, result.stderr)
        chunks = whole["editBlocks"]
        whole_packets = packets(whole_path)
        # ffmpeg's stream indexes follow the track IDs.
        sounds = [t["trackId"] for t in whole["tracks"] if t["handlerType"] == "soun"]
        compressed = {} if audio_codec.startswith("pcm") else {
            track: [(p[0], p[1]) for p in whole_packets[track - 1]] for track in sounds}
        # Frames that share a chunk (H.264 alone) keep their whole ones at a cut.
        compressed.update({t["trackId"]: [(p[0], p[1]) for p in whole_packets[t["trackId"] - 1]]
                           for t in whole["tracks"] if t["handlerType"] == "vide"})
        audio = {track: None for track in sounds if track not in compressed}
        for c in chunks:
            if c["trackId"] in audio and audio[c["trackId"]] is None:
                audio[c["trackId"]] = c["size"] // c["sampleCount"]
        boxes = {kind: (offset, head, box) for kind, offset, head, box in top_level_boxes(data)}
        payload = boxes["mdat"][0] + 8
        payload_end = boxes["mdat"][0] + boxes["mdat"][2]
        self.assertLess(payload_end, boxes["moov"][0] + 1, "the 'moov' follows the media data")
        for fraction in CUTS:
            length = payload + int((payload_end - payload) * fraction)
            for header in ["zero", "stale", "64-bit", "64-bit-zero"]:
                with self.subTest(cut=fraction, header=header):
                    broken = os.path.join(WORK, f"{name}-{fraction}-{header}{extension}")
                    with open(broken, "wb") as f:
                        f.write(stopped(data, length, header))
                    plain, doc = tool_json(broken)
                    self.assertEqual(plain.returncode, 1)
                    self.assertEqual(doc["error"]["hint"], "a recording stopped before its index was written; "
                                                           "`--recover REFERENCE FILE` can rebuild it")
                    result, doc = tool_json("--recover", reference, broken)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(doc["editBlocks"],
                                     cut_chunks(chunks, audio, length, need, samples_of=compressed))
                    recovery = doc["recovery"]
                    self.assertEqual(recovery["status"], "recovered")
                    self.assertEqual((recovery["payload"]["offset"], recovery["payload"]["end"]), (payload, length))
                    self.assertEqual(recovery["payload"]["header"], 16 if header.startswith("64-bit") else 8)
                    self.assertEqual(recovery["payload"]["sizeField"] == 0, header in ("zero", "64-bit-zero"))
                    self.assertEqual(recovery["tracks"][0]["rule"], rule)
                    if header == "zero":
                        self.check_rebuilt(reference, broken, whole_packets)
                    # Two runs give the same output.
                    again = subprocess.run([TOOL, "--json", "--recover", reference, broken], capture_output=True,
                                           timeout=300)
                    self.assertEqual(again.stdout, result.stdout)
        # A healthy file needs none.
        result, doc = tool_json("--recover", reference, whole_path)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(doc["recovery"]["status"], "not-needed")
        self.assertEqual(doc["editBlocks"], chunks)
        return chunks

    def check_rebuilt(self, reference, broken, whole_packets):
        """The rebuilt movie decodes without a word, into the whole recording's first packets."""
        fixed = broken + ".fixed" + os.path.splitext(broken)[1]
        result, doc = tool_json("--recover", reference, broken, "--out", fixed)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["rebuilt"]["bytes"], os.path.getsize(fixed))
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", fixed, "-map", "0", "-f", "null", "-"],
                                 capture_output=True, timeout=300)
        self.assertEqual((decoded.returncode, decoded.stderr), (0, b""))
        # Read back, the rebuilt movie is the recovered map.
        result, again = tool_json(fixed)
        self.assertEqual(again["editBlocks"], doc["editBlocks"])
        rebuilt = packets(fixed)
        self.assertEqual(sorted(rebuilt), sorted(whole_packets))
        for stream, mine in rebuilt.items():
            theirs = whole_packets[stream][:len(mine)]
            self.assertEqual(mine[:-1], theirs[:-1], f"stream {stream}")
            # The last packet may be a PCM chunk's whole frames before the cut.
            self.assertEqual((mine[-1][0], mine[-1][2], mine[-1][3], mine[-1][4]),
                             (theirs[-1][0], theirs[-1][2], theirs[-1][3], theirs[-1][4]))
            self.assertLessEqual(mine[-1][1], theirs[-1][1])
        # The recovered map's samples are the rebuilt movie's packets, of
        # every track but PCM (whose samples are its frames).
        result, listed = tool_json("--recover", reference, broken, "--samples")
        self.assertEqual(result.returncode, 0, result.stderr)
        for track in listed["samples"]:
            if track["pcm"]:
                continue
            mine = [(s["offset"], s["size"], s["sync"], s["pts"], s["dts"])
                    for s in track["samples"]]
            theirs = [(pos, size, "K" in flags, pts, dts) for pos, size, flags, pts, dts in rebuilt[track["trackId"] - 1]]
            self.assertEqual(mine, theirs, f"track {track['trackId']}")
        os.remove(fixed)

    def test_every_coding(self):
        for case in CASES:
            with self.subTest(case[0]):
                self.check_case(*case)

    def test_h264_and_hevc(self):
        """Reordered pictures: sync samples and presentation times of the rebuilt file are the whole
        recording's (its packets' key flags and pts), from the recovered bitstream."""
        for name, size, rate, video, channels, extension, rule in NAL_CASES:
            with self.subTest(name):
                self.check_case(name, size, rate, video, channels, 16, rule, extension=extension)
        # Beside AAC in .mp4, each rule verifying the other's samples.
        for name, video, rule in [("h264-aac", X264 + ["-bf", "2", "-g", "12"], "h264"),
                                  ("hevc-aac", X265 + ["-g", "12", "-tag:v", "hvc1"], "hevc")]:
            with self.subTest(name):
                self.check_case(name, "320x240", "25", video, 2, 16, rule, "aac -b:a 128k", ".mp4")

    def test_aac(self):
        for name, size, rate, video, channels, extension, rule, bit_rate, seconds in AAC_CASES:
            with self.subTest(name):
                chunks = self.check_case(name, size, rate, video, channels, 4, rule, "aac -b:a " + bit_rate,
                                         extension, seconds)
                if bit_rate == "512k":
                    self.assertGreater(len(chunks), 1, "the whole recording's samples fill more than one chunk")

    @unittest.skipUnless(shutil.which("gst-launch-1.0") and subprocess.run(
        ["gst-inspect-1.0", "avenc_aac"], capture_output=True).returncode == 0, "GStreamer's avenc_aac is not installed")
    def test_gstreamer_aac(self):
        def gstreamer(path, seconds, content):
            subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", f"freq={440 if content == 0 else 300}",
                            f"num-buffers={seconds * 48000 // 1024}", "samplesperbuffer=1024", "!",
                            "audio/x-raw,rate=48000,channels=2", "!", "avenc_aac", "!", "aacparse", "!", "mp4mux",
                            "!", "filesink", f"location={path}"], check=True, timeout=300)
        self.check_case("gstreamer-aac", None, None, [], 2, 4, "aac", "aac", ".mp4", (10, 6), gstreamer)

    def test_a_reference_of_another_coding_is_refused(self):
        whole_path = os.path.join(WORK, "refused.mov")
        reference = os.path.join(WORK, "refused-reference.mov")
        record(whole_path, "320x240", "25", ["-c:v", "prores_ks", "-profile:v", "2"], 2, 2, 0)
        record(reference, "320x240", "25", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"], 2, 1, 1)
        with open(whole_path, "rb") as f:
            data = f.read()
        broken = os.path.join(WORK, "refused-broken.mov")
        with open(broken, "wb") as f:
            f.write(stopped(data, len(data) // 2, "zero"))
        result, doc = tool_json("--recover", reference, broken)
        self.assertEqual(result.returncode, 1)
        self.assertEqual((doc["error"]["text"], doc["error"]["cause"]),
                         ("The reference does not describe this data.", "reference-mismatch"))

    def test_references_the_data_contradicts_are_refused(self):
        """Each track's samples may verify under a reference of another coding, rate or layout; the data
        contradicts it, and nothing is delivered."""
        def inputs(video, audio, content, seconds=4):
            """video: (size, rate) or None; audio: a list of sample rates, one input each."""
            args = []
            if video:
                source = "testsrc2" if content == 0 else "smptebars"
                args += ["-f", "lavfi", "-i", f"{source}=size={video[0]}:rate={video[1]}:duration={seconds}"]
            for n, rate in enumerate(audio):
                tone = (1000 if content == 0 else 300) + 100 * n
                args += ["-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate={rate}:duration={seconds}"]
            return args + [arg for n in range(bool(video) + len(audio)) for arg in ("-map", str(n))]

        pcm = ["-ac", "2", "-c:a", "pcm_s16be"]
        aac = ["-ac", "2", "-c:a", "aac", "-b:a", "128k"]
        h264 = inputs(("320x240", "25"), [48000], 0) + X264 + ["-bf", "2", "-g", "12"]
        h264_reference = inputs(("320x240", "25"), [48000], 1, 2) + X264 + ["-bf", "2", "-g", "12"]
        hevc_reference = inputs(("320x240", "25"), [48000], 1, 2) + X265 + ["-g", "12", "-tag:v", "hvc1"]
        pace = "The reference does not describe this data: its tracks do not keep the reference's pace."
        mismatch = "The reference does not describe this data."
        lacking = ("The reference does not describe this data: its samples resume after bytes that none of its "
                   "tracks explains.")
        # name, the recording's arguments and extension, the reference's, the text
        rows = [
            ("H.264 alone under an HEVC reference", inputs(("320x240", "25"), [], 0) + X264, ".mp4",
             inputs(("320x240", "25"), [], 1, 2) + X265 + ["-tag:v", "hvc1"], mismatch),
            ("H.264 and AAC under HEVC and AAC", h264 + aac, ".mp4", hevc_reference + aac, mismatch),
            ("H.264 and PCM under HEVC and PCM", h264 + pcm, ".mov", hevc_reference + pcm, mismatch),
            ("25 fps under a reference of 30", h264 + pcm, ".mov",
             inputs(("320x240", "30"), [48000], 1, 2) + X264 + ["-bf", "2", "-g", "12"] + pcm, pace),
            ("48 kHz PCM under a reference of 44.1 kHz", h264 + pcm, ".mov",
             inputs(("320x240", "25"), [44100], 1, 2) + X264 + ["-bf", "2", "-g", "12"] + pcm, pace),
            ("one PCM track under a reference of two", h264 + pcm, ".mov",
             inputs(("320x240", "25"), [48000, 48000], 1, 2) + X264 + ["-bf", "2", "-g", "12"] + pcm, pace),
            ("two AAC tracks under a reference of one",
             inputs(("320x240", "25"), [48000, 48000], 0) + X264 + ["-bf", "2", "-g", "12"] + aac, ".mp4",
             h264_reference + aac, pace),
            ("ProRes and PCM under v210 and PCM",
             inputs(("320x240", "25"), [48000], 0) + ["-c:v", "prores_ks", "-profile:v", "2"] + pcm, ".mov",
             inputs(("320x240", "25"), [48000], 1, 2) + ["-c:v", "v210"] + pcm, mismatch),
            ("H.264 and PCM under v210 and PCM", h264 + pcm, ".mov",
             inputs(("320x240", "25"), [48000], 1, 2) + ["-c:v", "v210"] + pcm, mismatch),
            ("ProRes and PCM under 2vuy and PCM",
             inputs(("320x240", "25"), [48000], 0) + ["-c:v", "prores_ks", "-profile:v", "2"] + pcm, ".mov",
             inputs(("320x240", "25"), [48000], 1, 2) + ["-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy"]
             + pcm,
             "The reference does not describe this data: its uncompressed frames start as frames of a compressed "
             "coding."),
            ("H.264 and PCM under H.264 and AAC", h264 + pcm, ".mov", h264_reference + aac, pace),
            ("H.264 and PCM under H.264 alone", h264 + pcm, ".mov",
             inputs(("320x240", "25"), [], 1, 2) + X264 + ["-bf", "2", "-g", "12"], lacking),
            ("H.264 and AAC under H.264 alone", h264 + aac, ".mp4",
             inputs(("320x240", "25"), [], 1, 2) + X264 + ["-bf", "2", "-g", "12"], lacking),
            ("H.264 and AAC under MJPEG and PCM", h264 + aac, ".mov",
             inputs(("320x240", "25"), [48000], 1, 2) + ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"] + pcm, mismatch),
            ("AAC alone under ProRes and PCM", inputs(None, [48000], 0, 20) + aac, ".mov",
             inputs(("320x240", "25"), [48000], 1, 2) + ["-c:v", "prores_ks", "-profile:v", "2"] + pcm, mismatch),
        ]
        for n, (name, recording, extension, reference_args, text) in enumerate(rows):
            with self.subTest(name):
                whole_path = os.path.join(WORK, f"contradicted-{n}{extension}")
                reference = os.path.join(WORK, f"contradicted-{n}-reference{extension}")
                for path, args in [(whole_path, recording), (reference, reference_args)]:
                    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args, *BITEXACT, path],
                                   check=True, timeout=300)
                with open(whole_path, "rb") as f:
                    data = f.read()
                boxes = {kind: (offset, head, box) for kind, offset, head, box in top_level_boxes(data)}
                payload = boxes["mdat"][0] + 8
                broken = os.path.join(WORK, f"contradicted-{n}-broken{extension}")
                with open(broken, "wb") as f:
                    f.write(stopped(data, payload + (boxes["mdat"][2] - 8) * 3 // 5, "zero"))
                fixed = broken + ".fixed" + extension
                result, doc = tool_json("--recover", reference, broken, "--out", fixed)
                self.assertEqual(result.returncode, 1, doc.get("recovery"))
                self.assertEqual((doc["error"]["text"], doc["error"]["cause"]), (text, "reference-mismatch"))
                self.assertNotIn("editBlocks", doc)
                self.assertFalse(os.path.exists(fixed))



# GStreamer's qtmux: motion JPEG and 16-bit little-endian PCM, several
# frames to a chunk. Non-live sources of fixed patterns and buffer counts
# make the same bytes on every run; identity sync=true paces them as a
# camera would, without changing a byte.
def gst_record(path, frames, pattern, tone, paced=False):
    pace = ["!", "identity", "sync=true"] if paced else []
    return ["gst-launch-1.0", "-q", "qtmux", "name=mux", "!", "filesink", f"location={path}",
            "videotestsrc", f"num-buffers={frames}", f"pattern={pattern}", "!",
            "video/x-raw,width=320,height=240,framerate=25/1", *pace, "!", "jpegenc", "!", "mux.",
            "audiotestsrc", f"num-buffers={frames * 2}", "samplesperbuffer=960", f"freq={tone}", "!",
            "audio/x-raw,rate=48000,channels=2", *pace, "!", "audioconvert", "!", "audio/x-raw,format=S16LE", "!",
            "mux."]


def gst_available():
    if shutil.which("gst-launch-1.0") is None or shutil.which("gst-inspect-1.0") is None:
        return False
    elements = ["qtmux", "jpegenc", "videotestsrc", "audiotestsrc", "identity"]
    return all(subprocess.run(["gst-inspect-1.0", "--exists", e]).returncode == 0 for e in elements)


def pcm_granule(chunks, track):
    """The greatest common divisor of a track's chunk sizes but its last, as
    recovery learns it from a reference."""
    sizes = [c["size"] for c in chunks if c["trackId"] == track]
    granule = 0
    for size in sizes[:-1] or sizes:
        granule = math.gcd(granule, size)
    return granule


def frames_cut(chunks, frame_sizes, audio, granules, length, need):
    """The whole recording's chunks cut at `length` where video chunks hold
    several frames: of a video chunk the end splits, its whole frames; of a
    PCM chunk, its whole frames unless fewer than `need` bytes follow its
    last whole packet (then it ends there)."""
    kept = []
    for c in chunks:
        if c["offset"] + c["size"] <= length:
            kept.append(c)
            continue
        if c["offset"] >= length:
            break
        left = length - c["offset"]
        if c["trackId"] in audio:
            frame, packet = audio[c["trackId"]], granules[c["trackId"]]
            boundary = left // packet * packet
            whole = boundary if boundary and left - boundary < need else left // frame * frame
            if whole:
                kept.append(dict(c, size=whole, sampleCount=whole // frame))
        else:
            size, count = 0, 0
            for frame_size in frame_sizes[c["offset"]]:
                if size + frame_size > left:
                    break
                size += frame_size
                count += 1
            if count:
                kept.append(dict(c, size=size, sampleCount=count))
        break
    return kept


def recorded_shape(path):
    """The chunks of an intact recording, the bytes of each PCM track's frame,
    and the frame sizes of each video chunk (by its offset)."""
    result, doc = tool_json(path)
    assert result.returncode == 0, result.stderr
    chunks = doc["editBlocks"]
    audio = {}
    for c in chunks:
        if c["trackId"] in [t["trackId"] for t in doc["tracks"] if t["handlerType"] == "soun"]:
            audio.setdefault(c["trackId"], c["size"] // c["sampleCount"])
    video_packets = packets(path)[0]
    frame_sizes, at = {}, 0
    for c in chunks:
        if c["trackId"] in audio:
            continue
        frame_sizes[c["offset"]] = [size for _, size, *rest in video_packets[at:at + c["sampleCount"]]]
        at += c["sampleCount"]
    return chunks, audio, frame_sizes


class GStreamerRecovery(unittest.TestCase):
    """qtmux recordings, cut before their 'moov' as Recovery cuts ffmpeg's."""
    maxDiff = None

    def setUp(self):
        if not gst_available():
            self.skipTest("GStreamer's qtmux, jpegenc and test sources are not installed")

    def test_jpeg_and_pcm(self):
        whole_path = os.path.join(WORK, "qtmux.mov")
        reference = os.path.join(WORK, "qtmux-reference.mov")
        subprocess.run(gst_record(whole_path, 75, "smpte", 1000), check=True, timeout=300)
        subprocess.run(gst_record(reference, 40, "ball", 300), check=True, timeout=300)
        with open(whole_path, "rb") as f:
            data = f.read()
        chunks, audio, frame_sizes = recorded_shape(whole_path)
        self.assertTrue(any(c["sampleCount"] > 1 for c in chunks if c["trackId"] not in audio),
                        "qtmux puts several frames in a chunk")
        _, ref_doc = tool_json(reference)
        granules = {t: pcm_granule(ref_doc["editBlocks"], t) for t in audio}
        boxes = {kind: (offset, head, box) for kind, offset, head, box in top_level_boxes(data)}
        payload = boxes["mdat"][0] + 8
        payload_end = boxes["mdat"][0] + boxes["mdat"][2]
        self.assertEqual((boxes["ftyp"][0], payload), (0, 36))
        whole_packets = packets(whole_path)
        for fraction in CUTS:
            length = payload + int((payload_end - payload) * fraction)
            for header in ["zero", "stale", "64-bit"]:
                with self.subTest(cut=fraction, header=header):
                    broken = os.path.join(WORK, f"qtmux-{fraction}-{header}.mov")
                    with open(broken, "wb") as f:
                        f.write(stopped(data, length, header))
                    result, doc = tool_json("--recover", reference, broken)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(doc["editBlocks"], frames_cut(chunks, frame_sizes, audio, granules, length, 4))
                    self.assertEqual([t["rule"] for t in doc["recovery"]["tracks"]], ["mjpeg", "pcm"])
                    self.assertEqual(doc["recovery"]["payload"]["header"], 16 if header == "64-bit" else 8)
                    if header == "zero":
                        Recovery.check_rebuilt(self, reference, broken, whole_packets)


def ffmpeg_prores(path, seconds, paced):
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"] + (["-re"] if paced else [])
    args += ["-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={seconds}",
             "-f", "lavfi", "-i", f"sine=frequency=1000:sample_rate=48000:duration={seconds}",
             "-c:v", "prores_ks", "-profile:v", "2", "-ac", "2", "-c:a", "pcm_s16be"] + BITEXACT + [path]
    return args


def kill_when_grown(command, path, size, timeout=120):
    """Starts `command` and kills it with SIGKILL once `path` holds `size`
    bytes; its length then."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    try:
        while not os.path.exists(path) or os.path.getsize(path) < size:
            if process.poll() is not None:
                raise AssertionError(f"{command[0]} ended before it was killed")
            if time.monotonic() - start > timeout:
                raise AssertionError(f"{path} did not grow to {size} bytes")
            time.sleep(0.01)
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
        process.wait()
    return os.path.getsize(path)


class KilledRecording(unittest.TestCase):
    """Recorders really killed with SIGKILL: the killed file is the first
    bytes of the same command run to the end, but for the 'mdat' size field,
    and it is recovered as the whole run's chunks cut at its length."""
    maxDiff = None

    def check_killed(self, name, killed_path, whole_path, reference, need):
        with open(killed_path, "rb") as f:
            killed = f.read()
        with open(whole_path, "rb") as f:
            whole = f.read()
        boxes = {kind: (offset, head, box) for kind, offset, head, box in top_level_boxes(whole)}
        mdat = boxes["mdat"][0]
        payload_end = mdat + boxes["mdat"][2]
        self.assertLess(len(killed), payload_end, f"{name} was killed before its 'moov'")
        self.assertEqual(killed[mdat:mdat + 8], b"\0\0\0\0mdat")
        self.assertEqual(killed[:mdat] + killed[mdat + 4:], whole[:mdat] + whole[mdat + 4:len(killed)])
        chunks, audio, frame_sizes = recorded_shape(whole_path)
        _, ref_doc = tool_json(reference)
        granules = {t: pcm_granule(ref_doc["editBlocks"], t) for t in audio}
        result, doc = tool_json("--recover", reference, killed_path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["recovery"]["status"], "recovered")
        self.assertEqual(doc["editBlocks"], frames_cut(chunks, frame_sizes, audio, granules, len(killed), need))
        Recovery.check_rebuilt(self, reference, killed_path, packets(whole_path))

    def test_ffmpeg_prores_and_pcm(self):
        killed = os.path.join(WORK, "killed-prores.mov")
        whole = os.path.join(WORK, "killed-prores-whole.mov")
        reference = os.path.join(WORK, "killed-prores-reference.mov")
        record(reference, "320x240", "25", ["-c:v", "prores_ks", "-profile:v", "2"], 2, 2, 1)
        kill_when_grown(ffmpeg_prores(killed, 10, True), killed, 700 * 1024)
        subprocess.run(ffmpeg_prores(whole, 10, False), check=True, timeout=300)
        self.check_killed("ffmpeg", killed, whole, reference, 20)

    def test_gstreamer_jpeg_and_pcm(self):
        if not gst_available():
            self.skipTest("GStreamer's qtmux, jpegenc and test sources are not installed")
        killed = os.path.join(WORK, "killed-qtmux.mov")
        whole = os.path.join(WORK, "killed-qtmux-whole.mov")
        reference = os.path.join(WORK, "killed-qtmux-reference.mov")
        subprocess.run(gst_record(reference, 40, "ball", 300), check=True, timeout=300)
        kill_when_grown(gst_record(killed, 250, "smpte", 1000, paced=True), killed, 900 * 1024)
        subprocess.run(gst_record(whole, 250, "smpte", 1000), check=True, timeout=300)
        self.check_killed("qtmux", killed, whole, reference, 4)


def main():
    global TOOL, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = args.tool
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed: skipped")
        return 77
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
        return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
