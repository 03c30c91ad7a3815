#!/usr/bin/env python3
"""Checks that includes point one way: down the library's floors, and from
the player's application units into its subfolders, never back.

    check_includes.py [SOURCE_DIR]

Prints every include that goes the wrong way and exits 1 when there is one.
The allowed order is written once, here.
"""
import os
import re
import sys

# The library's floors, lowest first. A unit may include the headers of its
# own floor and of the floors below it.
LIBRARY_FLOORS = ["base", "tags", "input", "synth", "layers", "core"]

# The handle (core/handle.h) assembles the state of every floor. It declares
# no operation, so every unit may include it; it may include only the state
# headers of the floors (named *_state.h) and the ground floor.
HANDLE_HEADER = "handle.h"

# The player: the application spine (player.h: start-up, options, the life
# of a track) sits on top. The subfolders come below it in this
# order; each may include its own headers, those of the subfolders before
# it and the player's other units at player/ top, never the spine.
PLAYER_SUBFOLDERS = ["output", "net", "control"]
PLAYER_APPLICATION = ["player.h"]
# Known exceptions, each with its reason: (file, include).
PLAYER_EXCEPTIONS = {
    # The remote control's LOAD and STOP open, close and play tracks through
    # the spine's track calls (the rest goes through control_seam.h).
    ("control/control_generic.cpp", "../player.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".cpp")


def includes_of(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def files_under(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith(SOURCES):
            yield os.path.join(folder, name)


def check_library(root):
    lib = os.path.join(root, "lib")
    floor_of = {}  # header base name -> floor index
    present = [f for f in LIBRARY_FLOORS if os.path.isdir(os.path.join(lib, f))]
    stray = [n for n in os.listdir(lib) if n.endswith(SOURCES)] + [
        n for n in os.listdir(lib) if os.path.isdir(os.path.join(lib, n)) and n not in LIBRARY_FLOORS]
    problems = [f"lib/{n}: not in one of the floors {', '.join(LIBRARY_FLOORS)}" for n in sorted(stray)]
    for level, floor in enumerate(LIBRARY_FLOORS):
        if floor not in present:
            continue
        for path in files_under(os.path.join(lib, floor)):
            if path.endswith(".h"):
                name = os.path.basename(path)
                if name in floor_of:
                    problems.append(f"lib/{floor}/{name}: a header of this name is in another floor too")
                floor_of[name] = level
    for level, floor in enumerate(LIBRARY_FLOORS):
        if floor not in present:
            continue
        for path in files_under(os.path.join(lib, floor)):
            name = os.path.basename(path)
            where = os.path.relpath(path, root)
            for number, target in includes_of(path):
                base = os.path.basename(target)
                if base not in floor_of:
                    continue  # not a library header (the public API, a system header)
                to = floor_of[base]
                if name == HANDLE_HEADER:
                    if not (base.endswith("_state.h") or to == 0):
                        problems.append(f"{where}:{number}: the handle includes {target}, which is no state header")
                    continue
                if base == HANDLE_HEADER:
                    continue
                if to > level:
                    problems.append(f"{where}:{number}: {floor} includes {target} of the higher floor "
                                    f"{LIBRARY_FLOORS[to]}")
    return problems


def check_player(root):
    player = os.path.join(root, "player")
    problems = []
    if not os.path.isdir(player):
        return problems
    for level, sub in enumerate(PLAYER_SUBFOLDERS):
        folder = os.path.join(player, sub)
        if not os.path.isdir(folder):
            continue
        for path in files_under(folder):
            where = os.path.relpath(path, root)
            for number, target in includes_of(path):
                # Quoted includes are found next to the file first, then in player/.
                found = [p for p in (os.path.join(folder, target), os.path.join(player, target)) if os.path.isfile(p)]
                if not found:
                    continue
                place = os.path.relpath(os.path.normpath(found[0]), player)
                parts = place.split(os.sep)
                if (f"{sub}/{os.path.basename(path)}", target) in PLAYER_EXCEPTIONS:
                    continue
                if len(parts) == 1:
                    if parts[0] in PLAYER_APPLICATION:
                        problems.append(f"{where}:{number}: {sub}/ includes {target}, the application spine")
                elif parts[0] in PLAYER_SUBFOLDERS and PLAYER_SUBFOLDERS.index(parts[0]) > level:
                    problems.append(f"{where}:{number}: {sub}/ includes {target} of the later subfolder {parts[0]}/")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check_library(root) + check_player(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the order: library floors {' < '.join(LIBRARY_FLOORS)}; "
              f"player {' < '.join(PLAYER_SUBFOLDERS)} < {', '.join(PLAYER_APPLICATION)}")
        return 1
    print("includes point one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
