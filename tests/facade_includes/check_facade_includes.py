#!/usr/bin/env python3
"""Inside the reader module, only the facade's implementation (MP4Reader.cpp)
includes the facade's header (MP4Reader.h): every other header and source
of the module names the values through MP4Values.h, so no include runs up
into the facade. With --self-test, shows on a small tree of its own that
such an include is reported and the allowed ones are not."""

import pathlib
import re
import sys
import tempfile

MODULE = pathlib.Path("Quilm/SDK/GenericContainer/MPEG/MP4")
FACADE = "MP4Reader.h"
ALLOWED = {"MP4Reader.h", "MP4Reader.cpp"}  # the facade and its implementation
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}


def facade_includes(root):
    """(file, line number, included path) of every include of the facade's
    header in the module's files other than the facade and its implementation."""
    found = []
    for path in sorted((root / MODULE).rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file() or path.name in ALLOWED:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and pathlib.PurePosixPath(match.group(1)).name == FACADE:
                found.append((path.relative_to(root), number, match.group(1)))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        facade = f'#include "{MODULE.as_posix()}/MP4Reader.h"\n'
        files = {
            MODULE / "MP4Reader.h": '#pragma once\n#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"\n',
            MODULE / "MP4Reader.cpp": facade,
            MODULE / "MP4Values.h": "#pragma once\n#include <vector>\n",
            MODULE / "Walk.h": '#pragma once\n#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"\n',
            MODULE / "Walk.cpp": '#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk.h"\n\n' + facade,
            MODULE / "Scan.h": "#pragma once\n#  include <MP4Reader.h>\n",
            pathlib.Path("tools/Report.h"): facade,
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        got = facade_includes(root)
        want = [(MODULE / "Scan.h", 2, "MP4Reader.h"),
                (MODULE / "Walk.cpp", 3, f"{MODULE.as_posix()}/MP4Reader.h")]
        if got != want:
            print("the check reported", got, "instead of", want)
            return 1
        print("the check reports exactly the two includes of the facade's header")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1])
    found = facade_includes(root)
    for path, number, name in found:
        print(f"{path}:{number}: includes the facade's {name}")
    checked = sum(1 for p in (root / MODULE).rglob("*") if p.suffix in SUFFIXES and p.name not in ALLOWED)
    print(f"{checked} module files checked, {len(found)} includes of the facade's header")
    return 1 if found or checked == 0 else 0


sys.exit(main())
