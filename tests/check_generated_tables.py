#!/usr/bin/env python3
"""Regenerates the decoder tables from the shared table files into a
temporary folder and checks that the committed sources are identical.
Exit 0 when they match, 1 when they differ, 77 without the table files."""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--shared", required=True)
    a = ap.parse_args()
    tables = os.path.join(a.shared, "tables")
    if not os.path.isdir(tables):
        print(f"SKIP: no table files under {a.shared}")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        gen = os.path.join(a.source, "tools", "gen_tables.py")
        subprocess.run([sys.executable, gen, tables, tmp], check=True)
        bad = [n for n in ("tables.h", "tables.cpp")
               if not filecmp.cmp(os.path.join(tmp, n), os.path.join(a.source, "lib", "base", n), shallow=False)]
    if bad:
        print("generated tables differ from the committed ones: " + ", ".join(bad))
        return 1
    print("generated tables match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
