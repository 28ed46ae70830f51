#!/usr/bin/env python3
"""The reader module's shared library exports MP4Reader's members and nothing
else, so no internal or host name lands in a host's namespace."""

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
for n in strays:
    print("exported but not MP4Reader's:", n)
for w in missing:
    print("not exported:", prefix + w)
print(f"{len(names)} exported symbols, {len(strays)} strays, {len(missing)} missing")
sys.exit(1 if strays or missing else 0)
