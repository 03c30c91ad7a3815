#!/usr/bin/env python3
"""End-to-end tests of the player's sound output: the ALSA and OSS modules
played into ALSA `file` PCMs of the test's own (every byte lands in a capture
file; no sound hardware needed), module choice and its messages, hardware
pitch, and the buffer process (-b).

    run_sound_tests.py --player BIN --decoder BIN --shared DIR --group NAME
                       [--with-alsa] [--holding-device LIB] [--sanitized]

The OSS module reaches the capture PCM through the alsa-oss preload library;
its tests skip when that library is not installed. The holding device (an
ALSA plugin of the tests, alsa_holding_device.c) keeps the last frames
queued the way a sound card does and loses them on a drop. Exit status 77 when every
test of the group was skipped."""

import argparse
import glob
import os
import re
import select
import signal
import struct
import subprocess
import sys
import time
import unittest

import harness

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_player_tests as base  # noqa: E402  (shared helpers and CONFIG)

CONFIG = base.CONFIG
AOSS = sorted(glob.glob("/usr/lib/*/libaoss.so.0"))


class SoundCase(base.PlayerCase):
    """A private ALSA configuration: `capture` and the OSS preload's `dsp0`
    write raw bytes to numbered files (one per open that plays), and
    `capwav`/`dspwav` write a WAV file whose header tells the rate set."""

    def setUp(self):
        super().setUp()
        self.conf = os.path.join(self.tmp, "asound.conf")
        with open(self.conf, "w") as f:
            for pcm, name, fmt in [("capture", "alsa.raw", "raw"), ("!dsp0", "oss.raw", "raw"),
                                   ("capwav", "alsa.wav", "wav")]:
                f.write('pcm.%s { type file slave.pcm { type null } file "%s" format "%s" truncate false }\n'
                        % (pcm, os.path.join(self.tmp, name), fmt))
        self.suppressions = os.path.join(self.tmp, "lsan.supp")
        with open(self.suppressions, "w") as f:
            f.write("leak:libaoss.so\nleak:libasound.so\n")

    HOLD_FRAMES = 8192

    def holding_env(self, module):
        """The environment for playing into the holding device: `held` for
        ALSA, `dsp0` for the OSS preload; the capture lands in held.raw and
        every drop that lost queued frames is logged in held.log. `held`
        has a mixer too (0..255), whose changes land in mixer.log."""
        if not CONFIG.get("holding_device"):
            self.skipTest("the holding test device was not built (no ALSA library)")
        conf = os.path.join(self.tmp, "holding.conf")
        with open(conf, "w") as f:
            f.write('pcm_type.holding { lib "%s" }\n' % CONFIG["holding_device"])
            f.write('ctl_type.holding { lib "%s" }\n' % CONFIG["holding_device"])
            f.write('ctl.held { type holding log "%s" max 255 }\n' % os.path.join(self.tmp, "mixer.log"))
            for pcm in ["held", "!dsp0"]:
                f.write('pcm.%s { type holding file "%s" log "%s" hold %d }\n'
                        % (pcm, os.path.join(self.tmp, "held.raw"), os.path.join(self.tmp, "held.log"),
                           self.HOLD_FRAMES))
        env = self.env(module)
        env["ALSA_CONFIG_PATH"] = conf
        return env

    def play_held(self, module, args):
        for name in ["held.raw", "held.log", "mixer.log"]:
            if os.path.exists(os.path.join(self.tmp, name)):
                os.remove(os.path.join(self.tmp, name))
        options = ["-o", module] + (["-a", "held"] if module == "alsa" else [])
        r = self.run_player(options + list(args), env=self.holding_env(module))
        held = os.path.join(self.tmp, "held.raw")
        log = os.path.join(self.tmp, "held.log")
        return (r, self.read(held) if os.path.exists(held) else b"",
                self.read(log).decode() if os.path.exists(log) else "")

    def need_alsa(self):
        if not CONFIG["with_alsa"]:
            self.skipTest("the player was built without the ALSA library")

    def need_oss(self):
        if not AOSS:
            self.skipTest("the alsa-oss preload library is not installed")

    def env(self, module):
        env = dict(os.environ, ALSA_CONFIG_PATH=self.conf)
        if module == "oss" and AOSS:
            env["LD_PRELOAD"] = AOSS[0]
            if CONFIG["sanitized"]:
                env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
                env["LSAN_OPTIONS"] = "suppressions=" + self.suppressions
        return env

    def play(self, module, args, device=None, **kw):
        """Runs the player on one module; the device defaults to the capture PCM."""
        if device is None:
            device = "capture" if module == "alsa" else None
        options = ["-o", module] + (["-a", device] if device else [])
        return self.run_player(options + list(args), env=self.env(module), **kw)

    def captures(self, module):
        """The capture files of the module in the order they were written."""
        first = os.path.join(self.tmp, module + ".raw")
        numbered = sorted(glob.glob(first + ".[0-9][0-9][0-9][0-9]"))
        return [self.read(p) for p in ([first] if os.path.exists(first) else []) + numbered]

    def captured(self, module):
        return b"".join(self.captures(module))

    def stdout_of(self, args):
        r = self.run_player(["-q", "-s"] + list(args))
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r.stdout

    def modules(self):
        found = []
        if CONFIG["with_alsa"]:
            found.append("alsa")
        if AOSS:
            found.append("oss")
        if not found:
            self.skipTest("no module can be captured here (ALSA library or alsa-oss missing)")
        return found


