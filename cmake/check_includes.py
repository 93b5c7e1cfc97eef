#!/usr/bin/env python3
"""Fails when a file includes a header outside its own library and the
libraries it links: core never reaches the interface, the bridge never reaches
the engine, and no include climbs out of its folder with "..". Inside the
application, a folder includes only itself and the folders ranked below it.
Headers may not bring names into scope for their includers either (a
using-directive or a using-declaration at namespace scope).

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
# The application's folders, lowest first. A file includes the files of its
# own folder and of folders ranked below it, so there is no cycle: the shared
# folders sit below both tabs, the laser side's models and controllers below
# its screens, the laser side below the Design side, and the start-up files
# (main, shell, startup) above everything, where nothing includes them. Its
# tests may include any of it.
APP_RANKS = [
    "app/base",             # JSON, preferences, theme, the engine client
    "app/widgets",          # the kit
    "app/system",           # what the operating system gives
    "app/state",            # the application state, the job waiting to burn
    "app/laser/bridge",     # bridges: client, controller, discovery, the local one
    "app/laser/link",       # the direct link and the one way to a laser
    "app/laser/screens",    # the Laser tab, and the frame buttons both tabs show
    "app/design/controls",  # controls the Design side's panels and sheets share
    "app/design/camera",    # the camera line-up and what the camera finds
    "app/design/canvas",    # the canvas and what it paints
    "app/design/sheets",
    "app/design/panel",     # the side panel and its sections
    "app/design/preview",   # the burn preview
    "app/design/tab",       # the Design tab
    "app",                  # start-up
]
APP_RANK = {folder: rank for rank, folder in enumerate(APP_RANKS)}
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


def app_problem(relative, name):
    """Why an application file may not include `name`, or None."""
    source = "/".join(relative.parts[:-1])
    if source not in APP_RANK:
        return f"{relative.parent} is no ranked folder of the application"
    target = "/".join(pathlib.PurePosixPath(name).parts[:-1])
    if target not in APP_RANK:
        return f"{target} is no ranked folder of the application"
    if target != source and APP_RANK[target] >= APP_RANK[source]:
        return f"{target} is not below {source}"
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
                elif prefix == "app" and relative.parts[0] == "app" and relative.parts[1] != "tests":
                    if (why := app_problem(relative, name)) is not None:
                        yield f"{where}: {why}"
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
        "app/laser/link/h.cpp": '#include "app/laser/screens/laser_tab.hpp"\n',
        "app/state/i.cpp": '#include "app/laser/link/laser_controller.hpp"\n',
        "app/laser/screens/j.cpp": '#include "app/design/camera/camera_calibration_sheet.hpp"\n',
        "app/base/k.cpp": '#include "app/shell.hpp"\n',
        "app/design/l.cpp": '#include "app/base/json.hpp"\n',
        "app/design/panel/m.cpp": '#include "app/design/tab/design_screen.hpp"\n',
        "app/widgets/n.cpp": '#include "app/loose/thing.hpp"\n',
        "app/design/panel/ok.cpp": '#include "app/design/panel/side_panel.hpp"\n#include "app/design/sheets/a.hpp"\n'
                                   '#include "app/laser/link/laser_controller.hpp"\n#include "app/base/json.hpp"\n',
        "app/ok.cpp": '#include "app/design/tab/design_screen.hpp"\n',
        "app/tests/ok.cpp": '#include "app/shell.hpp"\n',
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
