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
import io
import os
import pty
import random
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import wave

import harness

CONFIG = {}

F_SETPIPE_SZ = 1031
PIPE_PAGE = 4096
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
        if not self.wait_taken(frames):
            return False
        # Bytes beyond the frames taken are the next frame's: the player
        # writes them only after it has looked at the keys for the frame before.
        end = time.time() + WAIT
        while self.pending() == 0 and time.time() < end and not self.closed:
            time.sleep(0.005)
        return self.pending() > 0

    def hold(self):
        """Waits until the player sits in its write of the frame after those
        allowed so far."""
        return self.hold_at(self.allowed // FRAME_BYTES)

    def pending(self):
        """Bytes written into the pipe and not read yet."""
        count = bytearray(4)
        fcntl.ioctl(self.fd, termios.FIONREAD, count)
        return int.from_bytes(count, sys.byteorder)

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

    def finish(self):
        """Reads to the end of the output of a player that has ended, then
        closes the pipe."""
        self.allow_all()
        self.join(WAIT)
        if self.is_alive():
            raise AssertionError("the audio drain did not end with the player")
        os.close(self.fd)


def stty_settings(fd):
    """The terminal's settings as `stty -g` prints them."""
    return subprocess.run(["stty", "-g"], stdin=fd, stdout=subprocess.PIPE, check=True, timeout=WAIT).stdout


class TerminalPlayer:
    """The player with a pseudo-terminal as standard input and standard
    error, and its raw audio (-s) going to an AudioDrain.

    A key typed into the pseudo-terminal reaches the player's input a little
    later (the kernel passes it on in a worker of its own), so keys are typed
    while the player is held in a write and the test waits until they sit in
    its input: the player then acts on them right after that frame."""

    def __init__(self, args, preexec_fn=None):
        self.master, self.slave = pty.openpty()
        self.attributes_before = termios.tcgetattr(self.slave)
        self.stty_before = stty_settings(self.slave)
        audio_read, audio_write = os.pipe()
        fcntl.fcntl(audio_write, F_SETPIPE_SZ, PIPE_PAGE)
        self.proc = subprocess.Popen([CONFIG["player"]] + list(args), stdin=self.slave, stdout=audio_write,
                                     stderr=self.slave, close_fds=True, preexec_fn=preexec_fn)
        os.close(audio_write)
        self.drain = AudioDrain(audio_read)
        self.drain.start()
        self.text = b""
        self.text_lock = threading.Lock()
        self.closed = False
        # Tells the terminal reader to stop before its descriptor is closed.
        self.stop_read, self.stop_write = os.pipe()
        self.reader = threading.Thread(target=self._read_terminal, daemon=True)
        self.reader.start()

    def _read_terminal(self):
        while True:
            ready, _, _ = select.select([self.master, self.stop_read], [], [])
            if self.stop_read in ready:
                return
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.text_lock:
                self.text += chunk

    def output(self, since=0):
        """The terminal text from byte position `since` (see mark) on."""
        with self.text_lock:
            raw = self.text[since:]
        return raw.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def mark(self):
        """The position in the terminal text up to which it has been read."""
        with self.text_lock:
            return len(self.text)

    def keys(self, text):
        """Types keys without waiting: for a player that polls for them (stopped)."""
        os.write(self.master, text.encode())

    def input_queued(self):
        """Bytes typed and not yet read by the player."""
        count = bytearray(4)
        fcntl.ioctl(self.slave, termios.TIOCINQ, count)
        return int.from_bytes(count, sys.byteorder)

    def type_keys(self, text):
        """Types keys while the player is held in its write of a frame, and
        waits until they are in its terminal input, so that it acts on them
        right after that frame."""
        if not self.drain.hold():
            raise AssertionError("the player is not held in a write: %r" % self.output()[-2000:])
        data = text.encode()
        queued = self.input_queued() + len(data)
        os.write(self.master, data)
        end = time.time() + WAIT
        while self.input_queued() < queued:
            if time.time() > end:
                raise AssertionError("keys %r did not reach the player's input" % text)
            time.sleep(0.002)

    def wait_text(self, pattern, since=0, timeout=WAIT):
        """The first match of the regular expression in the terminal text
        after position `since`."""
        end = time.time() + timeout
        while time.time() < end:
            m = re.search(pattern, self.output(since))
            if m:
                return m
            time.sleep(0.01)
        raise AssertionError("no %r in terminal text: %r" % (pattern, self.output(since)[-2000:]))

    def press(self, keys, pattern, frames=1):
        """Types keys (see type_keys), lets the player write `frames` frames
        more and holds it again, then waits for the pattern in what it wrote
        meanwhile: the key's own display comes with the first of these
        frames, the status line showing its effect with the second. Returns
        the match."""
        since = self.mark()
        self.type_keys(keys)
        if not self.drain.hold_at(self.drain.allowed // FRAME_BYTES + frames):
            raise AssertionError("the player did not go on: %r" % self.output(since)[-2000:])
        return self.wait_text(pattern, since)

    def press_bookmark(self, keys):
        m = self.press(keys, r"\[BOOKMARK\] track (\d+) frame (-?\d+)\n")
        return int(m.group(1)), int(m.group(2))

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
        if self.closed:
            return
        self.closed = True
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # Both threads end before their descriptors are closed: the numbers
        # go to the next player's terminal and pipe, and a thread reading on
        # by number would take that player's text or keys.
        os.write(self.stop_write, b"x")
        self.reader.join()
        self.drain.finish()
        for fd in (self.master, self.slave, self.stop_read, self.stop_write):
            os.close(fd)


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
        # Key mode was set up on the terminal: the hint is shown.
        p.wait_text(r"Terminal control enabled, press 'h' for listing of keys and functions\.\n")
        since = p.mark()
        track, frame = p.press_bookmark("k,")
        self.assertEqual((track, frame), (1, 5))
        # The status line shows where the seek goes: frame 0, not before it.
        p.wait_text(r"Frame#     0 \[", since)
        self.assertEqual(p.press_bookmark("k"), (1, 0))
        self.assertNotIn("seek failed", p.output())
        self.assertEqual(p.finish(), 0)

    def test_three_fast_forwards_make_one_seek_of_150_frames(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(10))
        since = p.mark()
        _, before = p.press_bookmark("k:::")
        self.assertEqual(before, 10)
        # One seek: the status line shows the whole offset at once.
        p.wait_text(r"Frame#   160 \[", since)
        # The seek lands on frame 160: the next frame played.
        self.assertEqual(p.press_bookmark("k"), (1, 160))
        self.assertEqual(p.finish(), 0)

    def test_digit_five_jumps_to_forty_percent(self):
        p = self.start(self.long_stream(), options=["-v"])  # a status line for every frame
        self.assertTrue(p.drain.hold_at(3))
        m = p.wait_text(r"Frame#\s+(\d+) \[\s*(\d+)\]")
        frames = int(m.group(1)) + int(m.group(2))
        frame = int(p.press("5", r"Frame#\s+(\d\d\d) \[", frames=2).group(1))
        # The length of a stream without Info header is estimated from its
        # size, so allow for 1 % of error.
        self.assertLessEqual(abs(frame - 0.4 * frames), 0.01 * frames, (frame, frames))
        self.assertEqual(p.finish(), 0)

    def test_pause_holds_output_and_resume_continues_it(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(5))
        since = p.mark()
        p.type_keys("s")
        p.drain.allow_all()
        p.wait_text(r"Stopped\.", since)
        # The key acts after the sixth frame, and nothing comes after it.
        self.assertTrue(p.drain.wait_taken(6))
        time.sleep(0.5)
        self.assertEqual(p.drain.taken, 6 * FRAME_BYTES, "output went on while stopped")
        p.keys("s")
        self.assertTrue(p.drain.wait_taken(6 + 20))
        self.assertEqual(p.finish(), 0)

    def test_seek_keys_do_not_stop_playback(self):
        # After a seek key the player plays on by itself to the end of the
        # track, with the buffer process and without ("Stopped." would wait
        # for "s" for ever). Without the buffer, the seek shows in what is
        # heard: less than the whole track.
        track = self.long_stream()
        whole = len(subprocess.run([CONFIG["player"], "-q", "-s", track], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, check=True).stdout)
        for buffered in ([], ["-b", "1024"]):
            for key in ("5", ":", "."):
                with self.subTest(key=key, buffer=buffered):
                    p = self.start(track, options=buffered)
                    self.assertTrue(p.drain.hold_at(3))
                    since = p.mark()
                    if buffered:
                        # The decoder is 200 frames and more ahead of what
                        # was played, filling the rest of the ring: the key is
                        # taken there or once the ring has room again.
                        p.wait_text(r"Frame#\s+2\d\d ")
                        p.keys(key)
                    else:
                        p.type_keys(key)
                    p.drain.allow_all()
                    self.assertEqual(p.proc.wait(WAIT), 0, p.output(since)[-2000:])
                    p.close()
                    self.assertNotIn("Stopped.", p.output(since))
                    if not buffered:
                        self.assertLess(p.drain.taken, whole)

    def test_volume_keys_show_in_the_status_line(self):
        p = self.start(self.long_stream(), options=["-v"])
        self.assertTrue(p.drain.hold_at(3))
        p.wait_text(r"Vol: 100\(100\)")
        p.press("++", r"Vol: 104\(104\)", frames=2)
        p.press("-", r"Vol: 102\(102\)", frames=2)
        self.assertEqual(p.finish(), 0)

    def test_next_and_previous_track(self):
        tracks = [self.long_stream(n) for n in ("one.mp3", "two.mp3", "three.mp3")]
        p = self.start(*tracks)
        self.assertTrue(p.drain.hold_at(3))
        p.wait_text(r"Playing MPEG stream 1 of 3: one\.mp3")
        for key, expected in (("f", "2 of 3: two"), ("f", "3 of 3: three"), ("d", "2 of 3: two"),
                              ("d", "1 of 3: one")):
            p.press(key, r"Playing MPEG stream %s\.mp3" % expected)
        p.type_keys("q")
        self.assertEqual(p.finish(), 0)

    def test_help_listing_and_bookmark_line(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(4))
        m = p.press("h", r"(?s)\n\n -= terminal control keys =-\n(.*?intervals\.)\n\n")
        listing = m.group(1).split("\n")
        self.assertEqual(listing[0], "[s] or [ ]\tinterrupt/restart playback (i.e. '(un)pause')")
        self.assertEqual(listing[1], "[f]\tnext track")
        self.assertIn("[c] or [C]\tpitch up (small step, big step)", listing)
        self.assertEqual(listing[23], "[k]\tprint out current position in playlist and track, for the benefit of "
                                      "some external tool to store bookmarks")
        self.assertEqual(listing[24], "")
        self.assertEqual(listing[25], "Also, the number row (starting at 1, ending at 0) gives you jump points "
                                      "into the current track at 10% intervals.")
        m = p.press("k", r"\n\[BOOKMARK\] track 1 frame (\d+)\n")
        self.assertGreaterEqual(int(m.group(1)), 4)
        self.assertEqual(p.finish(), 0)

    def test_quit_ends_with_status_zero_and_terminal_restored(self):
        p = self.start(self.long_stream(), self.long_stream("second.mp3"))
        self.assertTrue(p.drain.hold_at(3))
        during = termios.tcgetattr(p.slave)
        self.assertFalse(during[3] & termios.ICANON)
        self.assertFalse(during[3] & termios.ECHO)
        p.type_keys("q")
        p.drain.allow_all()
        self.assertEqual(p.proc.wait(WAIT), 0)
        self.assertEqual(termios.tcgetattr(p.slave), p.attributes_before)
        self.assertNotIn("second.mp3", p.output())
        p.close()

    def test_every_ending_signal_restores_the_terminal(self):
        """SIGTERM and SIGHUP end through the orderly exit (128 + the
        signal); SIGQUIT and SIGPIPE keep their default action. Either way
        the terminal's settings, as `stty -g` shows them, are those from
        before, also while the player is stopped by its key."""
        def no_core_file():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        cases = [(signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGHUP, 128 + signal.SIGHUP),
                 (signal.SIGQUIT, -signal.SIGQUIT), (signal.SIGPIPE, -signal.SIGPIPE)]
        for sig, status in cases:
            for stopped in (False, True):
                with self.subTest(signal=sig.name, stopped=stopped):
                    p = TerminalPlayer(["-C", "-v", "-s", self.long_stream()], preexec_fn=no_core_file)
                    self.addCleanup(p.close)
                    self.assertTrue(p.drain.hold_at(3))
                    self.assertNotEqual(stty_settings(p.slave), p.stty_before)
                    if stopped:
                        since = p.mark()
                        p.type_keys("s")
                        p.drain.allow_all()
                        p.wait_text(r"Stopped\.", since)
                    p.proc.send_signal(sig)
                    self.assertEqual(p.proc.wait(WAIT), status)
                    self.assertEqual(stty_settings(p.slave), p.stty_before)
                    p.close()

    def test_keys_act_while_the_buffer_plays_out_the_track(self):
        # The whole track fits the ring, so the player waits at its end for
        # the buffer process, which the held drain keeps from playing: a
        # quit typed then ends the program without the rest of the track.
        short = write_long_stream(os.path.join(self.tmp, "short.mp3"), copies=1)
        for smooth in ([], ["--smooth"]):
            with self.subTest(smooth=smooth):
                p = self.start(short, options=["-b", "1024", *smooth])
                # The same status line three times over: nothing is decoded
                # any more, the player waits for the buffer process.
                p.wait_text(r"(\rFrame#[^\r]*)\1\1")
                p.type_keys("q")
                # Read on slowly, a frame each 10 ms, as a sound device would:
                # the player must end on the key while most of the track is
                # still in the ring (534528 bytes), not after it has played.
                end = time.time() + WAIT
                while p.proc.poll() is None and time.time() < end:
                    p.drain.allow_frames(p.drain.allowed // FRAME_BYTES + 1)
                    time.sleep(0.01)
                self.assertEqual(p.proc.wait(WAIT), 0)
                p.close()
                self.assertLess(p.drain.taken, 534528 // 2)

    def test_signals_stand_for_pause_and_next(self):
        tracks = [self.long_stream(n) for n in ("one.mp3", "two.mp3")]
        p = self.start(*tracks)
        # A signal sent while the player is held in a write is taken as a
        # key right after that frame.
        self.assertTrue(p.drain.hold_at(5))
        since = p.mark()
        p.proc.send_signal(signal.SIGUSR1)
        p.drain.allow_all()
        p.wait_text(r"Stopped\.", since)
        self.assertTrue(p.drain.wait_taken(6))
        time.sleep(0.4)
        self.assertEqual(p.drain.taken, 6 * FRAME_BYTES, "output went on while stopped")
        p.drain.allow_frames(11)
        p.proc.send_signal(signal.SIGUSR1)
        self.assertTrue(p.drain.hold_at(11))
        since = p.mark()
        p.proc.send_signal(signal.SIGUSR2)
        p.drain.allow_all()
        p.wait_text(r"Playing MPEG stream 2 of 2: two\.mp3", since)
        # The first track was left at its twelfth frame, not played out.
        p.wait_text(r"\[0:00\] Decoding of \S*one\.mp3 finished\.", since)
        self.assertEqual(p.finish(), 0)

    def test_loop_mode_repeats_the_last_half_second(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(60))
        p.press("p", r"Paused\. ")
        # 100 frames more, far beyond half a second (19 frames).
        self.assertTrue(p.drain.hold_at(160))
        _, looping = p.press_bookmark("k")
        self.assertTrue(60 - 19 <= looping <= 62, looping)
        p.press("p", r"        \x08")
        self.assertTrue(p.drain.hold_at(200))
        _, after = p.press_bookmark("k")
        self.assertGreater(after, 70)
        self.assertEqual(p.finish(), 0)

    def test_back_to_start_and_playlist_listing(self):
        tracks = [self.long_stream(n) for n in ("one.mp3", "two.mp3")]
        p = self.start(*tracks)
        self.assertTrue(p.drain.hold_at(40))
        m = p.press("bl", r"(?s)\nPlaylist \(\">\" indicates current track\):\n(.*?)\n\n")
        self.assertEqual(m.group(1).split("\n"), ["> " + tracks[0], "  " + tracks[1]])
        track, frame = p.press_bookmark("k")
        self.assertEqual(track, 1)
        self.assertLessEqual(frame, 2)
        p.type_keys("q")
        self.assertEqual(p.finish(), 0)

    def test_continue_signal_puts_key_mode_back(self):
        p = self.start(self.long_stream())
        self.assertTrue(p.drain.hold_at(3))
        # What a shell does while the player is stopped: canonical input again.
        attributes = termios.tcgetattr(p.slave)
        attributes[3] |= termios.ICANON | termios.ECHO
        termios.tcsetattr(p.slave, termios.TCSANOW, attributes)
        p.proc.send_signal(signal.SIGCONT)
        end = time.time() + WAIT
        while termios.tcgetattr(p.slave)[3] & termios.ICANON and time.time() < end:
            time.sleep(0.01)
        self.assertFalse(termios.tcgetattr(p.slave)[3] & (termios.ICANON | termios.ECHO))
        track, frame = p.press_bookmark("k")
        self.assertEqual(track, 1)
        self.assertGreaterEqual(frame, 3)
        self.assertEqual(p.finish(), 0)

    def test_information_keys(self):
        path = os.path.join(self.tmp, "tagged.mp3")
        tag = id3v2_tag([("TIT2", b"\x03Some Title"), ("TPE1", b"\x03Some Artist")])
        with open(path, "wb") as f:
            f.write(tag + sample_bytes()[INFO_FRAME:] * 4)
        p = self.start(path)
        self.assertTrue(p.drain.hold_at(60))
        since = p.mark()
        p.press("itmI", r"(Active decoder: \S+|Cannot get decoder info!)\n")
        # The frame index: entry 0 is the first frame's offset (after the tag).
        p.wait_text(r"\n\[0\] 0: %d \(\+0\)\n\[1\] \d+: \d+ \(\+\d+\)\n" % len(tag), since)
        p.wait_text(r"Accurate position: (yes|no)\n", since)
        p.wait_text(r"MPEG 1\.0, Layer: III, Freq: 44100", since)
        p.wait_text(r"(Active decoder: \S+|Cannot get decoder info!)\n", since)
        self.assertEqual(p.finish(), 0)

    def test_without_a_terminal_keys_stay_off(self):
        r = subprocess.run([CONFIG["player"], "-C", "-t", self.long_stream()], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Can't get terminal attributes\n", r.stderr)
        self.assertNotIn(b"Terminal control enabled", r.stderr)  # it was not


def unread_bytes(fd):
    """Bytes written into a pipe or FIFO and not read yet."""
    count = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])


def id3v2_tag(frames):
    """An ID3v2.4 tag of (frame ID, body) pairs."""
    body = b"".join(fid.encode() + syncsafe(len(data)) + b"\0\0" + data for fid, data in frames)
    return b"ID3\x04\x00\x00" + syncsafe(len(body)) + body


def id3v1_tag(title, artist, album, year, comment, track, genre):
    def field(text, size):
        data = text if isinstance(text, bytes) else text.encode("latin-1")
        return data.ljust(size, b"\0")[:size]
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 28) + b"\0" + bytes([track, genre]))


class RemoteClient:
    """The player in remote mode with a client on its standard input (or a
    FIFO) and a reader collecting its reply lines."""

    def __init__(self, args, cwd=None, stdin=subprocess.PIPE):
        self.proc = subprocess.Popen([CONFIG["player"], "-R"] + list(args), stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd)
        self.raw = b""
        self.errors = b""
        self.cond = threading.Condition()
        self.done = False
        self.collectors = [threading.Thread(target=self._collect, args=(stream, name), daemon=True)
                           for stream, name in ((self.proc.stdout, "raw"), (self.proc.stderr, "errors"))]
        for t in self.collectors:
            t.start()

    def _collect(self, stream, name):
        while True:
            chunk = stream.read1(65536)
            with self.cond:
                if not chunk:
                    if name == "raw":
                        self.done = True
                    self.cond.notify_all()
                    return
                setattr(self, name, getattr(self, name) + chunk)
                self.cond.notify_all()

    def ended(self, timeout=WAIT):
        """Waits for the player to end and for all of its output; the status."""
        status = self.proc.wait(timeout)
        for t in self.collectors:
            t.join(timeout)
        return status

    def send(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def lines(self):
        with self.cond:
            return self.raw.decode("utf-8", "replace").split("\n")[:-1]

    def replies(self, since=0, frames=False):
        """Reply lines from number `since` on, without the "@F" lines unless asked."""
        return [l for l in self.lines()[since:] if frames or not l.startswith("@F ")]

    def mark(self):
        return len(self.lines())

    def wait_for(self, line, since=0, timeout=WAIT):
        """Waits for a reply line (a string, or a compiled pattern); returns
        the index of the first one at or after line number `since`."""
        end = time.time() + timeout
        with self.cond:
            while True:
                found = self._find(line, since)
                if found is not None:
                    return found
                left = end - time.time()
                if left <= 0 or self.done:
                    raise AssertionError("no reply %r; got %r (errors %r)" %
                                         (line, self.replies(since)[-30:], self.errors[-500:]))
                self.cond.wait(min(left, 0.5))

    def _find(self, line, since):
        for i, l in enumerate(self.raw.decode("utf-8", "replace").split("\n")[:-1]):
            if i >= since and (l == line if isinstance(line, str) else line.fullmatch(l)):
                return i
        return None

    def command(self, text, last_reply, timeout=WAIT):
        """Sends command lines and returns the replies (without "@F") up to and
        with the first `last_reply`."""
        since = self.mark()
        self.send(text)
        end = self.wait_for(last_reply, since, timeout)
        return [l for l in self.lines()[since:end + 1] if not l.startswith("@F ")]

    def exchange(self, text, count, timeout=WAIT):
        """Sends command lines and returns the next `count` replies (without
        "@F" and "@S"), waiting for them."""
        since = self.mark()
        self.send(text)
        end = time.time() + timeout

        def answers():
            # The stream line comes with the first frame played, whenever that is.
            return [l for l in self.replies(since) if not l.startswith("@S ")]
        with self.cond:
            while len(answers()) < count and not self.done and time.time() < end:
                self.cond.wait(0.2)
        return answers()[:count]

    def quit(self, timeout=WAIT):
        try:
            self.send("QUIT\n")
        except BrokenPipeError:
            pass
        return self.ended(timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                if stream:
                    stream.close()
            except OSError:
                pass


class RemoteCase(ControlCase):
    def write_in_pieces(self, c, fd, data, cuts=()):
        """Writes `data` cut at the given positions, each piece once the
        player has read everything before it: each piece is a read of its own."""
        start = 0
        for end in list(cuts) + [len(data)]:
            piece = data[start:end]
            start = end
            while piece:
                piece = piece[os.write(fd, piece):]
            deadline = time.time() + WAIT
            while unread_bytes(fd) > 0:
                self.assertIsNone(c.proc.poll(), "the player ended")
                self.assertLess(time.time(), deadline, "the player does not read")
                time.sleep(0.001)

    def check_commands_split_at_every_byte(self, c, fd):
        track = self.short_stream()
        since = c.mark()
        self.write_in_pieces(c, fd, b"LOADPAUSED %s\n" % track.encode())
        c.wait_for("@P 1", since)
        cases = [
            ("SAMPLE\n", ["@SAMPLE 0 132300"]),
            ("JUMP 10\r\n", ["@J 10"]),
            ("SEEK 0\n", ["@K 0"]),
            ("VOLUME 30\n", ["@V 30.000000%"]),
            ("LOADPAUSED %s\n" % track, ["@I short", "@P 1"]),
        ]
        for text, expected in cases:
            data = text.encode()
            for cut in range(1, len(data)):
                with self.subTest(command=text, cut=cut):
                    since = c.mark()
                    self.write_in_pieces(c, fd, data, [cut])
                    end = c.wait_for(expected[-1], since)
                    self.assertEqual(c.lines()[since:end + 1], expected)

    def check_bursts_larger_than_one_read(self, c, fd):
        # One write, read in pieces of 2048 bytes: the boundary between two
        # reads falls before every byte of the last command in turn (before
        # its final "q", the tail once ran as QUIT).
        last = ("EQFILE %s\n" % os.path.join(self.tmp, "nothing.eq")).encode()
        for boundary in range(len(last)):
            with self.subTest(boundary=boundary):
                head = 2048 - boundary
                burst = b"VOLUME " + b"0" * (head - len(b"VOLUME 50\n")) + b"50\n" + last
                since = c.mark()
                self.write_in_pieces(c, fd, burst)
                end = c.wait_for("@E failed to parse given eq file", since)
                self.assertEqual(c.lines()[since:end + 1], ["@V 50.000000%", "@E failed to parse given eq file"])
                self.assertIsNone(c.proc.poll())
        # A long burst with a line over 64 KiB in it: every command in
        # order, the long line dropped whole with one reply.
        commands = ["VOLUME %d" % (i % 150) for i in range(400)]
        commands[200] = "VOLUME " + "1" * 70000
        commands[201] = "VOLUME " + "0" * 65000 + "7"
        expected = ["@V %d.000000%%" % (i % 150) for i in range(400)]
        expected[200] = "@E Command line too long (more than 65536 bytes)"
        expected[201] = "@V 7.000000%"
        since = c.mark()
        self.write_in_pieces(c, fd, ("\r\n".join(commands) + "\n").encode())
        end = c.wait_for(expected[-1], since + len(expected) - 1)
        self.assertEqual(c.lines()[since:end + 1], expected)

    def start(self, *options, **kw):
        client = RemoteClient(["-t", *options], **kw)
        self.addCleanup(client.close)
        client.wait_for("@R SONIVO (VeKa) v8")
        return client

    def short_stream(self, name="short.mp3"):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(sample_bytes())
        return path

    def tagged_stream(self, name="tagged.mp3"):
        path = os.path.join(self.tmp, name)
        tag = id3v2_tag([("TIT2", b"\x03First line\nSecond\x1b[31mline"), ("TPE1", b"\x03Artist"),
                         ("TXXX", b"\x03mood\x00calm"), ("COMM", b"\x03eng\x00A comment")])
        with open(path, "wb") as f:
            f.write(tag + sample_bytes()[INFO_FRAME:] * 4)
        return path


class EndingSignalsInRemoteMode:
    """SIGINT, SIGTERM and SIGHUP end the remote interface through the orderly
    exit (128 + the signal), idle or while a track plays, and the WAV file's
    header then says what the file holds. A track that plays comes from a
    FIFO the test fills halfway, so the player waits in it."""

    def signalled_runs(self, control):
        data = sample_bytes()
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for state in ("idle", "playing"):
                with self.subTest(signal=sig.name, state=state):
                    out = os.path.join(self.tmp, "out.wav")
                    track = os.path.join(self.tmp, "track.mp3")
                    for path in (out, track):
                        if os.path.exists(path):
                            os.remove(path)
                    c, send = control(out)
                    feeder = None
                    if state == "idle":
                        with open(track, "wb") as f:
                            f.write(data)
                        send("SILENCE\nLOAD %s\n" % track)
                        c.wait_for("@P 0")
                    else:
                        os.mkfifo(track)
                        feeder = threading.Thread(target=self.feed_half, args=(track, data))
                        feeder.start()
                        send("SILENCE\nLOAD %s\n" % track)
                        end = time.time() + WAIT
                        while not os.path.exists(out) or os.path.getsize(out) < 20000:
                            self.assertLess(time.time(), end, "no audio written")
                            time.sleep(0.01)
                    c.proc.send_signal(sig)
                    self.assertEqual(c.ended(), 128 + sig, c.errors)
                    if feeder:
                        self.release.set()
                        feeder.join(WAIT)
                    with open(out, "rb") as f:
                        written = f.read()
                    with wave.open(io.BytesIO(written)) as w:
                        self.assertEqual(w.getnframes() * 4, len(written) - 44)
                    self.assertGreater(len(written), 20000 if state == "playing" else 529200)

    def feed_half(self, track, data):
        self.release = threading.Event()
        with open(track, "wb") as f:
            f.write(data[:len(data) // 2])
            f.flush()
            self.release.wait(WAIT)


class RemotePipe(RemoteCase, EndingSignalsInRemoteMode):
    """The protocol over standard input and standard output."""

    def test_ending_signals_complete_the_file(self):
        def control(out):
            c = RemoteClient(["-w", out])
            self.addCleanup(c.close)
            return c, c.send
        self.signalled_runs(control)

    def test_loading_an_output_file_leaves_it_untouched(self):
        original = sample_bytes()
        for output in (["-w"], ["--au"], ["-O"], ["-t", "--streamdump"]):
            with self.subTest(output=output):
                target = self.short_stream("target.mp3")
                c = RemoteClient(output + [target])
                self.addCleanup(c.close)
                c.wait_for("@R SONIVO (VeKa) v8")
                self.assertEqual(c.command("LOAD %s\n" % target, "@P 0"),
                                 ["@E Error opening stream: %s" % target, "@P 0"])
                self.assertEqual(c.quit(), 0)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), original)

    def test_greeting_comes_first(self):
        c = self.start()
        c.wait_for("@R SONIVO (VeKa) v8")
        self.assertTrue(c.raw.startswith(b"@R SONIVO (VeKa) v8\n"))
        self.assertEqual(c.quit(), 0)
        self.assertEqual(c.lines(), ["@R SONIVO (VeKa) v8"])

    def test_load_in_lower_case_plays_with_one_stream_line_before_the_first_frame(self):
        folder = os.path.join(self.tmp, "some dir")
        os.mkdir(folder)
        track = self.short_stream(os.path.join("some dir", "Some.Song.mp3"))
        c = self.start()
        since = c.mark()
        c.send("load %s\n" % track)
        done = c.wait_for("@P 0", since)
        got = c.lines()[since:done + 1]
        self.assertEqual(got[:2], ["@I Some.Song", "@P 2"])
        first_frame = next(i for i, l in enumerate(got) if l.startswith("@F "))
        self.assertEqual([l for l in got[:first_frame] if l.startswith("@S ")],
                         ["@S 1.0 3 44100 Joint-Stereo 2 413 2 0 0 0 128 0 0"])
        self.assertEqual(sum(1 for l in got if l.startswith("@S ")), 1)
        self.assertRegex(got[first_frame], r"^@F 0 116 0\.00 3\.03$")
        self.assertRegex(got[-2], r"^@F 115 1 3\.00 0\.0\d$")
        self.assertEqual(c.quit(), 0)

    def test_pause_and_stop_state_table(self):
        track = self.long_stream()
        c = self.start()
        cases = [
            ("PAUSE\n", ["@P 0"]),
            ("STOP\n", ["@P 0"]),
            ("LOAD %s\nPAUSE\n" % track, ["@I long", "@P 2", "@P 1"]),
            ("PAUSE\nPAUSE\n", ["@P 2", "@P 1"]),
            ("STOP\nPAUSE\n", ["@P 0", "@P 0"]),
            ("LOADPAUSED %s\n" % track, ["@I long", "@P 1"]),
            ("LP %s\nl %s\np\n" % (track, track), ["@I long", "@P 1", "@I long", "@P 2", "@P 1"]),
            ("LOAD %s/missing.mp3\n" % self.tmp, ["@E Error opening stream: %s/missing.mp3" % self.tmp, "@P 0"]),
            ("PAUSE\n", ["@P 0"]),
        ]
        for text, expected in cases:
            with self.subTest(command=text):
                self.assertEqual(c.exchange(text, len(expected)), expected)
        self.assertEqual(c.quit(), 0)
        self.assertIn(b"missing.mp3", c.errors)

    def test_loading_standard_input_is_refused_while_it_carries_the_commands(self):
        refusal = "@E Standard input carries the commands; cannot load from it"
        c = self.start()
        for command in ("LOAD -", "L -", "load -", "LOADPAUSED -", "LP -", "LOADLIST 1 -", "LOADLIST 0  -"):
            with self.subTest(command=command):
                self.assertEqual(c.exchange(command + "\nPAUSE\n", 2), [refusal, "@P 0"])
        # The commands after the refusals are still commands.
        self.assertEqual(c.exchange("LP %s\n" % self.short_stream(), 2), ["@I short", "@P 1"])
        self.assertEqual(c.quit(), 0)

    def test_seek_and_jump_replies_and_tag_release(self):
        track = self.tagged_stream()
        c = self.start()
        c.command("LOADPAUSED %s\n" % track, "@P 1")
        full_tag = c.command("TAG\n", "@T }")
        self.assertEqual(full_tag, ["@T {", "@T ID3v2.TIT2:", "@T =First line", "@T =Second?[31mline",
                                    "@T ID3v2.TPE1:", "@T =Artist", "@T ID3v2.TXXX desc(mood):", "@T =calm",
                                    "@T ID3v2.COMM lang(eng) desc():", "@T =A comment", "@T }"])
        empty_tag = ["@T {", "@T }"]
        steps = [
            ("JUMP +100\n", "@J 100", full_tag),
            ("SEEK +44100\n", "@K %d" % (100 * 1152 + 44100), full_tag),
            ("JUMP 420\n", "@J 420", full_tag),
            ("JUMP -10s\n", "@J %d" % (420 - int(10 / (1152 / 44100))), empty_tag),
        ]
        for command, reply, tag in steps:
            with self.subTest(command=command):
                self.assertEqual(c.command(command, reply), [reply])
                self.assertEqual(c.command("TAG\n", "@T }"), tag)
        c.command("LOADPAUSED %s\n" % track, "@P 1")
        c.command("PAUSE\n", "@P 2")
        c.wait_for(re.compile(r"@F 50 .*"))
        self.assertEqual(c.command("SEEK 0\nTAG\n", "@T }")[-3:], ["@K 0", "@T {", "@T }"])
        for command in ("JUMP abc", "JUMP 10x", "JUMP nans", "JUMP infs", "JUMP s", "JUMP +", "SEEK abc", "SEEK 1.5",
                        "SEEK --5", "K 0x10"):
            with self.subTest(command=command):
                word, argument = command.split(" ", 1)
                name = {"J": "JUMP", "K": "SEEK"}.get(word, word)
                self.assertEqual(c.exchange(command + "\n", 1), ["@E invalid arguments for %s: %s" % (name, argument)])
        stopped = c.command("STOP\nJUMP +100\nSEEK 10\nSCAN\n", "@E No track loaded!")
        self.assertEqual(c.command("SEEK 10\nSCAN\n", "@E No track loaded!", )[-1], "@E No track loaded!")
        self.assertEqual(stopped[-1], "@E No track loaded!")
        self.assertEqual(c.quit(), 0)

    def test_setting_replies(self):
        c = self.start()
        cases = [
            ("VOLUME 50\n", ["@V 50.000000%"]),
            ("VOLUME  2.5e1 \n", ["@V 25.000000%"]),
            ("RVA radio\n", ["@RVA mix"]),
            ("RVA loud\n", ["@RVA mix"]),
            ("RVA Audiophile\n", ["@RVA album"]),
            ("rva OFF\n", ["@RVA off"]),
            ("SEQ 1 2 5\n", ["@bass: 1.000000 mid: 2.000000 treble: 5.000000"]),
            ("SEQ 1 2\n", ["@E invalid arguments for SEQ: 1 2"]),
            ("EQ 1 0x2 1.5\n", ["@1 : 2 : 1.500000"]),
            ("E 2 010 0.5\n", ["@2 : 8 : 0.500000"]),
            ("EQ 1 2\n", ["@E invalid arguments for EQ: 1 2"]),
            # Without an output format there is nothing to pitch: refused.
            ("PITCH 0.05\n", ["@PITCH 0.000000"]),
            ("PITCH fast\n", ["@E invalid arguments for PITCH: fast"]),
            # A number that does not parse, or is not finite, is refused
            # with the command's reply and changes nothing.
            ("V nonsense\n", ["@E invalid arguments for VOLUME: nonsense"]),
            ("VOLUME 50%\n", ["@E invalid arguments for VOLUME: 50%"]),
            ("VOLUME 1e999\n", ["@E invalid arguments for VOLUME: 1e999"]),
            ("VOLUME -nan\n", ["@E invalid arguments for VOLUME: -nan"]),
            ("PITCH nan\n", ["@E invalid arguments for PITCH: nan"]),
            ("PITCH inf\n", ["@E invalid arguments for PITCH: inf"]),
            ("PITCH 0.1x\n", ["@E invalid arguments for PITCH: 0.1x"]),
            ("SEQ 1 2 inf\n", ["@E invalid arguments for SEQ: 1 2 inf"]),
            ("SEQ 1 2 3x\n", ["@E invalid arguments for SEQ: 1 2 3x"]),
            ("SEQ 1 2 3 4\n", ["@E invalid arguments for SEQ: 1 2 3 4"]),
            ("EQ 1 2 nan\n", ["@E invalid arguments for EQ: 1 2 nan"]),
            ("EQ 1 0x 1\n", ["@E invalid arguments for EQ: 1 0x 1"]),
            ("EQ 1 99999999999 1\n", ["@E invalid arguments for EQ: 1 99999999999 1"]),
            ("LOADLIST x %s/list.m3u\n" % self.tmp, ["@E invalid arguments for LOADLIST: x %s/list.m3u" % self.tmp]),
            ("VOLUME 20\n", ["@V 20.000000%"]),
            ("SILENCE\n", ["@silence"]),
            ("JUMP\n", ["@E Unknown command or no arguments: JUMP"]),
            ("  JUMP \n", ["@E Unknown command or no arguments:   JUMP"]),
            ("frobnicate now\n", ["@E Unknown command: frobnicate"]),
            ("STATE\n", ["@STATE {", "@STATE accurate 1", "@STATE }"]),
            ("EQFILE %s/none.eq\n" % self.tmp, ["@E failed to parse given eq file"]),
        ]
        for text, expected in cases:
            with self.subTest(command=text):
                self.assertEqual(c.exchange(text, len(expected)), expected)
        bad_band = c.command("EQ 3 32 1\n", re.compile("@E .*"))
        self.assertRegex(bad_band[0], r"^@E failed to set eq: .*band")
        showeq = c.command("SHOWEQ\n", "@SHOWEQ }")
        self.assertEqual(len(showeq), 66)
        self.assertEqual(showeq[1:7], ["@SHOWEQ 1 : 0 : 1.000000", "@SHOWEQ 2 : 0 : 1.000000",
                                       "@SHOWEQ 1 : 1 : 2.000000", "@SHOWEQ 2 : 1 : 2.000000",
                                       "@SHOWEQ 1 : 2 : 1.500000", "@SHOWEQ 2 : 2 : 1.000000"])
        self.assertEqual(showeq[17:19], ["@SHOWEQ 1 : 8 : 1.000000", "@SHOWEQ 2 : 8 : 0.500000"])
        eq_file = os.path.join(self.tmp, "flat.eq")
        with open(eq_file, "w") as f:
            f.write("# two bands\n2 3\n0.5 0.25\n")
        self.assertEqual(c.command("EQFILE %s\n" % eq_file, "@EQFILE done"), ["@EQFILE done"])
        self.assertEqual(c.command("SHOWEQ\n", "@SHOWEQ }")[1:5], ["@SHOWEQ 1 : 0 : 2.000000",
                                                                   "@SHOWEQ 2 : 0 : 3.000000",
                                                                   "@SHOWEQ 1 : 1 : 0.500000",
                                                                   "@SHOWEQ 2 : 1 : 0.250000"])
        help_block = c.command("HELP\n", "@H }")
        self.assertEqual(help_block[0], "@H {")
        self.assertIn("@H VOLUME/V <percent>: set volume in % (0..100...); float value", help_block)
        self.assertIn("@H PITCH <[+|-]value>: adjust playback speed (+0.01 is 1 % faster)", help_block)
        self.assertEqual(len(help_block), 38)
        self.assertEqual(c.quit(), 0)

    def test_sample_format_and_stream_facts_of_a_loaded_track(self):
        c = self.start()
        c.command("LOADPAUSED %s\n" % self.short_stream(), "@P 1")
        self.assertEqual(c.command("SAMPLE\n", re.compile("@SAMPLE .*")), ["@SAMPLE 0 132300"])
        c.command("JUMP 10\n", "@J 10")
        # Positions leave out the encoder delay of the sample's gapless data.
        self.assertEqual(c.command("SAMPLE\n", re.compile("@SAMPLE .*")), ["@SAMPLE %d 132300" % (11520 - 1105)])
        self.assertEqual(c.command("SCAN\n", "@SCAN done"), ["@SCAN done"])
        self.assertEqual(c.command("STATE\n", "@STATE }"), ["@STATE {", "@STATE accurate 1", "@STATE }"])
        self.assertEqual(c.quit(), 0)

    def test_unterminated_command_waits_for_its_line_end(self):
        c = self.start()
        c.command("LOADPAUSED %s\n" % self.long_stream(), "@P 1")
        since = c.mark()
        self.write_in_pieces(c, c.proc.stdin.fileno(), b"PAU")
        self.write_in_pieces(c, c.proc.stdin.fileno(), b"SE")
        # Nothing yet: the line has not ended.
        self.assertEqual(c.command("\n", "@P 2"), ["@P 2"])
        self.assertEqual(c.replies(since)[0], "@P 2")
        self.write_in_pieces(c, c.proc.stdin.fileno(), b"VOLU")
        got = c.command("ME 30\n", "@V 30.000000%")
        # (Playing now: the stream line may come first.)
        self.assertEqual([l for l in got if not l.startswith("@S ")], ["@V 30.000000%"])
        self.assertEqual(c.quit(), 0)

    def test_command_split_at_every_byte(self):
        c = self.start()
        self.check_commands_split_at_every_byte(c, c.proc.stdin.fileno())
        self.assertEqual(c.quit(), 0)

    def test_bursts_larger_than_one_read(self):
        c = self.start()
        self.check_bursts_larger_than_one_read(c, c.proc.stdin.fileno())
        self.assertEqual(c.quit(), 0)

    def test_unterminated_last_command_at_the_end_of_input(self):
        c = self.start()
        c.command("LOADPAUSED %s\n" % self.long_stream(), "@P 1")
        since = c.mark()
        c.send("PAUSE")
        c.proc.stdin.close()
        self.assertEqual(c.ended(), 0)
        self.assertEqual(c.replies(since)[:1], ["@P 2"])
        # A line over the limit is dropped at the end of input too.
        c = self.start()
        c.send("V " + "5" * 70000)
        c.proc.stdin.close()
        self.assertEqual(c.ended(), 0)
        self.assertEqual(c.lines()[1:], ["@E Command line too long (more than 65536 bytes)"])

    def test_relative_jump_after_a_seek_while_paused(self):
        c = self.start()
        c.command("LOADPAUSED %s\n" % self.short_stream(), "@P 1")
        self.assertEqual(c.command("SEEK 44100\n", "@K 44100"), ["@K 44100"])
        # Sample 44100 lies in frame 39 (the positions leave out the 1105
        # samples of encoder delay); the relative jumps start there.
        frame = (44100 + 1105) // 1152
        # SEEK -2304 goes back two frames exactly, to frame 36.
        for command, target in (("JUMP +0", frame), ("JUMP -1", frame - 1), ("SEEK -2304", None),
                                ("JUMP +2", frame - 1)):
            with self.subTest(command=command):
                got = c.exchange(command + "\n", 1)
                if target is not None:
                    self.assertEqual(got, ["@J %d" % target])
        self.assertEqual(c.command("SAMPLE\n", re.compile("@SAMPLE .*")),
                         ["@SAMPLE %d 132300" % ((frame - 1) * 1152 - 1105)])
        # A new track starts at frame 0, whatever the one before reached.
        c.command("LOADPAUSED %s\n" % self.short_stream(), "@P 1")
        self.assertEqual(c.command("JUMP +5\n", "@J 5"), ["@J 5"])
        self.assertEqual(c.quit(), 0)

    def test_jump_and_seek_past_the_end_land_at_the_end(self):
        c = self.start()
        c.command("LOADPAUSED %s\n" % self.short_stream(), "@P 1")
        # 116 frames, 132300 samples after the gapless cuts.
        cases = [
            ("JUMP 99999999\n", ["@J 116"]),
            ("SAMPLE\n", ["@SAMPLE 132300 132300"]),
            ("JUMP -10\n", ["@J 106"]),
            ("SEEK 99999999999\n", ["@K 132300"]),
            ("SAMPLE\n", ["@SAMPLE 132300 132300"]),
            ("SEEK +9223372036854775807\n", ["@K 132300"]),
            ("JUMP +9223372036854775807\n", ["@J 116"]),
            ("JUMP 99999999999s\n", ["@J 116"]),
            ("SEEK -99999999999999999999\n", ["@K 0"]),
        ]
        for text, expected in cases:
            with self.subTest(command=text):
                self.assertEqual(c.exchange(text, len(expected)), expected)
        # Playing from the end ends the track at once.
        c.command("JUMP 99999999\n", "@J 116")
        self.assertEqual(c.command("PAUSE\n", "@P 0"), ["@P 2", "@P 0"])
        self.assertEqual(c.quit(), 0)

    def test_carriage_return_line_ends_and_empty_lines(self):
        c = self.start()
        # CR LF, LF CR, CR CR and LF LF each end one line; empty lines get no reply.
        self.assertEqual(c.exchange("PAUSE\r\n\r\n\n\nPAUSE\rVOLUME 20\n\rSTOP\r\r", 4),
                         ["@P 0", "@P 0", "@V 20.000000%", "@P 0"])
        self.assertEqual(c.exchange("\n\r\nVOLUME 10\n", 1), ["@V 10.000000%"])
        self.assertEqual(c.quit(), 0)
        self.assertEqual(len(c.lines()), 6)

    def test_commands_after_quit_in_the_same_read_still_run(self):
        c = self.start()
        c.send("QUIT\nPAUSE\n")
        self.assertEqual(c.ended(), 0)
        self.assertEqual(c.lines(), ["@R SONIVO (VeKa) v8", "@P 0"])

    def test_end_of_input_ends_the_interface(self):
        c = self.start()
        c.command("LOAD %s\n" % self.long_stream(), "@P 2")
        c.proc.stdin.close()
        self.assertEqual(c.proc.wait(WAIT), 0)

    def test_load_list_lists_and_plays_the_chosen_entry(self):
        tracks = [self.short_stream(n) for n in ("one.mp3", "two.mp3", "three.mp3")]
        listing = os.path.join(self.tmp, "list.m3u")
        with open(listing, "w") as f:
            f.write("#EXTM3U\n%s\n\n%s\r\n#EXTINF:3,Two\n%s\n" % tuple(tracks))
        entries = ["@I LISTENTRY %d: %s" % (i + 1, t) for i, t in enumerate(tracks)]
        empty = os.path.join(self.tmp, "empty.m3u")
        with open(empty, "w") as f:
            f.write("#EXTM3U\n")
        c = self.start()
        cases = [
            ("LOADLIST -1 %s\nPAUSE\n" % listing, entries + ["@P 0"]),
            ("LOADLIST 0 %s\nPAUSE\n" % listing, entries + ["@I three", "@P 2", "@P 1"]),
            ("LOADLIST 2 %s\nPAUSE\n" % listing, entries + ["@I two", "@P 2", "@P 1"]),
            ("LOADLIST 7 %s\nSTOP\n" % listing, entries + ["@P 0"]),
            ("LOADLIST 2\n", ["@E empty list name"]),
            ("LOADLIST 2    \n", ["@E empty list name"]),
            ("LOADLIST 1 %s\n" % empty, ["@I LIST EMPTY"]),
            ("LOADLIST 1 %s/absent.m3u\n" % self.tmp, ["@I LIST EMPTY"]),
        ]
        for text, expected in cases:
            with self.subTest(command=text):
                self.assertEqual(c.exchange(text, len(expected)), expected)
        self.assertEqual(c.quit(), 0)

    def test_load_list_in_endless_loop_lists_one_pass(self):
        tracks = [self.short_stream(n) for n in ("one.mp3", "two.mp3")]
        listing = os.path.join(self.tmp, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(tracks) + "\n")
        c = self.start("--loop", "-1")
        got = c.command("LOADLIST -1 %s\nPAUSE\n" % listing, "@P 0")
        self.assertEqual(got, ["@I LISTENTRY 1: %s" % tracks[0], "@I LISTENTRY 2: %s" % tracks[0], "@P 0"])
        self.assertEqual(c.quit(), 0)

    def test_keep_open_holds_the_track_at_its_end(self):
        c = self.start("--keep-open")
        c.command("LOAD %s\n" % self.short_stream(), "@P 2")
        c.wait_for("@P 1")
        self.assertEqual(c.command("SEEK 0\n", "@K 0"), ["@K 0"])
        since = c.mark()
        self.assertEqual(c.command("PAUSE\n", "@P 2"), ["@P 2"])
        c.wait_for("@P 1", since)
        self.assertTrue(any(l.startswith("@F 0 ") for l in c.lines()[since:]))
        self.assertEqual(c.quit(), 0)

    def test_replies_to_standard_error_with_remote_err(self):
        c = RemoteClient(["-t", "--remote-err"])
        self.addCleanup(c.close)
        c.send("PAUSE\nQUIT\n")
        self.assertEqual(c.ended(), 0)
        self.assertEqual(c.raw, b"")
        self.assertEqual(c.errors, b"@R SONIVO (VeKa) v8\n@P 0\n")

    def test_quit_ends_the_buffer_process(self):
        # Raw output to standard output, paused: the buffer process has no
        # device to wait for.
        c = RemoteClient(["-s", "-b", "1024", "--remote-err"])
        self.addCleanup(c.close)
        c.send("LOADPAUSED %s\n" % self.long_stream())
        end = time.time() + WAIT
        children = []
        while not children and time.time() < end:
            try:
                with open("/proc/%d/task/%d/children" % (c.proc.pid, c.proc.pid)) as f:
                    children = [int(x) for x in f.read().split()]
            except OSError:
                pass
            time.sleep(0.05)
        self.assertEqual(len(children), 1, "no buffer process")
        c.send("QUIT\n")
        self.assertEqual(c.ended(), 0)
        with self.assertRaises(ProcessLookupError):
            os.kill(children[0], 0)

    def test_track_end_plays_what_the_buffer_holds(self):
        # The sample is shorter than the ring, so it never reaches the
        # buffer process's preload level: the end of the track lets it play.
        expected = subprocess.run([CONFIG["player"], "-q", "-s", CONFIG["sample"]], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, check=True).stdout
        c = RemoteClient(["-s", "-b", "1024", "--remote-err"])
        self.addCleanup(c.close)
        c.send("LOAD %s\n" % CONFIG["sample"])
        end = time.time() + WAIT
        with c.cond:
            while len(c.raw) < len(expected) and time.time() < end:
                c.cond.wait(max(0.0, end - time.time()))
        c.send("QUIT\n")
        self.assertEqual(c.ended(), 0)
        self.assertTrue(c.raw == expected, "%d of %d bytes played" % (len(c.raw), len(expected)))

    def test_output_that_could_not_be_written_ends_with_133(self):
        # A size limit in mid-file and one at the file's last byte (the
        # header rewrite at the close fails), written by the player itself
        # and by the buffer process.
        whole = os.path.join(self.tmp, "whole.wav")
        subprocess.run([CONFIG["player"], "-q", "-w", whole, CONFIG["sample"]], check=True)
        out = os.path.join(self.tmp, "out.wav")
        for limit in (100 * 1024, os.path.getsize(whole) - 1):
            for buffered in ([], ["-b", "1024"]):
                with self.subTest(limit=limit, buffer=buffered):
                    def set_limit():
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        import resource
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    p = subprocess.Popen([CONFIG["player"], "-R", *buffered, "-w", out], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=set_limit)
                    errors = bytearray()
                    reader = threading.Thread(target=lambda: errors.extend(p.stderr.read()), daemon=True)
                    reader.start()
                    p.stdin.write(("LOAD %s\n" % CONFIG["sample"]).encode())
                    p.stdin.flush()
                    # The write at the limit has failed once the file stops
                    # growing there and the error is reported (the buffer
                    # process, slow under an emulator, may take a while).
                    end = time.time() + WAIT
                    while time.time() < end and (not os.path.exists(out) or os.path.getsize(out) < limit):
                        time.sleep(0.02)
                    # (When the failing write is the header's at the close,
                    # no error comes before QUIT: a few seconds are waited.)
                    error_end = min(end, time.time() + 5)
                    while time.time() < error_end and b"Error in writing audio" not in errors and p.poll() is None:
                        time.sleep(0.02)
                    try:
                        p.stdin.write(b"QUIT\n")
                        p.stdin.close()
                    except BrokenPipeError:
                        pass  # the player has ended already
                    p.stdout.read()
                    p.wait(WAIT)
                    reader.join(WAIT)
                    err = bytes(errors)
                    self.assertEqual(p.returncode, 133, err.decode(errors="replace"))
                    self.assertIn(b"error: Error in writing audio (File too large?)!\n", err)

    def test_id3v1_lines_and_text_made_safe(self):
        path = os.path.join(self.tmp, "v1.mp3")
        with open(path, "wb") as f:
            f.write(sample_bytes()[INFO_FRAME:] + id3v1_tag("Ti\ntle", "Artist", "Album", "1999", "Note", 5, 17))
        c = self.start()
        got = c.command("LOADPAUSED %s\n" % path, "@P 1")
        text = "Ti?tle".ljust(30) + "Artist".ljust(30) + "Album".ljust(30) + "1999" + "Note".ljust(28) + " \x05"
        self.assertEqual(got, ["@I ID3:" + text.replace("\x05", "?") + "Rock", "@I ID3.genre:17", "@I ID3.track:5",
                               "@P 1"])
        self.assertEqual(c.quit(), 0)

    def test_id3v1_text_is_utf8_of_fixed_width(self):
        # Latin-1 fields (one with a C1 control), a UTF-8 one and a UTF-8 one
        # whose last character the field's end cuts: each is 30 characters wide.
        cut = "x" * 28 + "€"
        path = os.path.join(self.tmp, "v1_text.mp3")
        with open(path, "wb") as f:
            f.write(sample_bytes()[INFO_FRAME:] + id3v1_tag("Café del Mar", "Björk Guðmundsdóttir".encode(),
                                                          cut.encode(), "1999", "No\x85l", 0, 17))
        c = self.start()
        got = c.command("LOADPAUSED %s\n" % path, "@P 1")
        text = ("Café del Mar".ljust(30) + "Björk Guðmundsdóttir".ljust(30) + "x" * 28 + "  " + "1999" +
                "No?l".ljust(30))
        self.assertEqual(got, ["@I ID3:" + text + "Rock", "@I ID3.genre:17", "@P 1"])
        self.assertEqual(c.quit(), 0)


class RemoteFifo(RemoteCase, EndingSignalsInRemoteMode):
    """The protocol over a FIFO named with --fifo."""

    def wait_for_fifo(self, path, client):
        end = time.time() + WAIT
        while time.time() < end:
            try:
                if os.path.stat.S_ISFIFO(os.stat(path).st_mode):
                    return
            except FileNotFoundError:
                pass  # between the removal of the old file and the new FIFO
            self.assertIsNone(client.proc.poll())
            time.sleep(0.01)
        self.fail("no FIFO at %s" % path)

    def test_writers_one_after_another_and_quit_removes_the_fifo(self):
        fifo = os.path.join(self.tmp, "control")
        os.mkfifo(fifo)  # a stale FIFO that no one reads is replaced
        c = RemoteClient(["-t", "--fifo", fifo], stdin=subprocess.DEVNULL)
        self.addCleanup(c.close)
        # The greeting comes before the FIFO has a writer.
        c.wait_for("@R SONIVO (VeKa) v8")
        # The first writer must reach the player's new FIFO, not the stale
        # one it replaces (a writer can open a FIFO without waiting only when
        # a reader has it open: the stale one has none).
        end = time.time() + WAIT
        while True:
            try:
                first_writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as e:
                if e.errno not in (errno.ENXIO, errno.ENOENT):
                    raise
            self.assertIsNone(c.proc.poll())
            self.assertLess(time.time(), end, "the player never opened its FIFO")
            time.sleep(0.01)
        os.set_blocking(first_writer, True)
        track = self.long_stream()
        with open(first_writer, "w") as w:
            w.write("LOADPAUSED %s\n" % track)
        c.wait_for("@P 1")
        self.assertIsNone(c.proc.poll(), "the end of the first writer ended the interface")
        since = c.mark()
        with open(fifo, "w") as w:
            w.write("PAUSE\n")
            w.flush()
            c.wait_for("@P 2", since)
            w.write("STOP\n")
        c.wait_for("@P 0", since)
        since = c.mark()
        with open(fifo, "w") as w:
            w.write("VOLUME 30\nQUIT\n")
        self.assertEqual(c.ended(), 0)
        self.assertEqual(c.replies(since), ["@V 30.000000%"])
        self.assertFalse(os.path.exists(fifo))

    def test_only_a_fifo_no_one_reads_is_replaced(self):
        """Anything else at the path stays as it is: a file, a folder, a
        link, and the FIFO of a player that still reads it, which stays
        reachable."""
        kept = os.path.join(self.tmp, "kept")
        with open(kept, "w") as f:
            f.write("what the user had\n")
        not_fifo = "error: The FIFO path %s exists and is not a FIFO: refusing to replace it.\n"
        cases = [("file", lambda path: os.link(kept, path), not_fifo),
                 ("folder", os.mkdir, not_fifo),
                 ("link to a file", lambda path: os.symlink(kept, path), not_fifo)]
        for name, make, message in cases:
            with self.subTest(name):
                path = os.path.join(self.tmp, name.replace(" ", "_"))
                make(path)
                before = os.lstat(path)
                c = RemoteClient(["-t", "--fifo", path], stdin=subprocess.DEVNULL)
                self.addCleanup(c.close)
                self.assertEqual(c.ended(), 1)
                self.assertIn((message % path).encode(), c.errors)
                after = os.lstat(path)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                with open(kept) as f:
                    self.assertEqual(f.read(), "what the user had\n")
        fifo = os.path.join(self.tmp, "shared_fifo")
        first = RemoteClient(["-t", "--fifo", fifo], stdin=subprocess.DEVNULL)
        self.addCleanup(first.close)
        self.wait_for_fifo(fifo, first)
        # Once a writer is there, the first player has its FIFO open for reading.
        with open(fifo, "w") as w:
            end = time.time() + WAIT
            while not any(os.path.realpath(os.path.join("/proc/%d/fd" % first.proc.pid, fd)) == fifo
                          for fd in os.listdir("/proc/%d/fd" % first.proc.pid)):
                self.assertLess(time.time(), end, "the first player never opened its FIFO")
                time.sleep(0.01)
            inode = os.stat(fifo).st_ino
            second = RemoteClient(["-t", "--fifo", fifo], stdin=subprocess.DEVNULL)
            self.addCleanup(second.close)
            self.assertEqual(second.ended(), 1)
            self.assertIn(b"error: Another process reads the FIFO %s: refusing to replace it.\n" % fifo.encode(),
                          second.errors)
            self.assertEqual(os.stat(fifo).st_ino, inode)
            since = first.mark()
            w.write("VOLUME 30\nQUIT\n")
        self.assertEqual(first.ended(), 0)
        self.assertEqual(first.replies(since), ["@V 30.000000%"])

    def test_ending_signals_complete_the_file(self):
        fifo = os.path.join(self.tmp, "control")

        def control(out):
            c = RemoteClient(["-w", out, "--fifo", fifo], stdin=subprocess.DEVNULL)
            self.addCleanup(c.close)
            self.wait_for_fifo(fifo, c)
            writer = open(fifo, "w")
            self.addCleanup(writer.close)

            def send(text):
                writer.write(text)
                writer.flush()
            return c, send
        self.signalled_runs(control)

    def start_with_fifo(self):
        fifo = os.path.join(self.tmp, "control")
        c = RemoteClient(["-t", "--fifo", fifo], stdin=subprocess.DEVNULL)
        self.addCleanup(c.close)
        c.wait_for("@R SONIVO (VeKa) v8")
        self.wait_for_fifo(fifo, c)
        return c, fifo

    def test_commands_split_at_every_byte_and_bursts(self):
        c, fifo = self.start_with_fifo()
        fd = os.open(fifo, os.O_WRONLY)
        try:
            self.check_commands_split_at_every_byte(c, fd)
            self.check_bursts_larger_than_one_read(c, fd)
            os.write(fd, b"QUIT\n")
        finally:
            os.close(fd)
        self.assertEqual(c.ended(), 0)

    def test_unterminated_last_command_of_a_writer(self):
        c, fifo = self.start_with_fifo()
        with open(fifo, "w") as w:
            w.write("LOADPAUSED %s\nPAUSE" % self.long_stream())
        # The writer's end handled "PAUSE" as a command.
        c.wait_for("@P 2")
        since = c.mark()
        # The next writer's text is a line of its own.
        with open(fifo, "w") as w:
            w.write("SE\nSTOP")
        c.wait_for("@P 0", since)
        with open(fifo, "w") as w:
            w.write("QUIT")
        self.assertEqual(c.ended(), 0)
        self.assertEqual([l for l in c.replies(since) if not l.startswith("@S ")],
                         ["@E Unknown command or no arguments: SE", "@P 0"])
        self.assertFalse(os.path.exists(fifo))

    def test_fifo_that_cannot_be_made(self):
        fifo = os.path.join(self.tmp, "no such folder", "control")
        c = RemoteClient(["-t", "--fifo", fifo], stdin=subprocess.DEVNULL)
        self.addCleanup(c.close)
        self.assertEqual(c.ended(), 1)
        self.assertEqual(c.lines(), ["@R SONIVO (VeKa) v8"])
        self.assertIn(b"error: Failed to create FIFO at %s (No such file or directory)\n" % fifo.encode(),
                      c.errors)


class RemoteSoak(RemoteCase):
    """Ten thousand random commands, valid and not, against a player that
    decodes to test output: it must never crash, never stop answering, and
    every reply line must begin with "@"."""

    COMMANDS = 10000

    def random_garbage(self, rng, length):
        # No "q" (a bare "q" line would quit), no line ends; control bytes,
        # zero bytes and bytes above 0x7f included.
        alphabet = bytes(b for b in range(256) if b not in b"qQ\r\n")
        return bytes(rng.choice(alphabet) for _ in range(length))

    def make_command(self, rng, tracks, listing, eq_file, late):
        kind = rng.randrange(100)
        track = rng.choice(tracks)
        number = lambda: str(rng.choice([0, 1, 5, 100, 1000, 10 ** 6, 2 ** 31, 2 ** 63 - 1, -1, -100, -(2 ** 40)]))
        sign = lambda: rng.choice(["", "+", "-"])
        if kind < 6:
            return rng.choice(["LOAD", "load", "L"]) + " " + track
        if kind < 9:
            return rng.choice(["LOADPAUSED", "LP"]) + " " + track
        if kind < 11:
            return "LOADLIST %s %s" % (rng.choice(["-1", "0", "1", "2", "9", ""]), rng.choice([listing, ""]))
        if kind < 20:
            return rng.choice(["PAUSE", "P", "p", "STOP", "S", "s"])
        if kind < 28:
            return "%s %s%s" % (rng.choice(["SEEK", "K", "seek"]), sign(), number().lstrip("-"))
        if kind < 36:
            unit = rng.choice(["", "s", "s", "x"])
            value = rng.choice([number(), "%.3f" % rng.uniform(-100, 100), "1e308", "nan", "inf", "-inf"])
            return "%s %s%s%s" % (rng.choice(["JUMP", "J"]), sign(), value.lstrip("-"), unit)
        if kind < 40:
            return "VOLUME %s" % rng.choice([number(), "%.2f" % rng.uniform(-50, 500), "nan", "1e309", "x"])
        if kind < 43:
            return "RVA %s" % rng.choice(["off", "mix", "radio", "album", "audiophile", "loud", ""])
        if kind < 47:
            return "EQ %s %s %s" % (rng.choice(["1", "2", "3", "0", "4", "0x3", "-1"]),
                                    rng.choice(["0", "31", "32", "-1", "017", "0x1f"]),
                                    rng.choice(["1", "0.5", "1e300", "-3", "nan", "x"]))
        if kind < 49:
            return "SEQ %s %s %s" % tuple(rng.choice(["0", "1", "2.5", "3", "4", "-1", "nan", ""]) for _ in range(3))
        if kind < 51:
            return "PITCH %s" % rng.choice(["0", "0.01", "-0.5", "+0.2", "x", "1e308"])
        if kind < 53:
            return "EQFILE %s" % rng.choice([eq_file, os.path.join(self.tmp, "absent.eq")])
        if kind < 62:
            return rng.choice(["SAMPLE", "FORMAT", "STATE", "SCAN", "TAG", "T", "HELP", "H", "SILENCE" if late else "STATE"])
        if kind < 66:
            return rng.choice(["", " ", "\t", "JUMP", "LOAD", "SEEK ", "x y", "  LOAD  "])
        if kind < 68:
            # Long lines: one of exactly 2047 bytes (a whole read with its line
            # feed) and one of 5000 (cut by the reads).
            return "V " + "9" * (rng.choice([2047, 5000]) - 2)
        return self.random_garbage(rng, rng.randrange(1, 60)).decode("latin-1")

    def probe(self, c):
        """The player still answers: STATE gets its block (resent if a read
        happened to cut it)."""
        for _ in range(5):
            since = c.mark()
            c.send("STATE\n")
            try:
                c.wait_for("@STATE }", since, timeout=WAIT)
                return
            except AssertionError:
                if c.proc.poll() is not None:
                    raise
        self.fail("the player stopped answering")

    def test_random_commands(self):
        rng = random.Random(int(os.environ.get("SONIVO_SOAK_SEED", "15")))
        tracks = [self.short_stream(), self.long_stream(), self.tagged_stream()]
        listing = os.path.join(self.tmp, "list.m3u")
        with open(listing, "w") as f:
            f.write("#EXTM3U\n" + "\n".join(tracks) + "\n")
        eq_file = os.path.join(self.tmp, "bands.eq")
        with open(eq_file, "w") as f:
            f.write("1 1\n0.5 2\n")
        c = self.start(cwd=self.tmp)
        # SILENCE only near the end, so that most of the run has "F" lines.
        lines = [self.make_command(rng, tracks, listing, eq_file, i > self.COMMANDS * 9 // 10)
                 for i in range(self.COMMANDS)]
        for i, line in enumerate(lines):
            low = line.strip().lower()
            self.assertNotIn(low, ("q", "quit"))
            self.assertFalse(re.match(r"(?i)\s*(l|load|lp|loadpaused)[ \t]+-", line), line)
            try:
                c.send(line.encode("latin-1") + b"\n")
            except BrokenPipeError:
                c.proc.wait(WAIT)
                self.fail("the player ended at command %d (%r) with status %s; standard error: %r; last commands: %r" %
                          (i, line, c.proc.returncode, c.errors[-2000:], lines[max(0, i - 10):i]))
            if i % 20 == 19:
                time.sleep(0.003)  # frames are decoded only while no command waits
            if i % 500 == 499:
                self.probe(c)
                self.assertIsNone(c.proc.poll())
        self.probe(c)
        self.assertEqual(c.quit(timeout=60), 0, c.errors[-2000:])
        bad = [l for l in c.raw.split(b"\n")[:-1] if not l.startswith(b"@")]
        self.assertEqual(bad, [])
        self.assertTrue(c.raw.endswith(b"\n"))
        self.assertNotIn(b"runtime error", c.errors)
        self.assertNotIn(b"AddressSanitizer", c.errors)


GROUPS = {
    "keys": TerminalKeys,
    "remote": RemotePipe,
    "fifo": RemoteFifo,
    "soak": RemoteSoak,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    args = parser.parse_args()
    CONFIG.update(player=os.path.abspath(args.player), sample=os.path.abspath(args.sample))
    return harness.exit_status(harness.run_groups(GROUPS, args.group))


if __name__ == "__main__":
    sys.exit(main())
