#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a C program
# against it twice: through the CMake package and through pkg-config.
#   check_install.sh BUILD_DIR SOURCE_DIR SAMPLE
set -euo pipefail
build=$1 source=$2 sample=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
cmake -S "$source/tests/install" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cmake" >/dev/null
"$tmp/cmake/consumer" "$sample"
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig:$tmp/prefix/lib64/pkgconfig:$tmp/prefix/lib/x86_64-linux-gnu/pkgconfig"
  # shellcheck disable=SC2046
  cc -o "$tmp/pc_consumer" "$source/tests/c_api_test.c" $(pkg-config --cflags --libs --static sonivo)
  "$tmp/pc_consumer" "$sample"
else
  echo "pkg-config not installed: package file not checked"
fi
