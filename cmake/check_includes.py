#!/usr/bin/env python3
"""Fails when a file includes a header outside its own library and the
libraries it links: core never reaches the interface, the bridge never reaches
the engine, and no include climbs out of its folder with "..". Headers may not
bring names into scope for their includers either (a using-directive or a
using-declaration at namespace scope).

Usage: check_includes.py REPOSITORY_ROOT
       check_includes.py --self-test
"""
import pathlib
import re
import sys

# Folder (longest match wins) -> include prefixes its files may use. A quoted
# include without one of these prefixes must name a file in the same folder.
ALLOWED = {
    "engine/core": {"core", "grbl"},
    "engine/interface": {"interface", "core"},
    "engine/testsupport": {"testsupport", "core"},
    "engine/tests": {"core", "interface", "testsupport"},
    "engine/fuzz": {"core", "interface"},
    "grbl": {"grbl"},
    "testkit": {"testkit", "grbl"},
    "bridge": {"bridge", "grbl"},
    "bridge/tests": {"bridge", "grbl", "testkit"},
    "app": {"app", "grbl"},
    "app/tests": {"app", "grbl", "testkit"},
    "bench": {"core", "interface", "testsupport", "bridge", "grbl", "testkit", "app"},
}
ALL_PREFIXES = set().union(*ALLOWED.values())
# Made in the build tree, found through the target's private include folder.
GENERATED = {"case_tables.inc", "maker_library.inc", "alphabetic_table.inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Namespaces are not indented, so namespace scope is column 0; a using inside
# a class or function is indented and stays allowed.
HEADER_USING = re.compile(r'^using\s+(namespace\s+[\w:]+|[\w:]+::\w+)\s*;')


def rules_for(relative):
    parts = relative.parts
    for length in range(len(parts) - 1, 0, -1):
        key = "/".join(parts[:length])
        if key in ALLOWED:
            return ALLOWED[key]
    return None


def problems(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h", ".inc"} or "build" in path.parts[:1]:
            continue
        relative = path.relative_to(root)
        if relative.parts[0].startswith(".") or relative.parts[0] == "build":
            continue
        allowed = rules_for(relative)
        if allowed is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if path.suffix in {".hpp", ".h"} and HEADER_USING.match(line):
                yield f"{relative}:{number}: {line.strip()} brings names into every includer"
                continue
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            where = f"{relative}:{number}: {name}"
            if ".." in pathlib.PurePosixPath(name).parts:
                yield f"{where} climbs out of its folder"
                continue
            prefix = name.split("/", 1)[0] if "/" in name else None
            if prefix in ALL_PREFIXES:
                if quote == "<":
                    yield f"{where} names a project header with <>"
                elif prefix not in allowed:
                    yield f"{where} is outside what {relative.parent} may include"
            elif quote == '"' and name not in GENERATED and not (path.parent / name).exists():
                yield f"{where} is neither a project header nor beside the file"


def self_test():
    """The checker itself: each bad include in a small tree must be found."""
    import tempfile

    files = {
        "engine/core/design/a.hpp": '#include "interface/lib.hpp"\n',
        "engine/core/design/b.hpp": '#include "../../interface/lib.hpp"\n',
        "bridge/c.cpp": '#include "core/design/design.hpp"\n',
        "bridge/d.cpp": '#include <bridge/config.hpp>\n',
        "testkit/e.cpp": '#include "missing.hpp"\n',
        "engine/core/design/f.hpp": "namespace design {\nusing geom::Point;\n}\n",
        "bridge/tests/g.hpp": "using namespace std::chrono_literals;\n",
        "engine/interface/ok.cpp": '#include "core/design/design.hpp"\n#include <vector>\nusing std::string;\n',
        "engine/core/design/ok.hpp": "namespace design {\nusing Point = geom::Point;\nstruct A {\n  using B::B;\n};\n}\n",
    }
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        found = sorted(problem.split(":", 1)[0] for problem in problems(root))
    expected = sorted(name for name in files if "ok" not in name)
    if found != expected:
        print(f"self-test: found {found}, expected {expected}")
        return 1
    print("self-test: every bad include was found")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1]).resolve()
    found = list(problems(root))
    for problem in found:
        print(problem)
    if found:
        print(f"{len(found)} include(s) cross a library's edge or header(s) leak names")
        return 1
    print("includes keep to their libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
