#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine:
# a C++ compiler (gcc, and clang for the second compiler's build), CMake, GoogleTest, Python 3, OpenSSL's development files
# (https:// input of the player; it builds without them and refuses https://),
# the openssl command (the network tests make their own certificates), the
# ALSA library (the ALSA output module; the build works without it and then
# offers OSS alone) and, for tests only, an MP3 encoding library, numpy and
# the soxr library (rate-conversion measurements) and the OSS-over-ALSA
# preload library that lets the OSS module play into a capture file. Does nothing when all are there.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v python3 >/dev/null || need+=(python3)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/openssl/ssl.h ] || need+=(libssl-dev)
command -v openssl >/dev/null || need+=(openssl)
[ -e /usr/include/alsa/asoundlib.h ] || need+=(libasound2-dev)
# The JSON control socket's JSON library (header only).
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# MPRIS on the session bus (sd-bus).
[ -e /usr/include/systemd/sd-bus.h ] || need+=(libsystemd-dev)
# Test-only: a private session bus and a client for the MPRIS tests.
command -v dbus-daemon >/dev/null || need+=(dbus-daemon)
command -v gdbus >/dev/null || need+=(libglib2.0-bin)
# Test-only: OSS calls redirected to an ALSA PCM of the test's own.
ls /usr/lib/*/libaoss.so.0 >/dev/null 2>&1 || need+=(alsa-oss)
# Test-only: the encoding library that makes encoder-made test streams.
[ -e /usr/include/lame/lame.h ] || need+=(libmp3lame-dev)
# Test-only: numpy for the rate-conversion measurement (an FFT resampling as
# the reference) and the soxr library it compares with (not linked by the
# player or the library).
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
[ -e /usr/include/soxr.h ] || need+=(libsoxr-dev)
# Test-only: the manual-page linter, and dpkg-shlibdeps for the Debian
# packages that cpack makes.
command -v mandoc >/dev/null || need+=(mandoc)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
# Test-only: Debian's package checker, run on the packages cpack makes.
command -v lintian >/dev/null || need+=(lintian)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi
# The aarch64 cross build and its test run under user-mode emulation: the
# cross compiler and the static emulator, without recommended packages.
cross=()
command -v aarch64-linux-gnu-g++ >/dev/null || cross+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64-static >/dev/null || command -v qemu-aarch64 >/dev/null || cross+=(qemu-user-static)
if [ ${#cross[@]} -gt 0 ]; then
  [ ${#need[@]} -gt 0 ] || apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${cross[@]}"
fi
