#!/bin/sh
# Checks that every C and C++ source of the tree is formatted as
# .clang-format says (the generated tables excepted): prints the files that
# are not and exits 1. Skips (77) without clang-format or outside a git
# checkout. `tools/check_format.sh --fix` formats them instead.
# One clang-format process reads every file: starting one per file cost
# several times as much as the formatting itself.
cd "$(dirname "$0")/.." || exit 1
command -v clang-format >/dev/null 2>&1 || { echo "SKIP: clang-format not installed"; exit 77; }
files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null | grep -v '^lib/base/tables\.') || { echo "SKIP: not a git checkout"; exit 77; }
[ -n "$files" ] || { echo "SKIP: no sources found"; exit 77; }
# Files listed by git but deleted in the work tree are not checked.
present=$(for f in $files; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--fix" ]; then
    echo "$present" | xargs clang-format -i
    exit 0
fi
# clang-format reports each difference as "FILE:LINE:COL: error: ..."; the
# files are the part before the first colon of those lines.
report=$(echo "$present" | xargs clang-format --dry-run --Werror 2>&1)
status=$?
bad=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$bad" ]; then
    echo "not formatted as .clang-format says (tools/check_format.sh --fix formats them):"
    for f in $bad; do echo "  $f"; done
    exit 1
fi
if [ "$status" -ne 0 ]; then
    printf '%s\n' "$report"
    exit 1
fi
echo "sources formatted"
