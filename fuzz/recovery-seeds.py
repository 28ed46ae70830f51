#!/usr/bin/env python3
"""Seeds of the recovery fuzz target made from real recorders' files: the
end-to-end recordings (ffmpeg ProRes, DNxHD, DNxHR, JPEG, v210, H.264 and
HEVC, each beside PCM, H.264 alone, and PCM alone; GStreamer qtmux JPEG and
PCM when it is installed), short, with a reference of other content, cut before their 'moov' at
several points with the 'mdat' size field 0, stale or 64-bit.

Each cut is written in the target's pair form (options byte 0x20, the
reference's length, the reference, the damaged file); each recording's
payload and reference are also written behind the options byte of the
builder coding that matches (the target's fixed reference or recording
then goes with them).

  recovery-seeds.py DIR

Slower than the builder's seeds (quilm-fuzz-recovery-seeds), which CI uses;
this is for campaigns."""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_recovery as e2e  # noqa: E402

# The target's codings (its first byte, bits 0-3): ProRes, DNxHD, DNxHR, JPEG, uncompressed, PCM alone; with
# bit 6, H.264 (0x42) and HEVC (0x43) with B pictures beside PCM. None: no builder recording is alike.
BUILDER_CODING = {"prores-stereo-25": 0, "prores-4ch-2997": 0, "dnxhd": 1, "dnxhr": 2, "mjpeg": 3, "v210": 4,
                  "pcm-only": 5, "qtmux": 3, "h264-bframes": 0x42, "hevc": 0x43, "h264-alone": None}
# Seconds of each recording and of its reference: a few frames, so that seeds stay small.
SECONDS = {"dnxhd": (0.2, 0.08), "pcm-only": (0.5, 0.3)}
FRACTIONS = [0.31, 0.64, 0.97]


class Seeds:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    def write(self, options, *parts):
        with open(os.path.join(self.directory, f"recorded-{self.count:04d}"), "wb") as f:
            f.write(bytes([options]))
            for part in parts:
                f.write(part)
        self.count += 1

    def recording(self, name, whole, reference):
        boxes = {kind: (offset, head, size) for kind, offset, head, size in e2e.top_level_boxes(whole)}
        mdat, _, size = boxes["mdat"]
        payload, payload_end = mdat + 8, mdat + size
        for fraction in FRACTIONS:
            length = payload + int((payload_end - payload) * fraction)
            for header in ["zero", "stale", "64-bit"]:
                cut = e2e.stopped(whole, length, header)
                self.write(0x20, struct.pack(">I", len(reference)), reference, cut)
        coding = BUILDER_CODING[name]
        if coding is None:
            return
        self.write(coding, whole[payload:payload + (payload_end - payload) * 2 // 3])
        self.write(0x10 | coding, reference)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: recovery-seeds.py DIR")
    seeds = Seeds(sys.argv[1])
    os.makedirs(seeds.directory, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        cases = [case[:5] + (".mov",) for case in e2e.CASES] + [case[:6] for case in e2e.NAL_CASES]
        for name, size, rate, video, channels, extension in cases:
            whole_path = os.path.join(work, name + extension)
            reference_path = os.path.join(work, name + "-reference" + extension)
            seconds = SECONDS.get(name, (0.4, 0.2))
            e2e.record(whole_path, size, rate, video, channels, seconds[0], 0)
            e2e.record(reference_path, size, rate, video, channels, seconds[1], 1)
            with open(whole_path, "rb") as f, open(reference_path, "rb") as g:
                seeds.recording(name, f.read(), g.read())
        if e2e.gst_available():
            whole_path = os.path.join(work, "qtmux.mov")
            reference_path = os.path.join(work, "qtmux-reference.mov")
            subprocess.run(e2e.gst_record(whole_path, 40, "smpte", 1000), check=True, timeout=300)
            subprocess.run(e2e.gst_record(reference_path, 30, "ball", 300), check=True, timeout=300)
            with open(whole_path, "rb") as f, open(reference_path, "rb") as g:
                seeds.recording("qtmux", f.read(), g.read())
    print(f"{seeds.count} seeds in {seeds.directory}")


if __name__ == "__main__":
    main()
