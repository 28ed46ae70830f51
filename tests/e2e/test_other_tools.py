#!/usr/bin/env python3
"""What the tool says of a file agrees with what other tools say of it:
mediainfo on the durations, bit rates, channels, rates and colour of files
that ffmpeg writes, ffprobe on colour, the picture's turn, frame rates,
sync spacing, reordering and audio packets, and the shipped sample movie is one
that ffprobe and ffmpeg read without a message.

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
SAMPLE = None
WORK = None

SINE = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"]
VIDEO = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"]

# name, ffmpeg arguments after the inputs, encoder that must be present
MOVIES = [
    ("pcm-s16be.mov", [*VIDEO, *SINE, "-c:v", "mpeg4", "-c:a", "pcm_s16be", "-ac", "2"], "mpeg4"),
    ("prores-hq-s24le.mov", [*VIDEO, *SINE, "-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le", "-ac", "2"],
     "prores_ks"),
    ("h264-aac.mp4", [*VIDEO, *SINE, "-c:v", "libx264", "-c:a", "aac", "-ac", "2"], "libx264"),
    ("hevc.mp4", [*VIDEO, "-c:v", "libx265", "-tag:v", "hvc1", "-x265-params", "log-level=error"], "libx265"),
    ("ac3-5.1.mp4", [*SINE, "-c:a", "ac3", "-ac", "6"], "ac3"),
    ("alac-24.mov", [*SINE, "-c:a", "alac", "-sample_fmt", "s32p", "-ac", "2"], "alac"),
    ("flac-24.mp4", [*SINE, "-c:a", "flac", "-sample_fmt", "s32", "-strict", "-2", "-ac", "2"], "flac"),
    ("aac-mono.mp4", [*SINE, "-c:a", "aac", "-ac", "1"], "aac"),
    ("flac-24-96k-mono.mp4", ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=96000:duration=2", "-c:a", "flac",
                              "-sample_fmt", "s32", "-strict", "-2", "-ac", "1"], "flac"),
    ("opus-stereo.mp4", [*SINE, "-c:a", "libopus", "-ac", "2"], "libopus"),
    ("mp3-mono.mp4", [*SINE, "-c:a", "libmp3lame", "-ac", "1", "-b:a", "64k"], "libmp3lame"),
]

COLOUR_MOVIES = [
    ("bt709.mov", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709",
                   "-colorspace", "bt709"], "libx264"),
    ("bt2020-pq.mp4", ["-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                       "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1", "-x265-params", "log-level=error"],
     "libx265"),
    ("bt2020-hlg.mp4", ["-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                        "arib-std-b67", "-colorspace", "bt2020nc", "-tag:v", "hvc1", "-x265-params",
                        "log-level=error"], "libx265"),
]

# ffprobe's colour names and the code points (ITU-T H.273) they stand for.
H273 = {
    "primaries": {"bt709": 1, "bt2020": 9},
    "transfer": {"bt709": 1, "smpte2084": 16, "arib-std-b67": 18},
    "matrix": {"bt709": 1, "bt2020nc": 9},
}


def encoders():
    listed = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    return {line.split()[1] for line in listed.splitlines()[10:] if len(line.split()) > 1}


ENCODERS = None


def make(name, args, encoder):
    global ENCODERS
    if ENCODERS is None:
        ENCODERS = encoders()
    if encoder not in ENCODERS:
        raise unittest.SkipTest("ffmpeg lacks " + encoder)
    path = os.path.join(WORK, name)
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args, path], check=True, timeout=120)
    return path


def tool_json(path):
    result = subprocess.run([TOOL, "--json", path], capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(result.stderr.decode())
    return json.loads(result.stdout)


def mediainfo(path):
    out = subprocess.run(["mediainfo", "--Output=JSON", path], check=True, capture_output=True, timeout=60).stdout
    return json.loads(out)["media"]["track"]


def channels_of(track):
    """The channel count the track's configuration (or first MP3 frame)
    gives, else its sample entry's."""
    details = track["details"]
    for name in ["ac3", "eac3", "alac", "opus", "flac", "mpegAudio"]:
        if details.get(name):
            return details[name]["channelCount"]
    audio = details.get("mpeg4Audio")
    if audio and audio.get("channelCount"):
        return audio["channelCount"]
    return track["channelCount"]


