#!/usr/bin/env python3
"""Runs the quilm-mp4 tool on builder-made movies and checks what it prints,
writes and exits with. JSON is parsed, never compared as text."""

import argparse
import json
import os
import pty
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

TOOL = None
FIXTURES = None
SOURCE = None
# The source names the checks report: stable, whatever folder their file stands in.
MOVIE_WALK = "Quilm/SDK/GenericContainer/MPEG/MP4/MovieBoxWalk"
FOLD = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkFold"
SELECTOR = "Quilm/SDK/GenericContainer/MPEG/MP4/FrameSelector"
TYPES = "Quilm/SDK/Essence/MPEG/MP4/MP4Types"


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*args, cwd=None, tz="UTC"):
    env = dict(os.environ, TZ=tz)
    return subprocess.run([TOOL, *args], capture_output=True, env=env, cwd=cwd, timeout=60)


def parse_strictly(text):
    """A JSON document as Python's parser takes it in strict mode, and as jq
    takes it when jq is installed."""
    def refuse(constant):
        raise ValueError("not JSON: " + constant)
    doc = json.loads(text, strict=True, parse_constant=refuse)
    if shutil.which("jq"):
        checked = subprocess.run(["jq", "-e", "."], input=text.encode("utf-8"), capture_output=True, timeout=60)
        assert checked.returncode == 0, checked.stderr
    return doc


def run_json(*args, tz="UTC"):
    result = run("--json", *args, tz=tz)
    return result, parse_strictly(result.stdout.decode("utf-8"))


def json_lines(result):
    return [parse_strictly(line) for line in result.stdout.decode("utf-8").splitlines()]


def manifest(name):
    with open(fixture(name)) as f:
        return json.load(f)["chunks"]


def as_blocks(chunks):
    return [{"trackId": c["trackId"], "sampleCount": c["samples"], "offset": c["offset"], "size": c["size"]}
            for c in chunks]


