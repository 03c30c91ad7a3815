#!/bin/sh
# Checks that every C and C++ source of the tree is formatted as
# .clang-format says (the generated tables excepted): prints the files that
# are not and exits 1. Skips (77) without clang-format or outside a git
# checkout. `tools/check_format.sh --fix` formats them instead.
cd "$(dirname "$0")/.." || exit 1
command -v clang-format >/dev/null 2>&1 || { echo "SKIP: clang-format not installed"; exit 77; }
files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null | grep -v '^lib/base/tables\.') || { echo "SKIP: not a git checkout"; exit 77; }
[ -n "$files" ] || { echo "SKIP: no sources found"; exit 77; }
if [ "${1:-}" = "--fix" ]; then
    echo "$files" | xargs clang-format -i
    exit 0
fi
bad=""
for f in $files; do
    [ -f "$f" ] || continue
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "not formatted as .clang-format says (tools/check_format.sh --fix formats them):"
    for f in $bad; do echo "  $f"; done
    exit 1
fi
echo "sources formatted"
