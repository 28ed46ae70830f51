#!/usr/bin/env python3
"""Runs the quilm-mp4 tool on builder-made movies and checks what it prints,
writes and exits with. JSON is parsed, never compared as text."""

import argparse
import json
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
FIXTURES = None
READER = "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader"
TYPES = "Quilm/SDK/Essence/MPEG/MP4/MP4Types"


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*args, cwd=None):
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([TOOL, *args], capture_output=True, env=env, cwd=cwd, timeout=60)


def run_json(*args):
    result = run("--json", *args)
    return result, json.loads(result.stdout.decode("utf-8"))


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
        self.assertIn("Duration:      75 frames", lines)
        self.assertIn("Package name:  SoundHandler", lines)

    def test_shows_the_movie_and_a_table_of_tracks(self):
        result = run(fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        self.assertIn("Edit rate:     25/1 (25.000 frames per second)", text)
        self.assertIn("Duration:      6 frames", text)
        self.assertIn("Created:       2024-02-29 00:00:00", text)
        rows = {int(line.split()[0]): line.split() for line in text.splitlines() if re.match(r"^\s+\d+\s", line)}
        self.assertEqual(rows[1][1:3], ["vide", "avc1"])
        self.assertEqual(rows[2][1:], ["soun", "twos", "0", "2", "16", "48000", "6", "600", "2400"])
        self.assertEqual(rows[3][1:], ["soun", "in24", "0", "2", "24", "48000", "6", "600", "3600"])
        total = [line for line in text.splitlines() if line.startswith("Total")][0].split()
        chunks = manifest("interleaved.json")
        self.assertEqual(total[1:], [str(len(chunks)), str(sum(c["samples"] for c in chunks)),
                                     str(sum(c["size"] for c in chunks))])

    def test_details_follow_the_track_table(self):
        result = run(fixture("details.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        self.assertLess(text.index("Total"), text.index("Track 1 (vide)"))
        for line in ["  Media:      time scale 25, duration 2 (0.080 s), language eng",
                     "  Picture:    720x576, 16:15, interlaced, top field first, shown at 768x576, colour 5-1-6, "
                     "'ProRes'",
                     "  Media:      time scale 48000, duration 96000 (2.000 s), QuickTime language code 0",
                     "  Format:     s24le, 2 ch, 48000 Hz",
                     "  Edit list:  2 edits, delayed by 1.000 s, starts 1.380 s into the media, plays 1.000 s",
                     "  Timecode:   10:00:00:00 (25 fps, non-drop)"]:
            self.assertIn(line + "\n", text)

    def test_control_characters_of_names_are_escaped(self):
        result = run(fixture("odd-name.mov"))
        self.assertIn('Package name:  Say "hi"\\\\x01\\x0a\u00e9\n', result.stdout.decode())

    def test_blocks_lists_every_delivered_chunk(self):
        result = run("--blocks", fixture("interleaved.mov"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        start = lines.index(next(l for l in lines if l.startswith("Block")))
        listed = [l.split() for l in lines[start + 1:] if l.strip()]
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
        self.assertEqual(record, {"trackId": 3, "handlerType": "soun", "codingName": "in24",
                                  "channelCount": 2, "bitsPerSample": 24, "sampleRate": 48000})
        self.assertEqual(doc["tracks"][2]["details"]["pcm"], {
            "shortName": "s24be", "byteOrder": "big", "sampleType": "signed", "bitsPerSample": 24, "conflict": None})
        self.assertEqual(doc["editBlocks"], as_blocks(manifest("interleaved.json")))

    def test_bounds_narrow_the_blocks(self):
        chunks = manifest("alternating.json")
        for first, count, result_value, expected in [
            (1, 1, 0, chunks[2:6]), (0, -1, 0, chunks), (2, 0, 0, []), (7, 1, 18446744073709551615, chunks)]:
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
            "tracks": [{"trackId": 1, "skipSamples": 0, "sampleCount": 2},
                       {"trackId": 2, "skipSamples": 0, "sampleCount": 1280},
                       {"trackId": 3, "skipSamples": 0, "sampleCount": 1280}]})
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
            "width": 720, "height": 576, "presentationWidth": 768 << 16, "presentationHeight": 576 << 16,
            "compressorName": "ProRes", "pixelAspect": {"horizontalSpacing": 16, "verticalSpacing": 15},
            "fields": {"count": 2, "order": 1, "fieldOrder": "tt"},
            "colour": {"colourType": "nclc", "primaries": 5, "transfer": 1, "matrix": 6, "fullRange": None}})
        self.assertIsNone(video["pcm"])
        self.assertEqual((sound["language"], sound["isoLanguage"]), (0, None))
        self.assertEqual(sound["pcm"]["shortName"], "s24le")
        self.assertEqual(sound["soundDescriptionVersion"], 0)
        self.assertEqual(sound["editList"], {"changesTimeline": True, "edits": [
            {"segmentDuration": 600, "mediaTime": -1, "mediaRate": 65536},
            {"segmentDuration": 600, "mediaTime": 66240, "mediaRate": 65536}]})
        self.assertEqual(timecode["timecode"], {
            "flags": 0, "dropFrame": False, "wrapsAt24Hours": False, "negativeAllowed": False, "counter": False,
            "timeScale": 25, "frameDuration": 1, "framesPerSecond": 25, "start": "10:00:00:00"})
        self.assertIsNone(timecode["picture"])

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
            warning = f"quilm-mp4: {cut}: warning: the file ends {last[2]} bytes before the end of its 'moov': " \
                      "tracks may be missing"
            result = run(cut)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr.decode().splitlines(), [warning])
            self.assertEqual(run("--strict", cut).returncode, 1)
            result, doc = run_json(cut)
            self.assertEqual(doc["warnings"], [warning.split("warning: ", 1)[1]])
            result, doc = run_json("--strict", fixture("interleaved.mov"))
            self.assertEqual((result.returncode, doc["warnings"]), (0, []))


