#!/usr/bin/env python3
"""The reader module's includes run downwards only: each folder's README.md
names, on its "May include:" line, the folders below it that its files may
include besides their own, and every module header a file includes must lie
in its own folder, in one of those, or be one of the public value headers at
the top (MP4Values.h, FailureCause.h), which every file may include. A module
file in a folder without a README, or a README without that line, is
reported too. With --self-test, shows on a small tree of its own that a lower
folder including a higher one is reported and the allowed includes are not."""

import pathlib
import re
import sys
import tempfile

MODULE = pathlib.PurePosixPath("Quilm/SDK/GenericContainer/MPEG/MP4")
PUBLIC_VALUES = {"MP4Values.h", "FailureCause.h"}  # at the top; every folder may include them
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
MAY_INCLUDE = re.compile(r"^May include:(.*)$", re.MULTILINE)
FOLDER_NAME = re.compile(r"`([A-Za-z0-9_/]+)/`")
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}


def folder_of(relative):
    """The folder of a path inside the module, "" for the top."""
    parent = pathlib.PurePosixPath(relative).parent.as_posix()
    return "" if parent == "." else parent


def allowed_folders(module):
    """{folder: the folders it may include, or None when its README does not say}."""
    allowed = {}
    for readme in module.rglob("README.md"):
        match = MAY_INCLUDE.search(readme.read_text(encoding="utf-8"))
        folder = folder_of(readme.relative_to(module).as_posix())
        allowed[folder] = set(FOLDER_NAME.findall(match.group(1))) if match else None
    return allowed


def module_header(module, including, name):
    """The path inside the module of the header an include names, or None
    when the include names no module file."""
    prefix = MODULE.as_posix() + "/"
    if name.startswith(prefix) and (module / name[len(prefix):]).is_file():
        return name[len(prefix):]
    beside = including.parent / name
    if beside.is_file():
        return beside.resolve().relative_to(module.resolve()).as_posix()
    return None


def violations(root):
    """(file, line number, message) of every include against the layout."""
    module = root / MODULE
    allowed = allowed_folders(module)
    found = []
    for folder, may in sorted(allowed.items()):
        if may is None:
            found.append(((MODULE / folder / "README.md").as_posix(), 0, 'names no "May include:" line'))
        else:
            for name in sorted(may - set(allowed)):
                found.append(((MODULE / folder / "README.md").as_posix(), 0, f"names {name}/, which has no README"))
    for path in sorted(module.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(module).as_posix()
        folder = folder_of(relative)
        shown = (MODULE / relative).as_posix()
        if folder not in allowed:
            found.append((shown, 0, f"stands in {folder}/, which has no README naming what it may include"))
            continue
        may = (allowed[folder] or set()) | {folder}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = module_header(module, path, match.group(1))
            if header is None or (folder_of(header) == "" and header in PUBLIC_VALUES):
                continue
            if folder_of(header) not in may:
                target = folder_of(header) + "/" if folder_of(header) else "the top"
                found.append((shown, number, f"includes {header} from {target}, which {folder or 'the top'}/ may not"))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        top = MODULE.as_posix()
        files = {
            "README.md": "# top\n\nMay include: `Map/`, `Time/`\n",
            "Map/README.md": "# Map\n\nMay include: `Time/`\n",
            "Time/README.md": "# Time\n\nMay include: nothing outside this folder\n",
            "Odd/README.md": "# Odd\n\nno line naming what it may include\n",
            "MP4Reader.h": f'#pragma once\n#include "{top}/MP4Values.h"\n',
            "MP4Reader.cpp": f'#include "{top}/MP4Reader.h"\n#include "{top}/Map/Movie.h"\n',
            "MP4Values.h": "#pragma once\n",
            "FailureCause.h": "#pragma once\n",
            "Map/Movie.h": f'#pragma once\n#include "{top}/Time/Clock.h"\n#include "{top}/FailureCause.h"\n'
                           '#include "Index.h"\n',
            "Map/Index.h": "#pragma once\n#include <vector>\n",
            "Time/Clock.h": f'#pragma once\n#include "{top}/MP4Values.h"\n',
            # A lower folder that includes a higher one, and one that includes the facade.
            "Time/Clock.cpp": f'#include "{top}/Time/Clock.h"\n#  include <{top}/Map/Movie.h>\n',
            "Time/Date.cpp": f'#include "{top}/MP4Reader.h"\n',
            "Loose/Thing.h": "#pragma once\n",
        }
        for name, text in files.items():
            path = root / MODULE / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        got = violations(root)
        want = [
            (f"{top}/Odd/README.md", 0, 'names no "May include:" line'),
            (f"{top}/Loose/Thing.h", 0, "stands in Loose/, which has no README naming what it may include"),
            (f"{top}/Time/Clock.cpp", 2, "includes Map/Movie.h from Map/, which Time/ may not"),
            (f"{top}/Time/Date.cpp", 1, "includes MP4Reader.h from the top, which Time/ may not"),
        ]
        if got != want:
            print("the check reported", got, "instead of", want)
            return 1
        print("the check reports exactly the upward includes and the folders that name no allowed includes")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1])
    found = violations(root)
    for path, number, message in found:
        print(f"{path}:{number}: {message}")
    allowed = allowed_folders(root / MODULE)
    checked = sum(1 for p in (root / MODULE).rglob("*") if p.suffix in SUFFIXES and p.is_file())
    print(f"{checked} module files in {len(allowed)} folders checked, {len(found)} includes against the layout")
    return 1 if found or checked == 0 or len(allowed) < 2 else 0


sys.exit(main())
