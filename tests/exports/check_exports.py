#!/usr/bin/env python3
"""The reader module's shared library exports MP4Reader's members and nothing
else, so no internal or host name lands in a host's namespace; the members
that take a record also keep the names hosts built while the records were
nested in MP4Reader resolve them by."""

import subprocess
import sys

library = sys.argv[1]
symbols = subprocess.run(["nm", "-D", "--defined-only", "--demangle", library],
                         check=True, capture_output=True, text=True).stdout.splitlines()
prefix = "Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader::"
names = [line.split(" ", 2)[2] for line in symbols if line.count(" ") >= 2]
strays = [n for n in names if not n.startswith(prefix)]
wanted = ["MP4Reader(", "~MP4Reader(", "initialize(", "nextEditBlock(", "setBounds(", "duration(",
          "editRate(", "packageName(", "originalCreationDate(", "operator new(", "operator delete("]
missing = [w for w in wanted if not any(n.startswith(prefix + w) for n in names)]
mangled = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout.split()
earlier = ["_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader13nextEditBlockERNS4_9EditBlockE",
           "_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader9nextChunkERNS4_5ChunkE",
           "_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader11sampleBytesERKNS4_5ChunkEjj"]
gone = [e for e in earlier if e not in mangled]
for n in strays:
    print("exported but not MP4Reader's:", n)
for w in missing:
    print("not exported:", prefix + w)
for e in gone:
    print("no longer exported:", e)
print(f"{len(names)} exported symbols, {len(strays)} strays, {len(missing) + len(gone)} missing")
sys.exit(1 if strays or missing or gone else 0)
