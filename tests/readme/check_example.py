#!/usr/bin/env python3
"""The README's host example is the example program's code, character for
character, so the README shows only code that builds."""

import sys

readme, example = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
start = text.index("```cpp\n", text.index("A complete host")) + len("```cpp\n")
shown = text[start:text.index("```\n", start)]
if shown != open(example, encoding="utf-8").read():
    print("the README's host example differs from", example)
    sys.exit(1)
print("the README's host example is", example)
