#!/usr/bin/env python3
"""The README's writer code is an excerpt of the writer example, line for
line (indentation aside), so it shows only code that builds."""

import sys

readme, example = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
start = text.index("```cpp\n", text.index("## The movie writer")) + len("```cpp\n")
shown = [line.strip() for line in text[start:text.index("```\n", start)].splitlines()]
lines = [line.strip() for line in open(example, encoding="utf-8").read().splitlines()]
if not shown or not any(lines[i:i + len(shown)] == shown for i in range(len(lines))):
    print("the README's writer code is not an excerpt of", example)
    sys.exit(1)
print("the README's writer code is", len(shown), "lines of", example)
