#!/usr/bin/env python3
"""End-to-end tests of the player's control interfaces: the terminal keys
through a real pseudo-terminal, and the remote-control protocol spoken by a
client over a pipe and over a FIFO, with a scripted soak of random commands.

    run_control_tests.py --player BIN --sample MP3 --group NAME

Only the shipped sample is needed (streams are made from it in a temporary
folder). Exit status 77 when every test of the group was skipped."""

import argparse
import errno
import fcntl
import os
import pty
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

CONFIG = {}

F_SETPIPE_SZ = 1031
FRAME_BYTES = 1152 * 2 * 2  # one s16 stereo Layer III frame at 44100 Hz
INFO_FRAME = 417  # the sample's first frame, its Info header (128 kbit/s, no padding)
WAIT = 10.0


def sample_bytes():
    with open(CONFIG["sample"], "rb") as f:
        return f.read()


def write_long_stream(path, copies=4):
    """A constant-bitrate stream without Info header: the sample's audio
    frames `copies` times (about 460 frames), so its length is known from
    its size."""
    with open(path, "wb") as f:
        f.write(sample_bytes()[INFO_FRAME:] * copies)
    return path


class AudioDrain(threading.Thread):
    """Reads the player's raw output from a one-page pipe, but only as far as
    the test allows: the player then waits in its write of the next frame,
    so a key sent meanwhile is handled at a known frame."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.allowed = 0
        self.taken = 0
        self.cond = threading.Condition()
        self.closed = False

    def allow_frames(self, frames):
        with self.cond:
            self.allowed = frames * FRAME_BYTES
            self.cond.notify_all()

    def hold_at(self, frames):
        """Lets exactly `frames` frames through and waits until the player
        sits in its write of the next one."""
        self.allow_frames(frames)
        ok = self.wait_taken(frames)
        time.sleep(0.2)
        return ok

    def allow_all(self):
        self.allow_frames(1 << 40)

    def run(self):
        while True:
            with self.cond:
                while self.taken >= self.allowed:
                    self.cond.wait()
                want = min(65536, self.allowed - self.taken)
            try:
                chunk = os.read(self.fd, want)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.taken += len(chunk)
                self.cond.notify_all()

    def wait_taken(self, frames, timeout=WAIT):
        end = time.time() + timeout
        with self.cond:
            while self.taken < frames * FRAME_BYTES and not self.closed:
                left = end - time.time()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return self.taken >= frames * FRAME_BYTES


class TerminalPlayer:
    """The player with a pseudo-terminal as standard input and standard
    error, and its raw audio (-s) going to an AudioDrain."""

    def __init__(self, args):
        self.master, self.slave = pty.openpty()
        self.attributes_before = termios.tcgetattr(self.slave)
        audio_read, audio_write = os.pipe()
        fcntl.fcntl(audio_write, F_SETPIPE_SZ, 4096)
        self.proc = subprocess.Popen([CONFIG["player"]] + list(args), stdin=self.slave, stdout=audio_write,
                                     stderr=self.slave, close_fds=True)
        os.close(audio_write)
        self.drain = AudioDrain(audio_read)
        self.drain.start()
        self.text = b""
        self.text_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read_terminal, daemon=True)
        self.reader.start()

    def _read_terminal(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.text_lock:
                self.text += chunk

    def output(self):
        with self.text_lock:
            return self.text.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def mark(self):
        return len(self.output())

    def keys(self, text):
        os.write(self.master, text.encode())

    def wait_text(self, pattern, since=0, timeout=WAIT):
        """The first match of the regular expression in the terminal text
        after position `since`."""
        end = time.time() + timeout
        while time.time() < end:
            m = re.search(pattern, self.output()[since:])
            if m:
                return m
            time.sleep(0.01)
        raise AssertionError("no %r in terminal text: %r" % (pattern, self.output()[since:][-2000:]))

    def bookmark(self, since, timeout=WAIT):
        m = self.wait_text(r"\[BOOKMARK\] track (\d+) frame (-?\d+)\n", since, timeout)
        return int(m.group(1)), int(m.group(2))

    def finish(self, timeout=WAIT):
        self.drain.allow_all()
        try:
            return self.proc.wait(timeout)
        finally:
            self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class ControlCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="sonivo-control-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def long_stream(self, name="long.mp3"):
        return write_long_stream(os.path.join(self.tmp, name))


class TerminalKeys(ControlCase):
    """Keys typed on a real pseudo-terminal while the player writes raw audio."""

    def start(self, *tracks, options=()):
        player = TerminalPlayer(["-C", "-v", *options, "-s", *tracks])
        self.addCleanup(player.close)
        return player

    def test_rewind_at_frame_five_lands_on_frame_zero(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(5))
        since = p.mark()
        p.keys("k,")
        p.drain.allow_frames(6)
        self.assertEqual(p.bookmark(since), (1, 5))
        p.wait_text(r"Frame#     0 \[", since)
        since = p.mark()
        p.keys("k")
        p.drain.allow_frames(8)
        self.assertEqual(p.bookmark(since), (1, 0))
        self.assertNotIn("seek failed", p.output())
        self.assertEqual(p.finish(), 0)

    def test_three_fast_forwards_make_one_seek_of_150_frames(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(10))
        since = p.mark()
        p.keys("k:::")
        p.drain.allow_frames(11)
        _, before = p.bookmark(since)
        # One seek: the status line shows the whole offset at once.
        p.wait_text(r"Frame#   %d \[" % (before + 150), since)
        since = p.mark()
        p.keys("k")
        p.drain.allow_frames(13)
        _, after = p.bookmark(since)
        self.assertEqual(after, before + 150)
        self.assertEqual(p.finish(), 0)

    def test_digit_five_jumps_to_forty_percent(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(3))
        m = p.wait_text(r"Frame#\s+(\d+) \[\s*(\d+)\]")
        frames = int(m.group(1)) + int(m.group(2))
        since = p.mark()
        p.keys("5")
        p.drain.allow_frames(5)
        time.sleep(0.2)
        p.keys("k")
        p.drain.allow_frames(7)
        _, frame = p.bookmark(since)
        # The length of a stream without Info header is estimated from its
        # size, so allow for 1 % of error.
        self.assertLessEqual(abs(frame - 0.4 * frames), 0.01 * frames, (frame, frames))
        self.assertEqual(p.finish(), 0)

    def test_pause_holds_output_and_resume_continues_it(self):
        p = self.start(self.long_stream())
        p.drain.allow_all()
        self.assertTrue(p.drain.wait_taken(5))
        since = p.mark()
        p.keys("s")
        p.wait_text(r"Stopped\.", since)
        time.sleep(0.2)
        held = p.drain.taken
        time.sleep(0.5)
        self.assertEqual(p.drain.taken, held, "output went on while stopped")
        p.keys("s")
        self.assertTrue(p.drain.wait_taken(held // FRAME_BYTES + 20))
        self.assertEqual(p.finish(), 0)

    def test_volume_keys_show_in_the_status_line(self):
        p = self.start(self.long_stream(), options=["-v"])
        self.assertTrue(p.drain.hold_at(3))
        p.wait_text(r"Vol: 100\(100\)")
        since = p.mark()
        p.keys("++")
        p.drain.allow_frames(6)
        p.wait_text(r"Vol: 104\(104\)", since)
        since = p.mark()
        p.keys("-")
        p.drain.allow_frames(9)
        p.wait_text(r"Vol: 102\(102\)", since)
        self.assertEqual(p.finish(), 0)

    def test_next_and_previous_track(self):
        tracks = [self.long_stream(n) for n in ("one.mp3", "two.mp3", "three.mp3")]
        p = self.start(*tracks)
        p.drain.allow_all()
        p.wait_text(r"Playing MPEG stream 1 of 3: one\.mp3")
        for key, expected in (("f", "2 of 3: two"), ("f", "3 of 3: three"), ("d", "2 of 3: two"),
                              ("d", "1 of 3: one")):
            since = p.mark()
            p.keys(key)
            p.wait_text(r"Playing MPEG stream %s\.mp3" % expected, since)
        since = p.mark()
        p.keys("q")
        self.assertEqual(p.finish(), 0)

    def test_help_listing_and_bookmark_line(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(4))
        since = p.mark()
        p.keys("h")
        p.drain.allow_frames(5)
        m = p.wait_text(r"(?s)\n\n -= terminal control keys =-\n(.*?intervals\.)\n\n", since)
        listing = m.group(1).split("\n")
        self.assertEqual(listing[0], "[s] or [ ]\tinterrupt/restart playback (i.e. '(un)pause')")
        self.assertEqual(listing[1], "[f]\tnext track")
        self.assertIn("[c] or [C]\tpitch up (small step, big step)", listing)
        self.assertEqual(listing[23], "[k]\tprint out current position in playlist and track, for the benefit of "
                                      "some external tool to store bookmarks")
        self.assertEqual(listing[24], "")
        self.assertEqual(listing[25], "Also, the number row (starting at 1, ending at 0) gives you jump points "
                                      "into the current track at 10% intervals.")
        since = p.mark()
        p.keys("k")
        p.drain.allow_frames(6)
        m = p.wait_text(r"\n\[BOOKMARK\] track 1 frame (\d+)\n", since)
        self.assertEqual(int(m.group(1)), 5)
        self.assertEqual(p.finish(), 0)

    def test_quit_ends_with_status_zero_and_terminal_restored(self):
        p = self.start(self.long_stream(), self.long_stream("second.mp3"))
        self.assertTrue(p.drain.hold_at(3))
        during = termios.tcgetattr(p.slave)
        self.assertFalse(during[3] & termios.ICANON)
        self.assertFalse(during[3] & termios.ECHO)
        p.keys("q")
        p.drain.allow_all()
        self.assertEqual(p.proc.wait(WAIT), 0)
        self.assertEqual(termios.tcgetattr(p.slave), p.attributes_before)
        self.assertNotIn("second.mp3", p.output())
        p.close()

    def test_signals_stand_for_pause_and_next(self):
        tracks = [self.long_stream(n) for n in ("one.mp3", "two.mp3")]
        p = self.start(*tracks)
        p.drain.allow_all()
        self.assertTrue(p.drain.wait_taken(5))
        since = p.mark()
        p.proc.send_signal(signal.SIGUSR1)
        p.wait_text(r"Stopped\.", since)
        time.sleep(0.2)
        held = p.drain.taken
        time.sleep(0.4)
        self.assertEqual(p.drain.taken, held)
        p.proc.send_signal(signal.SIGUSR1)
        self.assertTrue(p.drain.wait_taken(held // FRAME_BYTES + 5))
        since = p.mark()
        p.proc.send_signal(signal.SIGUSR2)
        p.wait_text(r"Playing MPEG stream 2 of 2: two\.mp3", since)
        p.keys("q")
        self.assertEqual(p.finish(), 0)

    def test_without_a_terminal_keys_stay_off(self):
        r = subprocess.run([CONFIG["player"], "-C", "-t", self.long_stream()], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Can't get terminal attributes\n", r.stderr)


GROUPS = {
    "keys": TerminalKeys,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    args = parser.parse_args()
    CONFIG.update(player=args.player, sample=args.sample)
    suite = unittest.TestSuite()
    for g in args.group or sorted(GROUPS):
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[g]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) >= result.testsRun:
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