class Errors(unittest.TestCase):
    CASES = [
        # file, extra arguments, class, code, text, source
        ("no-ftyp.mov", ["--require-ftyp"], "InvalidFormat", 8,
         "initialBox.type == MP4BOX_FILE_TYPE: Expected 'ftyp' box at the beginning of the file.", READER),
        ("truncated.mov", [], "NotEnoughData", 30, "data -> size () == COUNT: Not enough data to read item",
         "Quilm/SDK/DataIO/SliceReader"),
        ("compact.mov", [], "NotImplemented", 37, "Compact sample size box is not supported.", READER),
        ("runs.mov", [], "Assertion", 1, "nextSamplesToChunckIt == samplesToChunckEnd", READER),
    ]

    def test_reader_exceptions_give_one_line_and_status_1(self):
        for name, extra, cls, code, text, source in self.CASES:
            with self.subTest(name):
                result = run(*extra, fixture(name))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                match = re.fullmatch(r"quilm-mp4: (.*): (\w+) \((\d+)\): (.*) \[(.*):(\d+)\]", lines[0])
                self.assertIsNotNone(match, lines[0])
                self.assertEqual(match.group(1), fixture(name))
                self.assertEqual((match.group(2), int(match.group(3)), match.group(4), match.group(5)),
                                 (cls, code, text, source))
                self.assertGreater(int(match.group(6)), 0)

    def test_with_json_the_error_is_also_a_document(self):
        for name, extra, cls, code, text, source in self.CASES:
            with self.subTest(name):
                result, doc = run_json(*extra, fixture(name))
                self.assertEqual(result.returncode, 1)
                error = doc["error"]
                self.assertEqual((error["class"], error["code"], error["text"], error["source"]),
                                 (cls, code, text, source))
                self.assertIsInstance(error["line"], int)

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
                     ["--out", "x", movie], [fixture("missing.mov")], [movie, movie], [FIXTURES]):
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertIn("usage: quilm-mp4", result.stderr.decode())

    def test_help_and_version(self):
        self.assertEqual(run("--help").returncode, 0)
        self.assertIn(b"--extract TRACK", run("--help").stdout)
        self.assertRegex(run("--version").stdout.decode(), r"^quilm-mp4 \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures", required=True)
    args, rest = parser.parse_known_args()
    TOOL, FIXTURES = args.tool, args.fixtures
    unittest.main(argv=[sys.argv[0], *rest], verbosity=1)
