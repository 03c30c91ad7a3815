#!/usr/bin/env python3
"""The include check keeps the player spine's run state (run_state.h) to the
spine's units: plants an include of it in a copy of the tree, once in a unit
at player/ top that is not of the spine and once in a subfolder, and expects
tools/check_includes.py to fail naming the file, while the untouched copy
passes.

    check_spine_includes.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (unit that must not share the run state, the planted line)
PLANTS = [
    ("player/display.cpp", '#include "run_state.h"'),
    ("player/control/term.cpp", '#include "../run_state.h"'),
    ("player/net/playlist.cpp", '#include "run_state.h"'),
]


def check(root):
    return subprocess.run([sys.executable, os.path.join(root, "tools", "check_includes.py"), root],
                          capture_output=True, text=True)


def main():
    source = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        for folder in ("lib", "player", "tools"):
            shutil.copytree(os.path.join(source, folder), os.path.join(root, folder))
        clean = check(root)
        if clean.returncode != 0:
            print("the untouched copy fails:\n" + clean.stdout)
            return 1
        for name, line in PLANTS:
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
    print(f"{len(PLANTS) - failures} of {len(PLANTS)} planted run-state includes refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
