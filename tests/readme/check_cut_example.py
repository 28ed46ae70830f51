#!/usr/bin/env python3
"""The README's second example is what its cut of the shipped sample prints
(with TZ=UTC), and the movie it writes has the size it says."""

import os
import subprocess
import sys
import tempfile

readme, tool = sys.argv[1], os.path.abspath(sys.argv[2])
text = open(readme, encoding="utf-8").read()
intro = text.index("The second example cuts the sample")
command = text[text.index("    ./build/tools/quilm-mp4 ", intro):].split("\n", 1)[0].split()[1:]
start = text.index("```\n", intro) + len("```\n")
shown = text[start:text.index("```\n", start)]

with tempfile.TemporaryDirectory() as work:
    printed = subprocess.run([tool, *command], env=dict(os.environ, TZ="UTC"), cwd=work, capture_output=True,
                             text=True, check=True).stdout
    written = os.path.getsize(os.path.join(work, "cut.mov"))
# The example runs from the source tree; the sample's path is wherever this build put it.
printed = printed.replace(os.path.join(os.path.dirname(tool), "sample.mov"), "build/tools/sample.mov")
if printed != shown:
    print("the README's cut example differs from what the tool prints:")
    sys.stdout.writelines(line + "\n" for line in printed.splitlines())
    sys.exit(1)
if f"cut.mov: {written} bytes" not in printed:
    print(f"the cut wrote {written} bytes, not what it said")
    sys.exit(1)
print("the README's cut example is the tool's")