class HumanOutput(unittest.TestCase):
    def test_without_a_file_it_reads_the_sample_and_says_so(self):
        result = run()
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("Sample movie (no FILE given): "), lines[0])
        self.assertIn("Edit rate:     25/1 (25.000 frames per second)", lines)
        self.assertIn("Duration:      75 frames, 75 played, 3.000 s", lines)
        # The package name is labelled with where it comes from.
        self.assertIn("Package name:  SoundHandler (the last track's handler name, 'hdlr')", lines)

    def test_shows_the_movie_and_a_table_of_tracks(self):
        result = run(fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        self.assertIn("Edit rate:     25/1 (25.000 frames per second)", text)
        self.assertIn("Duration:      6 frames, 6 played, 0.240 s", text)
        self.assertIn("Created:       2024-02-29 00:00:00", text)
        rows = {int(line.split()[0]): line.split() for line in text.splitlines() if re.match(r"^\s+\d+\s", line)}
        self.assertEqual(rows[1][1:3], ["vide", "avc1"])
        self.assertEqual(rows[2][1:], ["soun", "twos", "0", "2", "16", "48000", "6", "600", "2400"])
        self.assertEqual(rows[3][1:], ["soun", "in24", "0", "2", "24", "48000", "6", "600", "3600"])
        # Samples of different tracks are different units: the total sums chunks and bytes.
        total = [line for line in text.splitlines() if line.startswith("Total")][0].split()
        chunks = manifest("interleaved.json")
        self.assertEqual(total[1:], [str(len(chunks)), str(sum(c["size"] for c in chunks))])

    def test_details_follow_the_track_table(self):
        result = run(fixture("details.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        self.assertLess(text.index("Total"), text.index("Track 1 (vide)"))
        for line in ["Bit rate:      5592 bit/s (the file's size over 2.000 s)",
                     "  Media:      time scale 25, duration 2 (0.080 s), language eng, 4000 bit/s, every sample a sync "
                     "sample",
                     "  Coding:     Apple ProRes 422",
                     "  Picture:    720x576, 16:15, interlaced, top field first, shown at 768x576, colour 5-1-6 "
                     "(BT.470BG (BT.601 625), BT.709, SMPTE 170M (BT.601 525)), 'ProRes'",
                     "  Media:      time scale 48000, duration 96000 (2.000 s), QuickTime language code 0 (eng), "
                     "144 bit/s, every sample a sync sample",
                     "  Format:     s24le, 2 ch, 48000 Hz",
                     "  Edit list:  2 edits, delayed by 1.000 s, starts 1.380 s into the media, at rate 0.5, plays 1.000 s",
                     "  Frame rate: 25 fps constant",
                     "  GOP:        every frame a sync sample, no reordering",
                     "  Timecode:   10:00:00:00 (25 fps, non-drop)"]:
            self.assertIn(line + "\n", text)
        # PCM and timecode name their coding on their own lines, not twice.
        self.assertEqual(text.count("  Coding:"), 1)

    def test_mpeg_audio_says_what_its_first_frame_header_says(self):
        result = run(fixture("mp3.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        # The entry says stereo; the stream is mono, and the table says what the stream says.
        row = next(line.split() for line in text.splitlines() if re.match(r"^\s+1\s+soun", line))
        self.assertEqual(row[4:7], ["1", "16", "44100"])
        self.assertIn("  Coding:     MP3, MPEG-1 Layer III, 128 kbit/s, 44100 Hz, mono (1 ch)\n", text)
        result, doc = run_json(fixture("mp3.mov"))
        track = doc["tracks"][0]
        self.assertEqual(track["details"]["mpegAudio"],
                         {"version": 1, "layer": 3, "bitRate": 128000, "sampleRate": 44100, "channelMode": "mono",
                          "channelCount": 1, "crcProtected": False})
        self.assertEqual((track["channelCount"], track["sampleRate"]), (1, 44100))
        self.assertEqual(track["details"]["audioOutput"], {"channelCount": 1, "sampleRate": 44100,
                                                           "channelsFrom": "frame header", "rateFrom": "frame header"})
        self.assertEqual(track["details"]["sampleEntry"], {"channelCount": 2, "bitsPerSample": 16, "sampleRate": 44100})
        self.assertEqual(doc["warnings"], [])
        # Other tracks have none.
        result, doc = run_json(fixture("details.mov"))
        self.assertEqual([t["details"]["mpegAudio"] for t in doc["tracks"]], [None, None, None])

    def test_aac_formats_are_named_as_the_reader_names_them(self):
        result = run(fixture("aac-object-types.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        formats = [line for line in result.stdout.decode().splitlines() if line.startswith("  Format:")]
        self.assertEqual(formats, ["  Format:     AAC LC, 2 ch, 48000 Hz",
                                   "  Format:     AAC LD, 2 ch, 48000 Hz",
                                   "  Format:     AAC ELD, 2 ch, 44100 Hz",
                                   "  Format:     USAC, 2 ch, 44100 Hz",
                                   "  Format:     MPEG-4 audio object type 9, 1 ch, 48000 Hz",
                                   "  Format:     AAC LC, 2 ch, 48000 Hz"])
        result, doc = run_json(fixture("aac-object-types.mov"))
        self.assertEqual([t["details"]["codingDescription"] for t in doc["tracks"]],
                         ["AAC LC", "AAC LD", "AAC ELD", "USAC", "MPEG-4 Audio", "MPEG-2 AAC LC"])

    def test_channels_and_rate_are_the_configurations_in_text_and_json(self):
        # Every entry says 2 channels at 48000 Hz; the AudioSpecificConfigs say otherwise.
        result = run(fixture("aac-object-types.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        rows = {int(line.split()[0]): line.split() for line in text.splitlines() if re.match(r"^\s+\d+\s+soun", line)}
        formats = re.findall(r"^  Format:     .*, (\d+) ch, (\d+) Hz$", text, re.MULTILINE)
        self.assertEqual([(rows[n][4], rows[n][6]) for n in sorted(rows)], formats)
        self.assertEqual(formats, [("2", "48000"), ("2", "48000"), ("2", "44100"), ("2", "44100"), ("1", "48000"),
                                   ("2", "48000")])
        result, doc = run_json(fixture("aac-object-types.mov"))
        self.assertEqual([(str(t["channelCount"]), str(t["sampleRate"])) for t in doc["tracks"]], formats)
        for track in doc["tracks"]:
            self.assertEqual(track["details"]["sampleEntry"],
                             {"channelCount": 2, "bitsPerSample": 16, "sampleRate": 48000})
            self.assertEqual((track["details"]["audioOutput"]["channelsFrom"],
                              track["details"]["audioOutput"]["rateFrom"]), ("configuration", "configuration"))
        # PCM says it in its entry; video has no audio output.
        result, doc = run_json(fixture("details.mov"))
        self.assertEqual([t["details"]["audioOutput"] for t in doc["tracks"]],
                         [None, {"channelCount": 2, "sampleRate": 48000, "channelsFrom": "sample entry",
                                 "rateFrom": "sample entry"}, None])

    def test_sync_samples_and_the_format_of_an_h264_profile_in_text_and_json(self):
        # H.264 Main is 8-bit 4:2:0 by its profile; 2 of its 4 samples are sync samples.
        result = run(fixture("long-gop.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        self.assertIn("  Media:      time scale 25, duration 0 (0.000 s), language und, 5000 bit/s, "
                      "not every sample a sync sample\n", text)
        self.assertIn("  Coding:     H.264 Main, level 3.0, 8-bit\n", text)
        result, doc = run_json(fixture("long-gop.mov"))
        details = doc["tracks"][0]["details"]
        self.assertIs(details["hasNonSyncSamples"], True)
        self.assertEqual((details["avc"]["chromaFormat"], details["avc"]["bitDepthLuma"],
                          details["avc"]["bitDepthChroma"]), (1, 8, 8))
        # Every sample of a track without 'stss' is a sync sample; a track whose samples were not seen says neither.
        result, doc = run_json(fixture("interleaved.mov"))
        self.assertEqual([t["details"]["hasNonSyncSamples"] for t in doc["tracks"]], [False, False, False])
        self.assertEqual(run(fixture("interleaved.mov")).stdout.decode().count(", every sample a sync sample\n"), 3)
        result, doc = run_json(fixture("moof-without-mvex.mov"))
        self.assertIsNone(doc["tracks"][0]["details"]["hasNonSyncSamples"])
        self.assertNotIn("sync sample", run(fixture("moof-without-mvex.mov")).stdout.decode())

    def test_a_movie_without_video_gives_its_duration_in_seconds_and_samples(self):
        result = run(fixture("huge-chunk.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Duration:      2.667 s (no video track), 128000 samples of track 2 at 48000 Hz\n",
                      result.stdout.decode())
        result, doc = run_json(fixture("huge-chunk.mov"))
        self.assertEqual((doc["duration"], doc["durationSeconds"]), (None, 2.666667))
        self.assertEqual(doc["audioDuration"], {"trackId": 2, "sampleRate": 48000, "samples": 128000})
        # Without a known duration it stays unknown; a movie with video is timed in frames.
        self.assertIn("Duration:      unknown (no video track)\n", run(fixture("no-ftyp.mov")).stdout.decode())
        self.assertIsNone(run_json(fixture("no-ftyp.mov"))[1]["audioDuration"])
        self.assertIsNone(run_json(fixture("interleaved.mov"))[1]["audioDuration"])

    def test_an_unreadable_first_mpeg_audio_frame_is_a_warning(self):
        with tempfile.TemporaryDirectory() as work:
            cut = os.path.join(work, "mp3-moved.mov")
            with open(fixture("mp3.mov"), "rb") as f:
                data = f.read()
            table = b"stco" + struct.pack(">III", 0, 1, 28)
            self.assertEqual(data.count(table), 1)
            with open(cut, "wb") as f:
                f.write(data.replace(table, b"stco" + struct.pack(">III", 0, 1, 0x7FFFFFF0)))
            result, doc = run_json(cut)
            self.assertEqual([w["code"] for w in doc["warnings"]], ["detail-unreadable", "chunks-past-end"])
            self.assertTrue(doc["warnings"][0]["text"].startswith(
                "the first MPEG audio frame header of track 1 cannot be read: "), doc["warnings"][0]["text"])
            self.assertIsNone(doc["tracks"][0]["details"]["mpegAudio"])
            self.assertNotIn("Coding:     MP3,", run(cut).stdout.decode())

    def test_control_characters_of_names_are_escaped(self):
        result = run(fixture("odd-name.mov"))
        self.assertIn('Package name:  Say "hi"\\\\x01\\x0a\u00e9 (the last track\'s handler name, \'hdlr\')\n',
                      result.stdout.decode())

    def test_blocks_lists_every_delivered_chunk(self):
        result = run("--blocks", fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        start = lines.index(next(l for l in lines if l.startswith("Block")))
        end = lines.index("", start)
        listed = [l.split() for l in lines[start + 1:end]]
        chunks = manifest("interleaved.json")
        self.assertEqual(listed, [[str(i), str(c["trackId"]), str(c["samples"]), str(c["offset"]), str(c["size"])]
                                  for i, c in enumerate(chunks)])


class JsonOutput(unittest.TestCase):
    def test_reports_tracks_timing_and_every_block(self):
        result, doc = run_json(fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["file"], fixture("interleaved.mov"))
        self.assertEqual(doc["editRate"], {"num": 25, "den": 1})
        self.assertEqual(doc["duration"], 6)
        self.assertEqual(doc["creationDate"], "2024-02-29T00:00:00")
        self.assertEqual(doc["packageName"], "SoundHandler")
        self.assertNotIn("bounds", doc)
        self.assertEqual([t["trackId"] for t in doc["tracks"]], [1, 2, 3])
        record = {k: v for k, v in doc["tracks"][2].items() if k != "details"}
        self.assertEqual(record, {"trackId": 3, "handlerType": "soun", "codingName": "in24", "channelCount": 2,
                                  "bitsPerSample": 24, "sampleRate": 48000, "soundDescriptionVersion": 0})
        self.assertEqual(doc["tracks"][2]["details"]["pcm"], {
            "shortName": "s24be", "byteOrder": "big", "sampleType": "signed", "bitsPerSample": 24, "conflict": None})
        self.assertEqual(doc["editBlocks"], as_blocks(manifest("interleaved.json")))

    def test_bounds_narrow_the_blocks(self):
        chunks = manifest("alternating.json")
        for first, count, result_value, expected in [
            (1, 1, 0, chunks[2:6]), (0, -1, 0, chunks), (2, 0, 0, []), (7, 1, None, chunks),
            (1, -2, 0, chunks[2:])]:
            result, doc = run_json("--bounds", str(first), str(count), fixture("alternating.mov"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(doc["bounds"], {"firstFrame": first, "count": count, "result": result_value})
            self.assertEqual(doc["editBlocks"], as_blocks(expected))

    def test_frames_select_what_plays_with_them(self):
        # The shipped sample: 25 fps video beside two 16 kHz PCM tracks.
        result, whole = run_json()
        video = [b for b in whole["editBlocks"] if b["trackId"] == 1]
        result, doc = run_json("--frames", "2", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["selection"], {
            "firstFrame": 2, "count": 2, "result": "selected",
            "tracks": [{"trackId": 1, "skipSamples": 0, "sampleCount": 2, "firstSyncSample": 2, "leadIn": 0,
                        "keep": 1024, "timeScale": 12800, "delay": 0},
                       {"trackId": 2, "skipSamples": 0, "sampleCount": 1280, "firstSyncSample": None, "leadIn": 0,
                        "keep": 1280, "timeScale": 16000, "delay": 0},
                       {"trackId": 3, "skipSamples": 0, "sampleCount": 1280, "firstSyncSample": None, "leadIn": 0,
                        "keep": 1280, "timeScale": 16000, "delay": 0}]})
        delivered = doc["editBlocks"]
        self.assertEqual([b for b in delivered if b["trackId"] == 1], video[2:4])
        self.assertEqual(sorted(b["offset"] for b in delivered), [b["offset"] for b in delivered])
        result, doc = run_json("--frames", "99", "1")
        self.assertEqual((doc["selection"]["result"], doc["editBlocks"]), ("the first frame is past the end", []))
        self.assertEqual(run("--frames", "1", "1", "--bounds", "1", "1").returncode, 2)

    def test_details_of_every_track(self):
        result, doc = run_json(fixture("details.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        video, sound, timecode = (t["details"] for t in doc["tracks"])
        self.assertEqual((video["mediaTimeScale"], video["mediaDuration"], video["isoLanguage"]), (25, 2, "eng"))
        self.assertEqual(video["picture"], {
            "width": 720, "height": 576, "presentationWidth": 768, "presentationHeight": 576,
            "matrix": [0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 1 << 30], "rotation": 0, "mirrored": False,
            "displayWidth": 768, "displayHeight": 576, "compressorName": "ProRes", "pixelAspect": {"horizontalSpacing": 16, "verticalSpacing": 15},
            "fields": {"count": 2, "order": 1, "fieldOrder": "tt"},
            "colour": {"colourType": "nclc", "primaries": 5, "transfer": 1, "matrix": 6,
                       "primariesName": "BT.470BG (BT.601 625)", "transferName": "BT.709",
                       "matrixName": "SMPTE 170M (BT.601 525)", "fullRange": None}})
        self.assertEqual(video["frameRate"], {
            "constant": True, "fps": 25, "minFps": 25, "maxFps": 25, "averageFps": 25, "timeScale": 25,
            "shortestDuration": 1, "longestDuration": 1, "frames": 2})
        self.assertEqual(video["gop"], {"syncSamples": 2, "minSyncInterval": 1, "maxSyncInterval": 1,
                                        "compositionOffsets": False, "reorderDepth": 0})
        self.assertIsNone(video["packetDuration"])
        self.assertIsNone(sound["packetDuration"])  # PCM: sample frames, not packets
        self.assertEqual((sound["frameRate"], sound["gop"]), (None, None))
        self.assertEqual((timecode["frameRate"], timecode["gop"], timecode["packetDuration"]), (None, None, None))
        self.assertIsNone(video["pcm"])
        self.assertEqual((sound["language"], sound["isoLanguage"]), (0, None))
        self.assertEqual(sound["pcm"]["shortName"], "s24le")
        self.assertEqual(sound["soundDescriptionVersion"], 0)
        self.assertEqual(sound["editList"], {"changesTimeline": True, "applied": False, "edits": [
            {"segmentDuration": 600, "mediaTime": -1, "mediaRate": 1},
            {"segmentDuration": 600, "mediaTime": 66240, "mediaRate": 0.5}]})
        self.assertEqual(timecode["timecode"], {
            "flags": 0, "dropFrame": False, "wrapsAt24Hours": False, "negativeAllowed": False, "counter": False,
            "timeScale": 25, "frameDuration": 1, "framesPerSecond": 25, "start": "10:00:00:00"})
        self.assertIsNone(timecode["picture"])

    def test_fixed_point_values_are_numbers_without_loss(self):
        with open(fixture("details.mov"), "rb") as f:
            data = f.read()
        width = struct.pack(">II", 768 << 16, 576 << 16)
        rate = struct.pack(">Ii", 66240, 0x8000)
        self.assertEqual((data.count(width), data.count(rate)), (1, 1))
        data = data.replace(width, struct.pack(">II", (768 << 16) | 0x8000, (576 << 16) | 1))
        data = data.replace(rate, struct.pack(">Ii", 66240, -0x8000))
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "fractions.mov")
            with open(path, "wb") as f:
                f.write(data)
            result, doc = run_json(path)
        video, sound = doc["tracks"][0]["details"], doc["tracks"][1]["details"]
        self.assertEqual(video["picture"]["presentationWidth"], 768.5)
        self.assertEqual(video["picture"]["presentationHeight"] * 65536, (576 << 16) | 1)
        self.assertEqual([e["mediaRate"] for e in sound["editList"]["edits"]], [1, -0.5])

    def test_names_seconds_and_brands(self):
        result, doc = run_json(fixture("details.mov"))
        video, sound, timecode = (t["details"] for t in doc["tracks"])
        # Seconds: 'mvhd' 1200 at 600; 'mdhd' 2 at 25 and 96000 at 48000.
        self.assertEqual((doc["durationSeconds"], video["durationSeconds"], sound["durationSeconds"]), (2.0, 0.08, 2.0))
        self.assertEqual(doc["fileType"], {"majorBrand": "qt  ", "minorVersion": 512, "compatibleBrands": ["qt  "]})
        # Bit rates: the file's 1,398 bytes over 2 s; each track's bytes over its media's seconds.
        self.assertEqual(os.path.getsize(fixture("details.mov")), 1398)
        self.assertEqual(doc["bitRate"], 5592)
        self.assertEqual(doc["trackBitRates"], [{"trackId": 1, "bitRate": 4000}, {"trackId": 2, "bitRate": 144},
                                                {"trackId": 3, "bitRate": 400}])
        # A selection delivers a part of each track: no track rate is given then.
        _, selected = run_json("--frames", "0", "1", fixture("details.mov"))
        self.assertEqual([t["bitRate"] for t in selected["trackBitRates"]], [None, None, None])
        self.assertEqual((video["codingDescription"], sound["codingDescription"], timecode["codingDescription"]),
                         ("Apple ProRes 422", "PCM s24le", "Timecode"))
        # QuickTime language code 0 is English; a packed code has no QuickTime name.
        self.assertEqual((sound["quickTimeLanguage"], video["quickTimeLanguage"]), ("eng", None))
        for details in (video, sound, timecode):
            self.assertEqual(details["unreadable"], [])
            for key in ("avc", "hevc", "ac3", "eac3", "alac", "opus", "flac"):
                self.assertIsNone(details[key])

    def test_text_is_escaped_utf8(self):
        result, doc = run_json(fixture("odd-name.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["packageName"], 'Say "hi"\\\x01\n\u00e9')


class Extraction(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def expected_bytes(self, movie, chunks, track):
        with open(fixture(movie), "rb") as f:
            data = f.read()
        return b"".join(data[c["offset"]:c["offset"] + c["size"]] for c in chunks if c["trackId"] == track)

    def test_writes_the_chunks_of_a_track_in_order(self):
        out = os.path.join(self.dir.name, "track3.pcm")
        result = run("--extract", "3", "--out", out, fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.expected_bytes("interleaved.mov", manifest("interleaved.json"), 3))

    def test_extraction_follows_the_bounds(self):
        out = os.path.join(self.dir.name, "video.bin")
        result = run("--bounds", "1", "1", "--extract", "1", "--out", out, fixture("alternating.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.expected_bytes("alternating.mov", manifest("alternating.json")[2:6], 1))

    def test_frames_trim_pcm_to_exactly_the_selected_samples(self):
        # 25 fps video beside 48 kHz stereo 16-bit PCM in chunks of 3840
        # samples: a frame plays with 1920 samples of 4 bytes. The rows start
        # and end inside chunks and on their edges, where a sample too many or
        # too few shows.
        frame_bytes = 1920 * 4
        for name in ("pcm-classic", "pcm-framed"):
            samples = self.expected_bytes(name + ".mov", manifest(name + ".json"), 2)
            for first, count in ((1, 2), (3, 1), (0, 1), (4, 2)):
                with self.subTest(name=name, first=first, count=count):
                    out = os.path.join(self.dir.name, f"{name}-{first}-{count}.pcm")
                    result, doc = run_json("--frames", str(first), str(count), "--extract", "2", "--out", out,
                                           fixture(name + ".mov"))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    expected = samples[first * frame_bytes:(first + count) * frame_bytes]
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(doc["extract"]["bytes"], len(expected))

    def test_frames_extract_exactly_the_selected_samples_of_every_track(self):
        # samples.mov holds 25 fps video and AAC with listed sizes in chunks of
        # 3 and 4 samples, and PCM in chunks of 5,000 frames; the fragmented
        # copy holds one run per track and round, PCM in packets of 1,024
        # frames. Every byte of media tells where it lies.
        for name in ("samples", "samples-fragmented"):
            with open(fixture(name + ".json")) as f:
                tracks = json.load(f)["tracks"]
            with open(fixture(name + ".mov"), "rb") as f:
                data = f.read()
            frames = len(next(t for t in tracks if t["video"])["samples"])
            for first, count in ((0, 1), (4, 3), (5, 1), (2, 10), (10, -1)):
                last = frames - 1 if count == -1 else min(first + count, frames) - 1
                for track in tracks:
                    with self.subTest(name=name, first=first, count=count, track=track["trackId"]):
                        scale, duration = track["timeScale"], track["duration"]
                        if track["video"]:
                            chosen = list(range(first, last + 1))
                        else:  # [k d, (k + 1) d) overlaps [first, last + 1) frames of 1/25 s
                            chosen = [k for k in range(len(track["samples"]))
                                      if k * duration * 25 < (last + 1) * scale and
                                      (k + 1) * duration * 25 > first * scale]
                            if not track["pcm"] and chosen[0] > 0:  # AAC: the packet its decoder needs first
                                chosen.insert(0, chosen[0] - 1)
                        expected = b"".join(data[o:o + size] for o, size in
                                            (track["samples"][k] for k in chosen))
                        out = os.path.join(self.dir.name, f"{name}-{first}-{track['trackId']}.bin")
                        result, doc = run_json("--frames", str(first), str(count), "--extract",
                                               str(track["trackId"]), "--out", out, fixture(name + ".mov"))
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(doc["warnings"], [])
                        selected = {t["trackId"]: t for t in doc["selection"]["tracks"]}
                        self.assertEqual(selected[track["trackId"]]["sampleCount"], len(chosen))
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), expected)
                        self.assertEqual(doc["extract"]["bytes"], len(expected))

    def test_samples_lists_every_sample_where_it_lies(self):
        # Every sample of the two sample movies, from 'moov' tables and from
        # fragments, against the sizes and offsets the fixture maker wrote;
        # PCM a line per chunk: 5,000 frames, a chunk in 'moov' or a run in fragments.
        for name, pcm_chunk in (("samples", 5000), ("samples-fragmented", 5000)):
            with open(fixture(name + ".json")) as f:
                planned = {t["trackId"]: t for t in json.load(f)["tracks"]}
            result, doc = run_json("--samples", fixture(name + ".mov"))
            self.assertEqual(result.returncode, 0, result.stderr)
            listed = {t["trackId"]: t for t in doc["samples"]}
            self.assertEqual(sorted(listed), sorted(planned))
            for track_id, plan in planned.items():
                with self.subTest(name=name, track=track_id):
                    track = listed[track_id]
                    self.assertEqual((track["listed"], track["pcm"], track["timeScale"], track["timelineShift"]),
                                     (True, plan["pcm"], plan["timeScale"], 0))
                    samples, d = plan["samples"], plan["duration"]
                    if plan["pcm"]:
                        firsts = list(range(0, len(samples), pcm_chunk))
                        expected = [{"sample": k, "frames": min(pcm_chunk, len(samples) - k), "offset": samples[k][0],
                                     "size": 4 * min(pcm_chunk, len(samples) - k), "dts": k * d, "pts": k * d,
                                     "duration": min(pcm_chunk, len(samples) - k) * d} for k in firsts]
                    else:
                        expected = [{"sample": k, "offset": o, "size": size, "dts": k * d, "pts": k * d,
                                     "duration": d} for k, (o, size) in enumerate(samples)]
                    mine = [{key: line[key] for key in expected[0]} for line in track["samples"]]
                    self.assertEqual(mine, expected)
                    self.assertTrue(all(line["sync"] for line in track["samples"]))

    def test_samples_of_a_track_the_reader_cannot_walk_are_not_listed(self):
        # reordered.mov's table lists its chunks out of offset order.
        result, doc = run_json("--samples", fixture("reordered.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["samples"], [{"trackId": 1, "listed": False}])
        text = run("--samples", fixture("reordered.mov")).stdout.decode().splitlines()
        self.assertIn("Samples of track 1: not listed (the reader cannot walk them in order)", text)

    def test_samples_of_one_track_and_of_a_selection(self):
        movie = fixture("samples.mov")
        with open(fixture("samples.json")) as f:
            planned = {t["trackId"]: t for t in json.load(f)["tracks"]}
        result, doc = run_json("--samples", "2", movie)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([t["trackId"] for t in doc["samples"]], [2])
        self.assertEqual(len(doc["samples"][0]["samples"]), len(planned[2]["samples"]))
        # Under --frames, what the selection copies: frames 4 to 6, the AAC
        # packets that overlap them with the one before, the PCM frames.
        result, doc = run_json("--frames", "4", "3", "--samples", movie)
        self.assertEqual(result.returncode, 0, result.stderr)
        selection = {t["trackId"]: t for t in doc["selection"]["tracks"]}
        for track in doc["samples"]:
            with self.subTest(track=track["trackId"]):
                plan = planned[track["trackId"]]
                scale, d = plan["timeScale"], plan["duration"]
                # [k d, (k + 1) d) overlaps frames [4, 7) of 1/25 s; AAC needs one packet before.
                first = min(k for k in range(len(plan["samples"])) if (k + 1) * d * 25 > 4 * scale)
                if not plan["video"] and not plan["pcm"]:
                    first -= 1
                lines = track["samples"]
                self.assertEqual(lines[0]["sample"], first)
                self.assertEqual(sum(line.get("frames", 1) for line in lines), selection[track["trackId"]]["sampleCount"])
        video = next(t for t in doc["samples"] if t["trackId"] == 1)["samples"]
        self.assertEqual([line["sample"] for line in video], [4, 5, 6])
        # The text lists the same, under a heading per track.
        text = run("--frames", "4", "3", "--samples", "1", movie).stdout.decode().splitlines()
        heading = text.index("Samples of track 1 (time scale 25)")
        rows = [line.split() for line in text[heading + 2:heading + 5]]
        self.assertEqual([(r[0], r[1], r[2], r[3]) for r in rows],
                         [("1", str(k), str(planned[1]["samples"][k][0]), str(planned[1]["samples"][k][1]))
                          for k in (4, 5, 6)])

    def test_a_chunk_past_the_end_of_the_file_is_an_error(self):
        out = os.path.join(self.dir.name, "cut.pcm")
        result = run("--extract", "2", "--out", out, fixture("past-end.mov"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("runs past the end of the file", result.stderr.decode())
        self.assertFalse(os.path.exists(out))
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_never_overwrites_the_input(self):
        with open(fixture("interleaved.mov"), "rb") as f:
            original = f.read()
        copy = os.path.join(self.dir.name, "movie.mov")
        with open(copy, "wb") as f:
            f.write(original)
        link = os.path.join(self.dir.name, "same.mov")
        os.symlink(copy, link)
        for target in (copy, link):
            result = run("--extract", "2", "--out", target, copy)
            self.assertEqual(result.returncode, 2)
            self.assertIn("never overwritten", result.stderr.decode())
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_an_unknown_track_is_a_bad_argument(self):
        result = run("--extract", "9", "--out", os.path.join(self.dir.name, "x"), fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("no track 9", result.stderr.decode())


def children(data, start, end):
    """(type, offset, size) of the boxes between start and end."""
    boxes = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
        boxes.append((kind.decode("latin-1"), start, size))
        start += size
    return boxes


class HostilePaths(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_an_input_that_is_not_a_regular_file_is_refused_at_once(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)  # no writer: opening it for reading would block
        for target in (fifo, "/dev/null", "/dev/zero"):
            with self.subTest(target):
                result = run(target)
                self.assertEqual(result.returncode, 2)
                self.assertIn(target + ": not a regular file", result.stderr.decode())

    def test_an_out_path_that_is_not_a_regular_file_is_never_replaced(self):
        sentinel = self.path("sentinel")
        with open(sentinel, "wb") as f:
            f.write(b"keep me")
        link = self.path("link")
        os.symlink(sentinel, link)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        directory = self.path("dir")
        os.mkdir(directory)
        targets = [link, fifo, directory]
        if os.geteuid() == 0:
            device = self.path("null-device")
            os.mknod(device, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # a private node, never the real /dev
            targets.append(device)
        for target in targets:
            with self.subTest(target):
                before = os.lstat(target)
                result = run("--extract", "2", "--out", target, fixture("interleaved.mov"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("is not a regular file; it is never replaced", result.stderr.decode())
                after = os.lstat(target)
                self.assertEqual((before.st_mode, before.st_ino), (after.st_mode, after.st_ino))
        with open(sentinel, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertEqual(sorted(os.listdir(self.dir.name)), sorted(["sentinel", "link", "fifo", "dir"] +
                                                                  (["null-device"] if os.geteuid() == 0 else [])))

    def test_links_planted_under_guessable_names_are_never_followed(self):
        # The names an extraction once used (PATH.part-PID) for the next
        # process IDs, each a link to a file that must stay as it is.
        sentinel = self.path("sentinel")
        with open(sentinel, "wb") as f:
            f.write(b"keep me")
        out = self.path("track.pcm")
        first = os.getpid()
        for pid in range(first, first + 300):
            os.symlink(sentinel, f"{out}.part-{pid}")
        result = run("--extract", "2", "--out", out, fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(sentinel, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertFalse(any(name.endswith(".part") for name in os.listdir(self.dir.name)))

    def test_the_result_keeps_the_permissions_of_the_file_it_replaces(self):
        out = self.path("kept.pcm")
        with open(out, "wb") as f:
            f.write(b"old")
        os.chmod(out, 0o640)
        result = run("--extract", "2", "--out", out, fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        fresh = self.path("fresh.pcm")
        old_mask = os.umask(0o027)
        try:
            result = run("--extract", "2", "--out", fresh, fixture("interleaved.mov"))
        finally:
            os.umask(old_mask)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(fresh).st_mode), 0o640)


class CutMovies(unittest.TestCase):
    def test_a_movie_box_cut_after_a_child_is_a_warning(self):
        with open(fixture("interleaved.mov"), "rb") as f:
            data = f.read()
        moov = [b for b in children(data, 0, len(data)) if b[0] == "moov"][0]
        last = children(data, moov[1] + 8, moov[1] + moov[2])[-1]
        self.assertEqual(last[1] + last[2], len(data), "the fixture ends with its 'moov'")
        with tempfile.TemporaryDirectory() as work:
            cut = os.path.join(work, "cut.mov")
            with open(cut, "wb") as f:
                f.write(data[:last[1]])
            text = f"the file ends {last[2]} bytes before the end of its 'moov': tracks may be missing"
            result = run(cut)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr.decode().splitlines(),
                             [f"quilm-mp4: {cut}: warning: {text} [truncated-moov]"])
            self.assertEqual(run("--strict", cut).returncode, 1)
            result, doc = run_json(cut)
            self.assertEqual(doc["warnings"], [{"code": "truncated-moov", "text": text}])
            result, doc = run_json("--strict", fixture("interleaved.mov"))
            self.assertEqual((result.returncode, doc["warnings"]), (0, []))


class Warnings(unittest.TestCase):
    def test_a_faststart_copy_cut_in_half_warns_of_chunks_past_the_end(self):
        chunks = manifest("faststart.json")
        with open(fixture("faststart.mov"), "rb") as f:
            data = f.read()
        with tempfile.TemporaryDirectory() as work:
            cut = os.path.join(work, "half.mov")
            with open(cut, "wb") as f:
                f.write(data[:len(data) // 2])
            past = [c for c in chunks if c["offset"] + c["size"] > len(data) // 2]
            self.assertTrue(0 < len(past) < len(chunks))
            text = (f"{len(past)} chunks run past the end of the file, the first (track {past[0]['trackId']}) "
                    f"at offset {past[0]['offset']}: the file looks truncated")
            result = run(cut)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr.decode().splitlines(),
                             [f"quilm-mp4: {cut}: warning: {text} [chunks-past-end]"])
            self.assertEqual(run("--strict", cut).returncode, 1)
            result, doc = run_json(cut)
            self.assertEqual(doc["warnings"], [{"code": "chunks-past-end", "text": text}])
            self.assertEqual(len(doc["editBlocks"]), len(chunks))

    def test_fragments_the_reader_does_not_map(self):
        # fragmented.mov's fragments are mapped, but its samples last 0 ticks.
        for name, warnings in [
            ("fragmented.mov", [("track-duration-unknown", "track 1 has no samples that last, and its 'mdhd' gives no duration: its duration is unknown")]),
            ("moof-before-moov.mov",
             [("unmapped-fragments",
               "the file has movie fragments ('moof') before its 'moov', which the reader does not map")]),
            ("moof-without-mvex.mov",
             [("unmapped-fragments",
               "the file has movie fragments ('moof') but its 'moov' holds no 'mvex': they are not mapped")])]:
            with self.subTest(name):
                result, doc = run_json(fixture(name))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(doc["warnings"], [{"code": c, "text": t} for c, t in warnings])
                self.assertEqual(result.stderr.decode().splitlines(),
                                 [f"quilm-mp4: {fixture(name)}: warning: {text} [{code}]" for code, text in warnings])
                self.assertEqual(run("--strict", fixture(name)).returncode, 1)
                self.assertEqual(run("--strict=unmapped-fragments", fixture(name)).returncode,
                                 1 if warnings[0][0] == "unmapped-fragments" else 0)

    def test_fragments_after_a_movie_that_announces_them_are_delivered(self):
        with open(fixture("fragmented.mov"), "rb") as f:
            data = f.read()
        mdat = [b for b in children(data, 0, len(data)) if b[0] == "mdat"][0]
        result, doc = run_json(fixture("fragmented.mov"))
        self.assertEqual(doc["editBlocks"], [{"trackId": 1, "sampleCount": 2, "offset": mdat[1] + 8, "size": 30}])

    def test_an_edit_list_that_changes_the_timeline(self):
        result, doc = run_json(fixture("details.mov"))
        self.assertEqual(doc["warnings"], [{
            "code": "edit-list-not-applied",
            "text": "track 2 has an edit list the reader does not apply (2 edits, delayed by 1.000 s, starts 1.380 s "
                    "into the media, at rate 0.5, plays 1.000 s); its frames and selection follow the unedited "
                    "timeline"}])
        self.assertEqual(run("--strict", fixture("details.mov")).returncode, 1)

    def test_a_frame_option_on_a_file_without_video(self):
        for option, text in [("--frames", "--frames: the file has no video track, so no frames can be selected"),
                             ("--bounds", "--bounds: the file has no video track, so no frames can be bounded")]:
            with self.subTest(option):
                result, doc = run_json(option, "0", "1", fixture("no-ftyp.mov"))
                # Its one track has no 'mdhd' either.
                self.assertEqual((result.returncode, doc["warnings"]),
                                 (0, [{"code": "no-video", "text": text},
                                      {"code": "track-duration-unknown",
                                       "text": "track 2 has no 'mdhd': its duration is unknown"}]))
                self.assertEqual(run("--strict", option, "0", "1", fixture("no-ftyp.mov")).returncode, 1)
        result, doc = run_json("--frames", "0", "1", fixture("interleaved.mov"))
        self.assertEqual(doc["warnings"], [])


class WarningPolicies(unittest.TestCase):
    """details.mov warns of an edit list; with --bounds on no-ftyp.mov also of
    no video; with --frames on a cut copy of faststart.mov of chunks past the
    end."""

    def test_strict_codes_and_allowed_codes_choose_what_fails(self):
        cases = [
            # options, status on details.mov (edit-list-not-applied), on moof-without-mvex.mov
            # (unmapped-fragments), on interleaved.mov (no warning)
            ([], 0, 0, 0),
            (["--strict"], 1, 1, 0),
            (["--strict=edit-list-not-applied"], 1, 0, 0),
            (["--strict=unmapped-fragments,truncated-moov"], 0, 1, 0),
            (["--allow=edit-list-not-applied"], 0, 1, 0),
            (["--allow=edit-list-not-applied,unmapped-fragments"], 0, 0, 0),
            (["--allow=truncated-moov"], 1, 1, 0),
        ]
        for options, *statuses in cases:
            for name, status in zip(("details.mov", "moof-without-mvex.mov", "interleaved.mov"), statuses):
                with self.subTest(options=options, name=name):
                    result, doc = run_json(*options, fixture(name))
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(len(doc["warnings"]), 0 if name == "interleaved.mov" else 1)

    def test_a_pcm_run_not_whole_frames_fails_as_its_code_says(self):
        # pcm-fragment.mov: a PCM run of 14 bytes, three whole frames of 4 and half a frame.
        for options, status in [([], 0), (["--strict"], 1), (["--strict=pcm-run-not-whole-frames"], 1),
                                (["--strict=pcm-partial-frame"], 0), (["--allow=pcm-run-not-whole-frames"], 0),
                                (["--allow=edit-list-not-applied"], 1)]:
            with self.subTest(options=options):
                result, doc = run_json(*options, fixture("pcm-fragment.mov"))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual([w["code"] for w in doc["warnings"]], ["pcm-run-not-whole-frames"])
                audio = next(t for t in doc["tracks"] if t["trackId"] == 2)
                self.assertEqual(audio["details"]["partialFrameRuns"], {"count": 1, "firstOffset": 1074})
                blocks = [b for b in doc["editBlocks"] if b["trackId"] == 2]
                self.assertEqual([(b["sampleCount"], b["size"]) for b in blocks], [(3, 14)])

    def test_a_pcm_entry_shorter_than_its_frames_is_counted_and_warned_of(self):
        # pcm-short-entry.mov: 3 frames in 2 ticks, then 3 frames in 3.
        result, doc = run_json(fixture("pcm-short-entry.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["warnings"], [{"code": "pcm-entry-shorter-than-frames",
                                            "text": "track 2: a PCM fragment entry lasts less than its sample "
                                                    "frames: its frames share its duration"}])
        audio = next(t for t in doc["tracks"] if t["trackId"] == 2)
        self.assertEqual(audio["details"]["pcmEntriesShorterThanFrames"], 1)
        self.assertEqual(audio["details"]["durationSeconds"], round(5 / 48000, 6))
        self.assertEqual(run("--strict=pcm-entry-shorter-than-frames", fixture("pcm-short-entry.mov")).returncode, 1)

    def test_every_code_has_its_text(self):
        with tempfile.TemporaryDirectory() as work:
            half = os.path.join(work, "half.mov")
            with open(fixture("faststart.mov"), "rb") as f:
                data = f.read()
            with open(half, "wb") as f:
                f.write(data[:len(data) // 2])
            # A fragment's 'moof' cut short.
            cut_fragment = os.path.join(work, "cut-moof.mov")
            with open(fixture("fragmented.mov"), "rb") as f:
                data = f.read()
            moof = [b for b in children(data, 0, len(data)) if b[0] == "moof"][0]
            with open(cut_fragment, "wb") as f:
                f.write(data[:moof[1] + moof[2] // 2])
            # The timecode track's one chunk moved past the end of the file.
            lost_timecode = os.path.join(work, "lost-timecode.mov")
            with open(fixture("details.mov"), "rb") as f:
                data = f.read()
            table = b"stco" + struct.pack(">III", 0, 1, 28)
            self.assertEqual(data.count(table), 1)
            with open(lost_timecode, "wb") as f:
                f.write(data.replace(table, b"stco" + struct.pack(">III", 0, 1, 0x7FFFFFF0)))
            # The picture's 'colr' says 'nclx', whose range byte its 18 bytes do not hold.
            bad_colour = os.path.join(work, "bad-colour.mov")
            with open(fixture("details.mov"), "rb") as f:
                data = f.read()
            self.assertEqual(data.count(b"colrnclc"), 1)
            with open(bad_colour, "wb") as f:
                f.write(data.replace(b"colrnclc", b"colrnclx"))
            for args, codes in [([fixture("details.mov")], ["edit-list-not-applied"]),
                                ([bad_colour], ["edit-list-not-applied", "detail-unreadable"]),
                                ([cut_fragment], ["truncated-moof"]),
                                ([lost_timecode], ["edit-list-not-applied", "timecode-unreadable", "chunks-past-end"]),
                                ([fixture("moof-before-moov.mov")], ["unmapped-fragments"]),
                                (["--frames", "0", "1", fixture("no-ftyp.mov")], ["no-video", "track-duration-unknown"]),
                                ([fixture("no-description.mov")], ["no-sample-description"]),
                                ([fixture("aac-object-types.mov")], ["track-duration-unknown"] * 6),
                                (["--frames", "2", "5", fixture("long-gop.mov")], ["frames-out-of-range"]),
                                (["--frames", "4", "1", fixture("long-gop.mov")], ["frames-out-of-range"]),
                                ([half], ["chunks-past-end"]),
                                ([fixture("pcm-fragment.mov")], ["pcm-run-not-whole-frames"]),
                                ([fixture("pcm-short-entry.mov")], ["pcm-entry-shorter-than-frames"]),
                                (["--frames", "1", "1", "--extract", "1", "--out", os.path.join(work, "video"),
                                  fixture("reordered.mov")], ["samples-not-located"]),
                                (["--frames", "0", "1", "--extract", "2", "--out", os.path.join(work, "pcm"),
                                  fixture("pcm-fragment.mov")], ["pcm-run-not-whole-frames", "pcm-partial-frame"])]:
                with self.subTest(args=args):
                    result, doc = run_json(*args)
                    self.assertEqual([w["code"] for w in doc["warnings"]], codes)
                    self.assertEqual([list(w) for w in doc["warnings"]], [["code", "text"]] * len(codes))
        with tempfile.TemporaryDirectory() as work:
            bad_colour = os.path.join(work, "bad-colour.mov")
            with open(fixture("details.mov"), "rb") as f:
                data = f.read()
            with open(bad_colour, "wb") as f:
                f.write(data.replace(b"colrnclc", b"colrnclx"))
            result, doc = run_json(bad_colour)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(doc["warnings"][1]["text"],
                             "track 1: its 'colr' box cannot be read (reader.absoluteOffset () == this -> nextBox (): "
                             "ColourInformationBox does not match expected size.); the detail it gives is left out")
            self.assertIsNone(doc["tracks"][0]["details"]["picture"]["colour"])
            self.assertEqual(len(doc["editBlocks"]), len(run_json(fixture("details.mov"))[1]["editBlocks"]))
        run_text = ("track 2: the PCM fragment run at offset 1074 is not a whole number of sample frames: it is "
                    "delivered whole, counting the whole frames it holds")
        text = ("--frames: 1 chunk of track 2 holds samples of several sizes (a partial PCM frame), the first at "
                "offset 1074: written whole, not trimmed to the selected samples")
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "pcm")
            result = run("--frames", "0", "1", "--extract", "2", "--out", out, fixture("pcm-fragment.mov"))
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stderr.decode(),
                             f"quilm-mp4: {fixture('pcm-fragment.mov')}: warning: {run_text} [pcm-run-not-whole-frames]\n"
                             f"quilm-mp4: {fixture('pcm-fragment.mov')}: warning: {text} [pcm-partial-frame]\n")
            self.assertEqual(os.path.getsize(out), 14)  # the chunk as stored: 4 + 4 + 4 + 2 bytes
            result = run("--frames", "1", "1", "--extract", "1", "--out", out, fixture("reordered.mov"))
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stderr.decode(),
                             f"quilm-mp4: {fixture('reordered.mov')}: warning: --frames: 1 chunk of track 1 cannot be "
                             "cut to the selected samples (the reader cannot say where they lie in it), the first at "
                             "offset 98: written whole "
                             "[samples-not-located]\n")

    def test_a_track_without_description_or_duration_and_frames_past_the_end_warn(self):
        result = run(fixture("no-description.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        # The track's row keeps its columns: a code it lacks is '-'.
        row = next(line for line in result.stdout.decode().splitlines() if re.match(r"^\s+2\s", line))
        self.assertEqual(row.split(), ["2", "soun", "-", "-", "-", "-", "-", "1", "20", "20"])
        header = next(line for line in result.stdout.decode().splitlines() if line.startswith("Track  Handler"))
        self.assertEqual(len(row), len(header))
        self.assertEqual(result.stderr.decode(),
                         f"quilm-mp4: {fixture('no-description.mov')}: warning: track 2 has no sample description "
                         "(no 'stsd' entry): its coding, and for audio its channels and rate, are unknown "
                         "[no-sample-description]\n")
        self.assertEqual(run("--strict=no-sample-description", fixture("no-description.mov")).returncode, 1)
        result, doc = run_json(fixture("aac-object-types.mov"))
        self.assertEqual([w["text"] for w in doc["warnings"]],
                         [f"track {n} has no samples that last, and its 'mdhd' gives no duration: its duration is "
                          "unknown" for n in range(1, 7)])
        self.assertEqual([t["details"]["durationSeconds"] for t in doc["tracks"]], [None] * 6)
        self.assertEqual(run("--strict=track-duration-unknown", fixture("aac-object-types.mov")).returncode, 1)
        # long-gop.mov plays 4 frames: fewer than asked, and none, are selected.
        for args, frames, text in [
                (["2", "5"], 2, "--frames: 5 frames asked from frame 2, but the movie plays 4 frames: only 2 are selected"),
                (["3", "2"], 1, "--frames: 2 frames asked from frame 3, but the movie plays 4 frames: only 1 is selected"),
                (["4", "1"], 0, "--frames: the first frame asked, 4, is past the end (the movie plays 4 frames): "
                                "nothing is delivered")]:
            with self.subTest(args=args):
                result, doc = run_json("--frames", *args, fixture("long-gop.mov"))
                self.assertEqual((result.returncode, doc["selection"]["count"]), (0, frames))
                self.assertEqual(doc["warnings"], [{"code": "frames-out-of-range", "text": text}])
                self.assertEqual(run("--strict", "--frames", *args, fixture("long-gop.mov")).returncode, 1)
                self.assertEqual(run("--allow=frames-out-of-range", "--frames", *args, fixture("long-gop.mov")).returncode,
                                 0)
        # Frames inside the movie, and to its end, warn of nothing.
        for args in [["0", "4"], ["1", "-1"]]:
            self.assertEqual(run_json("--frames", *args, fixture("long-gop.mov"))[1]["warnings"], [])

    def test_unknown_codes_and_two_policies_are_bad_arguments(self):
        for options, text in [
            (["--strict=edit-list"], "--strict: 'edit-list' is not a warning code (truncated-moov, truncated-moof, "
                                     "chunks-past-end, unmapped-fragments, edit-list-not-applied, no-video, "
                                     "timecode-unreadable, pcm-partial-frame, detail-unreadable, "
                                     "pcm-run-not-whole-frames, samples-not-located, recovery-not-needed, "
                                     "no-sample-description, track-duration-unknown, frames-out-of-range, "
                                     "pcm-entry-shorter-than-frames)"),
            (["--allow="], "--allow: '' is not a warning code (truncated-moov, truncated-moof, chunks-past-end, "
                           "unmapped-fragments, edit-list-not-applied, no-video, timecode-unreadable, "
                           "pcm-partial-frame, detail-unreadable, pcm-run-not-whole-frames, samples-not-located, recovery-not-needed, "
                           "no-sample-description, track-duration-unknown, frames-out-of-range, "
                           "pcm-entry-shorter-than-frames)"),
            (["--strict", "--allow=no-video"], "give one of --strict, --strict=CODE,... and --allow"),
        ]:
            with self.subTest(options=options):
                result = run(*options, fixture("interleaved.mov"))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines()[0], "quilm-mp4: " + text)


def strace_works():
    return shutil.which("strace") is not None and subprocess.run(
        ["strace", "-o", os.devnull, "true"], capture_output=True, timeout=60).returncode == 0


class Opening(unittest.TestCase):
    @unittest.skipUnless(strace_works(), "strace cannot trace here")
    def test_a_report_opens_its_file_once(self):
        for name in ("interleaved.mov", "moof-without-mvex.mov"):
            for args in ([], ["--json"], ["--blocks"], ["--extract", "2", "--out", "track2.bin"]):
                with self.subTest(name=name, args=args), tempfile.TemporaryDirectory() as work:
                    trace = os.path.join(work, "trace")
                    # A leak checker cannot run under a tracer: a sanitizer build runs without it here.
                    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
                    result = subprocess.run(["strace", "-f", "-e", "trace=%file", "-o", trace, TOOL, *args,
                                             fixture(name)], capture_output=True, timeout=60, env=env, cwd=work)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(trace) as f:
                        opens = [line for line in f
                                 if re.search(r"\bopen\w*\(", line) and f'"{fixture(name)}"' in line]
                    self.assertEqual(len(opens), 1, opens)


class StandardInput(unittest.TestCase):
    """'-' reads standard input: a redirected file in place, a pipe through
    an anonymous copy; the report is the file's, under the name '-'."""

    def report(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        doc = parse_strictly(result.stdout.decode("utf-8"))
        self.assertEqual(doc["file"], "-")
        del doc["file"]
        return doc

    def test_a_redirected_file_and_a_pipe_read_as_the_file(self):
        path = fixture("details.mov")
        _, direct = run_json(path)
        del direct["file"]
        env = dict(os.environ, TZ="UTC")
        with open(path, "rb") as f:
            redirected = subprocess.run([TOOL, "--json", "-"], stdin=f, capture_output=True, env=env, timeout=60)
        with open(path, "rb") as f:
            data = f.read()
        piped = subprocess.run([TOOL, "--json", "-"], input=data, capture_output=True, env=env, timeout=60)
        self.assertEqual(self.report(redirected), direct)
        self.assertEqual(self.report(piped), direct)

    def test_the_text_names_standard_input_in_words(self):
        env = dict(os.environ, TZ="UTC")
        with open(fixture("details.mov"), "rb") as f:
            text = subprocess.run([TOOL, "-"], stdin=f, capture_output=True, env=env, timeout=60).stdout.decode()
        self.assertEqual(text.splitlines()[0], "File:          standard input")
        # A file named '-' is given as './-', and named as given.
        with tempfile.TemporaryDirectory() as work:
            shutil.copy(fixture("details.mov"), os.path.join(work, "-"))
            self.assertEqual(run("./-", cwd=work).stdout.decode().splitlines()[0], "File:          ./-")

    def test_a_movie_without_a_handler_name_says_so(self):
        text = run(fixture("long-gop.mov")).stdout.decode()
        self.assertIn("Package name:  none (no handler name in the last track's 'hdlr')\n", text)
        self.assertEqual(run_json(fixture("long-gop.mov"))[1]["packageName"], "")

    def test_a_piped_movie_can_be_extracted(self):
        path = fixture("interleaved.mov")
        with tempfile.TemporaryDirectory() as work, open(path, "rb") as f:
            from_file, from_pipe = os.path.join(work, "a"), os.path.join(work, "b")
            self.assertEqual(run("--extract", "2", "--out", from_file, path).returncode, 0)
            piped = subprocess.run([TOOL, "--extract", "2", "--out", from_pipe, "-"], input=f.read(),
                                   capture_output=True, timeout=60)
            self.assertEqual(piped.returncode, 0, piped.stderr)
            with open(from_file, "rb") as a, open(from_pipe, "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertEqual(sorted(os.listdir(work)), ["a", "b"])  # nothing but the two extractions is left

    def test_an_empty_pipe_is_an_empty_file(self):
        result = subprocess.run([TOOL, "-"], input=b"", capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("empty file", result.stderr.decode())


class AlwaysValidJson(unittest.TestCase):
    def test_a_name_that_is_not_utf8(self):
        with tempfile.TemporaryDirectory() as work:
            name = os.path.join(os.fsencode(work), b"caf\xe9-\xff.mov")
            with open(fixture("interleaved.mov"), "rb") as f, open(name, "wb") as g:
                g.write(f.read())
            result = subprocess.run([TOOL, "--json", name], capture_output=True, env=dict(os.environ, TZ="UTC"),
                                    timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            doc = parse_strictly(result.stdout.decode("utf-8"))
            self.assertEqual(doc["file"], work + "/caf\ufffd-\ufffd.mov")
            self.assertEqual(bytes.fromhex(doc["fileBytes"]), name)
        result, doc = run_json(fixture("interleaved.mov"))
        self.assertNotIn("fileBytes", doc)

    def test_sentinels_are_null_and_other_integers_exact(self):
        result, doc = run_json(fixture("no-ftyp.mov"))  # audio only
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(doc["duration"])
        result, doc = run_json("--bounds", "7", "1", fixture("alternating.mov"))
        self.assertIsNone(doc["bounds"]["result"])
        self.assertEqual(doc["bounds"]["firstFrame"], 7)

    def test_an_extraction_is_reported_and_a_failed_one_is_an_error_document(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "track3.pcm")
            result, doc = run_json("--extract", "3", "--out", out, fixture("interleaved.mov"))
            self.assertEqual(result.returncode, 0, result.stderr)
            chunks = [c for c in manifest("interleaved.json") if c["trackId"] == 3]
            self.assertEqual(doc["extract"], {"trackId": 3, "path": out, "chunks": len(chunks),
                                              "bytes": sum(c["size"] for c in chunks)})
            self.assertEqual(os.path.getsize(out), doc["extract"]["bytes"])
            result, doc = run_json("--extract", "2", "--out", os.path.join(work, "cut.pcm"), fixture("past-end.mov"))
            self.assertEqual(result.returncode, 1)
            self.assertEqual(doc["error"]["class"], "Tool")
            self.assertIn("runs past the end of the file", doc["error"]["text"])
            self.assertNotIn("cause", doc["error"])  # a cause is the reader's; this failure is the tool's
            self.assertNotIn("extract", doc)


class CreationDates(unittest.TestCase):
    def test_the_date_is_shown_with_its_utc_offset(self):
        # 2024-02-29 00:00:00 UTC, in a zone 4 h 30 min behind UTC (a POSIX
        # zone: no time zone database needed).
        zone = "<-0430>+4:30"
        text = run(fixture("interleaved.mov"), tz=zone).stdout.decode()
        self.assertIn("Created:       2024-02-28 19:30:00 -04:30\n", text)
        result, doc = run_json(fixture("interleaved.mov"), tz=zone)
        self.assertEqual((doc["creationDate"], doc["creationDateOffset"], doc["creationTimeSet"]),
                         ("2024-02-28T19:30:00", "-04:30", True))
        text = run(fixture("interleaved.mov")).stdout.decode()
        self.assertIn("Created:       2024-02-29 00:00:00 +00:00\n", text)

    def test_a_time_of_zero_is_not_set(self):
        self.assertIn("Created:       not set\n", run(fixture("no-ftyp.mov")).stdout.decode())
        result, doc = run_json(fixture("no-ftyp.mov"))
        self.assertEqual((doc["creationTimeSet"], doc["creationDateOffset"]), (False, None))


class ManyFiles(unittest.TestCase):
    FILES = ["interleaved.mov", "truncated.mov", "alternating.mov", "no-ftyp.mov", "details.mov", "runs.mov"]

    def test_json_lines_in_the_order_given_with_the_worst_status(self):
        paths = [fixture(name) for name in self.FILES]
        for jobs in ("4", "1"):
            with self.subTest(jobs=jobs):
                result = run("--json", "-j", jobs, *paths)
                self.assertEqual(result.returncode, 1)
                docs = json_lines(result)
                self.assertEqual([d["file"] for d in docs], paths, result.stderr[-2000:])
                self.assertEqual(["error" in d for d in docs], [False, True, False, False, False, True])
                self.assertEqual(docs[0]["editBlocks"], as_blocks(manifest("interleaved.json")))
                self.assertEqual(docs[2]["editBlocks"], as_blocks(manifest("alternating.json")))
        missing = run("--json", "-j", "4", fixture("interleaved.mov"), fixture("missing.mov"))
        self.assertEqual(missing.returncode, 2)
        self.assertEqual([("error" in d) for d in json_lines(missing)], [False, True])

    def test_human_reports_are_separated_and_in_order(self):
        paths = [fixture(name) for name in ("interleaved.mov", "alternating.mov", "details.mov")]
        result = run("-j", "3", *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        starts = [text.index("File:          " + p + "\n") for p in paths]
        self.assertEqual(starts, sorted(starts))
        for start in starts[1:]:
            self.assertEqual(text[start - 2:start], "\n\n")
        self.assertEqual(text, run("-j", "1", *paths).stdout.decode())

    def test_files_read_at_once_print_what_one_at_a_time_prints_for_every_option_set(self):
        # Every fixture movie, twice, with the report options: stdout and the
        # status byte for byte, stderr the same lines (files read at once
        # interleave theirs).
        paths = sorted(os.path.join(FIXTURES, n) for n in os.listdir(FIXTURES) if n.endswith(".mov")) * 2
        for args in ([], ["--json"], ["--blocks"], ["--json", "--blocks"], ["--samples"], ["--json", "--samples"],
                     ["--json", "--frames", "3", "5"], ["--strict"], ["--json", "--allow=edit-list-not-applied"],
                     ["--boxes"], ["--json", "--boxes=3"]):
            with self.subTest(args=args):
                one = run(*args, "-j", "1", *paths)
                many = run(*args, "-j", "4", *paths)
                self.assertEqual(many.returncode, one.returncode)
                self.assertTrue(many.stdout == one.stdout, f"stdout differs with {args}")
                self.assertEqual(sorted(many.stderr.splitlines()), sorted(one.stderr.splitlines()))

    def test_a_terminal_sees_a_progress_line(self):
        paths = [fixture(name) for name in self.FILES]
        leader, follower = pty.openpty()
        try:
            result = subprocess.run([TOOL, "--json", *paths], stdout=subprocess.PIPE, stderr=follower, timeout=60)
            os.close(follower)
            follower = None
            seen = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        self.assertEqual(len(json_lines(result)), len(paths))
        self.assertIn(b"\rquilm-mp4: 6 of 6 files done", seen)
        # Not a terminal: no progress line.
        self.assertNotIn("files done", run("--json", *paths).stderr.decode())

    def test_many_files_at_once_give_what_one_at_a_time_gives(self):
        paths = [fixture(name) for name in self.FILES] * 5
        together = run("--json", *paths)
        alone = [run("--json", p).stdout.decode() for p in paths]
        self.assertEqual(together.stdout.decode().splitlines(), [a.rstrip("\n") for a in alone])


class Errors(unittest.TestCase):
    CASES = [
        # file, extra arguments, class, code, text, source, cause
        ("no-ftyp.mov", ["--require-ftyp"], "InvalidFormat", 8,
         "initialBox.type == MP4BOX_FILE_TYPE: Expected 'ftyp' box at the beginning of the file.", MOVIE_WALK,
         "no-file-type"),
        ("truncated.mov", [], "NotEnoughData", 30, "data -> size () == COUNT: Not enough data to read item",
         "Quilm/SDK/DataIO/SliceReader", "truncated"),
        ("compact.mov", [], "NotImplemented", 37, "Compact sample size box is not supported.", MOVIE_WALK,
         "compact-sample-sizes"),
        ("runs.mov", [], "Assertion", 1, "nextSamplesToChunckIt == samplesToChunckEnd", FOLD, "inconsistent-tables"),
        ("no-movie.mov", [], "InvalidFormat", 8, "Unable to retrieve mandatory 'moov' box", MOVIE_WALK,
         "no-movie-box"),
        # The first chunk is video: --bounds finds no audio before the frame.
        ("video-only.mov", ["--bounds", "0", "1"], "InvalidFormat", 8,
         "(firstChunck -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO: Expected Audio as the first chunk in "
         "the file.", SELECTOR, "bounds-layout"),
    ]

    HINTS = {
        "no-ftyp.mov": "the file does not start with 'ftyp'; without --require-ftyp a movie may start with 'moov'",
        "truncated.mov": "the file is cut short: it ends inside its structure (an incomplete copy, or a recording "
                         "still being written)",
        "compact.mov": "the file lists compact sample sizes ('stz2'), which are not read",
        "no-movie.mov": "this is not a movie file, or a recording cut before its index ('moov') was written",
        "video-only.mov": "--bounds needs audio stored before each video frame; use --frames, which works on any "
                          "interleave",
    }

    def test_reader_exceptions_give_one_line_a_hint_and_status_1(self):
        for name, extra, cls, code, text, source, cause in self.CASES:
            with self.subTest(name):
                result = run(*extra, fixture(name))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                hint = self.HINTS.get(name)
                self.assertEqual(lines[1:], [f"quilm-mp4: {fixture(name)}: hint: {hint}"] if hint else [])
                match = re.fullmatch(r"quilm-mp4: (.*): (\w+) \((\d+)\): (.*) \[(.*):(\d+)\]", lines[0])
                self.assertIsNotNone(match, lines[0])
                self.assertEqual(match.group(1), fixture(name))
                self.assertEqual((match.group(2), int(match.group(3)), match.group(4), match.group(5)),
                                 (cls, code, text, source))
                self.assertGreater(int(match.group(6)), 0)

    def test_with_json_the_error_is_also_a_document(self):
        for name, extra, cls, code, text, source, cause in self.CASES:
            with self.subTest(name):
                result, doc = run_json(*extra, fixture(name))
                self.assertEqual(result.returncode, 1)
                error = doc["error"]
                self.assertEqual((error["class"], error["code"], error["text"], error["source"], error["cause"]),
                                 (cls, code, text, source, cause))
                self.assertIsInstance(error["line"], int)
                self.assertEqual(error.get("hint"), self.HINTS.get(name))
                self.assertEqual(list(error), ["class", "code", "text", "source", "line", "cause"] +
                                 (["hint"] if name in self.HINTS else []))
                self.assertEqual(doc["file"], fixture(name))

    def test_a_movie_that_is_not_one_gets_a_hint(self):
        with tempfile.TemporaryDirectory() as work:
            text = os.path.join(work, "notes.txt")
            with open(text, "wb") as f:
                f.write(struct.pack(">I4s", 16, b"free") + b"no movie")
            result, doc = run_json(text)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(doc["error"]["hint"],
                             "this is not a movie file, or a recording cut before its index ('moov') was written")
            self.assertEqual(doc["error"]["cause"], "no-movie-box")

    def test_a_stopped_recording_and_an_empty_file_get_plain_words(self):
        ftyp = struct.pack(">I4s4sI4s", 20, b"ftyp", b"qt  ", 0, b"qt  ")
        # An 'mdat' of size 0, or one that runs past the end, and no 'moov': the hint says how to rebuild it.
        stopped = "a recording stopped before its index was written; `--recover REFERENCE FILE` can rebuild it"
        cases = [
            # name, bytes, cause, hint, what the stderr line says before the reader's class
            ("zero-mdat.mov", ftyp + struct.pack(">I4s", 0, b"mdat") + bytes(5000), "size-out-of-range", stopped,
             ""),
            ("wide-zero-mdat.mov", ftyp + struct.pack(">I4sI4s", 8, b"wide", 0, b"mdat") + bytes(5000),
             "size-out-of-range", stopped, ""),
            ("long-mdat.mov", ftyp + struct.pack(">I4s", 1000000, b"mdat") + bytes(5000), "no-movie-box", stopped,
             ""),
            ("huge-mdat.mov", ftyp + struct.pack(">I4sQ", 1, b"mdat", 10 ** 12) + bytes(5000), "no-movie-box",
             stopped, ""),
            ("empty.mov", b"", "truncated", "the file is empty: it holds no bytes at all", "empty file: "),
        ]
        with tempfile.TemporaryDirectory() as work:
            for name, data, cause, hint, words in cases:
                with self.subTest(name):
                    path = os.path.join(work, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    result, doc = run_json(path)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual((doc["error"]["cause"], doc["error"]["hint"]), (cause, hint))
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 2)
                    self.assertTrue(lines[0].startswith(f"quilm-mp4: {path}: {words}{doc['error']['class']} ("),
                                    lines[0])
                    self.assertTrue(lines[0].endswith(f": {doc['error']['text']} [{doc['error']['source']}:"
                                                      f"{doc['error']['line']}]"), lines[0])
                    self.assertEqual(lines[1], f"quilm-mp4: {path}: hint: {hint}")

    def test_usage_errors_with_json_are_documents_too(self):
        for args, text in [(["--frobnicate"], "unknown option '--frobnicate'"),
                           (["--bounds", "1"], "--bounds needs COUNT"),
                           ([fixture("missing.mov")], fixture("missing.mov") + ": No such file or directory")]:
            with self.subTest(args):
                result, doc = run_json(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(doc["error"], {"class": "Usage", "code": 2, "text": text})
        result, doc = run_json("--extract", "9", "--out", "x", fixture("interleaved.mov"))
        self.assertEqual((result.returncode, doc["error"]["class"], doc["error"]["code"]), (2, "Usage", 2))
        self.assertEqual(doc["error"]["text"], "--extract: the file has no track 9")

    def test_a_movie_without_file_type_reads_when_not_required(self):
        result, doc = run_json(fixture("no-ftyp.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(doc["editBlocks"]), 1)

    def test_bad_arguments_give_status_2_and_the_usage(self):
        movie = fixture("interleaved.mov")
        for args in (["--frobnicate", movie], ["--bounds", "x", "1", movie], ["--bounds", "1", "y", movie],
                     ["--bounds", "-1", "1", movie], ["--bounds", "99999999999999999999", "1", movie],
                     ["--bounds", "1", "99999999999999999999", movie], ["--bounds", "1"],
                     ["--extract", "4294967296", "--out", "x", movie], ["--extract", "1", movie],
                     ["--out", "x", movie], [fixture("missing.mov")], [FIXTURES], ["-j", "0", movie],
                     ["--extract", "1", "--out", "x", movie, movie]):
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertIn("usage: quilm-mp4", result.stderr.decode())

    def test_help_and_version(self):
        self.assertEqual(run("--help").returncode, 0)
        self.assertIn(b"--extract TRACK", run("--help").stdout)
        # --strict's examples say which edit lists warn, and --json where its fields are told.
        help_text = " ".join(run("--help").stdout.decode().split())
        self.assertIn("an edit list the reader cannot apply", help_text)
        self.assertIn('its fields: the README, section "The tool", row --json', help_text)
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertIn("\n## The tool\n", readme)
        self.assertIn("\n| `--json` | one JSON document per file", readme)
        # The README's test command runs the tests in parallel; its sync sample numbers say where they count from.
        self.assertIn("ctest --test-dir build --output-on-failure -j ", readme)
        self.assertIn("`decoding starts at sync sample 0` is the sample `stss` lists as 1", readme)
        self.assertRegex(run("--version").stdout.decode(), r"^quilm-mp4 \d+\.\d+\.\d+\n$")


class Recovery(unittest.TestCase):
    """--recover REFERENCE FILE on builder-made recordings stopped before their 'moov'."""

    STOPPED_HINT = "a recording stopped before its index was written; `--recover REFERENCE FILE` can rebuild it"
    RECOVERY_KEYS = ["status", "reference", "payload", "stop", "tail", "tracks"]

    def expected(self):
        with open(fixture("recording-stopped.json")) as f:
            return json.load(f)

    def test_the_recovered_chunks_are_the_whole_recordings_up_to_the_cut(self):
        expected = self.expected()
        chunks = as_blocks(expected["chunks"])
        end = os.path.getsize(fixture("recording-stopped.mov"))
        for name, size_field, header in [("recording-stopped.mov", 0, 8),
                                         ("recording-stopped-64.mov", None, 16),
                                         ("recording-stale.mov", None, 8)]:
            with self.subTest(name):
                result, doc = run_json("--recover", fixture("recording-reference.mov"), fixture(name))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(doc["editBlocks"], chunks)
                recovery = doc["recovery"]
                self.assertEqual(list(recovery), self.RECOVERY_KEYS)
                self.assertEqual(recovery["status"], "recovered")
                self.assertEqual(recovery["reference"], fixture("recording-reference.mov"))
                payload = recovery["payload"]
                self.assertEqual((payload["offset"], payload["end"], payload["header"]),
                                 (expected["payloadOffset"], end, header))
                if size_field is not None:
                    self.assertEqual(payload["sizeField"], size_field)
                else:
                    self.assertGreater(payload["sizeField"], end)
                last = chunks[-1]
                self.assertEqual(recovery["stop"]["offset"], last["offset"] + last["size"])
                self.assertIn(recovery["stop"]["reason"], ["truncated", "end-of-data"])
                for track in recovery["tracks"]:
                    mine = [c for c in chunks if c["trackId"] == track["trackId"]]
                    self.assertEqual((track["chunks"], track["samples"], track["bytes"]),
                                     (len(mine), sum(c["sampleCount"] for c in mine), sum(c["size"] for c in mine)))
                self.assertEqual([t["rule"] for t in recovery["tracks"]], ["prores", "pcm"])
                self.assertEqual(doc["duration"], sum(c["sampleCount"] for c in chunks if c["trackId"] == 1))

    def test_text_gives_the_usual_report_and_a_recovery_section(self):
        result = run("--blocks", "--recover", fixture("recording-reference.mov"), fixture("recording-stopped.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        lines = text.splitlines()
        chunks = self.expected()["chunks"]
        section = lines[lines.index("Recovery: recovered with reference " + fixture("recording-reference.mov")):]
        self.assertRegex(section[1], r"^  payload      36 to \d+ \(size field 0, header 8 bytes\)$")
        self.assertRegex(section[2], r"^  stopped at   \d+: (truncated|end-of-data)$")
        video = [c for c in chunks if c["trackId"] == 1]
        self.assertIn(f"  track 1      {len(video)} chunks, {len(video)} samples, {sum(c['size'] for c in video)} bytes, "
                      "by rule prores", section)
        self.assertIn("Track 1 (vide)", lines)
        listed = [line.split() for line in lines if re.fullmatch(r"\d+ +\d+ +\d+ +\d+ +\d+", line)]
        self.assertEqual([[int(v) for v in row[1:]] for row in listed],
                         [[c["trackId"], c["samples"], c["offset"], c["size"]] for c in chunks])

    def test_frames_and_extract_work_on_the_recovered_map(self):
        chunks = self.expected()["chunks"]
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "video.bin")
            result, doc = run_json("--frames", "2", "3", "--extract", "1", "--out", out, "--recover",
                                   fixture("recording-reference.mov"), fixture("recording-stopped.mov"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(doc["selection"]["count"], 3)
            video = [c for c in chunks if c["trackId"] == 1][2:5]
            with open(fixture("recording-stopped.mov"), "rb") as f:
                data = f.read()
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"".join(data[c["offset"]:c["offset"] + c["size"]] for c in video))

    def test_a_healthy_file_needs_none_and_warns(self):
        result, doc = run_json("--recover", fixture("recording-reference.mov"), fixture("recording-whole.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(doc["recovery"], {"status": "not-needed", "reference": fixture("recording-reference.mov"),
                                           "payload": None, "stop": None, "tail": None, "tracks": []})
        self.assertEqual([w["code"] for w in doc["warnings"]], ["recovery-not-needed"])
        plain = run("--json", fixture("recording-whole.mov"))
        self.assertEqual(doc["editBlocks"], json.loads(plain.stdout)["editBlocks"])
        strict = run("--strict", "--recover", fixture("recording-reference.mov"), fixture("recording-whole.mov"))
        self.assertEqual(strict.returncode, 1)

    def test_refusals_are_status_1_with_the_readers_error(self):
        recovery_map = "Quilm/SDK/GenericContainer/MPEG/MP4/RecoveredMap"
        cases = [
            ("recording-reference.mov", "recording-headers-only.mov", "InvalidFormat",
             "The data holds no complete sample.", recovery_map, "no-complete-sample"),
            ("recording-other-picture.mov", "recording-stopped.mov", "InvalidFormat",
             "The reference does not describe this data.", recovery_map, "reference-mismatch"),
            ("recording-stopped.mov", "recording-stopped.mov", "InvalidFormat",
             "Box size is zero or exceeds the 64-bit range.", TYPES, "size-out-of-range"),
        ]
        for reference, name, cls, text, source, cause in cases:
            with self.subTest(reference=reference, file=name):
                result, doc = run_json("--recover", fixture(reference), fixture(name))
                self.assertEqual(result.returncode, 1)
                error = doc["error"]
                self.assertEqual((error["class"], error["text"], error["source"], error["cause"]),
                                 (cls, text, source, cause))
                self.assertNotIn("recovery", doc)

    def test_a_reference_that_cannot_be_read_is_named_as_the_failing_file(self):
        """An empty reference, one without its 'moov' or one that is no movie fails as the reader fails on
        it, told under the reference's name with a hint that names it, never as FILE's failure."""
        stopped = fixture("recording-stopped.mov")
        with tempfile.TemporaryDirectory() as work:
            empty = os.path.join(work, "empty.mov")
            no_movie = os.path.join(work, "text.mov")
            open(empty, "wb").close()
            with open(no_movie, "wb") as f:
                f.write(b"not a movie at all, only text\n" * 4)
            healthy = "--recover needs a healthy recording made with the same settings"
            for reference, cause, hint in [
                    (empty, "truncated", f"the reference {empty} is empty: {healthy}"),
                    (fixture("recording-stopped-64.mov"), "no-movie-box",
                     f"the reference {fixture('recording-stopped-64.mov')} has no readable index ('moov'): {healthy}, "
                     "not another stopped one"),
                    (no_movie, "no-movie-box",
                     f"the reference {no_movie} has no readable index ('moov'): {healthy}, not another stopped one")]:
                with self.subTest(reference):
                    result, doc = run_json("--recover", reference, stopped)
                    self.assertEqual(result.returncode, 1)
                    error = doc["error"]
                    self.assertEqual((error["cause"], error["reference"], error["hint"]), (cause, reference, hint))
                    self.assertNotIn("recovery", doc)
                    text = run("--recover", reference, stopped)
                    self.assertEqual(text.returncode, 1)
                    lines = text.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 2)
                    self.assertTrue(lines[0].startswith(f"quilm-mp4: the reference {reference}: "), lines[0])
                    self.assertIn(error["text"], lines[0])
                    self.assertEqual(lines[1], f"quilm-mp4: the reference {reference}: hint: {hint}")

    def test_usage(self):
        for args, text in [(["--recover"], "--recover needs REFERENCE and FILE"),
                           (["--recover", fixture("recording-reference.mov")], "--recover needs REFERENCE and one FILE"),
                           (["--recover", fixture("recording-reference.mov"), fixture("recording-stopped.mov"),
                             fixture("recording-whole.mov")], "--recover needs REFERENCE and one FILE")]:
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines()[0], "quilm-mp4: " + text)
        missing = run("--recover", fixture("missing.mov"), fixture("recording-stopped.mov"))
        self.assertEqual(missing.returncode, 2)
        self.assertIn("--recover: the reference " + fixture("missing.mov") + ": No such file or directory",
                      missing.stderr.decode())

    def test_outputs_and_inputs_never_share_a_file(self):
        """Standard input is read once; --picture and --out never name one file, however spelt."""
        with tempfile.TemporaryDirectory() as work:
            same = os.path.join(work, "same")
            spelt_otherwise = os.path.join(work, ".", "same")
            reference, stopped = fixture("recording-reference.mov"), fixture("recording-stopped.mov")
            for args, text in [
                    (["-", "-"], "'-' (standard input) can be read only once"),
                    (["--recover", "-", "-"], "'-' (standard input) can be read only once"),
                    (["--recover", "-", "--", "-"], "'-' (standard input) can be read only once"),
                    (["--picture", same, "--extract", "1", "--out", same, fixture("interleaved.mov")],
                     "--picture and --out name the same file: " + same),
                    (["--picture", same, "--recover", reference, stopped, "--out", spelt_otherwise],
                     "--picture and --out name the same file: " + spelt_otherwise)]:
                with self.subTest(args):
                    result = run(*args)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, b"")
                    self.assertEqual(result.stderr.decode().splitlines()[0], "quilm-mp4: " + text)
                    self.assertEqual(os.listdir(work), [])

    def test_a_run_whose_report_cannot_be_written_writes_no_file(self):
        """With standard output full, the status is 1 and neither the rebuilt movie, an extraction nor a
        picture takes its path."""
        reference, stopped = fixture("recording-reference.mov"), fixture("recording-stopped.mov")
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out")
            for args in (["--recover", reference, stopped, "--out", out],
                         ["--json", "--recover", reference, stopped, "--out", out],
                         ["--extract", "1", "--out", out, fixture("interleaved.mov")],
                         ["--extract", "1", "--out", out, "--recover", reference, stopped],
                         ["--picture", out, fixture("interleaved.mov")],
                         ["--json", "--picture", out, "--recover", reference, stopped]):
                with self.subTest(args), open("/dev/full", "wb") as full:
                    result = subprocess.run([TOOL, *args], stdout=full, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode(),
                                     "quilm-mp4: cannot write to standard output: No space left on device\n")
                    self.assertEqual(os.listdir(work), [])
                    # With room for the report, the same run writes it.
                    result = run(*args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(os.listdir(work), ["out"])
                    os.remove(out)

    def test_out_writes_the_rebuilt_movie(self):
        expected = self.expected()
        chunks = as_blocks(expected["chunks"])
        end = chunks[-1]["offset"] + chunks[-1]["size"]
        with open(fixture("recording-stopped.mov"), "rb") as f:
            stopped = f.read()
        with tempfile.TemporaryDirectory() as work:
            fixed = os.path.join(work, "fixed.mov")
            result, doc = run_json("--recover", fixture("recording-reference.mov"), fixture("recording-stopped.mov"),
                                   "--out", fixed)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(doc["rebuilt"], {"path": fixed, "bytes": os.path.getsize(fixed)})
            self.assertEqual(os.listdir(work), ["fixed.mov"])
            with open(fixed, "rb") as f:
                data = f.read()
            # The bytes up to the last recovered chunk, the 'mdat' size set, a 'moov' after them.
            header = expected["payloadOffset"] - 8
            self.assertEqual(data[:header], stopped[:header])
            self.assertEqual(data[header:header + 8], struct.pack(">I4s", end - header, b"mdat"))
            self.assertEqual(data[header + 8:end], stopped[header + 8:end])
            self.assertEqual(data[end + 4:end + 8], b"moov")
            result, again = run_json(fixed)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(again["editBlocks"], chunks)
            self.assertEqual(again["duration"], doc["duration"])
            text = run("--recover", fixture("recording-reference.mov"), fixture("recording-stopped-64.mov"), "--out",
                       fixed)
            self.assertEqual(text.returncode, 0, text.stderr)
            self.assertIn(f"Rebuilt the movie into {fixed}: {os.path.getsize(fixed)} bytes", text.stdout.decode())
            with open(fixed, "rb") as f:
                data = f.read()
            self.assertEqual(data[header - 8:header + 8], struct.pack(">I4sQ", 1, b"mdat", end - header + 8))

    def test_out_writes_nothing_unless_recovered_and_never_over_its_inputs(self):
        with tempfile.TemporaryDirectory() as work:
            fixed = os.path.join(work, "fixed.mov")
            for reference, name, status in [("recording-reference.mov", "recording-whole.mov", 0),
                                            ("recording-other-picture.mov", "recording-stopped.mov", 1),
                                            ("recording-reference.mov", "recording-headers-only.mov", 1)]:
                with self.subTest(name=name, reference=reference):
                    result = run("--recover", fixture(reference), fixture(name), "--out", fixed)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(os.listdir(work), [])
            for inputs in ["file", "reference"]:
                with self.subTest(inputs):
                    reference = os.path.join(work, "reference.mov")
                    stopped = os.path.join(work, "stopped.mov")
                    shutil.copy(fixture("recording-reference.mov"), reference)
                    shutil.copy(fixture("recording-stopped.mov"), stopped)
                    target = stopped if inputs == "file" else reference
                    with open(target, "rb") as f:
                        before = f.read()
                    result = run("--recover", reference, stopped, "--out", target)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("is the input file" if inputs == "file" else "is the reference",
                                  result.stderr.decode())
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), before)
                    self.assertEqual(sorted(os.listdir(work)), ["reference.mov", "stopped.mov"])
                    os.remove(reference)
                    os.remove(stopped)
            os.symlink(os.path.join(work, "elsewhere"), fixed)
            result = run("--recover", fixture("recording-reference.mov"), fixture("recording-stopped.mov"), "--out",
                         fixed)
            self.assertEqual(result.returncode, 2)
            self.assertFalse(os.path.exists(os.path.join(work, "elsewhere")))

    def test_a_plain_reading_of_a_stopped_recording_says_how_to_rebuild_it(self):
        for name in ["recording-stopped.mov", "recording-stale.mov", "recording-stopped-64.mov"]:
            with self.subTest(name):
                result, doc = run_json(fixture(name))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(doc["error"]["hint"], self.STOPPED_HINT)
                text = run(fixture(name))
                self.assertEqual(text.stderr.decode().splitlines()[-1],
                                 f"quilm-mp4: {fixture(name)}: hint: {self.STOPPED_HINT}")


def temporary_files(directory):
    return [n for n in os.listdir(directory) if n.endswith(".part")]


def with_limits(*limits, ignored=()):
    """A preexec_fn that sets resource limits (and ignores signals) in the child only."""
    def apply():
        for kind, value in limits:
            resource.setrlimit(kind, (value, value))
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)
    return apply


class PausedExtraction:
    """The tool extracting track 1 of long.mov with --blocks, its stdout a pipe
    nobody reads yet: it stops on the full pipe with most of the extraction
    still to do, so that the test can act in the middle of it."""

    def __init__(self, test, directory, movie=None):
        self.directory = directory
        self.out = os.path.join(directory, "y.bin")
        self.process = subprocess.Popen([TOOL, "--blocks", "--extract", "1", "--out", self.out,
                                         movie or fixture("long.mov")],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=directory)
        test.addCleanup(self.end)
        # The temporary file exists from before the first chunk until the last.
        for _ in range(6000):
            if temporary_files(directory) or self.process.poll() is not None:
                break
            time.sleep(0.01)
        test.assertEqual(len(temporary_files(directory)), 1, "the extraction never began")

    def finish(self):
        out, err = self.process.communicate(timeout=120)
        return self.process.returncode, out, err.decode()

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


class UnderPressure(unittest.TestCase):
    """Signals, full disks, closed pipes and a file renamed over the input
    during a run."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def previous_out(self):
        with open(self.path("y.bin"), "wb") as f:
            f.write(b"what was there before")

    def assert_out_unchanged(self):
        self.assertEqual(temporary_files(self.dir.name), [])
        with open(self.path("y.bin"), "rb") as f:
            self.assertEqual(f.read(), b"what was there before")

    def test_a_file_renamed_over_the_input_changes_nothing_read(self):
        movie = self.path("movie.mov")
        shutil.copyfile(fixture("long.mov"), movie)
        other = self.path("other.mov")
        with open(fixture("long.mov"), "rb") as f:
            data = bytearray(f.read())
        chunks = manifest("long.json")
        media = slice(chunks[0]["offset"], chunks[-1]["offset"] + chunks[-1]["size"])
        data[media] = bytes(len(data[media]))  # the same index over other media bytes
        with open(other, "wb") as f:
            f.write(data)
        paused = PausedExtraction(self, self.dir.name, movie)
        os.rename(other, movie)
        status, out, err = paused.finish()
        self.assertEqual((status, err), (0, ""))
        with open(fixture("long.mov"), "rb") as f:
            original = f.read()
        with open(self.path("y.bin"), "rb") as f:
            self.assertEqual(f.read(), b"".join(original[c["offset"]:c["offset"] + c["size"]] for c in chunks))

    def test_a_file_renamed_over_the_input_before_extraction_changes_nothing_read(self):
        # 600 edit-list warnings fill the stderr pipe: the tool waits there,
        # after reading the index and before extracting, until it is read.
        movie = self.path("movie.mov")
        shutil.copyfile(fixture("many-edit-lists.mov"), movie)
        with open(movie, "rb") as f:
            original = f.read()
        other = self.path("other.mov")
        with open(other, "wb") as f:
            f.write(original[:28] + bytes(4000) + original[4028:])  # the same index over other media bytes
        out = self.path("y.bin")
        process = subprocess.Popen([TOOL, "--extract", "1", "--out", out, movie], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.stderr.close)
        first = process.stderr.read(100)
        self.assertTrue(first.startswith(f"quilm-mp4: {movie}: warning: track 1 has an edit list".encode()), first)
        os.rename(other, movie)
        rest = process.stderr.read()
        self.assertEqual(process.wait(timeout=120), 0, rest[-2000:])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), original[28:4028])
        self.assertEqual((first + rest).count(b"[edit-list-not-applied]\n"), 600)

    def test_a_signal_during_extraction_removes_the_temporary_file(self):
        for number, words in [(signal.SIGINT, "interrupted (SIGINT)"), (signal.SIGTERM, "terminated (SIGTERM)"),
                              (signal.SIGHUP, "hung up (SIGHUP)")]:
            with self.subTest(words):
                self.previous_out()
                paused = PausedExtraction(self, self.dir.name)
                paused.process.send_signal(number)
                status, out, err = paused.finish()
                self.assertEqual(status, -number)
                self.assertEqual(err, f"quilm-mp4: {words}: the partial output is removed\n")
                self.assert_out_unchanged()

    def test_a_closed_pipe_ends_the_extraction_and_removes_its_file(self):
        self.previous_out()
        paused = PausedExtraction(self, self.dir.name)
        self.assertEqual(len(paused.process.stdout.read(10)), 10)  # as `| head -c 10`
        paused.process.stdout.close()
        paused.process.wait(timeout=120)
        self.assertEqual(paused.process.returncode, -signal.SIGPIPE)
        self.assertEqual(paused.process.stderr.read().decode(),
                         "quilm-mp4: standard output closed (SIGPIPE): the partial output is removed\n")
        self.assert_out_unchanged()

    def test_a_closed_pipe_ends_a_report_quietly(self):
        for args in ([], ["--json"], ["-j", "2", fixture("long.mov")]):
            with self.subTest(args=args):
                process = subprocess.Popen([TOOL, "--blocks", *args, fixture("long.mov")], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                process.stdout.read(10)
                process.stdout.close()
                err = process.stderr.read()
                process.stderr.close()
                process.wait(timeout=120)
                self.assertIn(process.returncode, (-signal.SIGPIPE, 1))
                self.assertEqual(err, b"")

    def test_a_file_size_limit_removes_the_temporary_file(self):
        self.previous_out()
        limit = with_limits((resource.RLIMIT_FSIZE, 1 << 19), (resource.RLIMIT_CORE, 0))
        result = subprocess.run([TOOL, "--extract", "1", "--out", self.path("y.bin"), fixture("long.mov")],
                                capture_output=True, timeout=120, preexec_fn=limit)
        self.assertEqual(result.returncode, -signal.SIGXFSZ)
        self.assertEqual(result.stderr.decode(),
                         "quilm-mp4: file size limit exceeded (SIGXFSZ): the partial output is removed\n")
        self.assert_out_unchanged()

    def test_a_failed_write_of_the_out_file_is_told_with_its_reason(self):
        self.previous_out()
        limit = with_limits((resource.RLIMIT_FSIZE, 1 << 19), ignored=(signal.SIGXFSZ,))
        result = subprocess.run([TOOL, "--extract", "1", "--out", self.path("y.bin"), fixture("long.mov")],
                                capture_output=True, timeout=120, preexec_fn=limit)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         f"quilm-mp4: {fixture('long.mov')}: cannot write {self.path('y.bin')}: File too large\n")
        self.assert_out_unchanged()

    def test_a_full_standard_output_is_told_with_its_reason(self):
        for args in (["--json"], [], ["--blocks"], ["-j", "2", fixture("faststart.mov")], ["--help"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = subprocess.run([TOOL, *args, fixture("interleaved.mov")], stdout=full,
                                        stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 "quilm-mp4: cannot write to standard output: No space left on device\n")


class SmallThings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_block_columns_never_run_together(self):
        result = run("--blocks", fixture("huge-chunk.mov"))
        lines = result.stdout.decode().splitlines()
        block = lines[lines.index(next(l for l in lines if l.startswith("Block"))) + 1]
        self.assertEqual(block.split(), ["0", "2", "1600", "36", "6871947672000"])

    def test_out_names_up_to_the_system_limit_are_written(self):
        limit = os.pathconf(self.dir.name, "PC_NAME_MAX")
        for length in (232, 233, 240, limit):
            with self.subTest(length):
                out = os.path.join(self.dir.name, "n" * (length - 4) + ".pcm")
                result = run("--extract", "3", "--out", out, fixture("interleaved.mov"))
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                chunks = [c for c in manifest("interleaved.json") if c["trackId"] == 3]
                self.assertEqual(os.path.getsize(out), sum(c["size"] for c in chunks))
                self.assertEqual(temporary_files(self.dir.name), [])

    def test_control_characters_of_names_are_escaped_on_stderr(self):
        name = os.path.join(self.dir.name, "a\x1b[2Jb.mov")
        shutil.copyfile(fixture("moof-without-mvex.mov"), name)
        shown = os.path.join(self.dir.name, "a\\x1b[2Jb.mov")
        result = run(name)
        self.assertEqual(result.stderr.decode().splitlines(),
                         [f"quilm-mp4: {shown}: warning: the file has movie fragments ('moof') but its 'moov' holds "
                          "no 'mvex': they are not mapped [unmapped-fragments]"])
        missing = os.path.join(self.dir.name, "gone\x07.mov")
        result = run(missing)
        self.assertEqual(result.stderr.decode().splitlines()[0],
                         f"quilm-mp4: {self.dir.name}/gone\\x07.mov: No such file or directory")

    def test_text_and_json_of_a_selection_agree(self):
        for first, count in [(2, -1), (2, 3), (9, 1), (0, 0), (0, -1)]:
            with self.subTest(first=first, count=count):
                text = run("--frames", str(first), str(count), fixture("interleaved.mov")).stdout.decode()
                result, doc = run_json("--frames", str(first), str(count), fixture("interleaved.mov"))
                selection = doc["selection"]
                line = next(l for l in text.splitlines() if l.startswith("Frames:"))
                self.assertTrue(line.startswith(f"Frames:        first frame {selection['firstFrame']}, "
                                                f"count {selection['count']}: "), line)

    def test_one_sample_is_not_samples(self):
        lines = run("--frames", "0", "1", fixture("interleaved.mov")).stdout.decode().splitlines()
        self.assertIn("               track 1: 1 sample, after skipping 0 of the first chunk; decoding starts at sync "
                      "sample 0; lead-in 0 (0.000 s), keep 1 (0.040 s)", lines)
        self.assertIn("               track 2: 600 samples, after skipping 0 of the first chunk; lead-in 0 (0.000 s), "
                      "keep 600 (0.013 s)", lines)

    def test_a_failing_bounds_keeps_the_warnings_in_json(self):
        result, doc = run_json("--bounds", "0", "1", fixture("details.mov"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(doc["error"]["cause"], "bounds-layout")
        warnings = [l.split(": warning: ", 1)[1] for l in result.stderr.decode().splitlines() if ": warning: " in l]
        self.assertEqual(len(warnings), 1)
        self.assertEqual([f"{w['text']} [{w['code']}]" for w in doc["warnings"]], warnings)
        self.assertEqual(doc["warnings"][0]["code"], "edit-list-not-applied")


BOX_KEYS = ["depth", "offset", "size", "headerSize", "type", "version", "flags", "notes"]
# A type is its four characters (spaces among them) or its hex digits; '-' for bytes that are not a box.
TEXT_BOX = re.compile(r"^( *)(\d+)  (\d+)  (0x[0-9a-f]{8}|-|.{4})"
                      r"(?:  v(\d+) flags 0x([0-9a-f]{6}))?(?:  \[([a-z0-9, -]+)\])?$")


def boxes_json(*args):
    result, doc = run_json(*args)
    assert result.returncode == 0, result.stderr
    assert list(doc) == ["file", "fileSize", "boxes"], list(doc)
    for box in doc["boxes"]:
        assert list(box) == BOX_KEYS, box
    return doc["boxes"]


def boxes_text(*args):
    """The box lines of the text, as the JSON gives them."""
    result = run(*args)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines[0].startswith("File:") and lines[1].startswith("Boxes:"), lines[:2]
    boxes = []
    for line in lines[2:]:
        match = TEXT_BOX.match(line)
        assert match, line
        indent, offset, size, kind, version, flags, notes = match.groups()
        assert len(indent) % 2 == 0, line
        boxes.append({"depth": len(indent) // 2, "offset": int(offset), "size": int(size),
                      "type": None if kind == "-" else kind, "version": None if version is None else int(version),
                      "flags": None if flags is None else int(flags, 16), "notes": notes.split(", ") if notes else []})
    return boxes


def without_header_sizes(boxes):
    return [{k: v for k, v in b.items() if k != "headerSize"} for b in boxes]


class Boxes(unittest.TestCase):
    """--boxes on builder-made movies: every box in file order, checked
    against the file's own bytes and the recipe of each fixture."""

    def assert_boxes_are_the_files(self, name, boxes):
        """Each line is what the file's bytes say at its offset; siblings
        follow one another without a gap and fill their parent, unless a
        note says why not; every box lies inside its parent."""
        with open(fixture(name), "rb") as f:
            data = f.read()
        parents = [(0, 0, len(data))]  # (depth, first child, end) of the open boxes, the file first
        expected_next = {0: 0}
        for box in boxes:
            depth, offset, size = box["depth"], box["offset"], box["size"]
            while parents[-1][0] > depth:
                parents.pop()
            _, first, end = parents[-1]
            if depth in expected_next:
                self.assertEqual(offset, expected_next[depth], box)
            self.assertTrue(first <= offset < end, box)
            if box["type"] is None:
                self.assertEqual((box["notes"], offset + size), (["not-a-box"], end), box)
                continue
            declared, kind = struct.unpack(">I4s", data[offset:offset + 8])
            header = 16 if declared == 1 else 8
            if declared == 1:
                declared = struct.unpack(">Q", data[offset + 8:offset + 16])[0]
            self.assertEqual(box["headerSize"], header, box)
            self.assertEqual(kind.decode("latin-1") if kind.isascii() else "0x" + kind.hex(), box["type"], box)
            self.assertEqual(("size-0" in box["notes"]), declared == 0 and header == 8, box)
            self.assertEqual(size, end - offset if declared == 0 and header == 8 else declared, box)
            self.assertEqual("truncated" in box["notes"], size > end - offset, box)
            self.assertEqual("large-size" in box["notes"], header == 16, box)
            if box["version"] is not None:
                fields = data[offset + header:offset + header + 4]
                self.assertEqual((box["version"], box["flags"]), (fields[0], int.from_bytes(fields[1:], "big")))
            held = min(size, end - offset)
            stops = "bad-size" in box["notes"] or "truncated" in box["notes"]
            expected_next = {d: n for d, n in expected_next.items() if d <= depth}
            expected_next[depth] = offset + held
            if stops:
                expected_next.pop(depth)
            parents.append((depth + 1, offset + header, offset + held))
            expected_next.pop(depth + 1, None)
        # The top level runs to the end of the file.
        top = [b for b in boxes if b["depth"] == 0]
        self.assertEqual(top[-1]["offset"] + min(top[-1]["size"], len(data) - top[-1]["offset"]), len(data))

    def test_every_layout_is_walked_as_its_recipe_built_it(self):
        boxes = boxes_json("--boxes", fixture("boxes.mov"))
        self.assert_boxes_are_the_files("boxes.mov", boxes)
        sample_tables = lambda entries: [(3, "mdia"), (4, "hdlr"), (4, "minf"), (5, "stbl"), (6, "stsd"), *entries]
        expected = [(0, "ftyp"), (0, "free"), (0, "moov"), (1, "mvhd"),
                    (1, "trak"), (2, "tkhd"), *[(d - 1, t) for d, t in
                                                sample_tables([(7, "avc1"), (8, "avcC"), (8, "pasp")])],
                    (1, "trak"), (2, "tkhd"), *[(d - 1, t) for d, t in sample_tables(
                        [(7, "twos"), (7, "mp4a"), (8, "wave"), (9, "frma"), (9, "esds"), (7, "lpcm"), (8, "chan")])],
                    (1, "trak"), (2, "tkhd"), *[(d - 1, t) for d, t in sample_tables([(7, "tmcd"), (8, "name")])],
                    (1, "trak"), (2, "tkhd"), *[(d - 1, t) for d, t in sample_tables([(7, "mebx"), (8, "keys")])],
                    (1, "udta"), (2, "meta"), (3, "hdlr"), (3, "ilst"), (4, "0xa9746f6f"), (5, "data"),
                    (1, "meta"), (2, "hdlr"), (2, "keys"), (2, "ilst"),
                    (1, "dinf"), (2, "dref"), (3, "url "), (1, "mvex"), (2, "trex"),
                    (0, "moof"), (1, "mfhd"), (1, "traf"), (2, "tfhd"), (2, "tfdt"), (2, "trun"), (0, "mdat")]
        self.assertEqual([(b["depth"], b["type"]) for b in boxes], expected)
        by_type = {}
        for b in boxes:
            by_type.setdefault(b["type"], []).append(b)
        # The ISO 'meta' is a full box, QuickTime's a plain container.
        self.assertEqual([(m["depth"], m["version"]) for m in by_type["meta"]], [(2, 0), (1, None)])
        self.assertEqual([(b["version"], b["flags"]) for b in by_type["tfdt"] + by_type["tfhd"] + by_type["trun"]],
                         [(1, 0), (0, 0x020000), (0, 0x000201)])
        self.assertEqual((by_type["url "][0]["flags"], by_type["avc1"][0]["version"]), (1, None))
        self.assertEqual((by_type["free"][0]["headerSize"], by_type["free"][0]["notes"]), (16, ["large-size"]))
        mdat = by_type["mdat"][0]
        self.assertEqual((mdat["notes"], mdat["offset"] + mdat["size"]),
                         (["size-0"], os.path.getsize(fixture("boxes.mov"))))

    def test_malformed_sizes_are_noted_and_the_walk_goes_on_above_them(self):
        boxes = boxes_json("--boxes", fixture("boxes-malformed.mov"))
        self.assert_boxes_are_the_files("boxes-malformed.mov", boxes)
        self.assertEqual([(b["depth"], b["type"], b["notes"]) for b in boxes],
                         [(0, "ftyp", []), (0, "moov", []), (1, "mvhd", []),
                          (1, "udta", []), (2, None, ["not-a-box"]),
                          (1, "trak", []), (2, "tkhd", []), (2, "free", ["size-0"]),
                          (1, "trak", []), (2, "free", ["bad-size"]),
                          (1, "free", ["truncated"]), (0, "free", ["large-size"])])
        moov, udta, gap = boxes[1], boxes[3], boxes[4]
        self.assertEqual((gap["offset"], gap["size"]), (udta["offset"] + 8, 4))
        to_end, trak = boxes[7], boxes[5]
        self.assertEqual(to_end["offset"] + to_end["size"], trak["offset"] + trak["size"])
        self.assertEqual(boxes[10]["size"], 1000)
        self.assertGreater(boxes[10]["offset"] + 1000, moov["offset"] + moov["size"])

    def test_fragments_and_a_file_cut_short(self):
        for name in ("fragmented.mov", "moof-before-moov.mov", "truncated.mov", "details.mov", "interleaved.mov"):
            with self.subTest(name):
                self.assert_boxes_are_the_files(name, boxes_json("--boxes", fixture(name)))
        boxes = boxes_json("--boxes", fixture("fragmented.mov"))
        moofs = [b for b in boxes if b["type"] == "moof"]
        self.assertGreater(len(moofs), 0)
        self.assertTrue(all(b["depth"] == 0 for b in moofs))
        self.assertTrue({"mfhd", "traf", "tfhd", "trun"} <= {b["type"] for b in boxes})
        cut = boxes_json("--boxes", fixture("truncated.mov"))
        size = os.path.getsize(fixture("truncated.mov"))
        truncated = [(b["depth"], b["type"]) for b in cut if "truncated" in b["notes"]]
        self.assertEqual([t for _, t in truncated][:2], ["moov", "trak"])
        self.assertEqual([d for d, _ in truncated], list(range(len(truncated))))
        self.assertTrue(all(b["offset"] + b["size"] > size for b in cut if "truncated" in b["notes"]))

    def test_depth_limits_show_the_first_levels_only(self):
        movie = fixture("boxes.mov")
        every = boxes_json("--boxes", movie)
        self.assertEqual(max(b["depth"] for b in every), 8)
        for levels in (1, 2, 3, 8, 9, 10):
            with self.subTest(levels=levels):
                shown = boxes_json(f"--boxes={levels}", movie)
                self.assertEqual(shown, [b for b in every if b["depth"] < levels])
                self.assertEqual(without_header_sizes(shown), boxes_text(f"--boxes={levels}", movie))

    def test_nesting_past_64_levels_is_not_walked(self):
        boxes = boxes_json("--boxes", fixture("boxes-deep.mov"))
        self.assertEqual([b["depth"] for b in boxes], list(range(64)))
        self.assertEqual([b["notes"] for b in boxes], [[]] * 63 + [["too-deep"]])
        self.assertEqual(boxes_json("--boxes=4294967295", fixture("boxes-deep.mov")), boxes)
        self.assertEqual([b["notes"] for b in boxes_json("--boxes=63", fixture("boxes-deep.mov"))], [[]] * 63)

    def test_text_and_json_agree(self):
        for name in ("boxes.mov", "boxes-malformed.mov", "boxes-deep.mov", "fragmented.mov", "truncated.mov",
                     "details.mov", "no-movie.mov"):
            with self.subTest(name):
                self.assertEqual(boxes_text("--boxes", fixture(name)),
                                 without_header_sizes(boxes_json("--boxes", fixture(name))))
        text = run("--boxes=1", fixture("boxes.mov")).stdout.decode().splitlines()
        self.assertEqual(text[0], "File:          " + fixture("boxes.mov"))
        self.assertEqual(text[3:5], ["20  20  free  [large-size]", "40  1515  moov"])
        self.assertIn("    1587  16  tfhd  v0 flags 0x020000",
                      run("--boxes", fixture("boxes.mov")).stdout.decode().splitlines())

    def test_several_files_and_one_that_cannot_be_opened(self):
        result = run("--json", "--boxes=1", fixture("boxes.mov"), fixture("missing.mov"), fixture("no-movie.mov"))
        docs = json_lines(result)
        self.assertEqual(result.returncode, 2)
        self.assertEqual([d["file"] for d in docs], [fixture(n) for n in ("boxes.mov", "missing.mov", "no-movie.mov")])
        self.assertEqual(docs[1]["error"]["class"], "Usage")
        self.assertEqual([(b["type"], b["size"]) for b in docs[2]["boxes"]], [("free", 16)])

    def test_bad_levels_and_combinations_are_bad_arguments(self):
        movie = fixture("boxes.mov")
        levels = "--boxes=N needs a number of levels from 1 (the top level only) to 4294967295, not '{}'"
        combined = ("--boxes cannot be combined with --require-ftyp, --bounds, --frames, --blocks, --samples, "
                    "--extract, --recover, --cut, --picture or --out")
        for args, message in [(["--boxes=0"], levels.format("0")), (["--boxes=x"], levels.format("x")),
                              (["--boxes=-1"], levels.format("-1")), (["--boxes="], levels.format("")),
                              (["--boxes=4294967296"], levels.format("4294967296")),
                              (["--boxes", "--blocks"], combined), (["--boxes", "--require-ftyp"], combined),
                              (["--boxes=2", "--frames", "0", "1"], combined),
                              (["--boxes", "--extract", "1", "--out", "x"], combined),
                              (["--boxes", "--samples"], combined)]:
            with self.subTest(args):
                result = run(*args, movie)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode().splitlines(), ["quilm-mp4: " + message, USAGE])


USAGE = ("usage: quilm-mp4 [--require-ftyp] [--bounds FIRST COUNT | --frames FIRST COUNT] [--blocks] "
         "[--samples [TRACK]] [--boxes[=N]] [--json] "
         "[--strict[=CODE,...] | --allow=CODE,...] [-j N] [--extract TRACK --out PATH] [--picture PATH] "
         "[--recover REFERENCE] [--cut RANGES [--cut-mode exact|keyframe] [--tracks LIST] --out OUT] [FILE...]")
SVG = "{http://www.w3.org/2000/svg}"
PICTURE_LEFT = 330  # where the file band's first column is drawn
PICTURE_COLUMNS = 1600


def column(offset, file_size):
    return min(PICTURE_COLUMNS - 1, offset * PICTURE_COLUMNS // file_size)


def column_marks(spans, file_size):
    """(x, width) of the marks over the byte spans (offset, size), given in
    file order: a mark per run of neighbouring columns."""
    runs = []
    for offset, size in spans:
        first = column(offset, file_size)
        last = max(first, column(offset + max(size, 1) - 1, file_size))
        if runs and first <= runs[-1][1] + 1:
            runs[-1][1] = max(runs[-1][1], last)
        else:
            runs.append([first, last])
    return [(PICTURE_LEFT + first, last - first + 1) for first, last in runs]


def marks(root, kind, **data):
    """(x, width) of the picture's rects of one class, with data-* attributes as given."""
    return [(int(r.get("x")), int(r.get("width"))) for r in root.iter(SVG + "rect")
            if r.get("class") == kind and all(r.get("data-" + k) == v for k, v in data.items())]


def renders(test, path):
    """The picture renders without a word from a real SVG renderer."""
    if shutil.which("rsvg-convert") is None:
        test.skipTest("rsvg-convert (librsvg2-bin) is not installed")
    png = path + ".png"
    result = subprocess.run(["rsvg-convert", "-o", png, path], capture_output=True, timeout=60)
    test.assertEqual((result.returncode, result.stderr, result.stdout), (0, b"", b""))
    with open(png, "rb") as f:
        test.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
    os.remove(png)


def luminance(colour):
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return 0.299 * r + 0.587 * g + 0.114 * b


class Pictures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def draw(self, movie, *options):
        """Draws a fixture; the picture parses as XML and renders."""
        out = os.path.join(self.dir.name, "picture.svg")
        result = run(*options, "--picture", out, fixture(movie))
        self.assertEqual(result.returncode, 0, result.stderr)
        renders(self, out)
        return ElementTree.parse(out).getroot()

    def chunks_of(self, movie, *options):
        """(track, offset, size) of the delivered chunks: the manifest of a
        builder movie, else what the tool's JSON lists."""
        manifest_path = fixture(movie.replace(".mov", ".json"))
        if not options and os.path.exists(manifest_path):
            return [(c["trackId"], c["offset"], c["size"]) for c in manifest(os.path.basename(manifest_path))]
        _, doc = run_json("--blocks", *options, fixture(movie))
        return [(b["trackId"], b["offset"], b["size"]) for b in doc["editBlocks"]]

    def test_marks_stand_where_the_chunks_and_boxes_are(self):
        # name, what it shows, the track IDs of its lanes
        movies = [("interleaved.mov", "audio first", ["1", "2", "3"]),
                  ("video-first.mov", "video first", ["1", "2"]),
                  ("gap.mov", "a gap inside the 'mdat', after a 'free' box", ["1", "2"]),
                  ("faststart.mov", "the 'moov' first", ["1", "2", "3"]),
                  ("fragmented.mov", "a fragment", ["1"]),
                  ("pcm-fragment.mov", "a fragment of video and audio", ["1", "2"])]
        for movie, shape, lanes in movies:
            with self.subTest(movie=movie, shape=shape):
                root = self.draw(movie)
                with open(fixture(movie), "rb") as f:
                    data = f.read()
                size = len(data)
                self.assertEqual([g.get("data-track") for g in root.iter(SVG + "g")
                                  if g.get("class") == "lane" and g.get("data-track")], lanes)
                chunks = self.chunks_of(movie)
                for track in lanes:
                    spans = [(o, s) for t, o, s in chunks if str(t) == track]
                    self.assertEqual(marks(root, "chunk", track=track), column_marks(spans, size), track)
                    self.assertEqual(marks(root, "selected", track=track), [])
                for kind in ("moov", "moof", "mdat", "other"):
                    spans = [(o, s) for t, o, s in children(data, 0, size)
                             if (t if t in ("moov", "moof", "mdat") else "other") == kind]
                    self.assertEqual(marks(root, "box", box=kind), column_marks(spans, size), kind)
                gaps = []
                if movie == "gap.mov":
                    with open(fixture("gap.json")) as f:
                        begin, end = json.load(f)["gap"]
                    gaps = column_marks([(begin, end - begin)], size)
                self.assertEqual(marks(root, "gap"), gaps)

    def test_a_selection_is_marked_below_its_chunks_and_its_span_labelled(self):
        for movie, options, label in [("interleaved.mov", ("--frames", "2", "2"), "frames 2 to 3"),
                                      ("interleaved.mov", ("--frames", "0", "-1"), "frames 0 to 5"),
                                      ("pcm-classic.mov", ("--frames", "1", "2"), "frames 1 to 2"),
                                      ("alternating.mov", ("--bounds", "1", "1"), "bounds from frame 1")]:
            with self.subTest(movie=movie, options=options):
                root = self.draw(movie, *options)
                size = os.path.getsize(fixture(movie))
                every, selected = self.chunks_of(movie), self.chunks_of(movie, *options)
                for track in sorted({t for t, _, _ in every}):
                    self.assertEqual(marks(root, "chunk", track=str(track)),
                                     column_marks([(o, s) for t, o, s in every if t == track], size))
                    self.assertEqual(marks(root, "selected", track=str(track)),
                                     column_marks([(o, s) for t, o, s in selected if t == track], size))
                begin = min(o for _, o, _ in selected)
                end = max(o + s for _, o, s in selected)
                self.assertEqual(marks(root, "span"), column_marks([(begin, end - begin)], size))
                texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
                self.assertIn(f"selection: {label}, bytes {begin} to {end}", texts)

    def test_the_media_time_band_shows_when_each_byte_plays(self):
        root = self.draw("gap.mov")
        axis = next(r for r in root.iter(SVG + "rect") if r.get("class") == "time-axis")
        bottom, height = int(axis.get("y")) + int(axis.get("height")), int(axis.get("height"))
        size = os.path.getsize(fixture("gap.mov"))
        chunks = manifest("gap.json")
        # The video's two frames last 0.08 s, the longest of the two tracks
        # (400 samples at 48 kHz: 8.3 ms); each chunk's bytes play from its
        # first sample's time to its last's.
        longest = 0.08
        for track, seconds_per_sample in ((1, 0.04), (2, 1 / 48000)):
            with self.subTest(track=track):
                expected, samples = [], 0
                for c in (c for c in chunks if c["trackId"] == track):
                    expected.append((PICTURE_LEFT + column(c["offset"], size), samples * seconds_per_sample))
                    samples += c["samples"]
                    expected.append((PICTURE_LEFT + column(c["offset"] + c["size"] - 1, size),
                                     samples * seconds_per_sample))
                line = next(p for p in root.iter(SVG + "polyline") if p.get("data-track") == str(track))
                points = [tuple(float(v) for v in p.split(",")) for p in line.get("points").split()]
                self.assertEqual([x for x, _ in points], [x for x, _ in expected])
                for (_, y), (_, seconds) in zip(points, expected):
                    self.assertAlmostEqual(y, bottom - seconds / longest * height, delta=0.06)

    def test_a_long_movie_has_at_most_one_mark_per_track_per_column(self):
        root = self.draw("long.mov")
        size = os.path.getsize(fixture("long.mov"))
        self.assertEqual(len(manifest("long.json")), 40000)
        chunk_marks = marks(root, "chunk", track="1")
        self.assertEqual(chunk_marks, column_marks([(c["offset"], c["size"]) for c in manifest("long.json")], size))
        self.assertLessEqual(sum(w for _, w in chunk_marks), PICTURE_COLUMNS)
        points = next(p for p in root.iter(SVG + "polyline")).get("points").split()
        xs = [float(p.split(",")[0]) for p in points]
        self.assertEqual(xs, sorted(set(xs)))
        self.assertLessEqual(len(xs), PICTURE_COLUMNS)
        self.assertLess(os.path.getsize(os.path.join(self.dir.name, "picture.svg")), 40000)

    def test_boxes_past_those_the_reader_keeps_are_neither_boxes_nor_gaps(self):
        # The reader keeps the first 1,048,560 top-level boxes; after the
        # movie come more 'mdat' boxes than that, each of 8 bytes no chunk
        # holds, which are gaps while the boxes are known.
        kept = 1048560
        with open(fixture("interleaved.mov"), "rb") as f:
            head = f.read()
        tiny = struct.pack(">I4s", 16, b"mdat") + bytes(8)
        count = kept + 5000
        movie = os.path.join(self.dir.name, "many-boxes.mov")
        with open(movie, "wb") as f:
            f.write(head + tiny * count)
        size = len(head) + len(tiny) * count
        out = os.path.join(self.dir.name, "picture.svg")
        result = run("--picture", out, movie)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ElementTree.parse(out).getroot()
        known_end = len(head) + len(tiny) * (kept - len(children(head, 0, len(head))))
        bodies = [(offset + 8, 8) for offset in range(len(head), known_end, len(tiny))]
        self.assertEqual(marks(root, "box", box="mdat"),
                         column_marks([(offset, 16) for offset in range(len(head), known_end, len(tiny))], size))
        self.assertEqual(marks(root, "gap"), column_marks(bodies, size))
        self.assertLess(column(known_end, size), PICTURE_COLUMNS - 1)

    def test_colours_stay_apart_in_grey_and_text_is_text(self):
        root = self.draw("interleaved.mov")
        fills = [next(r.get("fill") for r in root.iter(SVG + "rect") if r.get("data-track") == t) for t in "123"]
        boxes = self.draw("fragmented.mov")
        fills_of_boxes = [next(r.get("fill") for r in boxes.iter(SVG + "rect") if r.get("data-box") == kind)
                          for kind in ("moov", "moof", "mdat", "other")]
        for group in (fills, fills_of_boxes):
            greys = sorted(luminance(c) for c in group)
            self.assertGreaterEqual(min(b - a for a, b in zip(greys, greys[1:])), 30, group)
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        self.assertIn("track 2: soun twos (PCM s16be), 28.9% of the bytes", texts)
        self.assertIn("track 1: vide avc1 (H.264), 12.0% of the bytes: its chunks, and the media time of its bytes",
                      texts)
        self.assertFalse([e for e in root.iter() if e.tag in (SVG + "script", SVG + "image", SVG + "foreignObject")])
        self.assertFalse([e for e in root.iter() for k, v in e.attrib.items()
                          if "href" in k or "url(" in v and v not in ("url(#gap)", "url(#labels)")])

    def test_a_narrow_moov_or_moof_gets_a_flag_above_its_mark(self):
        root = self.draw("fragmented.mov")
        for kind in ("moov", "moof"):
            with self.subTest(kind=kind):
                boxes, flags = marks(root, "box", box=kind), marks(root, "box-flag", box=kind)
                self.assertEqual(len(flags), len([w for _, w in boxes if w < 3]))
                for (x, width), (flag_x, flag_width) in zip([b for b in boxes if b[1] < 3], flags):
                    self.assertEqual(flag_width, 3)
                    self.assertLessEqual(flag_x, x)
                    self.assertGreaterEqual(flag_x + flag_width, x + width)

    def test_track_labels_stop_where_the_marks_begin(self):
        root = self.draw("aac-object-types.mov")
        clip = next(c for c in root.iter(SVG + "clipPath") if c.get("id") == "labels")
        self.assertLessEqual(int(next(clip.iter(SVG + "rect")).get("width")), PICTURE_LEFT - 8)
        labels = [t for g in root.iter(SVG + "g") if g.get("class") == "lane" and g.get("data-track")
                  for t in g.iter(SVG + "text")]
        self.assertEqual(len(labels), 6)
        self.assertTrue(all(t.get("clip-path") == "url(#labels)" for t in labels))

    def test_every_track_keeps_a_colour_and_dash_of_its_own(self):
        root = self.draw("aac-object-types.mov")
        legend = next(g for g in root.iter(SVG + "g") if g.get("class") == "legend")
        styles = [(line.get("stroke"), line.get("stroke-dasharray")) for line in legend.iter(SVG + "line")]
        self.assertEqual(len(styles), 6)
        self.assertEqual(len(set(styles)), 6)
        self.assertEqual(len({colour for colour, _ in styles}), 6)

    def test_a_recovery_draws_where_it_stopped(self):
        out = os.path.join(self.dir.name, "picture.svg")
        result, doc = run_json("--picture", out, "--recover", fixture("recording-reference.mov"),
                               fixture("recording-stopped.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        renders(self, out)
        root = ElementTree.parse(out).getroot()
        stop = doc["recovery"]["stop"]["offset"]
        line = next(e for e in root.iter(SVG + "line") if e.get("class") == "stop")
        size = os.path.getsize(fixture("recording-stopped.mov"))
        self.assertEqual(int(line.get("x1")), PICTURE_LEFT + column(stop, size))
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        self.assertTrue(any(t.startswith(f"recovery stopped at byte {stop}") for t in texts), texts)

    def test_the_title_names_the_file_escaped_and_its_size(self):
        name = os.path.join(self.dir.name, "a<b&\"c'\x01\xff".encode("latin-1").decode("utf-8", "surrogateescape") +
                            "\uffff\u00e9.mov")
        shutil.copyfile(fixture("interleaved.mov"), name)
        out = os.path.join(self.dir.name, "named.svg")
        result = run("--picture", out, name)
        self.assertEqual(result.returncode, 0, result.stderr)
        renders(self, out)
        root = ElementTree.parse(out).getroot()
        shown = os.path.join(self.dir.name, "a<b&\"c'\\x01\ufffd\ufffd\u00e9.mov")
        size = os.path.getsize(fixture("interleaved.mov"))
        self.assertEqual(root.find(SVG + "title").text, f"{shown}, {size} bytes: how its tracks are interleaved")

    def test_the_report_says_where_the_picture_went(self):
        out = os.path.join(self.dir.name, "p.svg")
        result, doc = run_json("--picture", out, fixture("interleaved.mov"))
        self.assertEqual(doc["picture"], {"path": out, "bytes": os.path.getsize(out)})
        text = run("--picture", out, "--extract", "2", "--out", os.path.join(self.dir.name, "t.pcm"),
                   fixture("interleaved.mov"))
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertEqual(text.stdout.decode().splitlines()[-1], f"Drew the picture ({os.path.getsize(out)} bytes) to {out}")
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["p.svg", "t.pcm"])

    def test_paths_that_are_not_regular_files_are_never_replaced(self):
        sentinel = os.path.join(self.dir.name, "sentinel")
        with open(sentinel, "wb") as f:
            f.write(b"keep me")
        link, fifo, directory = (os.path.join(self.dir.name, n) for n in ("link", "fifo", "dir"))
        os.symlink(sentinel, link)
        os.mkfifo(fifo)
        os.mkdir(directory)
        movie = os.path.join(self.dir.name, "movie.mov")
        shutil.copyfile(fixture("interleaved.mov"), movie)
        cases = [(link, "is not a regular file; it is never replaced"),
                 (fifo, "is not a regular file; it is never replaced"),
                 (directory, "is not a regular file; it is never replaced"),
                 (movie, "is the input file; it is never overwritten")]
        for target, refusal in cases:
            with self.subTest(target=target):
                before = os.lstat(target)
                result = run("--picture", target, movie)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines(),
                                 [f"quilm-mp4: {movie}: --picture {target} {refusal}", USAGE])
                after = os.lstat(target)
                self.assertEqual((before.st_mode, before.st_ino, before.st_size),
                                 (after.st_mode, after.st_ino, after.st_size))
        with open(sentinel, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["dir", "fifo", "link", "movie.mov", "sentinel"])

    def test_no_picture_of_a_file_that_cannot_be_read(self):
        out = os.path.join(self.dir.name, "none.svg")
        result = run("--picture", out, fixture("no-movie.mov"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_several_files_take_a_pattern_with_their_base_names(self):
        pattern = os.path.join(self.dir.name, "%n.svg")
        files = [fixture(n) for n in ("interleaved.mov", "gap.mov", "fragmented.mov")]
        result = run("-j", "3", "--picture", pattern, *files)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, path in (("interleaved", files[0]), ("gap", files[1]), ("fragmented", files[2])):
            picture = os.path.join(self.dir.name, name + ".svg")
            renders(self, picture)
            size = os.path.getsize(path)
            self.assertEqual(ElementTree.parse(picture).getroot().find(SVG + "title").text,
                             f"{path}, {size} bytes: how its tracks are interleaved")
        # Standard input is named "stdin".
        with open(files[0], "rb") as stdin:
            piped = subprocess.run([TOOL, "--picture", pattern, "-"], stdin=stdin, capture_output=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        renders(self, os.path.join(self.dir.name, "stdin.svg"))
        # One FILE whose picture would replace a directory is refused; the others are drawn.
        os.remove(os.path.join(self.dir.name, "gap.svg"))
        os.mkdir(os.path.join(self.dir.name, "gap.svg"))
        result = run("--picture", pattern, *files)
        self.assertEqual(result.returncode, 2)
        # The files are read at once: fragmented.mov's warning may come before or after the refusal.
        lines = result.stderr.decode().splitlines()
        warning = (f"quilm-mp4: {files[2]}: warning: track 1 has no samples that last, and its 'mdhd' gives no "
                   "duration: its duration is unknown [track-duration-unknown]")
        self.assertIn(warning, lines)
        lines.remove(warning)
        self.assertEqual(lines,
                         [f"quilm-mp4: {files[1]}: --picture {self.dir.name}/gap.svg is not a regular file; it is never "
                          "replaced", USAGE])
        self.assertTrue(os.path.isdir(os.path.join(self.dir.name, "gap.svg")))

    def test_bad_picture_arguments(self):
        a, b = fixture("interleaved.mov"), fixture("gap.mov")
        copy = os.path.join(self.dir.name, "gap.mp4")
        for args, message in [(["--picture"], "--picture needs PATH"),
                              (["--picture", "", a], "--picture needs a PATH"),
                              (["--picture", "x.svg", a, b],
                               "--picture with several FILEs needs a PATH with %n, which stands for each FILE's base "
                               "name"),
                              (["--picture", "%n.svg", b, copy], f"--picture: {b} and {copy} would both be drawn to "
                                                                 "gap.svg")]:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir.name)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines(), ["quilm-mp4: " + message, USAGE])
                self.assertEqual(result.stdout, b"")
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_the_readme_picture_is_what_the_tool_draws_of_the_sample(self):
        # Regenerated, from the source directory, with:
        #   build/tools/quilm-mp4 --picture docs/sample.svg samples/sample.mov
        out = os.path.join(self.dir.name, "sample.svg")
        result = run("--picture", out, "samples/sample.mov", cwd=SOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as drawn, open(os.path.join(SOURCE, "docs", "sample.svg"), "rb") as committed:
            self.assertEqual(drawn.read(), committed.read(), "regenerate docs/sample.svg")


def sanitized():
    """Whether the tool was built with AddressSanitizer."""
    with open(TOOL, "rb") as f:
        return b"__asan_init" in f.read()


class DescriptorLimits(unittest.TestCase):
    def test_every_file_gets_one_document_at_any_limit(self):
        paths = [fixture(n) for n in ("interleaved.mov", "no-movie.mov", "faststart.mov")] * 100
        for limit in (64, 16):
            with self.subTest(limit=limit):
                result = subprocess.run([TOOL, "--json", "-j", "64", *paths], capture_output=True, timeout=300,
                                        preexec_fn=with_limits((resource.RLIMIT_NOFILE, limit)))
                docs = json_lines(result)
                self.assertEqual([d["file"] for d in docs], paths, result.stderr[-2000:])
                self.assertEqual([d.get("error", {}).get("cause") for d in docs], [None, "no-movie-box", None] * 100)
                self.assertEqual(result.returncode, 1)

    def test_one_descriptor_past_the_standard_ones_reads_every_file(self):
        if sanitized():
            self.skipTest("a sanitizer's checks need descriptors of their own")
        # Standard input, output and error, and one more: each input in
        # turn, since reports are held in memory and need none.
        paths = [fixture("interleaved.mov"), fixture("no-movie.mov"), fixture("faststart.mov")] * 3
        result = subprocess.run([TOOL, "--json", "-j", "4", *paths], capture_output=True, timeout=60,
                                preexec_fn=with_limits((resource.RLIMIT_NOFILE, 4)))
        self.assertEqual(result.returncode, 1)
        docs = json_lines(result)
        self.assertEqual([d["file"] for d in docs], paths)
        self.assertEqual([d.get("error", {}).get("cause") for d in docs], [None, "no-movie-box", None] * 3)
        self.assertEqual(result.stdout, run("--json", "-j", "1", *paths).stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    TOOL, FIXTURES, SOURCE = args.tool, args.fixtures, args.source
    unittest.main(argv=[sys.argv[0], *rest], verbosity=1)
