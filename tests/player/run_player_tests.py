#!/usr/bin/env python3
"""End-to-end tests of the sonivo player: runs the built binary as a process
on conformance streams and streams made from them, and checks exit statuses,
messages, raw output against the library's own decode, and the WAV, AU and
CDR files field by field.

    run_player_tests.py --player BIN --decoder BIN --shared DIR --fixtures DIR --group NAME

Tests that need the shared folder skip without it, and the run ends with a
line counting those skips. Exit status 77 when every test of the group was
skipped (no shared folder)."""

import argparse
import io
import json
import os
import random
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

import harness

CONFIG = {}

# The reason every test gives when it skips for want of the shared folder;
# the summary line counts these.
NO_SHARED = "shared folder absent"

# The sample shipped with the sources: a 3 s, 44100 Hz stereo Layer III
# stream made by a real encoder, for the tests that need no shared folder.
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "tone.mp3")
SAMPLE_FRAMES = 116

# Bytes of one s16 frame of the two Layer I streams the counting tests use.
FL7_FRAME = 384 * 2 * 2  # l1-fl7: 44100 Hz stereo, 63 frames
FL4_FRAME = 384 * 2      # l1-fl4: 32000 Hz mono, 49 frames


def vectors_dir():
    return os.path.join(CONFIG["shared"], "vectors")


def vector_info(case):
    path = os.path.join(vectors_dir(), "vectors.json")
    if not os.path.exists(path):
        case.skipTest("%s: %s not found" % (NO_SHARED, path))
    with open(path) as f:
        return {v["bitstream"]: v for v in json.load(f)["vectors"]}


def swap16(data):
    """Reverses the byte order of every 16-bit sample."""
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


class PlayerCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="sonivo-player-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def run_player(self, args, stdin=None, stdout=subprocess.PIPE, env=None, timeout=120):
        return subprocess.run([CONFIG["player"]] + list(args), stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=env, timeout=timeout)

    def vector(self, name):
        path = os.path.join(vectors_dir(), name)
        if not os.path.exists(path):
            self.skipTest("%s: conformance stream %s not found" % (NO_SHARED, path))
        return path

    def decode_s16(self, path, extra=()):
        """The library's own s16 decode of a stream, through the decode tool."""
        out = os.path.join(self.tmp, "reference.raw")
        subprocess.run([CONFIG["decoder"], "-q", "-e", "s16"] + list(extra) + [path, out],
                       check=True, stderr=subprocess.DEVNULL, timeout=120)
        with open(out, "rb") as f:
            return f.read()

    def concatenated(self, *names):
        """A generated stream: the given conformance streams one after another."""
        path = os.path.join(self.tmp, "joined.mp3")
        with open(path, "wb") as out:
            for n in names:
                with open(self.vector(n), "rb") as f:
                    out.write(f.read())
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class HelpTexts(PlayerCase):
    """Whole help and version outputs against fixtures."""

    def fixture(self, name):
        with open(os.path.join(CONFIG["fixtures"], name), "rb") as f:
            return f.read()

    def test_texts(self):
        usage_error = self.fixture("usage_error.txt")
        cases = [
            (["-?"], "stdout", self.fixture("usage.txt"), 0),
            (["--help"], "stdout", self.fixture("usage.txt"), 0),
            (["-f", "16384", "-?"], "stdout", self.fixture("usage_scale_16384.txt"), 0),
            (["-?", "-f", "16384"], "stdout", self.fixture("usage.txt"), 0),
            (["--longhelp"], "stdout", self.fixture("longhelp.txt"), 0),
            (["--version", "-?"], "stdout", self.fixture("version.txt"), 0),
            ([], "stderr", usage_error, 1),
            (["--skip=10"], "stderr", b'sonivo: Unknown option "skip=10".\n' + usage_error, 1),
            (["-k"], "stderr", b'sonivo: Missing argument for option "k".\n' + usage_error, 1),
        ]
        for args, stream, expected, status in cases:
            with self.subTest(args=args):
                r = self.run_player(args)
                self.assertEqual(r.returncode, status)
                got, other = (r.stdout, r.stderr) if stream == "stdout" else (r.stderr, r.stdout)
                self.assertEqual(got.decode(), expected.decode())
                self.assertEqual(other, b"")

    def test_list_modules_without_tracks_ends_in_short_help(self):
        r = self.run_player(["--list-modules"])
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.endswith(self.fixture("usage_error.txt")))