class Modules(SoundCase):
    """Both modules end to end, byte for byte against -s."""

    def test_binary_calls_the_plain_open(self):
        # The preload replaces open/open64 only; a fortified __open_2 or openat would miss it.
        try:
            symbols = subprocess.run(["nm", "-D", "--undefined-only", CONFIG["player"]], capture_output=True,
                                     text=True, check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("nm not available")
        names = {line.split()[-1].split("@")[0] for line in symbols.splitlines() if line.strip()}
        self.assertTrue(names & {"open", "open64"}, "neither open nor open64 is imported")
        self.assertFalse(names & {"__open_2", "__open64_2"}, "fortified open is imported")

    def test_capture_equals_raw_output(self):
        v = self.vector("l3-he_mode.bit")
        encodings = {"alsa": ["s16", "u8", "f32", "s24", "alaw"], "oss": ["s16", "u8", "ulaw", "u16"]}
        for module in self.modules():
            for enc in encodings[module]:
                for buffered in ([], ["-b", "1024"]):
                    with self.subTest(module=module, encoding=enc, buffer=buffered):
                        for old in glob.glob(os.path.join(self.tmp, module + ".raw*")):
                            os.remove(old)
                        expected = self.stdout_of(["-e", enc, v])
                        r = self.play(module, ["-q", "-e", enc] + buffered + [v])
                        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                        self.assertGreater(len(expected), 100000)
                        self.assertEqual(self.captured(module), expected)

    def test_rate_change_reopens_and_both_tracks_are_captured(self):
        a, b = self.vector("l1-fl7.bit"), self.vector("l1-fl4.bit")  # 44100 stereo, then 32000 mono
        first, second = self.decode_s16(a), self.decode_s16(b)
        for module in self.modules():
            for buffered in ([], ["-b", "300"]):
                with self.subTest(module=module, buffer=buffered):
                    for old in glob.glob(os.path.join(self.tmp, module + ".raw*")):
                        os.remove(old)
                    r = self.play(module, ["-q"] + buffered + [a, b])
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                    played = [c for c in self.captures(module) if c]
                    # One capture per format: the device was opened again for the second.
                    self.assertEqual(played, [first, second])

    def test_holding_device_captures_a_whole_track(self):
        # The device the next test relies on: a track played to its end
        # (drained at close) is captured in full, nothing lost.
        v = self.vector("l1-fl7.bit")
        for module in self.modules():
            with self.subTest(module=module):
                r, captured, log = self.play_held(module, ["-q", v])
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                self.assertEqual(captured, self.stdout_of([v]))
                self.assertEqual(log, "")

    def test_delay_between_tracks_plays_each_track_to_its_end(self):
        # Two tracks of one format (no reopen between them): the pause before
        # the second must not drop what the device still holds of the first,
        # nor may the end of the playlist drop the second's end.
        a, b = self.vector("l1-fl7.bit"), self.vector("l1-fl2.bit")
        expected = self.stdout_of([a, b])
        cases = [["--delay", "1"], ["--delay", "1", "-b", "1024"], ["--delay", "1", "-b", "1024", "--smooth"],
                 ["-b", "1024", "--smooth"]]
        for module in self.modules():
            for options in cases:
                with self.subTest(module=module, options=options):
                    r, captured, log = self.play_held(module, ["-q"] + options + [a, b])
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                    self.assertEqual(log, "")
                    self.assertEqual(len(captured), len(expected))
                    self.assertTrue(captured == expected)

    def test_gain_and_ports(self):
        # -g sets the mixer where there is one and says so where there is
        # none; the ports have no meaning on ALSA. The audio never changes.
        v = self.vector("l1-fl7.bit")
        expected = self.stdout_of([v])
        no_mixer = "warning: audio/gain: ALSA PCM capture has no mixer (capture): the gain is left alone.\n"
        ports = "warning: The output port options (headphones, speaker, line out) have no effect on ALSA"
        cases = [("alsa", ["-g", "50"], [no_mixer]), ("alsa", ["--headphones", "--lineout"], [ports]),
                 ("alsa", ["-g", "0", "--speaker"], [no_mixer, ports]),
                 ("oss", ["-g", "50"], ["error: audio/gain: Can't get audio device features list.\n"])]
        for module, options, messages in cases:
            if module not in self.modules():
                continue
            for buffered in ([], ["-b", "1024"]):
                with self.subTest(module=module, options=options, buffer=buffered):
                    for old in glob.glob(os.path.join(self.tmp, module + ".raw*")):
                        os.remove(old)
                    r = self.play(module, ["-q"] + options + buffered + [v])
                    err = r.stderr.decode()
                    self.assertEqual(r.returncode, 0, err)
                    for m in messages:
                        self.assertIn(m, err)
                        if module == "alsa":
                            self.assertEqual(err.count(m), 1)  # once, not at every open
                    self.assertEqual(self.captured(module), expected)

    def test_gain_sets_the_alsa_mixer_volume(self):
        self.need_alsa()
        v = self.vector("l1-fl7.bit")
        expected = self.stdout_of([v])
        mixer_log = os.path.join(self.tmp, "mixer.log")
        for options, volume in [(["-g", "50"], "127 127"), (["-g", "100"], None), (["-g", "0"], "0 0"),
                                (["-g", "300"], None), ([], None)]:
            for buffered in ([], ["-b", "1024"]):
                with self.subTest(options=options, buffer=buffered):
                    r, captured, _ = self.play_held("alsa", ["-q"] + options + buffered + [v])
                    err = r.stderr.decode()
                    self.assertEqual(r.returncode, 0, err)
                    self.assertNotIn("audio/gain", err)
                    self.assertEqual(captured, expected)
                    changes = self.read(mixer_log).decode().splitlines() if os.path.exists(mixer_log) else []
                    # Full volume (and above) is where the mixer already stands: no change.
                    self.assertEqual(changes[-1:], ["volume " + volume] if volume else [])

    def test_pitch_sets_the_device_rate(self):
        self.need_alsa()
        v = self.vector("l1-fl7.bit")
        r = self.play("alsa", ["-q", "--pitch", "0.05", v], device="capwav")
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        header = self.read(os.path.join(self.tmp, "alsa.wav"))[:44]
        self.assertEqual(struct.unpack("<I", header[24:28])[0], 46305)
        # The same rate is what the modules are asked for at start-up.
        for module in self.modules():
            with self.subTest(module=module):
                r = self.play(module, ["-v", "-v", "-v", "--pitch", "0.05", v])
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 0, err)
                self.assertIn("Note: checking support for 46305Hz/2ch.\n", err)
                self.assertIn("\n 46305 |", err)

    def test_module_lists(self):
        v = self.vector("l1-fl7.bit")
        expected = self.decode_s16(v)
        available = ("The available statically compiled modules are 'alsa' and 'oss'.\n" if CONFIG["with_alsa"]
                     else "The only available statically compiled module is 'oss'.\n")
        cases = [("foo,alsa", "alsa", 0), ("foo,oss", "oss", 0), ("foo", None, 99)]
        for modules, used, status in cases:
            with self.subTest(modules=modules):
                if used == "alsa":
                    self.need_alsa()
                if used == "oss":
                    self.need_oss()
                env = self.env("oss")
                device = ["-a", "capture"] if used == "alsa" else []
                r = self.run_player(["-o", modules] + device + [v], env=env)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, status, err)
                self.assertIn("[legacy_module.cpp:", err)
                self.assertIn("error: Unable to open requested module 'foo'.\n", err)
                self.assertIn(available, err)
                if used:
                    self.assertEqual(self.captured(used), expected)
                    self.assertNotIn("Unable to find a working output module", err)
                else:
                    self.assertIn("error: Unable to find a working output module in this list: foo\n", err)
                    self.assertIn("error: Failed to initialize output, goodbye.\n", err)

    def test_each_module_shows_its_own_error_when_none_opens(self):
        self.need_alsa()
        self.need_oss()
        v = self.vector("l1-fl7.bit")
        # A device name that neither module knows, with the list given and
        # with the default list.
        for modules in [["-o", "alsa,oss"], []]:
            with self.subTest(modules=modules):
                r = self.run_player(["-v", "-v"] + modules + ["-a", "/dev/nothing", v], env=self.env("oss"))
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 99, err)
                self.assertIn("Trying output module alsa.\n", err)
                self.assertIn("Note: no output module works... showing you their error messages now.\n", err)
                alsa = err.find("error: Can't open ALSA PCM /dev/nothing (")
                oss = err.find("error: Can't open /dev/nothing!\n")
                self.assertTrue(0 <= alsa < oss, err)  # each once, in the order of the list
                self.assertEqual(err.count("error: Can't open ALSA PCM /dev/nothing ("), 1)
                self.assertEqual(err.count("error: Can't open /dev/nothing!\n"), 1)
                self.assertIn("error: Unable to find a working output module in this list: alsa,oss\n", err)

    def test_a_module_that_does_not_open_stays_quiet_when_a_later_one_works(self):
        self.need_alsa()
        self.need_oss()
        v = self.vector("l1-fl7.bit")
        # ALSA's default device is not in the test configuration; OSS's is.
        r = self.run_player(["-o", "alsa,oss", v], env=self.env("oss"))
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 0, err)
        self.assertNotIn("Can't open ALSA PCM", err)
        self.assertEqual(self.captured("oss"), self.decode_s16(v))

    def test_devices_that_do_not_open(self):
        v = self.vector("l1-fl7.bit")
        cases = [("oss", "/dev/nothing", "error: Can't open /dev/nothing!\n")]
        if CONFIG["with_alsa"]:
            cases.append(("alsa", "nosuchpcm", "error: Can't open ALSA PCM nosuchpcm ("))
        for module, device, message in cases:
            with self.subTest(module=module):
                r = self.play(module, [v], device=device)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 99, err)
                self.assertIn("[%s.cpp:" % module, err)
                self.assertIn(message, err)
                self.assertIn("error: Unable to find a working output module in this list: %s\n" % module, err)
                self.assertEqual(err.count(message), 1)  # no fallback to a default device

    def test_oss_device_without_sound_requests(self):
        # Opens (writes would pass) but every request fails: no format is possible.
        v = self.vector("l1-fl7.bit")
        regular = os.path.join(self.tmp, "regular")
        open(regular, "wb").close()
        for device in [regular, "/dev/null"]:
            with self.subTest(device=device):
                r = self.play("oss", [v], device=device)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                self.assertIn("[oss.cpp:", err)
                self.assertIn("error: Can't reset audio!\n", err)
                self.assertIn("error: The audio device takes none of the formats the decoder can produce.\n", err)
        self.assertEqual(self.read(regular), b"")

    def test_forced_encoding_the_device_lacks(self):
        self.need_alsa()
        v = self.vector("l1-fl7.bit")
        r = self.play("alsa", ["-e", "xyz", v])
        err = r.stderr.decode()
        self.assertNotEqual(r.returncode, 0, err)
        self.assertIn("error: Failed to find an encoding to match requested \"xyz\"!\n\n", err)
        self.assertEqual(self.captured("alsa"), b"")

    def test_list_modules(self):
        lines = ["", "sonivo has been built in legacy mode - dynamic modules are not available.",
                 "Available modules", "-----------------"]
        if CONFIG["with_alsa"]:
            lines.append("%-15s%s  %s" % ("alsa", "output", "Output audio using ALSA"))
        lines.append("%-15s%s  %s" % ("oss", "output", "Output audio using OSS"))
        r = self.run_player(["--list-modules", "-t", self.vector("l1-fl7.bit")])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), "\n".join(lines) + "\n")

    def test_format_matrix_names_the_module(self):
        self.need_alsa()
        r = self.play("alsa", ["-v", "-v", self.vector("l1-fl7.bit")])
        err = r.stderr.decode()
        self.assertIn("\nAudio driver: alsa\nAudio device: capture\nAudio capabilities:\n", err)
        self.assertRegex(err, r"\n 44100 \|(  M/S  \|)+\n")
        r = self.play("alsa", ["-v", "-v", "-b", "200", self.vector("l1-fl7.bit")])
        self.assertIn("\nAudio driver: <buffer>\nAudio device: <none>\n", r.stderr.decode())


