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

# The handle (core/handle.h) assembles the state of every floor; it may
# include only the state headers of the floors (named *_state.h) and the
# ground floor. It belongs to the top floor: below core a unit takes its own
# state and the inputs it needs, never the handle, so an include below core
# that names handle.h (however the path is written) is against the order.
HANDLE_HEADER = "handle.h"
# Nor does a unit below core name the handle's type (a declaration of it
# would let a function take the handle without including it).
HANDLE_TYPE = re.compile(r"\b(sonivo_handle_struct|Handle)\b")

# The player: the application spine (player.h and its run state
# run_state.h: start-up, options, the life of a track) sits on top. The subfolders come below it in this
# order; each may include its own headers, those of the subfolders before
# it and the player's other units at player/ top, never the spine.
PLAYER_SUBFOLDERS = ["output", "net", "control"]
PLAYER_APPLICATION = ["player.h", "run_state.h"]
# The spine's units, the only ones that share its run state (run_state.h).
PLAYER_SPINE_UNITS = {"sonivo.cpp", "options.cpp", "track.cpp", "seam.cpp", "file_format.cpp"}
RUN_STATE_HEADER = "run_state.h"
# Known exceptions, each with its reason: (file, include).
PLAYER_EXCEPTIONS = {
    # The remote control's LOAD and STOP open, close and play tracks through
    # the spine's track calls (the rest goes through control_seam.h).
    ("control/control_generic.cpp", "../player.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The library folders are on the include path, so <handle.h> finds it too.
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
SOURCES = (".h", ".cpp")


def includes_of(path, pattern=INCLUDE):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = pattern.match(line)
            if m:
                yield number, m.group(1)


def handle_type_below_core(root):
    problems = []
    for floor in LIBRARY_FLOORS[:-1]:
        folder = os.path.join(root, "lib", floor)
        if not os.path.isdir(folder):
            continue
        for path in files_under(folder):
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    if HANDLE_TYPE.search(code):
                        problems.append(f"{os.path.relpath(path, root)}:{number}: {floor} names the handle's type: "
                                        f"below core a unit is given its state and inputs, not the handle")
    return problems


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
            handle_includes = [(n, t) for n, t in includes_of(path, ANGLE_INCLUDE) if os.path.basename(t) == HANDLE_HEADER]
            for number, target in list(includes_of(path)) + handle_includes:
                base = os.path.basename(target)
                if base not in floor_of:
                    continue  # not a library header (the public API, a system header)
                to = floor_of[base]
                if name == HANDLE_HEADER:
                    if not (base.endswith("_state.h") or to == 0):
                        problems.append(f"{where}:{number}: the handle includes {target}, which is no state header")
                    continue
                if base == HANDLE_HEADER:
                    if floor != "core":
                        problems.append(f"{where}:{number}: {floor} includes {target}: below core a unit is "
                                        f"given its state and inputs, not the handle")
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
    for path in files_under(player):
        name = os.path.basename(path)
        if name in PLAYER_SPINE_UNITS or name == RUN_STATE_HEADER:
            continue
        for number, target in includes_of(path):
            if os.path.basename(target) == RUN_STATE_HEADER:
                problems.append(f"player/{name}:{number}: includes {target}, the spine's run state, "
                                f"which only the spine's units share")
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
    problems += handle_type_below_core(root)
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