class ExitStatuses(PlayerCase):
    """Every exit status that can be provoked, with its message."""

    def test_statuses(self):
        v = self.vector("l1-fl7.bit")
        cases = [
            (["-t", v], 0, None),
            (["-o", "x", "-t", v], 1, 'error: "x" is no valid output\n'),
            (["-O", "/nonexistent-dir/x.raw", v], 1,
             "error: Can't open /nonexistent-dir/x.raw for writing (No such file or directory).\n\n"),
            (["-2", "-r", "44100", "-t", v], 1, "error: Down sampling and fixed rate options not allowed together!\n"),
            (["-r", "100000", "-t", v], 45, "error: Cannot set library parameter 4: "),
            (["--cpu", "no-such-decoder", "-t", v], 77, "error: Crap! Cannot get a sonivo handle: "),
            (["-o", "oss", "-a", "/dev/nothing", v], 99, "error: Failed to initialize output, goodbye.\n"),
            (["-S", v], 99, "error: The option -S (--STDOUT) is not supported in this build.\n"),
            (["-w", "/nonexistent-dir/out.wav", v], 1,
             "error: Cannot create /nonexistent-dir/out.wav: No such file or directory\n"),
            (["-b", "1024", "--au", "/nonexistent-dir/out.au", v], 1,
             "error: Cannot create /nonexistent-dir/out.au: No such file or directory\n"),
        ]
        if os.path.exists("/dev/full"):
            cases.append((["-O", "/dev/full", v], 133, "error: Deep trouble! Cannot flush to my output anymore!\n"))
        for args, status, message in cases:
            with self.subTest(args=args):
                r = self.run_player(args)
                self.assertEqual(r.returncode, status, r.stderr.decode(errors="replace"))
                if message:
                    self.assertIn(message, r.stderr.decode())
        # An output file or an unsupported option is named as the cause, not a sound device.
        for args in [["-w", "/nonexistent-dir/out.wav", v], ["-S", v]]:
            with self.subTest(args=args):
                err = self.run_player(args).stderr.decode()
                self.assertNotIn("failed to open audio device", err)
                if args[0] == "-w":
                    self.assertNotIn("Failed to initialize output", err)

    def test_listing_a_playlist_opens_no_output(self):
        listed = os.path.join(self.tmp, "list.m3u")
        with open(listed, "w") as f:
            f.write("a.mp3\nb.mp3\n")
        # A device that does not open: listing does not need it.
        r = self.run_player(["-o", "oss", "-a", os.path.join(self.tmp, "no-device"), "-l", "-1", "-@", listed])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertEqual(r.stdout.decode(), "#entry 1\n{0}/a.mp3\n#entry 2\n{0}/b.mp3\n".format(self.tmp))
        self.assertNotIn("error:", r.stderr.decode())

    def test_playlist_runs_tell_failed_tracks(self):
        """0 when no track failed, 1 when every track failed, 2 when some
        played and some failed. A track fails when it cannot be opened or
        gives no frame; one cut short by -n does not."""
        good = SAMPLE
        files = {
            "text.mp3": b"This is a text file, not a stream.\n" * 20,
            "empty.mp3": b"",
            "junk.mp3": random.Random(31).randbytes(150000),
            "junk_then_stream.mp3": bytes(100000) + self.read(SAMPLE),
            "truncated.mp3": self.read(SAMPLE)[:5000],
        }
        for name, data in files.items():
            with open(os.path.join(self.tmp, name), "wb") as f:
                f.write(data)
        t = lambda name: os.path.join(self.tmp, name)
        missing = t("missing.mp3")
        cases = [
            ("one good track", [good], 0),
            ("text file named .mp3", [t("text.mp3")], 1),
            ("empty file", [t("empty.mp3")], 1),
            ("only junk, more than the junk limit", [t("junk.mp3")], 1),
            ("more junk than the limit before a stream", [t("junk_then_stream.mp3")], 0),
            ("a truncated stream", [t("truncated.mp3")], 0),
            ("directory", [self.tmp], 1),
            ("connection refused", ["http://127.0.0.1:9/none.mp3"], 1),
            ("good, missing, good", [good, missing, good], 2),
            ("every track missing", [missing, t("other_missing.mp3")], 1),
            ("good and empty", [good, t("empty.mp3")], 2),
            ("text file cut by -n", ["-n", "5", t("text.mp3")], 1),
            ("good track cut by -n 0", ["-n", "0", good], 0),
            ("skip past the end of a good track", ["-k", "1000", good], 0),
            ("missing -E file", ["-E", t("missing.eq"), good], 1),
            ("-E names a directory", ["-E", self.tmp, good], 1),
        ]
        for what, args, status in cases:
            with self.subTest(what):
                r = self.run_player(["-q", "-t"] + args, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr.decode(errors="replace"))
        r = self.run_player(["-t", t("text.mp3")])
        self.assertIn("error: No MPEG audio frame found in %s.\n" % t("text.mp3"), r.stderr.decode())
        r = self.run_player(["-t", "-E", t("missing.eq"), good])
        self.assertIn("Can't open equalizer file '%s'\n" % t("missing.eq"), r.stderr.decode())
        self.assertNotIn("Playing MPEG stream", r.stderr.decode())

    def test_remote_mode_keeps_the_status_of_the_interface(self):
        commands = b"LOAD %s\nQUIT\n" % os.path.join(self.tmp, "none.mp3").encode()
        r = subprocess.run([CONFIG["player"], "-R", "-t"], input=commands, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertIn(b"\n@E ", b"\n" + r.stdout)

    def test_raw_output_to_a_full_standard_output(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            r = self.run_player(["-s", self.vector("l1-fl7.bit")], stdout=full)
        self.assertEqual(r.returncode, 133)
        self.assertIn("error: Error in writing audio (No space left on device?)!\n", r.stderr.decode())


class RawOutput(PlayerCase):
    """Test mode, and raw output byte for byte against the library."""

    def all_streams(self):
        d = vectors_dir()
        if not os.path.isdir(d):
            self.skipTest("%s: %s" % (NO_SHARED, d))
        names = sorted(n for n in os.listdir(d) if n.endswith(".bit"))
        enc = os.path.join(d, "encoded")
        if os.path.isdir(enc):
            names += sorted("encoded/" + n for n in os.listdir(enc) if n.endswith((".mp3", ".mp2")))
        return [os.path.join(d, n) for n in names]

    def test_test_mode_writes_nothing(self):
        for path in self.all_streams():
            with self.subTest(stream=os.path.basename(path)):
                r = self.run_player(["-t", path])
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, b"")
                self.assertIn("Decoding of %s finished." % os.path.basename(path), r.stderr.decode())

    def test_stdout_matches_the_library(self):
        for path in self.all_streams():
            with self.subTest(stream=os.path.basename(path)):
                r = self.run_player(["-q", "-s", path])
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, self.decode_s16(path))

    def test_gapless_trimming_is_on_by_default(self):
        # Samples per channel after trimming, and channels, from the encoded streams' README.
        trimmed = {
            "l3_m2_22k_cbr064_js.mp3": (110250, 2), "l3_m2_24k_vbr_v4_js.mp3": (120000, 2),
            "l3_m2_16k_mono_cbr048.mp3": (80000, 1), "l3_m25_11k_cbr032_js.mp3": (55125, 2),
            "l3_m25_8k_mono_cbr024.mp3": (40000, 1), "l3_vbr_v2_js.mp3": (220500, 2),
        }
        for name, (samples, channels) in trimmed.items():
            with self.subTest(stream=name):
                r = self.run_player(["-q", "-s", self.vector("encoded/" + name)])
                self.assertEqual(r.returncode, 0)
                self.assertEqual(len(r.stdout), samples * channels * 2)

    def test_outfile_and_standard_input_give_the_same_bytes(self):
        v = self.vector("l3-he_mode.bit")
        expected = self.decode_s16(v)
        out = os.path.join(self.tmp, "out.raw")
        r = self.run_player(["-q", "-O", out, v])
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        self.assertEqual(self.read(out), expected)
        with open(v, "rb") as f:
            r = self.run_player(["-q", "-s", "-"], stdin=f)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, expected)

    def test_format_change_mid_stream(self):
        joined = self.concatenated("l1-fl7.bit", "l1-fl4.bit")
        r = self.run_player(["-q", "-s", joined])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, self.decode_s16(joined))