def bits_of(track):
    details = track["details"]
    if details.get("pcm"):
        return track["bitsPerSample"]
    for name, field in [("flac", "bitsPerSample"), ("alac", "bitDepth"), ("hevc", "bitDepthLuma"),
                        ("avc", "bitDepthLuma")]:
        if details.get(name) and details[name].get(field) is not None:
            return details[name][field]
    return None


class Mediainfo(unittest.TestCase):
    """mediainfo as a second oracle: the movie's duration and bit rate, and
    per track the played and stored durations, the bit rate over the whole
    media, channels, sample rate and bit depth. mediainfo gives seconds to
    the millisecond, cut rather than rounded."""

    def setUp(self):
        if shutil.which("mediainfo") is None:
            self.skipTest("mediainfo is not installed")

    def check(self, name, args, encoder):
        path = make(name, args, encoder)
        doc = tool_json(path)
        info = mediainfo(path)
        general = info[0]
        self.assertEqual(general["@type"], "General")
        self.assertAlmostEqual(doc["durationSeconds"], float(general["Duration"]), delta=0.001)
        self.assertAlmostEqual(doc["bitRate"], int(general["OverallBitRate"]), delta=1)
        rates = {t["trackId"]: t["bitRate"] for t in doc["trackBitRates"]}
        tracks = {t["trackId"]: t for t in doc["tracks"]}
        theirs = {int(t["ID"]): t for t in info[1:]}
        self.assertEqual(sorted(theirs), sorted(tracks))
        for track_id, other in theirs.items():
            with self.subTest(track=track_id, kind=other["@type"]):
                track = tracks[track_id]
                details = track["details"]
                # mediainfo's Duration is what the edit list plays ('tkhd');
                # Source_Duration, where an edit list trims, the media's.
                played = details["trackDuration"] / details["movieTimeScale"]
                self.assertAlmostEqual(played, float(other["Duration"]), delta=0.001)
                media = float(other.get("Source_Duration", other["Duration"]))
                self.assertAlmostEqual(details["durationSeconds"], media, delta=0.001)
                # Ours is every byte over the media's duration; mediainfo's
                # BitRate counts only the played part where an edit list
                # trims (Source_StreamSize is all of it), and for AAC it
                # may be the nominal rate.
                if "Source_StreamSize" in other:
                    whole = int(other["Source_StreamSize"]) * 8 / float(other["Source_Duration"])
                else:
                    whole = int(other["BitRate"])
                self.assertAlmostEqual(rates[track_id], whole, delta=whole * 0.01)
                if other["@type"] == "Audio":
                    self.assertEqual(track["sampleRate"], int(other["SamplingRate"]))
                    # A movie without video counts its duration in the first audio track's samples;
                    # mediainfo cuts its count where ours rounds.
                    if doc["audioDuration"] and doc["audioDuration"]["trackId"] == track_id:
                        self.assertAlmostEqual(doc["audioDuration"]["samples"], int(other["SamplingCount"]), delta=1)
                    if "Channels" in other:
                        self.assertEqual(channels_of(track), int(other["Channels"]))
                        self.assertEqual(track["channelCount"], int(other["Channels"]))
                if "BitDepth" in other and bits_of(track) is not None:
                    self.assertEqual(bits_of(track), int(other["BitDepth"]))
                if other["@type"] == "Video":
                    self.assertEqual([details["picture"]["width"], details["picture"]["height"]],
                                     [int(other["Width"]), int(other["Height"])])


# Samples both in 'moov' and in fragments: 'mvhd', 'tkhd' and 'mdhd' are
# written before the fragments and time only the samples of 'moov'.
SPLIT_MOVIES = [
    ("split-duration.mov", [*VIDEO, *SINE, "-c:v", "libx264", "-c:a", "aac", "-frag_duration", "500000"], "libx264"),
    ("split-sidx.mp4", [*VIDEO, *SINE, "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags",
                        "frag_keyframe+global_sidx"], "libx264"),
]


