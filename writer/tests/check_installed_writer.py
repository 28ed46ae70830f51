#!/usr/bin/env python3
"""The installed writer is found and linked as the README says: the build is
installed into a fresh prefix and moved (the install must be relocatable),
the rewrite example is built against it with CMake and with pkg-config, and
the movie each build writes from the installed sample reads back, through
the installed tool, with the sample's own samples ('moov' first, so only
their offsets differ); a refusal reaches the program as the error it
catches."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def samples_without_offsets(tool, movie):
    report = json.loads(run(tool, "--samples", "--json", movie))
    for track in report["samples"]:
        for sample in track["samples"]:
            sample.pop("offset", None)
    return report["samples"]


def top_level_types(movie):
    types = []
    with open(movie, "rb") as file:
        data = file.read()
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        types.append(kind.decode("latin-1"))
        if size < 8:
            break
        at += size
    return types


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cxx", default="c++")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quilm-writer-install-")
    try:
        first = os.path.join(work, "first")
        moved = os.path.join(work, "moved")
        run(args.cmake, "--install", args.build, "--prefix", first)
        os.rename(first, moved)
        for root, _, files in os.walk(moved):
            for name in files:
                with open(os.path.join(root, name), "rb") as installed:
                    if os.path.abspath(args.build).encode() in installed.read():
                        sys.exit(f"{name} holds a path of the build tree")
        example = os.path.join(args.source, "examples", "writer")
        built = os.path.join(work, "example")
        run(args.cmake, "-S", example, "-B", built, f"-DCMAKE_PREFIX_PATH={moved}", f"-DCMAKE_CXX_COMPILER={args.cxx}")
        run(args.cmake, "--build", built)
        libdir = next(os.path.join(moved, d) for d in ("lib", "lib64") if os.path.isdir(os.path.join(moved, d)))
        environment = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
        flags = run("pkg-config", "--cflags", "--libs", "quilm-mp4writer", "quilm-mp4reader", env=environment).split()
        linked = os.path.join(work, "pc-example")
        run(args.cxx, "-std=c++17", os.path.join(example, "main.cpp"), "-o", linked, *flags, f"-Wl,-rpath,{libdir}")
        tool = os.path.join(moved, "bin", "quilm-mp4")
        sample = os.path.join(moved, "share", "quilm-mp4", "sample.mov")
        expected = samples_without_offsets(tool, sample)
        for program in (os.path.join(built, "quilm-rewrite-example"), linked):
            written = os.path.join(work, "written.mov")
            run(program, sample, written)
            if top_level_types(written)[:3] != ["ftyp", "moov", "mdat"]:
                sys.exit(f"{program} did not write 'ftyp', 'moov', 'mdat'")
            if samples_without_offsets(tool, written) != expected:
                sys.exit(f"the movie {program} wrote holds other samples than the sample's")
            # A refusal crosses from the library into the program as the
            # MovieWriteError it catches: an 'ftyp' cut short after its brand.
            with open(sample, "rb") as original:
                refused = bytearray(original.read())
            refused[0:4] = struct.pack(">I", 12)
            refused[12:20] = struct.pack(">I4s", 8, b"free")
            refused_path = os.path.join(work, "short-ftyp.mov")
            with open(refused_path, "wb") as short:
                short.write(refused)
            result = subprocess.run([program, refused_path, written], capture_output=True, text=True)
            if result.returncode != 1 or not result.stderr.endswith("the source's 'ftyp' is shorter than its fields\n"):
                sys.exit(f"{program} did not catch the writer's refusal: {result.returncode} {result.stderr!r}")
        print("the installed writer builds with CMake and pkg-config, and its movies read back")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
