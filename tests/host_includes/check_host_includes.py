#!/usr/bin/env python3
"""The host library builds from its own headers: no source or header under
host/ includes a header that only the module's tree holds, so the host never
depends on code the module owns. With --self-test, shows on a small tree of
its own that such an include is reported and the host's own ones are not."""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}


def module_includes(root):
    """(file, line number, included path) of every include under root/host
    that names a header the module's tree (root) holds and the host's
    (root/host, or the including file's own directory) does not."""
    host = root / "host"
    found = []
    for path in sorted(host.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if (host / name).is_file() or (path.parent / name).is_file():
                continue
            if (root / name).is_file():
                found.append((path.relative_to(root), number, name))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        files = {
            "Quilm/SDK/Module/Only.h": "#pragma once\n",
            "host/Quilm/SDK/Host/Own.h": "#pragma once\n",
            "host/src/Local.h": "#pragma once\n",
            "host/src/Uses.cpp": '#include <vector>\n#include "Quilm/SDK/Host/Own.h"\n#include "Local.h"\n'
                                 '#include "Quilm/SDK/Module/Only.h"\n',
            "host/Quilm/SDK/Host/Leaks.h": "#pragma once\n#  include <Quilm/SDK/Module/Only.h>\n",
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        got = module_includes(root)
        want = [(pathlib.Path("host/Quilm/SDK/Host/Leaks.h"), 2, "Quilm/SDK/Module/Only.h"),
                (pathlib.Path("host/src/Uses.cpp"), 4, "Quilm/SDK/Module/Only.h")]
        if got != want:
            print("the check reported", got, "instead of", want)
            return 1
        print("the check reports exactly the two includes of the module's header")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1])
    found = module_includes(root)
    for path, number, name in found:
        print(f"{path}:{number}: includes the module's {name}")
    checked = sum(1 for p in (root / "host").rglob("*") if p.suffix in SUFFIXES)
    print(f"{checked} host files checked, {len(found)} includes of module headers")
    return 1 if found else 0


sys.exit(main())