class SplitMovies(unittest.TestCase):
    """A movie whose samples lie both in 'moov' and in fragments lasts as
    long as all its samples, and its bit rates are over that duration."""

    def setUp(self):
        if shutil.which("mediainfo") is None:
            self.skipTest("mediainfo is not installed")

    def test_durations_and_bit_rates_cover_the_fragments(self):
        for name, args, encoder in SPLIT_MOVIES:
            with self.subTest(name):
                path = make(name, args, encoder)
                doc = tool_json(path)
                info = mediainfo(path)
                self.assertAlmostEqual(doc["durationSeconds"], float(info[0]["Duration"]), delta=0.001)
                overall = int(info[0]["OverallBitRate"])
                self.assertAlmostEqual(doc["bitRate"], overall, delta=overall * 0.001)
                tracks = {t["trackId"]: t for t in doc["tracks"]}
                for other in info[1:]:
                    seconds = tracks[int(other["ID"])]["details"]["durationSeconds"]
                    self.assertAlmostEqual(seconds, float(other.get("Source_Duration", other["Duration"])),
                                           delta=0.001, msg=other["@type"])


class TrackReferences(unittest.TestCase):
    """A movie ffmpeg writes with a timecode track: its video track refers
    to that track ('tref' 'tmcd'), which ffprobe lists as a data stream of
    the timecode's handler."""

    def test_the_video_names_its_timecode_track(self):
        path = make("timecode.mov", [*VIDEO, "-c:v", "mpeg4", "-timecode", "01:00:00:00"], "mpeg4")
        doc = tool_json(path)
        tracks = {t["trackId"]: t for t in doc["tracks"]}
        video = next(t for t in doc["tracks"] if t["handlerType"] == "vide")
        self.assertEqual([r["type"] for r in video["details"]["references"]], ["tmcd"])
        [timecode] = video["details"]["references"][0]["trackIds"]
        self.assertEqual(tracks[timecode]["handlerType"], "tmcd")
        streams = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                                            check=True, capture_output=True, timeout=60).stdout)["streams"]
        self.assertIn(timecode, [int(s["id"], 16) for s in streams if s.get("codec_tag_string") == "tmcd"])
        text = subprocess.run([TOOL, path], capture_output=True, timeout=60, check=True).stdout.decode()
        self.assertIn(f"  References: timecode track {timecode}\n", text)


class Colour(unittest.TestCase):
    """Colour primaries, transfer and matrix: the codes as ffprobe names
    them, and our names as mediainfo words them."""

    def check(self, name, args, encoder):
        path = make(name, [*VIDEO[:3], "testsrc=size=320x240:rate=25:duration=1", *args], encoder)
        colour = tool_json(path)["tracks"][0]["details"]["picture"]["colour"]
        self.assertIsNotNone(colour)
        stream = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
            check=True, capture_output=True, timeout=60).stdout)["streams"][0]
        self.assertEqual(colour["primaries"], H273["primaries"][stream["color_primaries"]])
        self.assertEqual(colour["transfer"], H273["transfer"][stream["color_transfer"]])
        self.assertEqual(colour["matrix"], H273["matrix"][stream["color_space"]])
        if colour["fullRange"] is not None:
            self.assertEqual(colour["fullRange"], stream["color_range"] == "pc")
        if shutil.which("mediainfo") is None:
            return
        video = [t for t in mediainfo(path) if t["@type"] == "Video"][0]
        # mediainfo says "PQ" where we say "PQ (SMPTE ST 2084)", "BT.2020
        # non-constant" for "BT.2020 non-constant luminance".
        for ours, theirs in [("primariesName", "colour_primaries"), ("transferName", "transfer_characteristics"),
                             ("matrixName", "matrix_coefficients")]:
            self.assertTrue(colour[ours].startswith(video[theirs]), (colour[ours], video[theirs]))


