#!/usr/bin/env python3
"""The README's recipe for an archive too large for one run, read from the
README and run as it stands there: find lists the movies, GNU parallel
hands them out in batches to several quilm-mp4 --json processes, and their
documents merge into one JSON Lines stream in which every file is answered
once, a failed file by a document with an "error"; and the README's resume
of a partial scan, which reads only the files the stream does not answer
yet.

The archive is a few hundred copies of the shipped sample in nested
folders, under names with a space and a newline, with three files that
cannot be read among them, in a temporary folder.

Exits 77 (skipped) when GNU parallel is not installed; the resume is skipped
without jq."""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
TOOL = None
SAMPLE = None
COPIES = 300
JOBS = 4

README = None


def readme_recipes():
    """The scan and the resume as the README's "Many files" section gives
    them (its first two indented blocks), with the archive in $ARCHIVE and
    N = 4; the scan also keeps a job log, to count the processes it ran."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("### Many files\n"):]
    section = section[:section.index("\n#")]
    blocks, block = [], []
    for line in section.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            blocks.append("\n".join(block) + "\n")
            block = []
    scan, resume = (b.replace("ARCHIVE", '"$ARCHIVE"').replace("-j N", f"-j {JOBS}") for b in blocks[:2])
    return scan.replace(f"-j {JOBS} ", f"-j {JOBS} --joblog jobs.log ", 1), resume


# name, contents, the cause of its error
BROKEN = [
    ("broken/empty.mov", b"", "truncated"),
    ("broken/not a movie.mov", b"a text file named as a movie\n", "no-movie-box"),
    ("broken/cut short.mov", None, "no-movie-box"),  # the sample's first 300,000 bytes: no 'moov'
]


def gnu_parallel():
    """Whether `parallel` is GNU parallel (moreutils has another of that name)."""
    if shutil.which("parallel") is None:
        return False
    shown = subprocess.run(["parallel", "--version"], capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    return shown.returncode == 0 and shown.stdout.startswith(b"GNU parallel")


def lines_of(data):
    return [line for line in data.split(b"\n") if line]


class ArchiveScan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.archive = os.path.join(cls.dir.name, "archive")
        cls.movies = []
        for i in range(COPIES):
            folder = ("day-1", os.path.join("day-2", "card-a"), os.path.join("day-2", "card-b"))[i % 3]
            name = {7: "with space 7.mov", 8: "new\nline 8.mov"}.get(i, f"clip-{i:03d}.mov")
            cls.movies.append(os.path.join(cls.archive, folder, name))
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for path in cls.movies:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            try:
                os.link(SAMPLE, path)
            except OSError:
                shutil.copyfile(SAMPLE, path)
        cls.broken = {}
        for name, contents, cause in BROKEN:
            path = os.path.join(cls.archive, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(sample[:300000] if contents is None else contents)
            cls.broken[path] = cause
        with open(os.path.join(cls.archive, "day-1", "notes.txt"), "w") as f:
            f.write("not listed: not a .mov\n")
        cls.env = dict(os.environ, TZ="UTC", ARCHIVE=cls.archive, PATH=os.path.dirname(TOOL) + os.pathsep +
                       os.environ.get("PATH", ""))
        alone = subprocess.run([TOOL, "--json", SAMPLE], capture_output=True, env=cls.env, timeout=60, check=True)
        cls.sample_doc = json.loads(alone.stdout)
        del cls.sample_doc["file"]
        cls.scan_recipe, cls.resume_recipe = readme_recipes()
        cls.scan = cls.run_shell(cls.scan_recipe)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def run_shell(cls, script):
        # parallel reads no terminal here; --will-cite is not needed for that.
        return subprocess.run(["bash", "-c", "set -o pipefail\n" + script], cwd=cls.dir.name, env=cls.env,
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=600)

    def stream(self):
        with open(os.path.join(self.dir.name, "scan.jsonl"), "rb") as f:
            return f.read()

    def assert_every_file_answered_once(self, stream):
        docs = [json.loads(line) for line in lines_of(stream)]
        answered = collections.Counter(doc["file"] for doc in docs)
        self.assertEqual(answered, collections.Counter(self.movies + list(self.broken)))
        for doc in docs:
            if doc["file"] in self.broken:
                self.assertEqual(doc["error"]["cause"], self.broken[doc["file"]], doc["file"])
            else:
                self.assertEqual({k: v for k, v in doc.items() if k != "file"}, self.sample_doc, doc["file"])

    def test_several_processes_answer_every_file_once_in_one_stream(self):
        # A failed file makes its process's status 1, which parallel counts.
        self.assertNotEqual(self.scan.returncode, 0, self.scan.stderr[-2000:])
        stream = self.stream()
        self.assertTrue(stream.endswith(b"\n"))
        self.assert_every_file_answered_once(stream)
        with open(os.path.join(self.dir.name, "jobs.log")) as f:
            jobs = f.read().splitlines()[1:]
        self.assertGreaterEqual(len(jobs), 2, "parallel ran one process: nothing was merged")
        # What the processes said on stderr is each failed file's lines, none else.
        told = [line for line in self.scan.stderr.decode().splitlines() if line.startswith("quilm-mp4: ")]
        self.assertEqual(sorted({line.split(": ")[1] for line in told}), sorted(self.broken))

    def test_a_partial_scan_resumes_with_the_files_not_answered(self):
        if shutil.which("jq") is None:
            self.skipTest("jq is not installed")
        whole = self.stream()
        lines = lines_of(whole)
        # A scan stopped a third of the way, while it wrote a line.
        partial = b"".join(line + b"\n" for line in lines[:len(lines) // 3]) + lines[len(lines) // 3][:100]
        with open(os.path.join(self.dir.name, "scan.jsonl"), "wb") as f:
            f.write(partial)
        resumed = self.run_shell(self.resume_recipe)
        self.assertIn(resumed.returncode, (0, 1, 2, 3), resumed.stderr[-2000:])
        stream = self.stream()
        self.assertTrue(stream.startswith(b"".join(line + b"\n" for line in lines[:len(lines) // 3])))
        self.assert_every_file_answered_once(stream)
        self.assertEqual(sorted(lines_of(stream)), sorted(lines))


def main():
    global TOOL, SAMPLE, README
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--readme", required=True)
    args, rest = parser.parse_known_args()
    TOOL, SAMPLE, README = os.path.abspath(args.tool), os.path.abspath(args.sample), os.path.abspath(args.readme)
    if not gnu_parallel():
        print("skipped: GNU parallel is not installed (the Debian package parallel)")
        return SKIPPED
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