class FileWriters(PlayerCase):
    """WAV, AU and CDR files, header field by field."""

    def parse_wav(self, data):
        self.assertEqual(data[0:4], b"RIFF")
        self.assertEqual(data[8:16], b"WAVEfmt ")
        fmt_size, tag, channels, rate, per_second, block, bits = struct.unpack_from("<IHHIIHH", data, 16)
        return dict(riff=struct.unpack_from("<I", data, 4)[0], fmt_size=fmt_size, tag=tag, channels=channels,
                    rate=rate, per_second=per_second, block=block, bits=bits)

    def test_integer_wav(self):
        info = vector_info(self)
        for name in ["l1-fl7.bit", "l1-fl4.bit", "l2-fl16.bit", "l2-fl13.bit", "l3-si.bit"]:
            with self.subTest(stream=name):
                v = self.vector(name)
                out = os.path.join(self.tmp, "out.wav")
                r = self.run_player(["-q", "-w", out, v])
                self.assertEqual(r.returncode, 0, r.stderr)
                data = self.read(out)
                h = self.parse_wav(data)
                ch, rate = info[name]["channels"], info[name]["sample_rate"]
                self.assertEqual((h["fmt_size"], h["tag"], h["bits"]), (16, 1, 16))
                self.assertEqual((h["channels"], h["rate"]), (ch, rate))
                self.assertEqual((h["per_second"], h["block"]), (rate * ch * 2, ch * 2))
                self.assertEqual(data[36:40], b"data")
                size = struct.unpack_from("<I", data, 40)[0]
                self.assertEqual(h["riff"], size + 36)
                self.assertEqual(len(data), 44 + size)
                self.assertEqual(data[44:], self.decode_s16(v))
                if info[name]["layer"] != "III":
                    self.assertEqual(size, info[name]["samples_from_frames"] * 2)

    def test_float_wav(self):
        v = self.vector("l2-fl16.bit")
        out = os.path.join(self.tmp, "out.wav")
        r = self.run_player(["-q", "--float", "-w", out, v])
        self.assertEqual(r.returncode, 0, r.stderr)
        data = self.read(out)
        h = self.parse_wav(data)
        self.assertEqual((h["fmt_size"], h["tag"], h["bits"], h["channels"], h["rate"]), (18, 3, 32, 2, 48000))
        self.assertEqual((h["per_second"], h["block"]), (48000 * 8, 8))
        self.assertEqual(struct.unpack_from("<H", data, 36)[0], 0)
        self.assertEqual(data[38:42], b"fact")
        fact_size, frames = struct.unpack_from("<II", data, 42)
        self.assertEqual(data[50:54], b"data")
        size = struct.unpack_from("<I", data, 54)[0]
        self.assertEqual(len(data), 58 + size)
        self.assertEqual(size, 2 * len(self.decode_s16(v)))
        self.assertEqual((fact_size, frames, h["riff"]), (4, size // 8, size + 50))

    def test_wav_to_a_pipe_says_its_sizes_are_unknown(self):
        """A header that cannot be rewritten gets all-ones sizes, so that a
        reader that trusts it (Python's wave) reads every sample."""
        v = self.vector("l1-fl7.bit")
        r = self.run_player(["-w", "-", v])
        self.assertEqual(r.returncode, 0)
        h = self.parse_wav(r.stdout)
        self.assertEqual((h["riff"], struct.unpack_from("<I", r.stdout, 40)[0]), (0xFFFFFFFF, 0xFFFFFFFF))
        self.assertEqual(r.stdout[44:], self.decode_s16(v))
        with wave.open(io.BytesIO(r.stdout)) as w:
            self.assertEqual(w.readframes(1 << 30), self.decode_s16(v))
        # The file is opened once: the only rewind tried is the one at the end.
        self.assertEqual(r.stderr.decode().count(
            "warning: Cannot rewind WAV file. File-format isn't fully conform now.\n"), 1)

    def test_wav_into_a_fifo_reaches_its_reader_whole(self):
        """The FIFO is opened once, so a reader such as `cat FIFO > out` gets
        the one header and every sample, and the player ends normally."""
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        got = {}

        def read_all():
            with open(fifo, "rb") as f:
                got["data"] = f.read()
        reader = threading.Thread(target=read_all)
        reader.start()
        r = self.run_player(["-q", "-w", fifo, SAMPLE])
        reader.join(120)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with wave.open(io.BytesIO(got["data"])) as w:
            self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (44100, 2, 2))
            self.assertEqual(w.readframes(1 << 30), self.decode_s16(SAMPLE))

    def test_wav_to_redirected_standard_output_is_completed(self):
        v = self.vector("l1-fl7.bit")
        out = os.path.join(self.tmp, "redirected.wav")
        with open(out, "wb") as f:
            r = self.run_player(["-q", "-w", "-", v], stdout=f)
        self.assertEqual(r.returncode, 0)
        data = self.read(out)
        size = len(self.decode_s16(v))
        self.assertEqual(struct.unpack_from("<I", data, 40)[0], size)
        self.assertEqual(len(data), 44 + size)

    def wav_of(self, source):
        out = os.path.join(self.tmp, "out.wav")
        r = self.run_player(["-q", "-w", out, source])
        self.assertEqual(r.returncode, 0)
        data = self.read(out)
        h = self.parse_wav(data)
        size = struct.unpack_from("<I", data, 40)[0]
        self.assertEqual(len(data), 44 + size)
        self.assertEqual(h["riff"], size + 36)
        return h, data[44:]

    def test_a_format_change_keeps_every_track_in_the_first_format(self):
        """Later tracks are converted to the file's first format, so that no
        written audio is lost: a 32 kHz mono track after a 44.1 kHz stereo
        one is resampled and doubled to stereo, in one valid file."""
        fl7, fl4 = self.vector("l1-fl7.bit"), self.vector("l1-fl4.bit")
        first = self.decode_s16(fl7)
        converted_mono = self.decode_s16(fl4, ["-r", "44100", "--fine"])
        converted = bytearray(2 * len(converted_mono))
        for i in range(0, len(converted_mono), 2):
            converted[2 * i:2 * i + 2] = converted[2 * i + 2:2 * i + 4] = converted_mono[i:i + 2]
        cases = [
            ("two tracks", [fl7, fl4]),
            ("one track that changes format", [self.concatenated("l1-fl7.bit", "l1-fl4.bit")]),
        ]
        for name, tracks in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, "out.wav")
                r = self.run_player(["-w", out] + tracks)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.decode().count(
                    "Note: converting 32000 Hz mono to the output file's 44100 Hz stereo\n"), 1)
                data = self.read(out)
                h = self.parse_wav(data)
                size = struct.unpack_from("<I", data, 40)[0]
                self.assertEqual((h["channels"], h["rate"], h["riff"], len(data)), (2, 44100, size + 36, 44 + size))
                self.assertEqual(data[44:44 + len(first)], first)
                self.assertEqual(len(data[44 + len(first):]), len(converted))
                if len(tracks) == 2:
                    self.assertEqual(data[44 + len(first):], bytes(converted))

    def parse_au(self, data):
        self.assertEqual(data[0:4], b".snd")
        offset, size, encoding, rate, channels = struct.unpack_from(">IIIII", data, 4)
        self.assertEqual((offset, data[24:32]), (32, bytes(8)))
        return size, encoding, rate, channels

    def test_au_16_bit_is_big_endian(self):
        v = self.vector("l1-fl7.bit")
        out = os.path.join(self.tmp, "out.au")
        r = self.run_player(["-q", "--au", out, v])
        self.assertEqual(r.returncode, 0)
        data = self.read(out)
        size, encoding, rate, channels = self.parse_au(data)
        self.assertEqual((encoding, rate, channels), (3, 44100, 2))
        self.assertEqual(size, len(data) - 32)
        self.assertEqual(data[32:], swap16(self.decode_s16(v)))

    def test_au_8_bit_is_mu_law(self):
        v = self.vector("l1-fl4.bit")
        out = os.path.join(self.tmp, "out.au")
        r = self.run_player(["-q", "--8bit", "--au", out, v])
        self.assertEqual(r.returncode, 0)
        data = self.read(out)
        size, encoding, rate, channels = self.parse_au(data)
        self.assertEqual((encoding, rate, channels), (1, 32000, 1))
        self.assertEqual(size, len(data) - 32)
        self.assertEqual(size, 49 * 384)
        self.assertEqual(data[32:], self.decode_s16(v, ["-e", "ulaw"]))

    def test_cdr_at_44100_stereo_is_big_endian_samples(self):
        v = self.vector("l1-fl7.bit")
        out = os.path.join(self.tmp, "out.cdr")
        r = self.run_player(["-q", "--cdr", out, v])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read(out), swap16(self.decode_s16(v)))

    def test_cdr_never_holds_48000_hz_samples(self):
        v = self.vector("l2-fl16.bit")
        out = os.path.join(self.tmp, "out.cdr")
        r = self.run_player(["-q", "--cdr", out, v])
        self.assertEqual(r.returncode, 0)
        native_48k = len(self.decode_s16(v))
        self.assertNotEqual(len(self.read(out)), native_48k)


class FrameCounts(PlayerCase):
    """-n, -k, --continue, --listentry and --loop, counted in output bytes."""

    def test_counts(self):
        fl7, fl4 = self.vector("l1-fl7.bit"), self.vector("l1-fl4.bit")
        cases = [
            (["-n", "10"], [fl7], 10 * FL7_FRAME, None),
            (["-n", "10"], [fl7, fl7], 20 * FL7_FRAME, None),
            (["-n", "10", "--continue"], [fl7, fl7], 10 * FL7_FRAME, "[CONTINUE] track 1 frame 9"),
            (["-n", "70", "--continue"], [fl7, fl4], 63 * FL7_FRAME + 7 * FL4_FRAME, "[CONTINUE] track 2 frame 6"),
            (["-n", "0"], [fl7], 0, None),
            (["-k", "10"], [fl7], 53 * FL7_FRAME, None),
            (["-k", "10"], [fl7, fl7], 2 * 53 * FL7_FRAME, None),
            (["-k", "10", "--continue"], [fl7, fl7], (53 + 63) * FL7_FRAME, "[CONTINUE] track 2 frame 62"),
            (["-k", "100"], [fl7], 0, None),
            (["-k", "10", "-n", "5"], [fl7], 5 * FL7_FRAME, None),
            (["-l", "2", "-@", self.list_file(fl7, fl4)], [], 49 * FL4_FRAME, None),
            (["-l", "2"], [fl7, fl4], 63 * FL7_FRAME + 49 * FL4_FRAME, None),
            (["-l", "2", "--continue", "-n", "3"], [fl7, fl4], 3 * FL4_FRAME, "[CONTINUE] track 2 frame 2"),
            (["--loop", "2"], [fl4], 2 * 49 * FL4_FRAME, None),
        ]
        for options, tracks, size, continue_line in cases:
            with self.subTest(options=options, tracks=len(tracks)):
                r = self.run_player(["-s"] + options + tracks)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(len(r.stdout), size)
                err = r.stderr.decode()
                if continue_line:
                    self.assertIn("\n" + continue_line + "\n", err)
                else:
                    self.assertNotIn("[CONTINUE]", err)

    def list_file(self, *names):
        path = os.path.join(self.tmp, "tracks.m3u")
        with open(path, "w") as f:
            f.write("".join(n + "\n" for n in names))
        return path

    def test_negative_listentry_lists_instead_of_playing(self):
        fl7, fl4 = self.vector("l1-fl7.bit"), self.vector("l1-fl4.bit")
        r = self.run_player(["-t", "-l", "-1", "-@", self.list_file(fl7, fl4)])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), "#entry 1\n%s\n#entry 2\n%s\n" % (fl7, fl4))
        self.assertNotIn("Playing MPEG stream", r.stderr.decode())


