#!/usr/bin/env python3
"""End-to-end tests of the player's JSON control socket and its MPRIS
interface: a client drives whole sessions against real files (positions
checked against the decoded samples), several clients at once, a soak of
random requests, the socket file's rules; MPRIS on a private session bus
started here (dbus-daemon), called with gdbus as a desktop does. The player
decodes to raw output (-s) that the test reads, or starts paused, so that
nothing races the end of a track."""

import argparse
import json
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import net_server as ns
from harness import exit_status, run_groups

CONFIG = {}
WAIT = 30  # generous bound for anything the player is to do
RATE = 44100


def decode(path):
    """The sample's raw s16 stereo decode by the player itself."""
    return subprocess.run([CONFIG["player"], "-q", "-s", path], stdout=subprocess.PIPE, check=True,
                          timeout=WAIT).stdout


class Player:
    """A player with a JSON socket; its raw output collected in a thread."""

    def __init__(self, tmp, options, tracks=(), env=None, pace=None):
        self.pace = pace  # bytes of output read per second, or as fast as it comes
        self.path = os.path.join(tmp, "ipc.sock")
        self.proc = subprocess.Popen([CONFIG["player"], "-q", "--input-ipc-server", self.path] + options + list(tracks),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self.output = bytearray()
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()
        # The socket answers once the player listens (a stale file of a
        # killed player may be there before).
        end = time.time() + WAIT
        while True:
            if self.proc.poll() is not None or time.time() > end:
                raise AssertionError("no socket: %r" % self.proc.stderr.read())
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(self.path)
                break
            except OSError:
                time.sleep(0.01)
            finally:
                probe.close()
        self.clients = []

    def _collect(self):
        while True:
            chunk = self.proc.stdout.read1(65536 if not self.pace else self.pace // 20)
            if not chunk:
                return
            self.output += chunk
            if self.pace:
                time.sleep(len(chunk) / self.pace)

    def client(self):
        c = Client(self.path)
        self.clients.append(c)
        return c

    def ended(self):
        status = self.proc.wait(WAIT)
        self.reader.join(WAIT)
        for c in self.clients:
            c.close()
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(WAIT)


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(WAIT)
        self.pending = b""
        self.events = []  # events not yet waited for
        self.seen = []    # every event, in order
        self.next_id = 1

    def close(self):
        self.sock.close()

    def line(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the player closed the socket")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        message = json.loads(line)
        if "event" in message:
            self.seen.append(message)
        return message

    def reply(self):
        """The next line that is no event (events that come first are kept)."""
        while True:
            message = self.line()
            if "event" not in message:
                return message
            self.events.append(message)

    def request(self, *command):
        rid = self.next_id
        self.next_id += 1
        self.sock.sendall((json.dumps({"command": list(command), "request_id": rid}) + "\n").encode())
        while True:
            message = self.line()
            if message.get("request_id") == rid:
                return message
            self.events.append(message)

    def get(self, name):
        reply = self.request("get_property", name)
        return reply.get("data") if reply["error"] == "success" else reply["error"]

    def wait_value(self, name, value):
        """Requests are carried out soon after their reply: waits (within the
        bound) until the property shows their effect."""
        end = time.time() + WAIT
        while True:
            current = self.get(name)
            if current == value:
                return
            if time.time() > end:
                raise AssertionError("%s stayed %r, not %r" % (name, current, value))
            time.sleep(0.02)

    def wait_event(self, predicate, what):
        """The first event (kept or new) that `predicate` accepts."""
        end = time.time() + WAIT
        while True:
            for i, e in enumerate(self.events):
                if predicate(e):
                    del self.events[:i + 1]
                    return e
            if time.time() > end:
                raise AssertionError("no %s among %r" % (what, self.events))
            self.events.append(self.line())

    def wait_for(self, name, what=None):
        return self.wait_event(lambda e: e.get("event") == name, what or name)


def id3_frame(name, body):
    """An ID3v2.3 frame: plain 32-bit size, no flags."""
    return name.encode() + len(body).to_bytes(4, "big") + b"\x00\x00" + body


def id3_tag(frames):
    size = len(frames)
    return b"ID3\x03\x00\x00" + bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127]) + frames


def text_frame(name, text):
    return id3_frame(name, b"\x00" + text.encode())


def chapter_frame(element, start_ms, end_ms, title):
    body = element.encode() + b"\x00" + start_ms.to_bytes(4, "big") + end_ms.to_bytes(4, "big") + b"\xff" * 8
    return id3_frame("CHAP", body + text_frame("TIT2", title))


class FrontCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sonivo-frontend-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def player(self, options, tracks=(), env=None, pace=None):
        p = Player(self.tmp, options, tracks, env, pace)
        self.addCleanup(p.kill)
        return p


class JsonSocket(FrontCase):
    def test_a_whole_session(self):
        """Paused from the start: load, seek by seconds and by percent, each
        landing on the sample asked for (the output after it is the decode
        from there), observe position and pause, play to the end, quit."""
        sample = CONFIG["sample"]
        reference = decode(sample)
        # Output read at twice the speed of playback: position changes come
        # while the track plays.
        p = self.player(["-s", "--idle"], pace=2 * 4 * RATE)
        c = p.client()
        self.assertEqual(c.get("idle-active"), True)
        self.assertEqual(c.request("observe_property", 1, "pause")["error"], "success")
        self.assertEqual(c.request("set_property", "pause", True)["error"], "success")
        c.wait_event(lambda e: e.get("name") == "pause" and e.get("data") is True, "pause change")
        self.assertEqual(c.request("loadfile", sample)["error"], "success")
        c.wait_for("file-loaded")
        self.assertEqual(c.get("path"), sample)
        self.assertEqual(c.get("duration"), 3.0)
        self.assertEqual(c.get("duration-samples"), 3 * RATE)
        self.assertEqual(c.get("audio-params"),
                         {"samplerate": RATE, "channel-count": 2, "channels": "stereo", "format": "s16"})
        for seek, sample_pos in ((["seek", 1.5, "absolute"], 66150), (["seek", 25, "absolute-percent"], 33075),
                                 (["seek", 0.5, "relative"], 55125)):
            with self.subTest(seek=seek):
                self.assertEqual(c.request(*seek)["error"], "success")
                c.wait_for("seek")
                end = time.time() + WAIT
                while c.get("sample-pos") != sample_pos:
                    self.assertLess(time.time(), end, "the seek did not land on %d" % sample_pos)
                    time.sleep(0.02)
        self.assertEqual(len(p.output), 0, "nothing is played while paused")
        self.assertEqual(c.request("observe_property", 2, "time-pos")["error"], "success")
        self.assertEqual(c.request("cycle", "pause")["error"], "success")
        c.wait_for("unpause")
        ended = c.wait_for("end-file")
        self.assertEqual(ended["reason"], "eof")
        c.wait_for("idle")
        expected = reference[55125 * 4:]
        end = time.time() + WAIT
        while len(p.output) < len(expected) and time.time() < end:
            time.sleep(0.05)  # the reader takes the rest at its pace
        self.assertEqual(bytes(p.output), expected)
        self.assertEqual(c.get("eof-reached"), True)
        positions = [e["data"] for e in c.seen if e.get("name") == "time-pos" and "data" in e]
        self.assertTrue(positions, "no position changes were sent")
        self.assertLess(len(positions), 40, "position changes are sent a few times a second, not per frame")
        self.assertEqual(c.request("quit")["error"], "success")
        c.wait_for("shutdown")
        self.assertEqual(p.ended(), 0)
        self.assertFalse(os.path.exists(p.path), "the socket file is removed at exit")

    def test_playlist_moves_and_end_reasons(self):
        """Two tracks: next and previous move through the list (start-file
        names the entry), a missing file ends with an error, quit ends the
        player with reason quit."""
        sample = CONFIG["sample"]
        missing = os.path.join(self.tmp, "missing.mp3")
        p = self.player(["-t", "--idle"])
        c = p.client()
        c.request("set_property", "pause", True)
        c.request("loadfile", sample)
        c.request("loadfile", sample, "append")
        c.wait_for("file-loaded")
        c.wait_value("playlist-count", 2)
        self.assertEqual(c.get("playlist-pos"), 0)
        c.request("playlist-next")
        self.assertEqual(c.wait_for("end-file")["reason"], "stop")
        self.assertEqual(c.wait_for("start-file")["playlist_entry_id"], 2)
        c.wait_for("file-loaded")
        c.request("playlist-prev")
        self.assertEqual(c.wait_for("start-file")["playlist_entry_id"], 1)
        c.wait_for("file-loaded")
        self.assertEqual(c.get("playlist-pos"), 0)
        c.request("loadfile", missing)
        error = c.wait_event(lambda e: e.get("event") == "end-file" and e.get("reason") == "error", "error end")
        self.assertIn("missing.mp3", error["file_error"])
        c.request("loadfile", sample)
        c.wait_for("file-loaded")
        c.request("quit")
        self.assertEqual(c.wait_for("end-file")["reason"], "quit")
        self.assertEqual(p.ended(), 2, "one of the tracks failed")

    def test_clients_bad_requests_and_a_soak(self):
        """Several clients; one leaves in the middle of its replies; bad
        JSON, a huge line and unknown commands get errors; 10,000 random
        requests, then a property read is still answered at once."""
        p = self.player(["-t", "--idle"])
        a, b = p.client(), p.client()
        b.sock.sendall(b'{"command": ["get_property", "playlist"]}\n' * 2000)
        b.close()
        self.assertEqual(a.request("get_property", "idle-active")["data"], True)
        a.sock.sendall(b"this is no json\n")
        self.assertEqual(a.reply()["error"], "invalid JSON")
        a.sock.sendall(b"x" * 100000 + b"\n")
        self.assertIn("too long", a.reply()["error"])
        self.assertEqual(a.request("frobnicate")["error"], "unknown command")
        rng = random.Random(7)
        requests = [["get_property", "pause"], ["get_property", "nonsense"], ["seek", "x"], ["set_property", "volume", 50],
                    ["set_property", "volume", "loud"], ["cycle", "volume"], ["observe_property", 9, "volume"],
                    ["unobserve_property", 9], ["get_property", "playlist"], ["loadfile"]]
        lines = []
        for i in range(10000):
            if rng.random() < 0.1:
                lines.append(b"{broken" + bytes([rng.randrange(32, 127)]) + b"\n")
            else:
                lines.append((json.dumps({"command": rng.choice(requests), "request_id": i}) + "\n").encode())
        sender = threading.Thread(target=a.sock.sendall, args=(b"".join(lines),))
        sender.start()
        answered = 0
        while answered < 10000:
            message = a.line()
            if "error" in message:
                answered += 1
        sender.join(WAIT)
        started = time.time()
        self.assertEqual(a.request("get_property", "volume")["data"], 50.0)
        self.assertLess(time.time() - started, WAIT)
        self.assertIsNone(p.proc.poll(), "the player is still there")
        a.request("quit")
        self.assertEqual(p.ended(), 0)

    def test_a_radio_stream_sends_its_titles(self):
        """A loopback ICY stream: each title comes as metadata-update, with
        media-title, metadata's icy-title and icy-name following it; the
        end of the stream (a server that closes, reconnection off) ends the
        track with reason eof."""
        with open(CONFIG["sample"], "rb") as f:
            audio = f.read()
        titles = [b"StreamTitle='First song';", b"StreamTitle='Second song';"]
        server = ns.LoopbackServer({"/radio": ns.stream_route(ns.icy_interleave(audio, 16000, titles),
                                                              icy_interval=16000,
                                                              extra=[("icy-name", "Loopback FM")])})
        self.addCleanup(server.close)
        p = self.player(["-s", "--idle", "--reconnect", "0"], pace=2 * 4 * RATE)
        c = p.client()
        c.request("observe_property", 1, "media-title")
        c.request("loadfile", server.url("/radio"))
        c.wait_for("file-loaded")
        shown = []
        for title in ("First song", "Second song"):
            c.wait_for("metadata-update")
            end = time.time() + WAIT
            while c.get("media-title") != title:
                self.assertLess(time.time(), end, "media-title never became %r" % title)
                time.sleep(0.02)
            shown.append(c.get("metadata").get("icy-title"))
            self.assertEqual(c.get("icy-name"), "Loopback FM")
        self.assertEqual(shown, ["First song", "Second song"])
        self.assertEqual(c.wait_for("end-file")["reason"], "eof")
        changes = [e.get("data") for e in c.seen if e.get("name") == "media-title"]
        self.assertIn("First song", changes)
        self.assertIn("Second song", changes)
        c.request("quit")
        self.assertEqual(p.ended(), 0)

    def test_a_lost_connection_is_an_event(self):
        """A live stream whose server closes and then answers 503: the
        socket hears of each attempt, then of the giving up."""
        with open(CONFIG["sample"], "rb") as f:
            audio = f.read()
        live = ns.stream_route(ns.icy_interleave(audio, 16000, [b"StreamTitle='Live';"]), icy_interval=16000)
        calls = []

        def once_then_unavailable(server, conn, request):
            calls.append(request)
            if len(calls) == 1:
                return live(server, conn, request)
            return ns.respond(conn, "503 Service Unavailable")
        server = ns.LoopbackServer({"/live": once_then_unavailable})
        self.addCleanup(server.close)
        p = self.player(["-t", "--idle", "--reconnect", "1"])
        c = p.client()
        c.request("loadfile", server.url("/live"))
        first = c.wait_for("reconnect")
        self.assertEqual((first["reason"], first["attempt"], first["attempts"], first["pause"]),
                         ("connection closed", 1, 1, 0.5))
        last = c.wait_for("reconnect")
        self.assertEqual((last["attempt"], last["attempts"]), (0, 1))
        self.assertEqual(c.wait_for("end-file")["reason"], "error")
        c.request("quit")
        self.assertEqual(p.ended(), 1, "the only track failed")

    def test_chapters_are_listed_and_a_chapter_is_a_seek_target(self):
        """A chapter book of three: chapter-list names them with their start,
        setting chapter seeks to its start, chapter tells which one plays."""
        path = os.path.join(self.tmp, "book.mp3")
        tag = id3_tag(chapter_frame("ch1", 0, 1000, "Intro") + chapter_frame("ch2", 1000, 2000, "Middle") +
                      chapter_frame("ch3", 2000, 3000, "End"))
        with open(CONFIG["sample"], "rb") as f, open(path, "wb") as out:
            out.write(tag + f.read())
        p = self.player(["-t", "--idle"])
        c = p.client()
        c.request("set_property", "pause", True)
        c.request("loadfile", path)
        c.wait_for("file-loaded")
        self.assertEqual(c.get("chapter-list"), [{"title": "Intro", "time": 0.0}, {"title": "Middle", "time": 1.0},
                                                 {"title": "End", "time": 2.0}])
        self.assertEqual(c.get("chapter"), 0)
        self.assertEqual(c.request("set_property", "chapter", 2)["error"], "success")
        c.wait_for("seek")
        self.assertEqual(c.get("sample-pos"), 2 * RATE)
        end = time.time() + WAIT
        while c.get("chapter") != 2:
            self.assertLess(time.time(), end, "the chapter property never followed the seek")
            time.sleep(0.02)
        self.assertEqual(c.request("set_property", "chapter", -1)["error"], "invalid parameter")
        c.request("quit")
        self.assertEqual(p.ended(), 0)

    def test_socket_file_rules(self):
        """Mode 0600; a regular file at the path is refused and left as it
        is; a socket left by a killed player is replaced."""
        path = os.path.join(self.tmp, "ipc.sock")
        with open(path, "w") as f:
            f.write("keep me")
        r = subprocess.run([CONFIG["player"], "-q", "-t", "--input-ipc-server", path, CONFIG["sample"]],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"exists and is not a socket: refusing to replace it.", r.stderr)
        with open(path) as f:
            self.assertEqual(f.read(), "keep me")
        os.remove(path)
        first = self.player(["-t", "--idle"])
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        first.proc.kill()
        first.proc.wait(WAIT)
        self.assertTrue(os.path.exists(path), "a killed player leaves its socket")
        second = self.player(["-t", "--idle"])
        c = second.client()
        self.assertEqual(c.get("idle-active"), True)
        c.request("quit")
        self.assertEqual(second.ended(), 0)

    def test_remote_mode_shares_the_line_protocols_operations(self):
        """With -R, a pause asked for on the socket is the line protocol's
        PAUSE: its client sees "@P 1"."""
        path = os.path.join(self.tmp, "ipc.sock")
        proc = subprocess.Popen([CONFIG["player"], "-R", "-t", "--input-ipc-server", path],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        proc.stdin.write(("LOADPAUSED %s\n" % CONFIG["sample"]).encode())
        proc.stdin.flush()
        replies = []
        while b"@P 1\n" not in replies:
            replies.append(proc.stdout.readline())
        end = time.time() + WAIT
        while not os.path.exists(path):
            self.assertLess(time.time(), end)
            time.sleep(0.01)
        c = Client(path)
        # The state the socket shows follows the line protocol's within a moment.
        end = time.time() + WAIT
        while c.get("pause") is not True:
            self.assertLess(time.time(), end, "the pause never showed on the socket")
            time.sleep(0.02)
        self.assertEqual(c.get("path"), CONFIG["sample"])
        c.request("seek", 2, "absolute")
        line = proc.stdout.readline()
        self.assertEqual(line, b"@K 88200\n")
        c.request("set_property", "pause", False)
        self.assertEqual(proc.stdout.readline(), b"@P 2\n")
        c.close()
        proc.stdin.write(b"QUIT\n")
        proc.stdin.close()
        self.assertEqual(proc.wait(WAIT), 0)


def have_bus_tools():
    return shutil.which("dbus-daemon") and shutil.which("gdbus")


class Mpris(FrontCase):
    def setUp(self):
        super().setUp()
        if not have_bus_tools():
            self.skipTest("dbus-daemon or gdbus not installed")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(self.bus.wait, WAIT)
        self.addCleanup(self.bus.terminate)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.stdout.readline().decode().strip())

    def gdbus(self, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.sonivo",
                            "--object-path", "/org/mpris/MediaPlayer2", "--method"] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, timeout=WAIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode().strip()

    def status(self):
        return self.gdbus("org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "PlaybackStatus")

    def wait_status(self, expected):
        end = time.time() + WAIT
        while self.status() != expected:
            self.assertLess(time.time(), end, "PlaybackStatus never became " + expected)
            time.sleep(0.05)

    def tagged_sample(self):
        """The sample with an ID3v2.3 tag of title, artist and album."""
        tag = id3_tag(text_frame("TIT2", "Tone Title") + text_frame("TPE1", "Tone Artist") +
                      text_frame("TALB", "Tone Album"))
        path = os.path.join(self.tmp, "tagged.mp3")
        with open(CONFIG["sample"], "rb") as f, open(path, "wb") as out:
            out.write(tag + f.read())
        return path

    def test_the_desktop_drives_the_player(self):
        """PlayPause toggles PlaybackStatus, Metadata holds the tags, Seek and
        SetPosition move the position (read through the JSON socket), Next
        moves in the list."""
        track = self.tagged_sample()
        p = self.player(["--mpris", "-t", "--idle"], env=self.env)
        c = p.client()
        c.request("set_property", "pause", True)
        c.request("loadfile", track)
        c.request("loadfile", track, "append")
        c.wait_for("file-loaded")
        self.wait_status("(<'Paused'>,)")
        metadata = self.gdbus("org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata")
        for item in ("'xesam:title': <'Tone Title'>", "'xesam:artist': <['Tone Artist']>",
                     "'xesam:album': <'Tone Album'>", "'mpris:length': <int64 3000000>",
                     "'mpris:trackid': <objectpath '/org/sonivo/track/1'>"):
            self.assertIn(item, metadata)
        self.gdbus("org.mpris.MediaPlayer2.Player.Seek", "1000000")
        c.wait_for("seek")
        self.assertEqual(c.get("sample-pos"), RATE)
        self.gdbus("org.mpris.MediaPlayer2.Player.SetPosition", "/org/sonivo/track/1", "2000000")
        c.wait_for("seek")
        self.assertEqual(c.get("sample-pos"), 2 * RATE)
        self.gdbus("org.mpris.MediaPlayer2.Player.Next")
        self.assertEqual(c.wait_for("start-file")["playlist_entry_id"], 2)
        c.wait_for("file-loaded")
        self.gdbus("org.mpris.MediaPlayer2.Player.PlayPause")
        c.wait_for("unpause")
        c.wait_for("idle")
        self.wait_status("(<'Stopped'>,)")
        self.gdbus("org.mpris.MediaPlayer2.Quit")
        self.assertEqual(p.ended(), 0)

    def test_no_bus_leaves_playback_alone(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "no-bus"))
        r = subprocess.run([CONFIG["player"], "--mpris", "-v", "-t", CONFIG["sample"]], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, timeout=WAIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Note: MPRIS is off: no session bus", r.stderr)


GROUPS = {"json": JsonSocket, "mpris": Mpris}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--player", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS))
    parser.add_argument("--without-json", action="store_true")
    parser.add_argument("--without-mpris", action="store_true")
    args = parser.parse_args()
    CONFIG.update(player=args.player, sample=os.path.abspath(args.sample))
    if (args.group == "json" and args.without_json) or (args.group == "mpris" and (args.without_mpris or args.without_json)):
        print("skipped: this build has no %s interface" % args.group)
        return 77
    return exit_status(run_groups(GROUPS, [args.group] if args.group else None))


if __name__ == "__main__":
    sys.exit(main())
