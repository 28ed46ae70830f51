#!/usr/bin/env python3
"""The README's first output is what the quick start's tool run prints on the
shipped sample (with TZ=UTC), so a newcomer sees what the README promised."""

import os
import subprocess
import sys

readme, tool = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
start = text.index("```\n", text.index("The first command prints")) + len("```\n")
shown = text[start:text.index("```\n", start)]

env = dict(os.environ, TZ="UTC")
printed = subprocess.run([tool], env=env, capture_output=True, text=True, check=True).stdout
# The quick start runs the tool as ./build/tools/quilm-mp4; the sample's path
# in the first two lines is wherever this build put it.
where = os.path.join(os.path.dirname(tool), "sample.mov")
printed = printed.replace(where, "build/tools/sample.mov")
if printed != shown:
    print("the README's first output differs from what the tool prints:")
    sys.stdout.writelines(line + "\n" for line in printed.splitlines())
    sys.exit(1)
print("the README's first output is the tool's")
