#!/usr/bin/env python3
"""The include check refuses the handle below the core floor, however the
include is written: plants one in a copy of the library and the tools for
each spelling and expects tools/check_includes.py to fail on it, naming the
file, while the untouched copy passes.

    check_handle_includes.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file below core that does not include the handle, the planted line)
PLANTS = [
    ("lib/input/getbits.h", '#include "handle.h"'),
    ("lib/tags/strings.cpp", '#include "../core/handle.h"'),
    ("lib/synth/dither.cpp", '#include "core//handle.h"'),
    ("lib/base/tables.cpp", "#include <handle.h>"),
]


def check(root):
    return subprocess.run([sys.executable, os.path.join(root, "tools", "check_includes.py"), root],
                          capture_output=True, text=True)


def main():
    source = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        shutil.copytree(os.path.join(source, "lib"), os.path.join(root, "lib"))
        shutil.copytree(os.path.join(source, "tools"), os.path.join(root, "tools"))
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
    print(f"{len(PLANTS) - failures} of {len(PLANTS)} planted handle includes refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