class BadInput(PlayerCase):
    """Tracks that cannot be opened or hold no MPEG audio are reported and skipped."""

    def test_missing_file_between_good_ones(self):
        v = self.vector("l1-fl7.bit")
        missing = os.path.join(self.tmp, "missing.mp3")
        r = self.run_player(["-s", v, missing, v])
        self.assertEqual(r.returncode, 2)  # some played, some failed
        self.assertEqual(r.stdout, 2 * self.decode_s16(v))
        err = r.stderr.decode()
        self.assertIn("error: Cannot open %s: " % missing, err)
        self.assertIn("Playing MPEG stream 3 of 3: l1-fl7.bit ...\n", err)

    def test_bad_tracks_before_a_good_one(self):
        v = self.vector("l2-fl13.bit")
        zero = os.path.join(self.tmp, "zero.mp3")
        open(zero, "wb").close()
        noise = os.path.join(self.tmp, "noise.mp3")
        with open(noise, "wb") as f:
            f.write(random.Random(6).randbytes(200000))
        truncated = os.path.join(self.tmp, "truncated.mp3")
        with open(truncated, "wb") as f:
            f.write(self.read(v)[:1000])
        expected = self.decode_s16(v)
        for bad in [self.tmp, zero, "/dev/null", noise, truncated, "http://127.0.0.1:9/none.mp3"]:
            with self.subTest(track=bad):
                r = self.run_player(["-s", bad, v], timeout=60)
                # A truncated stream still gave frames: it did not fail.
                self.assertEqual(r.returncode, 0 if bad == truncated else 2, r.stderr.decode(errors="replace"))
                self.assertTrue(r.stdout.endswith(expected))
                self.assertIn("Playing MPEG stream 2 of 2: l2-fl13.bit ...\n", r.stderr.decode())


class Sigint(PlayerCase):
    """SIGINT skips to the next track, or quits within a track's first second.
    The player writes raw output into a pipe that is never read, so it blocks
    there and stays in the track for as long as the test needs."""

    def start(self, tracks):
        self.proc = subprocess.Popen([CONFIG["player"], "-s"] + tracks, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.err = b""

    def wait_for(self, text, timeout=30):
        end = time.monotonic() + timeout
        while text.encode() not in self.err:
            left = end - time.monotonic()
            ready, _, _ = select.select([self.proc.stderr], [], [], max(0.0, left))
            if not ready:
                self.proc.kill()
                self.fail("no %r within %d s; standard error: %r" % (text, timeout, self.err))
            chunk = os.read(self.proc.stderr.fileno(), 4096)
            if not chunk:
                self.fail("player ended before %r; standard error: %r" % (text, self.err))
            self.err += chunk

    def finish(self):
        try:
            _, rest = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            self.fail("player did not end after SIGINT")
        self.err += rest
        return self.proc.returncode, self.err.decode()

    def test_skip_then_quit(self):
        v = self.vector("l3-he_44khz.bit")
        self.start([v, v, v])
        self.wait_for("Playing MPEG stream 1 of 3")
        time.sleep(1.2)  # more than a second into the track: SIGINT skips
        self.proc.send_signal(signal.SIGINT)
        self.wait_for("Playing MPEG stream 2 of 3")
        self.proc.send_signal(signal.SIGINT)  # at once: within the first second, SIGINT quits
        status, err = self.finish()
        self.assertEqual(status, 0)
        self.assertNotIn("Playing MPEG stream 3 of 3", err)
        self.assertEqual(err.count("Decoding of l3-he_44khz.bit finished."), 2)

    def test_sigint_in_the_last_track_ends_it(self):
        v = self.vector("l3-he_44khz.bit")
        self.start([v])
        self.wait_for("Playing MPEG stream 1 of 1")
        time.sleep(1.2)
        self.proc.send_signal(signal.SIGINT)
        status, err = self.finish()
        self.assertEqual(status, 0)
        self.assertIn("Decoding of l3-he_44khz.bit finished.", err)


def file_header_sizes(data, kind):
    """What the header of a WAV (integer or float) or AU file says its audio
    takes, and what the file holds behind the header."""
    if kind == "au":
        offset, size = struct.unpack_from(">II", data, 4)
        return size, len(data) - offset
    if struct.unpack_from("<H", data, 20)[0] == 3:  # float: Python's wave reads only integer WAV
        riff, size = struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 54)[0]
        return (riff - 50, size), (len(data) - 58, len(data) - 58)
    with wave.open(io.BytesIO(data)) as w:
        said = w.getnframes() * w.getsampwidth() * w.getnchannels()
    return said, len(data) - 44


