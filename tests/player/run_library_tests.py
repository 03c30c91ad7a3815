#!/usr/bin/env python3
"""Tests of the libraries the sonivo player opens only when a feature needs
them (OpenSSL for https://, ALSA for its output module): which ones a run
loads, seen in the dynamic loader's own trace (LD_DEBUG=files), and what the
player says when one is missing (made to look so by a preloaded dlopen).

    run_library_tests.py --player BIN --sample MP3 [--with-tls] [--with-alsa]
                         [--missing-library SHIM] --group NAME

Exit status 77 when every test of the group was skipped."""

import argparse
import os
import re
import subprocess
import sys
import unittest

import harness

CONFIG = {}

# The libraries a run without TLS, ALSA output or MPRIS must not load.
OPTIONAL = ("libssl", "libcrypto", "libasound", "libsystemd")
# A closed port: the URL fails, but only after TLS was made ready for it.
CLOSED_HTTPS = "https://127.0.0.1:1/stream.mp3"
NO_SUCH_PCM = "sonivo_test_no_such_pcm"


def run_player(args, env=None):
    """Exit status and what the player wrote (standard output, then error)."""
    full_env = dict(os.environ, **(env or {}))
    p = subprocess.run([CONFIG["player"], *args], stdin=subprocess.DEVNULL, capture_output=True, env=full_env,
                       timeout=120)
    return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")


def loaded_libraries(args):
    """The base names (up to ".so") of the files the loader mapped for a run."""
    status, err = run_player(args, {"LD_DEBUG": "files"})
    names = {os.path.basename(m).split(".so")[0] for m in re.findall(r"\bfile=(\S+)", err)}
    return status, names


class Loading(unittest.TestCase):
    def assert_loads(self, args, wanted):
        status, names = loaded_libraries(args)
        self.assertGreaterEqual(status, 0, "the player was killed by a signal")
        for lib in OPTIONAL:
            with self.subTest(library=lib):
                if lib in wanted:
                    self.assertIn(lib, names)
                else:
                    self.assertNotIn(lib, names)

    def test_a_local_file_and_the_version_load_no_optional_library(self):
        for args in (["-q", "-t", CONFIG["sample"]], ["--version"], ["-q", "-o", "oss", "-a", "/nonexistent/dsp",
                                                                     CONFIG["sample"]]):
            with self.subTest(args=args):
                self.assert_loads(args, ())

    def test_an_https_name_loads_openssl_only(self):
        if not CONFIG["tls"]:
            self.skipTest("built without TLS")
        self.assert_loads(["-q", "-t", CLOSED_HTTPS], ("libssl", "libcrypto"))

    def test_opening_the_alsa_module_loads_alsa_only(self):
        if not CONFIG["alsa"]:
            self.skipTest("built without ALSA")
        self.assert_loads(["-q", "-o", "alsa", "-a", NO_SUCH_PCM, CONFIG["sample"]], ("libasound",))


class Missing(unittest.TestCase):
    def run_without(self, soname, args):
        if not CONFIG["shim"]:
            self.skipTest("no dlopen stand-in")
        return run_player(args, {"LD_PRELOAD": CONFIG["shim"], "SONIVO_TEST_MISSING_LIBRARIES": soname,
                                 "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"})

    def test_https_without_openssl_is_refused_with_the_reason(self):
        if not CONFIG["tls"]:
            self.skipTest("built without TLS")
        status, err = self.run_without("libssl.so.3", ["-q", "-t", CLOSED_HTTPS, CONFIG["sample"]])
        self.assertIn("https:// needs OpenSSL, which could not be loaded (/nonexistent/libssl.so.3: cannot open "
                      "shared object file", err)
        self.assertIn(CLOSED_HTTPS + "\n", err)
        # The local file after it still plays; the failed URL makes the run fail.
        self.assertNotEqual(status, 0, err)
        self.assertGreater(status, 0, err)

    def test_alsa_output_without_the_library_fails_that_module_only(self):
        if not CONFIG["alsa"]:
            self.skipTest("built without ALSA")
        status, err = self.run_without("libasound.so.2", ["-q", "-o", "alsa", CONFIG["sample"]])
        self.assertIn("ALSA output needs the ALSA library, which could not be loaded (/nonexistent/libasound.so.2: "
                      "cannot open shared object file", err)
        self.assertGreater(status, 0, err)
        # The module listing names the module without opening the library.
        _, out = self.run_without("libasound.so.2", ["--list-modules"])
        self.assertIn("alsa           output  Output audio using ALSA\n", out)
        self.assertNotIn("could not be loaded", out)


GROUPS = {
    "loading": Loading,
    "missing": Missing,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--with-tls", action="store_true", help="the player is built with TLS")
    parser.add_argument("--with-alsa", action="store_true", help="the player is built with the ALSA module")
    parser.add_argument("--missing-library", help="a library whose dlopen makes listed sonames look missing")
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    args = parser.parse_args()
    CONFIG.update(player=args.player, sample=args.sample, tls=args.with_tls, alsa=args.with_alsa,
                  shim=args.missing_library)
    return harness.exit_status(harness.run_groups(GROUPS, args.group))


if __name__ == "__main__":
    sys.exit(main())