class SampleMovie(unittest.TestCase):
    """The sample that ships with the tool is a movie other tools read and
    play: no message from ffprobe or ffmpeg, real durations, and audio that
    decodes to exactly the bytes the tool extracts."""

    def test_ffprobe_and_ffmpeg_read_it_without_a_message(self):
        probe = subprocess.run(["ffprobe", "-v", "error", SAMPLE], capture_output=True, timeout=60)
        self.assertEqual((probe.returncode, probe.stdout, probe.stderr), (0, b"", b""))
        decode = subprocess.run(["ffmpeg", "-v", "error", "-i", SAMPLE, "-map", "0", "-f", "null", "-"],
                                capture_output=True, timeout=60)
        self.assertEqual((decode.returncode, decode.stdout, decode.stderr), (0, b"", b""))

    def test_its_durations_are_real_and_agree(self):
        streams = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", SAMPLE],
            check=True, capture_output=True, timeout=60).stdout)
        doc = tool_json(SAMPLE)
        self.assertAlmostEqual(doc["durationSeconds"], float(streams["format"]["duration"]), delta=1e-6)
        by_index = {s["index"]: s for s in streams["streams"]}
        for index, track in enumerate(doc["tracks"]):
            with self.subTest(track=track["trackId"]):
                self.assertGreater(track["details"]["durationSeconds"], 0)
                self.assertAlmostEqual(track["details"]["durationSeconds"], float(by_index[index]["duration"]),
                                       delta=1e-6)
        self.assertEqual(int(by_index[0]["nb_frames"]), doc["duration"])

    def test_its_audio_decodes_to_the_bytes_the_tool_extracts(self):
        for track_id, stream, sample_format in [(2, "0:1", "s16be"), (3, "0:2", "s24be")]:
            with self.subTest(track=track_id):
                out = os.path.join(WORK, "sample-%d.pcm" % track_id)
                subprocess.run([TOOL, "--extract", str(track_id), "--out", out, SAMPLE], check=True,
                               capture_output=True, timeout=60)
                decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", SAMPLE, "-map", stream, "-f", sample_format,
                                          "-"], check=True, capture_output=True, timeout=60).stdout
                with open(out, "rb") as f:
                    extracted = f.read()
                self.assertEqual(len(extracted), 48000 * 2 * (2 if track_id == 2 else 3))
                self.assertEqual(extracted, decoded)
                self.assertNotEqual(extracted.count(0), len(extracted))  # a tone, not silence

    def test_its_pictures_decode_and_move(self):
        frames = subprocess.run(["ffmpeg", "-v", "error", "-i", SAMPLE, "-map", "0:0", "-f", "rawvideo", "-pix_fmt",
                                 "gray", "-"], check=True, capture_output=True, timeout=60).stdout
        size = 320 * 180
        self.assertEqual(len(frames), 75 * size)
        pictures = [frames[i * size:(i + 1) * size] for i in range(75)]
        self.assertNotEqual(pictures[0], pictures[-1])  # the bars move
        self.assertGreater(len(set(pictures[0])), 4)  # bars, not one flat colour


def ffprobe_json(*args):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args], check=True,
                                     capture_output=True, timeout=60).stdout)


def fraction(text):
    numerator, denominator = text.split("/")
    return int(numerator) / int(denominator)


def rotation_arguments():
    """How this ffmpeg turns the picture: the input option of newer
    versions, else the stream's rotate tag of older ones."""
    options = subprocess.run(["ffmpeg", "-hide_banner", "-h", "long"], capture_output=True, text=True).stdout
    if "-display_rotation" in options:
        return lambda degrees: (["-display_rotation", str(degrees)], [])
    return lambda degrees: ([], ["-metadata:s:v", "rotate=%d" % degrees])


def reorder_depth(presentation_times):
    """The most frames decoded before a frame that present after it, counted plainly."""
    return max((sum(1 for earlier in presentation_times[:i] if earlier > pts)
                for i, pts in enumerate(presentation_times)), default=0)


# name, ffmpeg arguments, ffprobe's r_frame_rate where the rate is constant
PACED_MOVIES = [
    ("pace-25.mp4", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-g", "12", "-bf", "2", "-c:a", "aac"],
     "25/1"),
    ("pace-2997.mov", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=2", "-c:v", "libx264",
                       "-g", "15", "-bf", "3"], "30000/1001"),
    ("pace-intra.mp4", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-g", "1"],
     "25/1"),
    ("pace-vfr.mp4", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                      "testsrc=size=320x240:rate=30:duration=1", "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]",
                      "-map", "[v]", "-fps_mode", "vfr", "-c:v", "libx264", "-g", "20"], None),
]