class Buffer(SoundCase):
    """-b: sizes, byte identity, what a track change and the end of the
    playlist do with the buffered audio, and the life of the buffer process.
    Tests of what stays buffered play -s into a pipe the test reads at its
    own pace: the buffer process blocks there and keeps the ring full."""

    LONG = "l3-he_44khz.bit"  # 10.7 s, 944640 bytes of s16 mono

    def test_sizes(self):
        v = self.vector("l1-fl7.bit")
        r = self.run_player(["-b", "10", "-t", v])
        self.assertEqual(r.returncode, 0)
        self.assertIn("Note: raising buffer to minimal size 144KiB\n", r.stderr.decode())
        r = self.run_player(["-q", "-b", "10", "-t", v])
        self.assertNotIn("Note: raising", r.stderr.decode())

    def test_output_is_identical_with_and_without_buffer(self):
        v = self.vector("l3-compl.bit")
        joined = self.concatenated("l1-fl7.bit", "l1-fl4.bit")  # a mid-stream format change
        for stream in [v, joined]:
            for size in ["10", "1024"]:
                with self.subTest(stream=os.path.basename(stream), buffer=size):
                    self.assertEqual(self.stdout_of(["-b", size, stream]), self.stdout_of([stream]))
                    plain, buffered = os.path.join(self.tmp, "p.wav"), os.path.join(self.tmp, "b.wav")
                    self.assertEqual(self.run_player(["-q", "-w", plain, stream]).returncode, 0)
                    self.assertEqual(self.run_player(["-q", "-b", size, "-w", buffered, stream]).returncode, 0)
                    self.assertEqual(self.read(buffered), self.read(plain))

    def test_long_stream_through_the_buffer(self):
        # Thousands of hand-overs: wake-ups the other side has not read yet
        # pile up in the sockets and must never block either process.
        path = os.path.join(CONFIG["shared"], "bench", "bench_l3_cbr128_60s.mp3")
        if not os.path.exists(path):
            self.skipTest("benchmark stream not found: %s" % path)
        expected = self.stdout_of([path])
        for size in ["200", "1024"]:
            for _ in range(3):
                with self.subTest(buffer=size):
                    r = self.run_player(["-q", "-b", size, "-s", path], timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                    self.assertTrue(r.stdout == expected)

    def test_track_end_plays_the_ring_out_at_device_speed(self):
        # The whole stream stays below the preload level (--preload 1), so the
        # track end alone makes the buffer process play: into a pipe that is
        # read at once this takes no time, not one wake-up per chunk.
        # The bound is relative to the same decode without the buffer, so a
        # slow machine or an emulator does not make it fail.
        v = self.vector(self.LONG)
        started = time.monotonic()
        expected = self.stdout_of([v])
        unbuffered = time.monotonic() - started
        started = time.monotonic()
        r = self.run_player(["-q", "-b", "1024", "--preload", "1", "-s", v], timeout=60)
        elapsed = time.monotonic() - started
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertTrue(r.stdout == expected)
        self.assertLess(elapsed, 2 * unbuffered + 2.0)

    def test_new_format_plays_out_the_old_one_first(self):
        a, b, c = self.vector("l1-fl7.bit"), self.vector("l1-fl4.bit"), self.vector("l2-fl16.bit")
        self.assertEqual(self.stdout_of(["-b", "1024", "--smooth", a, b, c, a]),
                         self.stdout_of([a, b, c, a]))

    # ---- a player writing into a pipe that the test reads slowly ----

    def start(self, args):
        self.proc = subprocess.Popen([CONFIG["player"]] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.err = b""
        os.set_blocking(self.proc.stderr.fileno(), False)

    def wait_for(self, text, timeout=30):
        end = time.monotonic() + timeout
        while text.encode() not in self.err:
            ready, _, _ = select.select([self.proc.stderr], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                self.proc.kill()
                self.fail("no %r within %d s; standard error: %r" % (text, timeout, self.err))
            chunk = os.read(self.proc.stderr.fileno(), 65536)
            if not chunk:
                self.fail("player ended before %r; standard error: %r" % (text, self.err))
            self.err += chunk

    def drain(self, timeout=60):
        """Reads standard output to its end; the player's status and stderr."""
        out = b""
        end = time.monotonic() + timeout
        streams = [self.proc.stdout, self.proc.stderr]
        while streams:
            ready, _, _ = select.select(streams, [], [], max(0.0, end - time.monotonic()))
            if not ready:
                self.proc.kill()
                self.fail("player did not finish; standard error: %r" % self.err)
            for s in ready:
                chunk = os.read(s.fileno(), 65536)
                if not chunk:
                    streams.remove(s)
                elif s is self.proc.stdout:
                    out += chunk
                else:
                    self.err += chunk
        return out, self.proc.wait(timeout=30), self.err.decode()

    def buffer_pid(self):
        """The buffer process: the player's child."""
        path = "/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)
        for _ in range(100):
            with open(path) as f:
                children = f.read().split()
            if children:
                return int(children[0])
            time.sleep(0.05)
        self.fail("no buffer process")

    def skip_first_track(self, extra):
        """Two tracks; a SIGINT to the player well into the first (its ring full)."""
        long_track = self.vector(self.LONG)
        short = self.vector("l1-fl7.bit")
        self.start(["-b", "200"] + extra + ["-s", long_track, short])
        self.wait_for("Playing MPEG stream 1 of 2")
        time.sleep(1.2)  # more than a second in: SIGINT skips the track
        self.proc.send_signal(signal.SIGINT)
        # The pipe is read only once the second track has begun: the track
        # change (and its discard) then happens while the buffer process
        # still waits on the full pipe, however loaded the machine is.
        self.wait_for("Playing MPEG stream 2 of 2")
        out, status, err = self.drain()
        self.assertEqual(status, 0, err)
        self.assertIn("Playing MPEG stream 2 of 2", err)
        second = self.decode_s16(short)
        self.assertTrue(out.endswith(second))
        first = out[:len(out) - len(second)]
        self.assertEqual(first, self.decode_s16(long_track)[:len(first)])
        return len(first)

    def test_track_change_drops_the_buffered_audio_unless_smooth(self):
        ring = 147456
        dropped = self.skip_first_track([])
        kept = self.skip_first_track(["--smooth"])
        # Without --smooth only what had left the ring (the pipe, part of one
        # device write) is heard of the first track; with it the whole ring
        # plays on.
        self.assertGreaterEqual(kept, ring)
        self.assertLess(dropped, kept - ring // 2)

    def test_normal_end_plays_everything(self):
        v = self.vector(self.LONG)
        self.start(["-b", "200", "-s", v])
        self.wait_for("Playing MPEG stream 1 of 1")
        time.sleep(0.5)
        out, status, err = self.drain()
        self.assertEqual(status, 0, err)
        self.assertEqual(out, self.decode_s16(v))

    def test_sigint_abort_ends_at_once(self):
        v = self.vector(self.LONG)
        self.start(["-b", "200", "-s", v])
        self.wait_for("Playing MPEG stream 1 of 1")
        self.proc.send_signal(signal.SIGINT)  # within the first second: quit
        started = time.monotonic()
        out, status, err = self.drain()
        self.assertEqual(status, 0, err)
        self.assertLess(time.monotonic() - started, 5)
        full = self.decode_s16(v)
        self.assertEqual(out, full[:len(out)])
        self.assertLess(len(out), len(full) - 147456 // 2)  # the ring was not played out

    def test_buffer_process_gone_at_the_track_end_is_an_output_error(self):
        # The whole track lies in the ring while the pipe is full; the end of
        # the track waits for it to play, and the buffer process dies then.
        if CONFIG["emulated"]:
            self.skipTest("the emulator stands between the player and its child")
        v = self.vector(self.LONG)
        self.start(["-b", "4096", "-s", v])
        self.wait_for("Playing MPEG stream 1 of 1")
        child = self.buffer_pid()
        time.sleep(0.5)
        os.kill(child, signal.SIGKILL)
        out, status, err = self.drain(timeout=20)
        self.assertEqual(status, 133, err)
        self.assertIn("error: Deep trouble! Cannot flush to my output anymore!\n", err)

    def test_killed_player_leaves_no_buffer_process(self):
        if CONFIG["emulated"]:
            self.skipTest("the emulator stands between the player and its child")
        v = self.vector(self.LONG)
        self.start(["-b", "200", "-s", v])
        self.wait_for("Playing MPEG stream 1 of 1")
        child = self.buffer_pid()
        time.sleep(0.3)  # ring full, the buffer process blocked on the pipe
        self.proc.kill()
        self.proc.wait(timeout=10)
        end = time.monotonic() + 1.0
        while time.monotonic() < end and self.alive(child):
            time.sleep(0.02)
        alive = self.alive(child)
        if alive:
            os.kill(child, signal.SIGKILL)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.assertFalse(alive, "the buffer process outlived the player by more than a second")

    @staticmethod
    def alive(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return False
        return state not in ("Z", "X")

    def test_buffer_process_ends_with_the_player(self):
        # Raw output into the pipe the test reads only later holds the
        # player until the buffer process has been seen.
        v = self.vector(self.LONG)
        self.start(["-b", "200", "-s", v])
        child = self.buffer_pid()
        out, status, err = self.drain()
        self.assertEqual(status, 0, err)
        self.assertFalse(self.alive(child))

    def test_buffer_process_that_cannot_open_its_device(self):
        v = self.vector("l1-fl7.bit")
        r = self.run_player(["-b", "200", "-o", "oss", "-a", "/dev/nothing", v])
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 99, err)
        self.assertIn("error: Failed to open audio output module.\n", err)
        self.assertIn("error: Buffer process didn't initialize!\n", err)


GROUPS = {"modules": Modules, "buffer": Buffer}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--shared", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    parser.add_argument("--with-alsa", action="store_true")
    parser.add_argument("--holding-device", help="the holding test device (an ALSA plugin library)")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--emulated", action="store_true", help="the player runs under an emulator")
    args = parser.parse_args()
    if args.emulated:
        AOSS.clear()  # a preload library cannot reach a program that an emulator runs
    CONFIG.update(player=args.player, decoder=args.decoder, shared=args.shared, fixtures=None,
                  with_alsa=args.with_alsa, sanitized=args.sanitized, emulated=args.emulated,
                  holding_device=args.holding_device and os.path.abspath(args.holding_device))
    return harness.exit_status(harness.run_groups(GROUPS, args.group))


if __name__ == "__main__":
    sys.exit(main())
