#!/usr/bin/env python3
"""The writer's shared library exports its own namespace and nothing else:
no name of the reader's headers it compiles, nor of the standard library;
the type information of the error it throws among them."""

import subprocess
import sys

library = sys.argv[1]
symbols = subprocess.run(["nm", "-D", "--defined-only", "--demangle", library],
                         check=True, capture_output=True, text=True).stdout.splitlines()
names = [line.split(" ", 2)[2] for line in symbols if line.count(" ") >= 2]
prefixes = ("Quilm::SDK::Essence::MPEG::Writer::", "typeinfo for Quilm::SDK::Essence::MPEG::Writer::",
            "typeinfo name for Quilm::SDK::Essence::MPEG::Writer::", "vtable for Quilm::SDK::Essence::MPEG::Writer::")
strays = [n for n in names if not n.startswith(prefixes)]
wanted = ["planMovie(", "planMediaInPlace(", "writePlan(", "rebuildMovieBox(", "mediaHeaderFor(",
          "MemorySource::read(", "MoviePlan::size("]
missing = [w for w in wanted if not any(n.startswith(prefixes[0] + w) for n in names)]
# Thrown inside, caught by callers: its type information is shared.
missing += [n for n in ["typeinfo for Quilm::SDK::Essence::MPEG::Writer::MovieWriteError"] if n not in names]
for n in strays:
    print("exported but not the writer's:", n)
for w in missing:
    print("not exported:", w if w.startswith("typeinfo") else prefixes[0] + w)
print(f"{len(names)} exported symbols, {len(strays)} strays, {len(missing)} missing")
sys.exit(1 if strays or missing else 0)