class DisplayAndPace(unittest.TestCase):
    """The picture's turn as ffprobe reads the display matrix (ffprobe
    counts degrees anticlockwise, the tool clockwise as shown), and per
    track the frame rate, the sync samples' spacing, the reordering and the
    audio packets' duration, as ffprobe's rates and packets give them."""

    def test_rotation_and_the_size_shown(self):
        turn = rotation_arguments()
        for degrees in [90, 180, 270]:
            with self.subTest(degrees=degrees):
                before, after = turn(degrees)
                plain = make("unturned.mp4", [*VIDEO, "-c:v", "libx264"], "libx264")
                path = make("turned-%d.mp4" % degrees, [*before, "-i", plain, *after, "-c", "copy"], "libx264")
                picture = tool_json(path)["tracks"][0]["details"]["picture"]
                stream = ffprobe_json("-show_streams", path)["streams"][0]
                matrices = [d for d in stream.get("side_data_list", []) if d["side_data_type"] == "Display Matrix"]
                self.assertEqual(len(matrices), 1)
                self.assertEqual(picture["rotation"], (-round(matrices[0]["rotation"])) % 360)
                self.assertIn(picture["rotation"], [90, 180, 270])
                self.assertFalse(picture["mirrored"])
                across = picture["rotation"] in (90, 270)
                self.assertEqual((picture["displayWidth"], picture["displayHeight"]),
                                 (stream["height"], stream["width"]) if across else (stream["width"], stream["height"]))
                self.assertEqual(len(picture["matrix"]), 9)
                self.assertEqual(picture["matrix"][8], 1 << 30)

    def test_frame_rates_sync_spacing_and_reordering(self):
        for name, args, constant_rate in PACED_MOVIES:
            with self.subTest(name):
                path = make(name, args, "libx264")
                track = tool_json(path)["tracks"][0]
                details = track["details"]
                probe = ffprobe_json("-show_streams", "-show_packets", "-select_streams", "v:0", path)
                stream = probe["streams"][0]
                packets = probe["packets"]
                rate = details["frameRate"]
                self.assertEqual(rate["frames"], len(packets))
                self.assertAlmostEqual(rate["averageFps"], fraction(stream["avg_frame_rate"]), delta=0.01)
                if constant_rate is None:
                    self.assertFalse(rate["constant"])
                    self.assertIsNone(rate["fps"])
                else:
                    self.assertTrue(rate["constant"])
                    self.assertEqual(stream["r_frame_rate"], constant_rate)
                    self.assertAlmostEqual(rate["fps"], fraction(constant_rate), places=5)
                # The decode times' steps: every frame's duration but the last.
                steps = [b["dts"] - a["dts"] for a, b in zip(packets, packets[1:])]
                self.assertEqual(rate["shortestDuration"], min(steps))
                self.assertEqual(rate["longestDuration"], max(steps))
                keys = [i for i, packet in enumerate(packets) if packet["flags"].startswith("K")]
                gop = details["gop"]
                self.assertEqual(gop["syncSamples"], len(keys))
                spacing = [b - a for a, b in zip(keys, keys[1:])]
                self.assertEqual(gop["minSyncInterval"], min(spacing, default=None))
                self.assertEqual(gop["maxSyncInterval"], max(spacing, default=None))
                depth = reorder_depth([packet["pts"] for packet in packets])
                self.assertEqual(gop["reorderDepth"], depth)
                self.assertEqual(gop["compositionOffsets"], any(p["pts"] != p["dts"] for p in packets) and depth > 0)

    def test_audio_packet_duration(self):
        path = make(*PACED_MOVIES[0][:2], "libx264")
        audio = tool_json(path)["tracks"][1]["details"]["packetDuration"]
        packets = ffprobe_json("-show_packets", "-select_streams", "a:0", path)["packets"]
        durations = [packet["duration"] for packet in packets]
        self.assertTrue(audio["constant"])
        self.assertEqual(audio["ticks"], 1024)
        self.assertEqual(audio["ticks"], max(durations))
        self.assertEqual(durations[:-1], [1024] * (len(durations) - 1))
        self.assertAlmostEqual(audio["seconds"], 1024 / 48000, places=6)
        self.assertEqual(audio["packets"], len(packets))


def add_cases():
    for name, args, encoder in MOVIES:
        def test(self, name=name, args=args, encoder=encoder):
            self.check(name, args, encoder)
        setattr(Mediainfo, "test_" + name.replace("-", "_").replace(".", "_"), test)
    for name, args, encoder in COLOUR_MOVIES:
        def test(self, name=name, args=args, encoder=encoder):
            self.check(name, args, encoder)
        setattr(Colour, "test_" + name.replace("-", "_").replace(".", "_"), test)


add_cases()

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    if shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None:
        print("ffmpeg or ffprobe not installed: skipped")
        sys.exit(77)
    TOOL = args.tool
    SAMPLE = os.path.join(os.path.dirname(os.path.abspath(TOOL)), "sample.mov")
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        program = unittest.main(argv=[sys.argv[0], *rest], verbosity=1, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