class EndingSignals(PlayerCase):
    """SIGTERM and SIGHUP end the player at once through its orderly exit,
    with 128 + the signal's number: the file's header then says what the file
    holds. The stream comes through standard input, half of it, so that the
    player waits in the middle of it when the signal comes."""

    def wait_for_size(self, path, size, proc):
        end = time.monotonic() + 60
        while not os.path.exists(path) or os.path.getsize(path) < size:
            if proc.poll() is not None or time.monotonic() > end:
                proc.kill()
                self.fail("the output never reached %d bytes" % size)
            time.sleep(0.02)

    def test_the_header_matches_the_audio_written(self):
        data = self.read(SAMPLE)
        cases = [(opts, kind, sig)
                 for opts, kind in [(["-w"], "wav"), (["-b", "10", "-w"], "wav"), (["--float", "-w"], "wav"),
                                    (["--au"], "au"), (["-b", "10", "--au"], "au")]
                 for sig in (signal.SIGTERM, signal.SIGHUP)]
        for opts, kind, sig in cases:
            with self.subTest(options=opts, signal=sig.name):
                out = os.path.join(self.tmp, "out." + kind)
                if os.path.exists(out):
                    os.remove(out)
                proc = subprocess.Popen([CONFIG["player"], "-q"] + opts + [out, "-"], stdin=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                proc.stdin.write(data[:len(data) // 2])
                proc.stdin.flush()
                self.wait_for_size(out, 20000, proc)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertEqual(err, b"")
                said, held = file_header_sizes(self.read(out), kind)
                self.assertEqual(said, held)
                self.assertGreater(os.path.getsize(out), 20000)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        """nohup's SIGHUP: the player plays on and ends normally."""
        out = os.path.join(self.tmp, "out.wav")
        proc = subprocess.Popen([CONFIG["player"], "-q", "-w", out, "-"], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        data = self.read(SAMPLE)
        proc.stdin.write(data[:len(data) // 2])
        proc.stdin.flush()
        self.wait_for_size(out, 20000, proc)
        proc.send_signal(signal.SIGHUP)
        proc.stdin.write(data[len(data) // 2:])
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(self.read(out)[44:], self.decode_s16(SAMPLE))


# ---- streams made for the display tests ----

def synchsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])


def id3v2_frame(frame_id, payload):
    """One ID3v2.4 frame: identifier, synchsafe size, no flags."""
    return frame_id.encode() + synchsafe(len(payload)) + b"\0\0" + payload


def text_frame(frame_id, text):
    return id3v2_frame(frame_id, b"\x03" + text.encode())  # UTF-8


def lyrics_frame(lang, description, text):
    return id3v2_frame("USLT", b"\x03" + lang.encode() + description.encode() + b"\0" + text.encode())


def id3v2_tag(*frames):
    body = b"".join(frames)
    return b"ID3\x04\x00\x00" + synchsafe(len(body)) + body


def id3v1_tag(title=b"", artist=b"", album=b"", year=b"", comment=b"", genre=255):
    field = lambda b, n: b.ljust(n, b"\0")[:n]
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 30) + bytes([genre]))


def first_frame_size(header):
    """Frame length in bytes of an MPEG-1 Layer III header with a bitrate."""
    kbits = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][(header >> 12) & 15]
    rate = [44100, 48000, 32000][(header >> 10) & 3]
    return 144000 * kbits // rate + ((header >> 9) & 1)


def as_free_format(data):
    """The same MPEG-1 Layer III frames with the bitrate index cleared in every
    header, so the frame size must be learnt from the distance between headers."""
    out = bytearray(data)
    pos = 0
    while pos + 4 <= len(out):
        header = int.from_bytes(out[pos:pos + 4], "big")
        assert header >> 21 == 0x7FF, "not a frame header at %d" % pos
        size = first_frame_size(header)
        out[pos + 2] &= 0x0F
        pos += size
    return bytes(out)


def with_info_frame(data, frames):
    """A mono MPEG-1 Layer III stream behind an "Info" frame that announces
    `frames` frames, so the remaining time follows from that count."""
    header = data[:4]
    body = bytearray(first_frame_size(int.from_bytes(header, "big")) - 4)
    body[17:29] = b"Info" + struct.pack(">II", 1, frames)  # side info of 17 bytes, then flags: frame count
    return header + bytes(body) + data


class Display(PlayerCase):
    """Stream headers, the status line, tags and lyrics on the player's real
    standard error and standard output."""

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_display(self, args):
        """Runs in test mode with a locale that is not UTF-8 (--utf8 overrides it)."""
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
        env["LC_ALL"] = "C"
        r = self.run_player(["-t"] + list(args), env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r

    def test_stream_headers(self):
        free413 = self.write("free413.mp3", as_free_format(self.read(self.vector("l3-hecommon.bit"))))
        cases = [
            # 44100 x 0.008 x 417 / 1152 + 0.5 = 128.2 in the long form, 413 bytes give 126.98 in the short one
            (free413, True, "MPEG 1.0, Layer: III, Freq: 44100, mode: Stereo, modext: 0, BPF : 413\n"
                            "Channels: 2, copyright: No, original: No, CRC: No, emphasis: 0.\n"
                            "Bitrate: 128 kbit/s (free format) Extension value: 0\n"),
            (free413, False, "MPEG 1.0 layer III, 126 kbit/s (free format), 44100 Hz stereo\n"),
            # the encoder made this one at 200 kbit/s
            ("encoded/l2_free_st_200.mp2", True, "Bitrate: 200 kbit/s (free format) Extension value: 0\n"),
            ("l1-fl7.bit", True, "MPEG 1.0, Layer: I, Freq: 44100, mode: Stereo, modext: 0, BPF : 416\n"
                                 "Channels: 2, copyright: No, original: Yes, CRC: Yes, emphasis: 0.\n"
                                 "Bitrate: 384 kbit/s Extension value: 0\n"),
            ("l1-fl7.bit", False, "MPEG 1.0 layer I, 384 kbit/s, 44100 Hz stereo\n"),
            ("l2-fl13.bit", True, "mode: Single-Channel, modext: 0, BPF : 140\nChannels: 1, "),
            ("l2-fl13.bit", False, "MPEG 1.0 layer II, 32 kbit/s, 32000 Hz mono\n"),
            ("l1-fl5.bit", False, "MPEG 1.0 layer I, 448 kbit/s, 48000 Hz dual-channel\n"),
            ("encoded/l3_m2_22k_cbr064_js.mp3", False, "MPEG 2.0 layer III, 64 kbit/s, 22050 Hz joint-stereo\n"),
            ("encoded/l3_m25_8k_mono_cbr024.mp3", False, "MPEG 2.5 layer III, 24 kbit/s, 8000 Hz mono\n"),
            ("encoded/l3_vbr_v2_js.mp3", True, "Bitrate: VBR Extension value: 0\n"),
            ("encoded/l3_vbr_v2_js.mp3", False, "MPEG 1.0 layer III, VBR, 44100 Hz joint-stereo\n"),
        ]
        for stream, long_form, expected in cases:
            with self.subTest(stream=os.path.basename(stream), long_form=long_form):
                path = stream if os.path.isabs(stream) else self.vector(stream)
                r = self.run_display((["-v"] if long_form else []) + ["-n", "1", path])
                err = r.stderr.decode()
                self.assertIn(expected, err)
                self.assertEqual("Bitrate: " in err, long_form)

    def test_status_line_fields(self):
        compl = self.read(self.vector("l3-compl.bit"))  # 48 kHz Layer III: 0.024 s per frame
        long_track = self.write("long.mp3", with_info_frame(compl, 155209))
        short_track = self.write("short.mp3", with_info_frame(compl, 3146))
        cases = [
            # 155209 x 0.024 s = 3725.016 s; 3146 x 0.024 s = 75.504 s
            (["-v"], long_track, "\rFrame#     0 [155209], Time: 00:00.00 [01:02:05], RVA:   off, Vol: 100(100)"),
            (["-v"], short_track, "\rFrame#     0 [ 3146], Time: 00:00.00 [01:15.50], RVA:   off, Vol: 100(100)"),
            (["-v", "--rva-mix"], short_track, ", RVA:   mix, "),
            (["-v", "--rva-album", "-f", "16384"], short_track, ", RVA: album, Vol:  50( 50)"),
            (["-vv", "-f", "49152"], short_track, "\rFrame#     1 [ 3145], Time: 00:00.02 [01:15.48], RVA:   off, "
                                                  "Vol: 150(150)"),
        ]
        for options, track, expected in cases:
            with self.subTest(options=options, track=os.path.basename(track)):
                err = self.run_display(options + ["-n", "2", track]).stderr.decode()
                self.assertIn(expected, err)

    def test_status_line_rhythm(self):
        v = self.vector("l1-fl7.bit")  # 63 frames
        cases = [
            # frames 0, 8, ..., 56, and once more at the end of the track
            (["-v"], 9, True),
            (["-vv"], 64, True),
            # nothing before the first frame that is played: 16, 24, ..., 56 and the end
            (["-v", "-k", "10"], 7, True),
            # quiet, then verbose: the status line but no header
            (["-q", "-v"], 9, False),
            ([], 0, True),
        ]
        for options, lines, header in cases:
            with self.subTest(options=options):
                err = self.run_display(options + [v]).stderr.decode()
                self.assertEqual(err.count("\rFrame# "), lines)
                self.assertEqual("MPEG 1.0" in err, header)

    def tagged(self, v2=None, v1=None):
        audio = self.read(self.vector("l1-fl7.bit"))
        return self.write("tagged.mp3", (v2 or b"") + audio + (v1 or b""))

    def test_tags(self):
        ten, twelve, thirty_one = "0123456789", "abcdefghijkl", "T" * 31
        cases = [
            ("title and artist side by side", id3v2_tag(text_frame("TIT2", ten), text_frame("TPE1", twelve)), None,
             [], b"\nTitle:   " + ten.encode() + b" " * 20 + b"  Artist: " + twelve.encode() + b"\n"),
            ("a title too long for its column", id3v2_tag(text_frame("TIT2", thirty_one), text_frame("TPE1", "x")),
             None, [], b"\nTitle:   " + thirty_one.encode() + b"\nArtist:  x\n"),
            ("UTF-8 on a plain terminal", id3v2_tag(text_frame("TIT2", "Café"), text_frame("TPE1", "x")), None,
             [], b"\nTitle:   Caf*" + b" " * 26 + b"  Artist: x\n"),
            # the filler counts characters, not bytes
            ("UTF-8 on a UTF-8 terminal", id3v2_tag(text_frame("TIT2", "Café"), text_frame("TPE1", "x")), None,
             ["--utf8"], "\nTitle:   Café".encode() + b" " * 26 + b"  Artist: x\n"),
            # ID3v1 text: UTF-8 when it is valid UTF-8, else Latin-1; the filler counts characters
            ("Latin-1 ID3v1 on a UTF-8 terminal", None, id3v1_tag(title=b"Caf\xe9"), ["--utf8"],
             "\nTitle:   Café\n".encode()),
            ("Latin-1 ID3v1 on a plain terminal", None, id3v1_tag(title=b"Caf\xe9"), [], b"\nTitle:   Caf*\n"),
            ("Latin-1 ID3v1 side by side on a UTF-8 terminal", None,
             id3v1_tag(title=b"Caf\xe9 del Mar", artist="Björk Guðmundsdóttir".encode("latin-1")), ["--utf8"],
             "\nTitle:   Café del Mar".encode() + b" " * 18 + "  Artist: Björk Guðmundsdóttir\n".encode()),
            ("UTF-8 ID3v1 on a UTF-8 terminal", None, id3v1_tag(title="Björk Guðmundsdóttir".encode(), artist=b"x"),
             ["--utf8"], "\nTitle:   Björk Guðmundsdóttir".encode() + b" " * 10 + b"  Artist: x\n"),
            ("UTF-8 ID3v1 on a plain terminal", None, id3v1_tag(title="Björk Guðmundsdóttir".encode(), artist=b"x"),
             [], b"\nTitle:   Bj*rk Gu*mundsd*ttir" + b" " * 10 + b"  Artist: x\n"),
            # Latin-1 0x85 is a C1 control: a placeholder, as in any other text
            ("Latin-1 ID3v1 with a C1 control", None, id3v1_tag(title=b"a\x85b"), ["--utf8"], b"\nTitle:   a?b\n"),
            ("ID3v1 fills what ID3v2 lacks",
             id3v2_tag(text_frame("TIT2", "new title"), text_frame("TYER", "2001")),
             id3v1_tag(b"old title", b"old artist", b"old album", b"1999", b"old comment", 17), [],
             b"\nTitle:   new title" + b" " * 21 + b"  Artist: old artist\n"
             b"Comment: old comment" + b" " * 19 + b"  Album:  old album\n"
             b"Year:    2001" + b" " * 26 + b"  Genre:  Rock\n"),
            ("ID3v1 genre beyond the list", None, id3v1_tag(title=b"t", genre=148), [], b"\nGenre:   Unknown\n"),
            ("long layout", id3v2_tag(text_frame("TIT2", "t"), text_frame("TCON", "(17)")), None, ["--long-tag"],
             b"\n\n\tTitle:   t\n\tArtist:  \n\tAlbum:   \n\tYear:    \n\tGenre:   Rock\n\tComment: \n\n"),
        ]
        for genre, shown in [("(17)", "Rock"), ("(17)(26)", "Rock, Ambient"), ("17", "Rock"),
                             ("(17)Rock", "Rock"), ("(17)rock", "Rock"),
                             ("(17)(26)Ambient", "Rock, Ambient"), ("(17)Eurodisco", "Rock, Eurodisco"),
                             ("(17)Rocks", "Rock, Rocks"), ("Rock", "Rock"), ("(300)", "Unknown"),
                             ("(99999999999999999999999)", "Unknown")]:
            cases.append(("genre " + genre, id3v2_tag(text_frame("TCON", genre)), None, [],
                          b"\nGenre:   " + shown.encode() + b"\n"))
        for name, v2, v1, options, expected in cases:
            with self.subTest(name):
                r = self.run_display(options + [self.tagged(v2, v1)])
                self.assertIn(expected, r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_quiet_shows_no_tags(self):
        track = self.tagged(id3v2_tag(text_frame("TIT2", "a title")), id3v1_tag(title=b"a title"))
        r = self.run_display(["-q", "--lyrics", track])
        self.assertNotIn(b"Title:", r.stderr)

    def test_lyrics_go_to_standard_output(self):
        lyrics = lyrics_frame("eng", "words", "one\r\ntwo\r\n\r\nthree\nfour\rCafé")
        track = self.tagged(id3v2_tag(text_frame("TIT2", "t"), lyrics))
        r = self.run_display(["--lyrics", track])
        self.assertEqual(r.stdout, b"Lyrics begin, language: eng; words\n\n one\n two\n \n three\n four\n Caf*\n"
                                   b"\nLyrics end.\n")
        self.assertEqual(self.run_display([track]).stdout, b"")


class Scaling(PlayerCase):
    """-f and the equalizer file scale every output sample."""

    def check_halved(self, name, options):
        pcm = self.read(self.vector(name.replace(".bit", ".pcm")))
        reference = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
        r = self.run_player(["-q", "-s"] + options + [self.vector(name)])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        out = struct.unpack("<%dh" % (len(r.stdout) // 2), r.stdout)
        self.assertGreater(len(out), 0)
        worst = max(abs(y - x / 2) for x, y in zip(reference, out))
        self.assertLessEqual(worst, 1.0)  # the reference and the halved output each round once
        self.assertGreater(max(abs(x) for x in reference[:len(out)]), 1000)
        return r

    def test_half_scale_and_half_equalizer(self):
        half = os.path.join(self.tmp, "half.eq")
        with open(half, "w") as f:
            f.write("# every band at one half\n" + "0.5 0.5\n" * 32)
        for name in ["l2-fl16.bit", "l3-compl.bit"]:
            for options in (["-f", "16384"], ["-E", half]):
                with self.subTest(stream=name, options=options[0]):
                    self.check_halved(name, options)

    def test_missing_equalizer_file_is_a_start_up_error(self):
        v = self.vector("l1-fl7.bit")
        missing = os.path.join(self.tmp, "missing.eq")
        r = self.run_player(["-s", "-E", missing, v])
        self.assertEqual(r.returncode, 1)
        self.assertIn("\nCan't open equalizer file '%s'\n" % missing, r.stderr.decode())
        self.assertEqual(r.stdout, b"")


class WriteErrors(PlayerCase):
    """A file the player cannot complete is a write error (status 133), never a
    finished track: a full device, and a file size limit hit with SIGXFSZ
    ignored (in mid-file, and only at the final flush when the file is
    closed), for every file writer, written by the player itself and by the
    buffer process (a ring smaller than the output, and one that holds it
    all, so the player has handed over everything before the failure)."""

    def limited(self, size):
        def set_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        return set_limit

    def test_write_errors(self):
        cases = []
        for option in ["-w", "--au", "--cdr"]:
            whole = os.path.join(self.tmp, "whole")
            self.assertEqual(self.run_player(["-q", option, whole, SAMPLE]).returncode, 0)
            for name, size in [("file size limit", 100 * 1024),
                               ("file size limit at the last byte", os.path.getsize(whole) - 1)]:
                cases.append((option, name, os.path.join(self.tmp, "out"), self.limited(size),
                              "(File too large?)!\n", ([], ["-b", "10"], ["-b", "1024"])))
            if os.path.exists("/dev/full"):
                cases.append((option, "full device", "/dev/full", None, "(No space left on device?)!\n",
                              ([], ["-b", "10"], ["-b", "1024"])))
        for option, name, target, preexec, reason, buffers in cases:
            for buffered in buffers:
                with self.subTest(option=option, case=name, buffer=buffered):
                    r = subprocess.run([CONFIG["player"], "-q"] + buffered + [option, target, SAMPLE],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec,
                                       timeout=120)
                    err = r.stderr.decode()
                    self.assertEqual(r.returncode, 133, err)
                    self.assertIn("error: Error in writing audio " + reason, err)

    def test_a_failed_write_leaves_a_header_that_matches_the_file(self):
        """A size limit stops the writes as a full disk does: the header,
        rewritten in place, says what made it into the file."""
        for option, kind in [("-w", "wav"), ("--au", "au")]:
            for buffered in ([], ["-b", "10"]):
                with self.subTest(option=option, buffer=buffered):
                    out = os.path.join(self.tmp, "out." + kind)
                    r = subprocess.run([CONFIG["player"], "-q"] + buffered + [option, out, SAMPLE],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       preexec_fn=self.limited(100 * 1024 + 17), timeout=120)
                    self.assertEqual(r.returncode, 133, r.stderr.decode())
                    said, held = file_header_sizes(self.read(out), kind)
                    self.assertEqual(said, held if kind == "au" else held - held % 4)
                    self.assertGreater(held, 50 * 1024)


class OutputChecks(PlayerCase):
    """What the player refuses before it writes: an output that is an input,
    formats no writer can take, an oversized frame index; and the names and
    reasons of inputs and outputs that cannot be used."""

    def copy_of_sample(self, name="in.mp3"):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(self.read(SAMPLE))
        return path

    def test_an_input_on_the_command_line_is_never_overwritten(self):
        original = self.read(SAMPLE)
        for option in ["-w", "--au", "--cdr", "-O"]:
            for position in ["only", "second", "through a link"]:
                with self.subTest(option=option, position=position):
                    track = self.copy_of_sample()
                    tracks = {"only": [track], "second": [SAMPLE, track]}.get(position)
                    if not tracks:
                        link = os.path.join(self.tmp, "link.mp3")
                        if not os.path.lexists(link):
                            os.symlink(track, link)
                        tracks = [link]
                    r = self.run_player(["-q", option, track] + tracks)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("error: The output file is the input %s: refusing to write over it.\n" %
                                  tracks[-1], r.stderr.decode())
                    self.assertEqual(self.read(track), original)

    def test_no_output_is_cut_over_an_input_named_anywhere(self):
        """Every output (file writers, raw output, the stream dump) against
        every input: on the command line, as an entry of a list file and of
        a list read from standard input; refused before anything is cut."""
        original = self.read(SAMPLE)
        outputs = [["-w"], ["--au"], ["--cdr"], ["-O"], ["-t", "--streamdump"]]
        for output in outputs:
            for route in ["command line", "list file", "list on standard input"]:
                with self.subTest(output=output, route=route):
                    track = self.copy_of_sample()
                    stdin = None
                    if route == "command line":
                        inputs = [track]
                    elif route == "list file":
                        listed = os.path.join(self.tmp, "list.m3u")
                        with open(listed, "w") as f:
                            f.write("%s\n%s\n" % (SAMPLE, track))
                        inputs = ["-@", listed]
                    else:
                        stdin = ("%s\n%s\n" % (SAMPLE, track)).encode()
                        inputs = ["-@", "-"]
                    r = subprocess.run([CONFIG["player"], "-q"] + output + [track] + inputs, input=stdin,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                    self.assertEqual(r.returncode, 1, r.stderr.decode())
                    self.assertIn("error: The output file is the input %s: refusing to write over it.\n" % track,
                                  r.stderr.decode())
                    self.assertEqual(self.read(track), original)

    def test_impossible_output_formats_are_refused_before_writing(self):
        cases = [
            (["-e", "ulaw", "-w"], ["error: Format not supported.\n", "error: The WAV file output takes no format that fits encoding ulaw.\n"]),
            (["-e", "xyz", "-w"], ['error: Failed to find an encoding to match requested "xyz"!\n']),
            (["--float", "--au"], ["error: AU file support for float values not there yet\n",
                                   "fits float samples (--float)"]),
            (["-e", "f32", "--au"], ["error: AU file support for float values not there yet\n"]),
            (["-e", "s32", "--au"], ["error: AU output is only a hack. This audio mode isn't supported yet.\n"]),
            (["-m", "--cdr"], ["Oops .. not forced to 16 bit, 44kHz?, stereo\n", "fits mono"]),
            (["-r", "48000", "--cdr"], ["fits 48000 Hz"]),
            (["-e", "u8", "--au"], ["error: AU output is only a hack."]),
        ]
        for options, messages in cases:
            with self.subTest(options=options):
                out = os.path.join(self.tmp, "out")
                r = self.run_player(["-q"] + options + [out, SAMPLE])
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                for m in messages:
                    self.assertIn(m, err)
                self.assertFalse(os.path.exists(out))
        r = self.run_player(["-e", "xyz", "-t", SAMPLE])
        self.assertEqual(r.returncode, 1)
        r = self.run_player(["-e", "s16", "--8bit", "-t", SAMPLE])
        self.assertEqual(r.returncode, 1)
        self.assertIn("error: The test mode output takes no format that fits encoding s16, 8-bit samples (--8bit).\n",
                      r.stderr.decode())

    def test_later_tracks_are_converted_to_the_files_format(self):
        """An encoder-made 22050 Hz mono track after the 44100 Hz stereo sample
        lands in the same WAV file, resampled and doubled to stereo."""
        if not CONFIG.get("encoder"):
            self.skipTest("the encoder library was not found at configure time")
        mono = os.path.join(self.tmp, "mono22k.mp3")
        subprocess.run([CONFIG["encoder"], mono, "--rate", "22050", "--channels", "1", "--seconds", "1"],
                       check=True, timeout=60)
        converted_mono = self.decode_s16(mono, ["-r", "44100", "--fine"])
        converted = bytearray(2 * len(converted_mono))
        converted[0::4] = converted[2::4] = converted_mono[0::2]
        converted[1::4] = converted[3::4] = converted_mono[1::2]
        out = os.path.join(self.tmp, "out.wav")
        r = self.run_player(["-w", out, SAMPLE, mono])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("Note: converting 22050 Hz mono to the output file's 44100 Hz stereo\n", r.stderr.decode())
        data = self.read(out)
        first = self.decode_s16(SAMPLE)
        self.assertEqual(struct.unpack_from("<HI", data, 22), (2, 44100))
        self.assertEqual(struct.unpack_from("<I", data, 40)[0], len(data) - 44)
        self.assertEqual(data[44:44 + len(first)], first)
        self.assertEqual(data[44 + len(first):], bytes(converted))

    def test_file_format_is_the_highest_of_the_local_inputs(self):
        """A 22050 Hz mono intro before the 44100 Hz stereo sample: the file
        is 44100 Hz stereo and the intro converted; -r wins; with standard
        input or a FIFO among the inputs the first track decides, as before
        (nothing is read ahead from them)."""
        if not CONFIG.get("encoder"):
            self.skipTest("the encoder library was not found at configure time")
        mono = os.path.join(self.tmp, "mono22k.mp3")
        subprocess.run([CONFIG["encoder"], mono, "--rate", "22050", "--channels", "1", "--seconds", "1"],
                       check=True, timeout=60)
        converted_mono = self.decode_s16(mono, ["-r", "44100", "--fine"])
        intro = bytearray(2 * len(converted_mono))
        intro[0::4] = intro[2::4] = converted_mono[0::2]
        intro[1::4] = intro[3::4] = converted_mono[1::2]
        cases = [
            ("local files", [], [mono, SAMPLE], None, (44100, 2)),
            ("rate given", ["-r", "22050"], [mono, SAMPLE], None, (22050, 2)),
            ("standard input first", [], ["-", SAMPLE], mono, (22050, 1)),
            ("a FIFO first", [], [os.path.join(self.tmp, "fifo.mp3"), SAMPLE], None, (22050, 1)),
        ]
        os.mkfifo(cases[-1][2][0])
        for name, options, tracks, stdin, (rate, channels) in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, "out.wav")
                feeder = None
                if name == "a FIFO first":
                    def feed():
                        with open(tracks[0], "wb") as f:
                            f.write(self.read(mono))
                    feeder = threading.Thread(target=feed)
                    feeder.start()
                with open(stdin or os.devnull, "rb") as f:
                    r = subprocess.run([CONFIG["player"], "-q"] + options + ["-w", out] + tracks, stdin=f,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                if feeder:
                    feeder.join(120)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                data = self.read(out)
                with wave.open(io.BytesIO(data)) as w:
                    self.assertEqual((w.getframerate(), w.getnchannels()), (rate, channels))
                    self.assertEqual(w.getnframes() * 2 * channels, len(data) - 44)
                if name == "local files":
                    self.assertEqual(data[44:44 + len(intro)], bytes(intro))
                    self.assertEqual(data[44 + len(intro):], self.decode_s16(SAMPLE))
                if name == "a FIFO first":
                    mono_audio = self.decode_s16(mono)
                    self.assertEqual(data[44:44 + len(mono_audio)], mono_audio)

    def test_au_8_bit_output_is_mu_law_data(self):
        out = os.path.join(self.tmp, "out.au")
        r = self.run_player(["-q", "--8bit", "--au", out, SAMPLE])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = self.read(out)
        self.assertEqual(struct.unpack_from(">I", data, 12)[0], 1)  # labelled mu-law
        self.assertEqual(data[32:], self.decode_s16(SAMPLE, ["-e", "ulaw"]))

    def test_index_size_is_bounded(self):
        cases = [("2147483647", 1), ("1048577", 1), ("-1048577", 1), ("1048576", 0), ("-1048576", 0), ("100", 0)]
        for size, status in cases:
            with self.subTest(size=size):
                r = self.run_player(["-q", "--index-size", size, "-t", SAMPLE])
                self.assertEqual(r.returncode, status, r.stderr.decode())
                if status:
                    self.assertIn("error: Frame index size %s is out of range: it may be at most 1048576 entries "
                                  "either way.\n" % size, r.stderr.decode())

    def test_unusable_files_are_named_with_the_reason(self):
        r = self.run_player(["-t", self.tmp, SAMPLE])
        self.assertEqual(r.returncode, 2)
        self.assertIn("error: Cannot open %s: Is a directory\n" % self.tmp, r.stderr.decode())
        self.assertIn("Playing MPEG stream 2 of 2: tone.mp3", r.stderr.decode())
        os.chmod(self.tmp, 0o500)
        try:
            out = os.path.join(self.tmp, "out.wav")
            r = self.run_player(["-w", out, SAMPLE])
            if os.geteuid() != 0:
                self.assertIn("error: Cannot create %s: Permission denied\n" % out, r.stderr.decode())
        finally:
            os.chmod(self.tmp, 0o700)
        out = os.path.join(self.tmp, "missing", "out.wav")
        r = self.run_player(["-w", out, SAMPLE])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("error: Cannot create %s: No such file or directory\n" % out, r.stderr.decode())


class TerminalSafety(PlayerCase):
    """Control characters from tags and file names reach the terminal only as
    placeholders; the player's own escape sequences stay."""

    ATTACK = "\x1b]0;pwned\x07\x1b[2J\x1b[31m"

    def test_tags_and_file_names_are_shown_without_control_characters(self):
        audio = self.read(SAMPLE)
        tag = id3v2_tag(text_frame("TIT2", self.ATTACK), text_frame("TPE1", "a\x9bb\u0085c"))
        named = os.path.join(self.tmp, "name\x1b[31m\n.mp3")
        with open(named, "wb") as f:
            f.write(tag + audio)
        for utf8 in [[], ["--utf8"]]:
            for term in ["xterm", "screen"]:
                with self.subTest(utf8=bool(utf8), term=term):
                    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
                    env.update(LC_ALL="C", TERM=term)
                    r = self.run_player(["-t", "--title", "-n", "2"] + utf8 + [named], env=env)
                    self.assertEqual(r.returncode, 0)
                    err = r.stderr
                    self.assertIn(b"Title:   ?]0;pwned??[2J?[31m", err)
                    self.assertIn(b"Playing MPEG stream 1 of 1: name?[31m?.mp3 ...\n", err)
                    title = b"\x1b]0;name?[31m?.mp3\x07" if term == "xterm" else b"\x1bkname?[31m?.mp3\x1b\\"
                    self.assertIn(title, err)
                    # The only escape characters left are the title sequence's own.
                    self.assertEqual(err.count(b"\x1b"), title.count(b"\x1b"))
                    self.assertNotIn(b"\x07", err.replace(title, b""))
                    self.assertNotIn(b"\x9b", err)
                    self.assertNotIn("\u0085".encode(), err)


def with_junk_in_the_middle(data, junk):
    """The stream with junk inserted at the frame boundary nearest its middle."""
    pos = 0
    while True:
        header = int.from_bytes(data[pos:pos + 4], "big")
        if header >> 21 != 0x7FF:  # the encoder's tag frame and audio frames all start with a header
            raise AssertionError("no frame header at %d" % pos)
        if pos >= len(data) // 2:
            return data[:pos] + junk + data[pos:]
        pos += first_frame_size(header)


class Damage(PlayerCase):
    """Damage longer than the resync limit costs only the damaged bytes: the
    player and the decode tool warn once and decode the rest of the file."""

    def test_a_long_stretch_of_zeros_in_the_middle(self):
        damaged = os.path.join(self.tmp, "damaged.mp3")
        with open(damaged, "wb") as f:
            f.write(with_junk_in_the_middle(self.read(SAMPLE), bytes(3000)))
        whole = self.decode_s16(SAMPLE)
        r = self.run_player(["-s", damaged])
        self.assertEqual(r.returncode, 0)
        err = r.stderr.decode()
        self.assertEqual(err.count("warning: Damaged stream before byte "), 1, err)
        self.assertNotIn("...in decoding next frame", err)
        # Every frame is still there (the junk sat between two frames); only
        # the frames right after the damage, whose bit reservoir was lost,
        # may differ from the undamaged decode.
        self.assertEqual(len(r.stdout), len(whole))
        differing = [i for i in range(0, len(whole), 2) if r.stdout[i:i + 2] != whole[i:i + 2]]
        self.assertLess(differing[-1] - differing[0], 3 * 1152 * 4)
        tool = subprocess.run([CONFIG["decoder"], damaged, os.path.join(self.tmp, "tool.raw")],
                              stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(tool.returncode, 0)
        self.assertEqual(tool.stderr.decode().count("warning: damaged stream before byte "), 1)
        self.assertIn("decoded %d frames\n" % SAMPLE_FRAMES, tool.stderr.decode())
        self.assertEqual(self.read(os.path.join(self.tmp, "tool.raw")), r.stdout)

    def test_two_damaged_stretches_warn_twice(self):
        data = self.read(SAMPLE)
        once = with_junk_in_the_middle(data, bytes(3000))
        cut = len(once) - 10000
        while int.from_bytes(once[cut:cut + 4], "big") >> 21 != 0x7FF or once[cut + 2] & 0xF0 == 0:
            cut += 1
        twice = once[:cut] + bytes(2500) + once[cut:]
        damaged = os.path.join(self.tmp, "twice.mp3")
        with open(damaged, "wb") as f:
            f.write(twice)
        r = self.run_player(["-s", damaged])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr.decode().count("warning: Damaged stream before byte "), 2)
        self.assertEqual(len(r.stdout), len(self.decode_s16(SAMPLE)))


    def test_more_junk_than_the_limit_before_the_stream(self):
        """The junk is warned about once and the whole stream decodes, by the
        player and by the decode tool however it reads the file; a file of
        junk alone is a failure for both."""
        junk = random.Random(31).randbytes(100000)
        damaged = os.path.join(self.tmp, "junk_first.mp3")
        with open(damaged, "wb") as f:
            f.write(junk + self.read(SAMPLE))
        only_junk = os.path.join(self.tmp, "junk.mp3")
        with open(only_junk, "wb") as f:
            f.write(junk)
        whole = self.decode_s16(SAMPLE)
        r = self.run_player(["-s", damaged])
        self.assertEqual((r.returncode, r.stdout), (0, whole))
        self.assertEqual(r.stderr.decode().count("warning: Damaged stream before byte "), 1)
        out = os.path.join(self.tmp, "tool.raw")
        for feed in [[], ["-f", "1"], ["-f", "417"], ["-f", "4096"], ["-f", "65536"], ["-f", "200000"]]:
            with self.subTest(feed=feed):
                tool = subprocess.run([CONFIG["decoder"]] + feed + [damaged, out], stderr=subprocess.PIPE,
                                      timeout=120)
                self.assertEqual(tool.returncode, 0)
                self.assertEqual(tool.stderr.decode().count("warning: damaged stream before byte "), 1)
                self.assertEqual(self.read(out), whole)
        r = self.run_player(["-s", only_junk])
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        tool = subprocess.run([CONFIG["decoder"], only_junk, out], stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(tool.returncode, 1)
        self.assertIn("sonivo_decode: no frame found: ", tool.stderr.decode())


class DecodeTool(PlayerCase):
    """sonivo_decode refuses what the library refuses, with the library's words."""

    def test_refused_settings(self):
        cases = [
            (["-r", "200000"], "sonivo_decode: cannot force the rate: "),
            (["-r", "12x"], 'the rate must be a number from 1 to '),
            (["-r", ""], 'the rate must be a number from 1 to '),
            (["-d", "3"], "sonivo_decode: cannot set down-sampling: "),
            (["-d", "two"], "the down-sampling factor must be a number"),
            (["-f", "0"], "the feed chunk size must be a number"),
            (["-f", "-5"], "the feed chunk size must be a number"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                r = subprocess.run([CONFIG["decoder"]] + options + [SAMPLE], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())


class DecoderVariants(PlayerCase):
    """--list-cpu, --test-cpu, --cpu and the 3DNow! options."""

    def decoder_list(self, option, heading):
        r = self.run_player([option])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        line = r.stdout.decode()
        self.assertTrue(line.startswith(heading + " ") and line.endswith("\n"), line)
        return line[len(heading):].split()

    def test_lists_and_each_usable_decoder(self):
        builtin = self.decoder_list("--list-cpu", "Builtin decoders:")
        usable = self.decoder_list("--test-cpu", "Supported decoders:")
        self.assertEqual(self.decoder_list("--test-3dnow", "Supported decoders:"), usable)
        self.assertEqual(usable[-2:], ["generic", "generic_dither"])
        self.assertTrue(set(usable) <= set(builtin), (usable, builtin))
        v = self.vector("l3-he_44khz.bit")
        plain = self.decode_s16(v, ["--cpu", "generic"])
        for name in usable:
            with self.subTest(decoder=name):
                r = self.run_player(["-q", "--cpu", name, "-s", v])
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                if "dither" in name:
                    self.assertEqual(len(r.stdout), len(plain))
                    self.assertNotEqual(r.stdout, plain)
                else:
                    self.assertEqual(r.stdout, self.decode_s16(v, ["--cpu", name]))

    def test_3dnow_options(self):
        v = self.vector("l1-fl7.bit")
        usable = self.decoder_list("--test-cpu", "Supported decoders:")
        r = self.run_player(["--force-3dnow", "-t", v])
        self.assertEqual(r.returncode, 77)
        self.assertIn("Could not set optimization!", r.stderr.decode())
        r = self.run_player(["--no-3dnow", "-t", v])
        self.assertEqual(r.returncode, 0 if "i586" in usable else 77, r.stderr.decode(errors="replace"))


GROUPS = {
    "help": HelpTexts,
    "exit_status": ExitStatuses,
    "raw_output": RawOutput,
    "file_writers": FileWriters,
    "frame_counts": FrameCounts,
    "bad_input": BadInput,
    "sigint": (Sigint, EndingSignals),
    "display": Display,
    "scaling": Scaling,
    "write_errors": WriteErrors,
    "output_checks": OutputChecks,
    "terminal_safety": TerminalSafety,
    "damage": Damage,
    "decode_tool": DecodeTool,
    "decoders": DecoderVariants,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--shared", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--encoder", default="", help="make_encoded_stream, when the encoder library is there")
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    args = parser.parse_args()
    CONFIG.update(player=args.player, decoder=args.decoder, shared=args.shared, fixtures=args.fixtures,
                  encoder=args.encoder)

    result = harness.run_groups(GROUPS, args.group)
    without_shared = sum(1 for _, reason in result.skipped if reason.startswith(NO_SHARED))
    print("checks skipped for lack of the shared folder: %d" % without_shared)
    return harness.exit_status(result)


if __name__ == "__main__":
    sys.exit(main())
