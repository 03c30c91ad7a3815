#!/usr/bin/env python3
"""The include check refuses includes that cross a boundary, however they are
written: plants one in a copy of the tree for each case of a set and expects
tools/check_includes.py to fail on it, naming the file, while the untouched
copy passes.

    check_planted_includes.py SOURCE_DIR handle|spine

handle: the decoder handle (its header or its type) below the library's core floor;
spine:  the player spine's run state (run_state.h) outside the spine's units.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# Per set: what is planted, and (file, planted line) cases.
PLANT_SETS = {
    "handle": ("handle includes", [
        ("lib/input/getbits.h", '#include "handle.h"'),
        ("lib/tags/strings.cpp", '#include "../core/handle.h"'),
        ("lib/synth/dither.cpp", '#include "core//handle.h"'),
        ("lib/base/tables.cpp", "#include <handle.h>"),
        ("lib/layers/layer1.cpp", "struct sonivo_handle_struct;"),
        ("lib/synth/dither.h", "int dither_from(const Handle* h);"),
    ]),
    "spine": ("run-state includes", [
        ("player/display.cpp", '#include "run_state.h"'),
        ("player/control/term.cpp", '#include "../run_state.h"'),
        ("player/net/playlist.cpp", '#include "run_state.h"'),
    ]),
}


def check(root):
    return subprocess.run([sys.executable, os.path.join(root, "tools", "check_includes.py"), root],
                          capture_output=True, text=True)


def main():
    source, which = sys.argv[1], sys.argv[2]
    what, plants = PLANT_SETS[which]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        for folder in ("lib", "player", "tools"):
            shutil.copytree(os.path.join(source, folder), os.path.join(root, folder))
        clean = check(root)
        if clean.returncode != 0:
            print("the untouched copy fails:\n" + clean.stdout)
            return 1
        for name, line in plants:
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(line + "\n" + original)
            r = check(root)
            if r.returncode != 1 or name not in r.stdout:
                print(f"{line} in {name} was not refused (status {r.returncode}):\n{r.stdout}")
                failures += 1
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
    print(f"{len(plants) - failures} of {len(plants)} planted {what} refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
