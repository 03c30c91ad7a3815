#!/usr/bin/env python3
"""Network tests of the sonivo player against servers these tests start on
loopback (127.0.0.1 and ::1): request texts, ICY streams, HTTPS, proxies,
redirects, timeouts, playlists and hostile servers.

    run_net_tests.py --player BIN --sample MP3 --group NAME

Exit status 77 when every test of the group was skipped."""

import argparse
import base64
import os
import pty
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import net_server as ns  # noqa: E402

CONFIG = {}

ACCEPT = ("Accept: audio/mpeg, audio/x-mpeg, audio/mp3, audio/x-mp3, audio/mpeg3, audio/x-mpeg3, audio/mpg, "
          "audio/x-mpg, audio/x-mpegaudio, application/octet-stream, audio/mpegurl, audio/mpeg-url, "
          "audio/x-mpegurl, audio/x-scpls, audio/scpls, application/pls, application/x-scpls, */*")

# The loopback ICY streams end after one pass: without this the player
# would take each end for a drop and reconnect.
ONE_PASS = ["--reconnect", "0"]

TITLE_UTF8 = "StreamTitle='Künstler – Titel';".encode("utf-8")
TITLE_CP1252 = "StreamTitle='Caf\u00e9 \u201cquoted\u201d';".encode("cp1252")


class NetCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="sonivo-net-")
        self.tmp = self._tmp.name
        self.servers = []
        with open(CONFIG["sample"], "rb") as f:
            self.audio = f.read()
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "mp3_http_proxy", "ssl_cert_file",
                                         "ssl_cert_dir")}

    def tearDown(self):
        for s in self.servers:
            s.close()
        self._tmp.cleanup()

    def server(self, routes=None, **kw):
        s = ns.LoopbackServer(routes, **kw)
        self.servers.append(s)
        return s

    def run_player(self, args, env=None, timeout=60):
        return subprocess.run([CONFIG["player"]] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env or self.env, timeout=timeout)

    def file_pcm(self, audio=None):
        path = os.path.join(self.tmp, "reference.mp3")
        with open(path, "wb") as f:
            f.write(audio or self.audio)
        r = self.run_player(["-q", "-s", path])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r.stdout

    def version(self):
        return self.run_player(["--version"]).stdout.decode().split()[1]

    def expected_request(self, target, host, icy=True, auth=None):
        lines = ["GET %s HTTP/1.0" % target, "User-Agent: sonivo/" + self.version(), "Host: " + host, ACCEPT,
                 "Icy-MetaData: %d" % (1 if icy else 0)]
        if auth:
            lines.append("Authorization: Basic " + base64.b64encode(auth.encode()).decode())
        return "\r\n".join(lines) + "\r\n\r\n"

    def require_tls(self):
        if not CONFIG["tls"]:
            self.skipTest("this player is built without TLS")

    def authority(self):
        self.require_tls()
        if not shutil.which("openssl"):
            self.skipTest("the openssl command is not installed")
        return ns.TestAuthority(self.tmp)

    def tls_env(self, ca_file):
        env = dict(self.env)
        env["SSL_CERT_FILE"] = ca_file
        env["SSL_CERT_DIR"] = os.path.join(self.tmp, "no-such-dir")
        return env


class Requests(NetCase):
    """The request text, line by line, straight, with credentials and through a proxy."""

    def test_request_texts(self):
        for ipv6 in (False, True):
            s = self.server({"/a%20b.mp3": ns.stream_route(self.audio)}, ipv6=ipv6)
            host = "[::1]:%d" % s.port if ipv6 else "127.0.0.1:%d" % s.port
            cases = [
                ([], s.url("/a b.mp3"), self.expected_request("/a%20b.mp3", host)),
                (["--no-icy-meta"], s.url("/a b.mp3"), self.expected_request("/a%20b.mp3", host, icy=False)),
                (["-u", "user:secret"], s.url("/a b.mp3"),
                 self.expected_request("/a%20b.mp3", host, auth="user:secret")),
                ([], s.url("/a b.mp3").replace("://", "://url:cred@"),
                 self.expected_request("/a%20b.mp3", host, auth="url:cred")),
            ]
            for options, url, expected in cases:
                with self.subTest(ipv6=ipv6, options=options):
                    del s.requests[:]
                    r = self.run_player(["-q", "-s"] + options + [url])
                    self.assertEqual(r.returncode, 0, r.stderr.decode() + repr([q.raw for q in s.requests]))
                    self.assertEqual(r.stdout, self.file_pcm())
                    self.assertEqual([q.raw.decode() for q in s.requests], [expected])

    def test_basic_authentication_is_required(self):
        wanted = "Basic " + base64.b64encode(b"user:s3cret").decode()

        def private(srv, c, q):
            if q.headers.get("authorization") != wanted:
                ns.respond(c, "401 Unauthorized", [("WWW-Authenticate", 'Basic realm="radio"')])
            else:
                ns.stream_route(self.audio)(srv, c, q)

        s = self.server({"/private.mp3": private, "/moved": lambda srv, c, q: ns.respond(
            c, "302 Found", [("Location", "/private.mp3")])})
        url = s.url("/private.mp3")
        cases = [
            ([url], 1),
            (["-u", "user:wrong", url], 1),
            (["-u", "user:s3cret", url], 0),
            ([url.replace("://", "://user:s3cret@")], 0),
            # After a redirect only the --auth credentials are sent, not the URL's.
            ([s.url("/moved").replace("://", "://user:s3cret@")], 1),
            (["-u", "user:s3cret", s.url("/moved")], 0),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                r = self.run_player(["-s"] + args)
                self.assertEqual(r.returncode, status, r.stderr.decode())
                if status:
                    self.assertIn("HTTP request failed: 401 Unauthorized\r\n", r.stderr.decode())
                else:
                    self.assertEqual(r.stdout, self.file_pcm())

    def test_credentials_are_never_printed(self):
        s = self.server({"/r": lambda srv, c, q: ns.respond(c, "302 Found", [("Location", "/missing")]),
                         "/ok.mp3": ns.stream_route(self.audio)})
        url = s.url("/r").replace("://", "://alice:topsecret@")
        listing = os.path.join(self.tmp, "secret.m3u")
        with open(listing, "w") as f:
            f.write(s.url("/ok.mp3").replace("://", "://d:pw4@") + "\n")
        for args in (["-vvv", "-t", "-u", "bob:hunter2", url, s.url("/dir/").replace("://", "://c:pw3@")],
                     ["-vv", "-t", "-@", listing, s.url("/ok.mp3").replace("://", "://e:pw5@")],
                     ["-t", "-l", "-1", "-@", listing]):
            with self.subTest(args=args):
                r = self.run_player(args)
                err = r.stderr.decode() + r.stdout.decode()
                for secret in ("topsecret", "hunter2", "pw3", "pw4", "pw5",
                               base64.b64encode(b"alice:topsecret").decode()):
                    self.assertNotIn(secret, err)
                if url in args:
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn("Access to http resource http://***@127.0.0.1:%d/r failed." % s.port, err)
                elif "-vv" in args:
                    self.assertEqual(r.returncode, 0)
                    self.assertIn("Directory: http://***@127.0.0.1:%d/\n" % s.port, err)
                else:
                    self.assertIn("#entry 1\nhttp://***@127.0.0.1:%d/ok.mp3\n" % s.port, err)

    def test_credentials_are_masked_in_remote_replies(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
        probe.close()
        s = self.server({"/list.m3u": ns.stream_route(
            ("http://carol:s3cr3t@127.0.0.1:%d/a.mp3\nhttp://x:p@ss@127.0.0.1:%d/b.mp3\n" % (closed, closed)).encode(),
            content_type="audio/x-mpegurl")})
        commands = ("LOAD http://alice:s3cr3t@127.0.0.1:%d/x.mp3\nLOADLIST -1 %s\nQUIT\n"
                    % (closed, s.url("/list.m3u").replace("://", "://bob:s3cr3t@")))
        r = subprocess.run([CONFIG["player"], "-R", "-t"], input=commands.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=self.env, timeout=60)
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("@E Error opening stream: http://***@127.0.0.1:%d/x.mp3\n" % closed, out)
        self.assertIn("@I LISTENTRY 1: http://***@127.0.0.1:%d/a.mp3\n" % closed, out)
        self.assertIn("@I LISTENTRY 2: http://***@127.0.0.1:%d/b.mp3\n" % closed, out)
        for secret in ("s3cr3t", "ss@"):
            self.assertNotIn(secret, out + r.stderr.decode())

    def test_credentials_leave_the_argument_strings(self):
        """What ps shows (/proc/PID/cmdline) once the player is at work."""
        asked = threading.Event()
        release = threading.Event()

        def hold(srv, c, q):
            asked.set()
            release.wait(30)

        s = self.server({"/held.mp3": hold, "/list.m3u": ns.stream_route(b"held.mp3\n",
                                                                         content_type="audio/x-mpegurl")})
        held = s.url("/held.mp3")
        cases = [
            (["-u", "bob:hunter2", held], "bob:hunter2", "-u\0" + "*" * 11 + "\0" + held),
            (["-qubob:hunter2", held], "bob:hunter2", "-qu" + "*" * 11 + "\0" + held),
            (["--auth", "bob:hunter2", held], "bob:hunter2", "--auth\0" + "*" * 11 + "\0"),
            ([held.replace("://", "://carol:s3cr3t@")], "s3cr3t", "http://" + "*" * 12 + "@127.0.0.1"),
            (["-@", s.url("/list.m3u").replace("://", "://dave:s3cr3t@")], "s3cr3t", "-@\0http://***********@"),
        ]
        for args, secret, shown in cases:
            with self.subTest(args=args):
                asked.clear()
                release.clear()
                p = subprocess.Popen([CONFIG["player"], "-q", "-s", "--timeout", "60"] + args,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
                try:
                    self.assertTrue(asked.wait(30), "the player never asked for the stream")
                    with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                        cmdline = f.read().decode("utf-8", "replace")
                finally:
                    release.set()
                    p.kill()
                    p.communicate(timeout=30)
                self.assertNotIn(secret, cmdline)
                self.assertIn(shown, cmdline)
        # The credentials were sent all the same.
        self.assertEqual(s.requests[0].headers["authorization"], "Basic " + base64.b64encode(b"bob:hunter2").decode())


    def test_proxy_for_http_and_connect_for_https(self):
        target = self.server({"/s.mp3": ns.stream_route(self.audio)})
        proxy = self.server(default=ns.proxy_route)
        for how in (["-p", proxy.url("")], "http_proxy", "HTTP_PROXY", "MP3_HTTP_PROXY"):
            with self.subTest(how=how):
                env = dict(self.env)
                options = []
                if isinstance(how, list):
                    options = how
                else:
                    env[how] = "http://127.0.0.1:%d" % proxy.port
                del proxy.requests[:]
                url = target.url("/s.mp3").replace("://", "://who:pw@")
                r = self.run_player(["-q", "-s"] + options + [url], env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.file_pcm())
                # The absolute target leaves the credentials to the Authorization line.
                self.assertEqual([q.raw.decode() for q in proxy.requests],
                                 [self.expected_request(target.url("/s.mp3"), "127.0.0.1:%d" % proxy.port,
                                                        auth="who:pw")])
        with self.subTest(how="none"):
            del proxy.requests[:]
            r = self.run_player(["-q", "-s", "-p", "none", target.url("/s.mp3")])
            self.assertEqual(r.returncode, 0)
            self.assertEqual(proxy.requests, [])

        ca = self.authority()
        secure = self.server({"/s.mp3": ns.stream_route(self.audio)}, tls=ca.server_context())
        for variable in ("https_proxy", "HTTPS_PROXY"):
            with self.subTest(how=variable):
                env = self.tls_env(ca.ca)
                env[variable] = "http://127.0.0.1:%d" % proxy.port
                env["http_proxy"] = "http://127.0.0.1:1"  # only for http:// names
                del proxy.requests[:]
                del secure.requests[:]
                r = self.run_player(["-q", "-s", secure.url("/s.mp3")], env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.file_pcm())
                authority = "127.0.0.1:%d" % secure.port
                self.assertEqual([q.raw.decode() for q in proxy.requests],
                                 ["CONNECT %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (authority, authority)])
                self.assertEqual([q.raw.decode() for q in secure.requests],
                                 [self.expected_request("/s.mp3", authority)])

    def test_redirects(self):
        hops = {}

        def hop(n, location):
            return lambda srv, c, q: ns.respond(c, "302 Found", [("Location", location(srv, n))])

        s = self.server()
        for n in range(25):
            hops["/hop/%d" % n] = hop(n, lambda srv, n: srv.url("/hop/%d" % (n + 1)))
        hops["/rel/dir/start"] = lambda srv, c, q: ns.respond(c, "301 Moved", [("location", "next")])
        hops["/rel/dir/next"] = lambda srv, c, q: ns.respond(c, "307 T", [("LOCATION", "/final.mp3")])
        hops["/final.mp3"] = ns.stream_route(self.audio)
        hops["/hop/20"] = ns.stream_route(self.audio)  # reached after 20 redirects
        same = {"n": 0}

        def same_place(srv, c, q):
            same["n"] += 1
            if same["n"] == 1:
                ns.respond(c, "302 Found", [("Location", srv.url("/same"))])
            else:
                ns.stream_route(self.audio)(srv, c, q)
        hops["/same"] = same_place
        hops["/endless"] = lambda srv, c, q: ns.respond(c, "302 Found", [("Location", srv.url("/endless2"))])
        hops["/endless2"] = lambda srv, c, q: ns.respond(c, "302 Found", [("Location", srv.url("/endless"))])
        s.routes = hops
        pcm = self.file_pcm()

        r = self.run_player(["-q", "-s", s.url("/hop/0")])
        self.assertEqual((r.returncode, r.stdout), (0, pcm), r.stderr.decode())
        del s.requests[:]
        r = self.run_player(["-s", s.url("/endless")])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("error: Too many HTTP relocations (21).\n", r.stderr.decode())
        self.assertEqual(len(s.requests), 21)

        del s.requests[:]
        r = self.run_player(["-q", "-s", s.url("/rel/dir/start")])
        self.assertEqual((r.returncode, r.stdout), (0, pcm), r.stderr.decode())
        self.assertEqual([q.target for q in s.requests], ["/rel/dir/start", "/rel/dir/next", "/final.mp3"])
        self.assertIn("NOTE: no complete URL in redirect, constructing one\n", r.stderr.decode())

        del s.requests[:]
        r = self.run_player(["-q", "-s", s.url("/same")])
        self.assertEqual((r.returncode, r.stdout), (0, pcm), r.stderr.decode())
        self.assertIn("relocated to very same place! trying request again without host port\n", r.stderr.decode())
        self.assertEqual([q.headers["host"] for q in s.requests], ["127.0.0.1:%d" % s.port, "127.0.0.1"])

    def test_failed_answers(self):
        s = self.server({
            "/list.m3u": ns.stream_route(b"x.mp3\n", content_type="audio/x-mpegurl"),
            "/html": ns.stream_route(b"<html>", content_type="text/html"),
            "/noloc": lambda srv, c, q: ns.respond(c, "302 Found"),
            "/short": lambda srv, c, q: c.sendall(b"HTTP/1.0 \r\n\r\n"),
            "/escape": lambda srv, c, q: c.sendall(b"HTTP/1.0 403 \x1b]0;owned\x07\x1b[2J\r\n\r\n"),
            "/nospace": lambda srv, c, q: c.sendall(b"ICY200\r\nContent-type: audio/mpeg\r\n\r\n" + self.audio),
        })
        cases = [
            ("/missing", "HTTP request failed: 404 Not Found\r\n", 1),
            # A list given as a track plays as a list; its one entry is missing.
            ("/list.m3u", "HTTP request failed: 404 Not Found\r\n", 1),
            ("/html", "error: Unknown mpeg MIME type text/html", 1),
            ("/noloc", "error: Server meant to redirect but failed to provide a location!\n", 1),
            ("/short", "HTTP request failed: \r\n", 1),
            ("/escape", "HTTP request failed: 403 ", 1),
            ("/nospace", "Playing MPEG stream 1 of 1", 0),
        ]
        for path, message, status in cases:
            with self.subTest(path=path):
                r = self.run_player(["-s", s.url(path)])
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(message, r.stderr.decode())
                self.assertNotIn(b"\x1b", r.stderr)  # the server's control characters are not passed on
        r = self.run_player(["-q", "-s", "--ignore-mime", s.url("/html")])
        self.assertEqual(r.returncode, 1)  # played as audio: no frame in it, a failed track


class Icy(NetCase):
    """ICY streams decode to the file's PCM, titles are shown, dumps replay."""

    def test_icy_stream_and_dump(self):
        pcm = self.file_pcm()
        for interval, titles in [(8192, [TITLE_UTF8, None, TITLE_CP1252]), (1000, [TITLE_CP1252, None]),
                                 (417, [b"x" * 4080])]:
            body = ns.icy_interleave(self.audio, interval, titles)
            s = self.server({"/live": ns.stream_route(body, icy_interval=interval,
                                                      extra=[("icy-name", "Loop Radio"), ("icy-url", "http://x/")])})
            dump = os.path.join(self.tmp, "dump-%d.bin" % interval)
            with self.subTest(interval=interval):
                r = self.run_player(ONE_PASS + ["-vv", "--utf8", "-s", "--streamdump", dump, s.url("/live")])
                err = r.stderr.decode("utf-8", "replace")
                self.assertEqual(r.returncode, 0, err)
                self.assertEqual(r.stdout, pcm)
                self.assertIn("Info: ICY interval %d\n" % interval, err)
                self.assertIn("ICY-NAME: Loop Radio\n", err)
                self.assertIn("Note: Dumping stream to %s\n" % dump, err)
                if TITLE_UTF8 in titles:
                    self.assertIn("ICY-META: StreamTitle='Künstler – Titel';\n", err)
                if TITLE_CP1252 in titles:
                    self.assertIn("ICY-META: StreamTitle='Caf\u00e9 \u201cquoted\u201d';\n", err)
                with open(dump, "rb") as f:
                    self.assertEqual(f.read(), body)
                r = self.run_player(["-vv", "-s", "--icy-interval", str(interval), dump])
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, pcm)
                self.assertIn("Info: Forced ICY interval %d\n" % interval, r.stderr.decode("utf-8", "replace"))

    def test_every_title_in_order(self):
        # Titles at short intervals, two of them in one frame at the shortest:
        # the reader that reads ahead (the default) and the plain one
        # (--no-seekbuffer) show each one, in the order sent.
        for interval in (1000, 300, 150):
            blocks = len(self.audio) // interval
            if len(self.audio) % interval == 0:
                blocks -= 1  # the last block has no audio after it
            titles = [("StreamTitle='%s %d';" % ("one" if k % 2 else "two", k)).encode() for k in range(1, blocks + 1)]
            s = self.server({"/live": ns.stream_route(ns.icy_interleave(self.audio, interval, titles),
                                                      icy_interval=interval)})
            for options in ([], ["--no-seekbuffer"]):
                with self.subTest(interval=interval, options=options):
                    r = self.run_player(ONE_PASS + ["-t", *options, s.url("/live")])
                    err = r.stderr.decode("utf-8", "replace")
                    self.assertEqual(r.returncode, 0, err)
                    shown = [line[len("ICY-META: "):] for line in err.split("\n") if line.startswith("ICY-META: ")]
                    self.assertEqual(shown, [t.decode() for t in titles])

    def test_outside_text_is_valid_utf8_without_controls(self):
        """Raw C1 bytes (0x9b starts an escape sequence on many terminals),
        bytes invalid in UTF-8 and UTF-8 C1 controls in ICY headers and titles:
        such text is read as code page 1252."""
        body = ns.icy_interleave(self.audio, 4096, [b"StreamTitle='T\x9b2J\xff\xc2\x9b';"])
        s = self.server({"/live": ns.stream_route(body, icy_interval=4096, extra=[
            ("icy-name", "Radio\x9b31m\xff"), ("icy-url", "http://x/\xc2\x9b")])})
        utf8_env = dict(self.env, LC_ALL="C.UTF-8")
        c_env = dict(self.env, LC_ALL="C")
        name, url, title = "Radio\u203a31m\xff", "http://x/\xc2\u203a", "StreamTitle='T\u203a2J\xff\xc2\u203a';"
        cases = [
            (["-v"], utf8_env, ["ICY-NAME: %s\n" % name, "ICY-URL: %s\n" % url, "ICY-META: %s\n" % title]),
            (["-vv", "--utf8"], c_env, ["ICY-NAME: %s\n" % name, "ICY-META: %s\n" % title]),
            (["-vv"], c_env, ["ICY-NAME: Radio*31m*\n", "ICY-URL: http://x/**\n", "ICY-META: StreamTitle='T*2J***';\n"]),
        ]
        for options, env, expected in cases:
            with self.subTest(options=options, locale=env["LC_ALL"]):
                r = self.run_player(ONE_PASS + options + ["-s", s.url("/live")], env=env)
                err = r.stderr.decode("utf-8")  # strict: every byte valid
                self.assertEqual(r.returncode, 0, err)
                self.assertFalse([c for c in err if 0x80 <= ord(c) <= 0x9f], err)
                for line in expected:
                    self.assertIn(line, err)
        with self.subTest("remote replies"):
            p = subprocess.Popen([CONFIG["player"], "-R", "-t"] + ONE_PASS, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=c_env)
            p.stdin.write(("LOAD %s\n" % s.url("/live")).encode())
            p.stdin.flush()
            replies = []
            for raw in p.stdout:
                replies.append(raw.decode("utf-8"))
                if raw == b"@P 0\n":
                    break
            p.stdin.write(b"QUIT\n")
            p.stdin.close()
            self.assertEqual(p.wait(30), 0)
            p.stdout.close()
            text = "".join(replies)
            self.assertFalse([c for c in text if 0x80 <= ord(c) <= 0x9f], text)
            self.assertIn("@I ICY-NAME: %s\n" % name, replies)
            self.assertIn("@I ICY-URL: %s\n" % url, replies)
            self.assertIn("@I ICY-META: %s\n" % title, replies)

    def test_icy_charset_converts_titles_and_the_station_name(self):
        """--icy-charset: texts that are not UTF-8 are read in the named set
        (the expected text is Python's own decoding); clean UTF-8 stays."""
        cases = [("KOI8-R", "Радио Москва", "Песня - Исполнитель"), ("CP1250", "Rádio Łódź", "Żółć gęślą"),
                 ("SHIFT_JIS", "日本のラジオ", "曲名")]
        for charset, name, title in cases:
            with self.subTest(charset):
                titles = [("StreamTitle='%s';" % title).encode(charset), TITLE_UTF8]
                body = ns.icy_interleave(self.audio, 8192, titles)
                s = self.server({"/live": ns.stream_route(body, icy_interval=8192,
                                                          extra=[("icy-name", name.encode(charset).decode("latin-1"))])})
                r = self.run_player(ONE_PASS + ["-v", "--utf8", "-t", "--icy-charset", charset, s.url("/live")])
                err = r.stderr.decode("utf-8")
                self.assertEqual(r.returncode, 0, err)
                self.assertIn("ICY-NAME: %s\n" % name, err)
                self.assertIn("ICY-META: StreamTitle='%s';\n" % title, err)
                self.assertIn("ICY-META: StreamTitle='Künstler – Titel';\n", err)
        r = self.run_player(["--icy-charset", "NO-SUCH-SET", "-t", "x.mp3"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("error: Unknown character set \"NO-SUCH-SET\" for --icy-charset.\n", r.stderr.decode())

    def test_dump_of_files_and_a_dump_that_cannot_be_made(self):
        path = os.path.join(self.tmp, "in.mp3")
        with open(path, "wb") as f:
            f.write(self.audio)
        dump = os.path.join(self.tmp, "files.dump")
        r = self.run_player(["-q", "-s", "--streamdump", dump, path, path])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stdout, self.file_pcm() * 2)
        with open(dump, "rb") as f:
            dumped = f.read()
        # Seekable input is dumped at its own byte positions: the second pass
        # writes over the first, and a trailing tag read at open stays in place.
        self.assertEqual(dumped, self.audio)
        r = self.run_player(["-s", "--streamdump", os.path.join(self.tmp, "no", "such", "dir"), path])
        self.assertEqual(r.returncode, 78)
        self.assertEqual(r.stdout, b"")
        self.assertIn("error: Failed to open dump file: No such file or directory\n\n", r.stderr.decode())

    def test_no_icy_meta_asks_for_plain_audio(self):
        body = ns.icy_interleave(self.audio, 1000, [TITLE_UTF8])
        s = self.server({"/live": ns.stream_route(body, icy_interval=1000), "/plain": ns.stream_route(self.audio)})
        r = self.run_player(["-q", "-s", "--no-icy-meta", s.url("/plain")])
        self.assertEqual((r.returncode, r.stdout), (0, self.file_pcm()))
        self.assertEqual(s.requests[-1].headers["icy-metadata"], "0")

    def test_https_icy_stream(self):
        ca = self.authority()
        body = ns.icy_interleave(self.audio, 2048, [TITLE_UTF8])
        s = self.server({"/live": ns.stream_route(body, icy_interval=2048)}, tls=ca.server_context())
        dump = os.path.join(self.tmp, "tls-dump.bin")
        r = self.run_player(ONE_PASS + ["--utf8", "-s", "--timeout", "10", "--streamdump", dump, s.url("/live")],
                            env=self.tls_env(ca.ca))
        err = r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, err)
        self.assertEqual(r.stdout, self.file_pcm())
        self.assertIn("ICY-META: StreamTitle='Künstler – Titel';\n", err)
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), body)


class Https(NetCase):
    """Certificate checks: the test's authority is accepted, others are not;
    a player built without TLS refuses https:// names."""

    def test_without_tls_https_is_refused(self):
        if CONFIG["tls"]:
            self.skipTest("this player is built with TLS")
        s = self.server({"/s.mp3": ns.stream_route(self.audio),
                         "/list.pls": ns.stream_route(b"[playlist]\nFile1=https://127.0.0.1:1/s.mp3\n",
                                                      content_type="audio/x-scpls")})
        url = s.url("/s.mp3", scheme="https")
        for what, args, refused in [("name", ["-q", "-s", url], url),
                                    ("playlist entry", ["-q", "-s", "-@", s.url("/list.pls")],
                                     "https://127.0.0.1:1/s.mp3")]:
            with self.subTest(what):
                del s.requests[:]
                r = self.run_player(args)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stdout, b"")
                self.assertIn("error: https:// is not supported: this sonivo was built without TLS (OpenSSL); "
                              "cannot open %s\n" % refused, r.stderr.decode())
                # Nothing went out in the clear in its place.
                self.assertEqual([q.path for q in s.requests], [] if what == "name" else ["/list.pls"])

    def test_verification(self):
        ca = self.authority()
        s = self.server({"/s.mp3": ns.stream_route(self.audio),
                         "/list.pls": ns.stream_route(b"[playlist]\nFile1=s.mp3\n", content_type="audio/x-scpls"),
                         "/to-http": lambda srv, c, q: ns.respond(c, "302 Found",
                                                                   [("Location", "http://127.0.0.1:1/x")])},
                        tls=ca.server_context())
        other = ns.TestAuthority(self.tmp, "other-ca")
        r = self.run_player(["-q", "-s", s.url("/s.mp3")], env=self.tls_env(ca.ca))
        self.assertEqual((r.returncode, r.stdout), (0, self.file_pcm()), r.stderr.decode())
        plain = self.server({"/up": lambda srv, c, q: ns.respond(c, "301 Moved", [("Location", s.url("/s.mp3"))])})
        r = self.run_player(["-q", "-s", plain.url("/up")], env=self.tls_env(ca.ca))
        self.assertEqual((r.returncode, r.stdout), (0, self.file_pcm()), r.stderr.decode())
        self.assertEqual([q.target for q in s.requests], ["/s.mp3", "/s.mp3"])
        r = self.run_player(["-q", "-s", "-@", s.url("/list.pls")], env=self.tls_env(ca.ca))
        self.assertEqual((r.returncode, r.stdout), (0, self.file_pcm()), r.stderr.decode())
        v6 = self.server({"/s.mp3": ns.stream_route(self.audio)}, ipv6=True, tls=ca.server_context())
        r = self.run_player(["-q", "-s", v6.url("/s.mp3")], env=self.tls_env(ca.ca))
        self.assertEqual((r.returncode, r.stdout), (0, self.file_pcm()), r.stderr.decode())
        cases = [
            ("unknown authority", self.tls_env(other.ca), s.url("/s.mp3"),
             "error: TLS: certificate of 127.0.0.1 not accepted: unable to get local issuer certificate\n"),
            ("no authority", self.env, s.url("/s.mp3"), "error: TLS: certificate of 127.0.0.1 not accepted: "),
            ("wrong host", self.tls_env(ca.ca), s.url("/s.mp3", host="localhost"),
             "error: TLS: certificate of localhost not accepted: hostname mismatch\n"),
            ("https to http", self.tls_env(ca.ca), s.url("/to-http"),
             "error: refusing the redirect from https to http://127.0.0.1:1/x"),
        ]
        for name, env, url, message in cases:
            with self.subTest(name):
                r = self.run_player(["-s", url], env=env)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stdout, b"")
                self.assertIn(message, r.stderr.decode())


class Timeouts(NetCase):
    """--timeout bounds the name lookup, the connect, the header phase and the body."""

    def test_name_lookup_that_does_not_answer(self):
        if not CONFIG.get("slow_resolver"):
            self.skipTest("no stand-in resolver")
        env = dict(os.environ, LD_PRELOAD=CONFIG["slow_resolver"], ASAN_OPTIONS="verify_asan_link_order=0")
        start = time.monotonic()
        r = subprocess.run([CONFIG["player"], "-t", "--timeout", "2", "http://radio.slow.test/x.mp3"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
        elapsed = time.monotonic() - start
        err = r.stderr.decode()
        self.assertLess(elapsed, 10, err)
        self.assertIn("error: Resolving radio.slow.test:80: name resolution timed out\n", err)
        self.assertNotEqual(r.returncode, 0)

    def test_stalls_and_closed_port(self):
        waited = {}  # path: seconds from the server's last byte to the player's hang-up
        hung_up = {"/silent": threading.Event(), "/stall": threading.Event()}

        def wait_for_hang_up(c, path):
            start = time.monotonic()
            c.settimeout(60)
            try:
                while c.recv(4096):
                    pass
            except OSError:
                pass
            waited[path] = time.monotonic() - start
            hung_up[path].set()

        def silent(srv, c, q):
            wait_for_hang_up(c, "/silent")

        def stall_after_headers(srv, c, q):
            ns.respond(c, headers=[("Content-Type", "audio/mpeg")], body=self.audio[:20000])
            wait_for_hang_up(c, "/stall")

        def dripping_headers(srv, c, q):
            c.sendall(b"HTTP/1.0 200 OK\r\n")
            for _ in range(100):  # a byte every 0.3 s: no single read waits 2 s
                c.sendall(b"X")
                time.sleep(0.3)

        s = self.server({"/silent": silent, "/stall": stall_after_headers, "/drip": dripping_headers,
                         "/silent-long": lambda srv, c, q: time.sleep(50)})
        # The default bound (30 s) runs alongside the cases with --timeout 2.
        default = subprocess.Popen([CONFIG["player"], "-s", s.url("/silent-long")], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=self.env)
        for path in ("/silent", "/stall", "/drip"):
            with self.subTest(path=path):
                r = self.run_player(["-s", "--timeout", "2", s.url(path)])
                err = r.stderr.decode()
                self.assertIn("stream timed out\n", err)
                if path != "/drip":
                    # The player waited its bound (bounds with room for a busy machine).
                    self.assertTrue(hung_up[path].wait(30), err)
                    hung_up[path].clear()
                    self.assertGreater(waited[path], 1.0, err)
                    self.assertLess(waited[path], 30, err)
                if path == "/stall":
                    self.assertGreater(len(r.stdout), 0)
                    self.assertEqual(r.stdout, self.file_pcm()[:len(r.stdout)])
        with self.subTest("TLS handshake"):
            self.require_tls()
            start = time.monotonic()
            r = self.run_player(["-s", "--timeout", "2", s.url("/silent", scheme="https")])
            self.assertLess(time.monotonic() - start, 30)
            self.assertIn("error: TLS: handshake with 127.0.0.1 failed: timed out\n", r.stderr.decode())
            self.assertNotEqual(r.returncode, 0)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        for options, message in [(["--timeout", "0"], "error: connecton failed: Connection refused\n"),
                                 ([], "error: connection error: Connection refused\n"),
                                 (["--timeout", "2"], "error: connection error: Connection refused\n")]:
            with self.subTest(options=options):
                r = self.run_player(["-s"] + options + ["http://127.0.0.1:%d/x.mp3" % port])
                err = r.stderr.decode()
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, err)
                self.assertIn("error: Cannot resolve/connect to 127.0.0.1:%d!\n" % port, err)
                self.assertIn("error: Unable to establish connection to 127.0.0.1\n", err)
        with self.subTest("default bound"):
            try:
                err = default.communicate(timeout=120)[1].decode()
            except subprocess.TimeoutExpired:
                default.kill()
                err = default.communicate()[1].decode()
            self.assertIn("stream timed out\n", err)

    def test_bounds_hold_against_servers_that_keep_sending(self):
        def header_flood(srv, c, q):
            c.sendall(b"HTTP/1.0 200 OK\r\n")
            end = time.monotonic() + 60
            while time.monotonic() < end:
                c.sendall(b"X-Filler: 0123456789\r\n" * 256)

        def body_drip(srv, c, q):
            c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
            for byte in self.audio[:60]:  # far less than a frame, a byte a second
                c.sendall(bytes([byte]))
                time.sleep(1)

        s = self.server({"/flood": header_flood, "/drip": body_drip})
        for path in ("/flood", "/drip"):
            with self.subTest(path=path):
                try:
                    r = self.run_player(["-s", "--timeout", "3", s.url(path)], timeout=50)
                except subprocess.TimeoutExpired:
                    self.fail("the player was still waiting for %s after 50 s" % path)
                self.assertIn("stream timed out\n", r.stderr.decode())
                self.assertEqual(r.stdout, b"")

    def test_a_paused_stream_is_not_stalled(self):
        """Time the player does not read (a paused remote track) is no wait for data."""
        s = self.server({"/s.mp3": ns.stream_route(self.audio)})
        p = subprocess.Popen([CONFIG["player"], "-R", "-t", "--timeout", "1"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        p.stdin.write(("LOADPAUSED %s\n" % s.url("/s.mp3")).encode())
        p.stdin.flush()
        replies = [p.stdout.readline(), p.stdout.readline(), p.stdout.readline()]
        self.assertEqual(replies[2], b"@P 1\n", replies)
        time.sleep(3)
        p.stdin.write(b"PAUSE\n")
        p.stdin.flush()
        for line in p.stdout:
            if line == b"@P 0\n":
                break
        p.stdin.write(b"QUIT\n")
        p.stdin.close()
        err = p.stderr.read().decode()
        self.assertEqual(p.wait(30), 0)
        p.stdout.close()
        p.stderr.close()
        self.assertNotIn("timed out", err)
        self.assertEqual(s.requests[0].path, "/s.mp3")

    def test_https_stall_after_headers(self):
        ca = self.authority()

        def stall(srv, c, q):
            ns.respond(c, headers=[("Content-Type", "audio/mpeg")], body=self.audio[:30000])
            time.sleep(8)

        s = self.server({"/stall": stall}, tls=ca.server_context())
        start = time.monotonic()
        r = self.run_player(["-s", "--timeout", "2", s.url("/stall")], env=self.tls_env(ca.ca))
        self.assertLess(time.monotonic() - start, 6)
        self.assertIn("stream timed out\n", r.stderr.decode())
        pcm = self.file_pcm()
        self.assertGreater(len(r.stdout), 0)
        self.assertEqual(r.stdout, pcm[:len(r.stdout)])

    def test_server_closing_mid_stream_ends_the_track(self):
        half = self.audio[:len(self.audio) // 2]
        s = self.server({"/half": lambda srv, c, q: ns.respond(c, headers=[("Content-Type", "audio/mpeg")],
                                                                  body=half)})
        r = self.run_player(["-s", s.url("/half")])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("Decoding of half finished.", r.stderr.decode())
        pcm = self.file_pcm()
        self.assertGreater(len(r.stdout), len(pcm) // 3)
        self.assertEqual(r.stdout, pcm[:len(r.stdout)])


class Playlists(NetCase):
    """List files, standard input and HTTP lists; selection and order."""

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def played(self, err):
        return [line.split(": ", 1)[1][:-4] for line in err.splitlines() if line.startswith("Playing MPEG stream")]

    def test_list_table(self):
        d = os.path.join(self.tmp, "dir") + "/"
        pls = self.write("dir/list.pls", "[playlist]\nNumberOfEntries=2\nFile1=a.mp3\nFile2=b.mp3\n")
        guessed = self.write("dir/list.txt", "#comment\nx.mp3\n")
        slashes = self.write("dir/slashes.m3u", "#EXTM3U\r\nsub\\a.mp3\tjunk\r\n/abs/b.mp3\r\n")
        bad_pls = self.write("dir/bad.pls", "[playlist]\nFile1\nFile2=\nFile3=ok.mp3\n")
        cases = [
            ([pls], "#metainfo NumberOfEntries=2\n#entry 1\n%sa.mp3\n#entry 2\n%sb.mp3\n" % (d, d),
             "Note: detected Shoutcast/Winamp PLS playlist\n"),
            ([guessed], "#comment\n#entry 1\n%sx.mp3\n" % d, "Note: guessed M3U playlist type\n"),
            ([slashes], "#EXTM3U\n#entry 1\n%ssub/a.mp3\n#entry 2\n/abs/b.mp3\n" % d,
             "Note: detected M3U playlist type\n"),
            ([bad_pls], "#entry 1\n%sok.mp3\n" % d,
             "Warning: Invalid PLS line (no '=' after 'File') - corrupt playlist file?\n"
             "Warning: Invalid PLS line (empty filename) - corrupt playlist file?\n"),
        ]
        for lists, listing, note in cases:
            with self.subTest(list=lists[0]):
                r = self.run_player(["-v", "-t", "-l", "-1", "-@"] + lists)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.decode(), listing)
                self.assertIn(note, r.stderr.decode())
        with self.subTest("standard input"):
            r = subprocess.run([CONFIG["player"], "-t", "-l", "-1", "-@", "-"], input=b"one.mp3\ntwo.mp3",
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, timeout=30)
            self.assertEqual(r.stdout.decode(), "#entry 1\none.mp3\n#entry 2\ntwo.mp3\n")

    def test_selection_loop_and_order(self):
        names = []
        for n in "abcde":
            names.append(self.write("t/%s.mp3" % n, ""))
            with open(names[-1], "wb") as f:
                f.write(self.audio[:3000])
        m3u = self.write("t/five.m3u", "".join(os.path.basename(n) + "\n" for n in names))
        cases = [
            (["-l", "3", "-@", m3u], ["c.mp3"], "1 of 1"),
            (["-l", "3", "--continue", "-@", m3u], ["c.mp3", "d.mp3", "e.mp3"], "3 of 5"),
            (["--loop", "2", "-@", m3u], [n for n in "abcde" for _ in (0, 1)], None),
            (["--loop", "0", "-@", m3u], [], None),
            (["-@", m3u, names[0]], list("abcde") + ["a"], "6 of 6"),
        ]
        for options, expected, position in cases:
            with self.subTest(options=options):
                r = self.run_player(["-t"] + options)
                err = r.stderr.decode()
                self.assertEqual(self.played(err), [e if e.endswith(".mp3") else e + ".mp3" for e in expected])
                if position:
                    self.assertIn("Playing MPEG stream " + position, err)
        r = self.run_player(["-t", "-z", "-@", m3u])
        self.assertEqual(sorted(self.played(r.stderr.decode())), [n + ".mp3" for n in "abcde"])

    def test_random_play_spacing(self):
        a = self.write("r/a.mp3", "")
        b = self.write("r/b.mp3", "")
        c = self.write("r/c.mp3", "")
        d = self.write("r/d.mp3", "")
        for path in (a, b, c, d):
            with open(path, "wb") as f:
                f.write(self.audio[:1500])
        for tracks, spacing in (([a, b], 2), ([a, b, c, d], 3)):
            with self.subTest(entries=len(tracks)):
                p = subprocess.Popen([CONFIG["player"], "-t", "-Z"] + tracks, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=self.env)
                lines = []
                while len(lines) < 400:
                    line = p.stderr.readline()
                    if not line:
                        break
                    if line.startswith(b"Playing MPEG stream"):
                        lines.append(line.decode().split(": ", 1)[1])
                p.kill()
                p.wait()
                self.assertEqual(len(lines), 400)
                last = {}
                for i, name in enumerate(lines):
                    if name in last:
                        self.assertGreaterEqual(i - last[name], spacing, lines[max(0, i - 5):i + 1])
                    last[name] = i
                self.assertEqual(len(last), len(tracks))

    def test_http_lists(self):
        pcm = self.file_pcm()
        s = self.server()
        s.routes = {
            "/radio/list.m3u": ns.stream_route(b"#EXTM3U\nstream.mp3\n/abs.mp3\n",
                                               content_type="audio/x-mpegurl; charset=utf-8"),
            "/radio/list.pls": ns.stream_route(b"[playlist]\nFile1=stream.mp3\n", content_type="audio/x-scpls"),
            "/radio/stream.mp3": ns.stream_route(self.audio),
            "/abs.mp3": ns.stream_route(self.audio),
            "/radio/odd": ns.stream_route(b"x\n", content_type="video/mp4"),
        }
        r = self.run_player(["-v", "-s", "-@", s.url("/radio/list.m3u")])
        err = r.stderr.decode()
        # An absolute path in a list from the network is a path on the list's server.
        self.assertEqual((r.returncode, r.stdout), (0, pcm * 2), err)
        self.assertEqual([q.path for q in s.requests], ["/radio/list.m3u", "/radio/stream.mp3", "/abs.mp3"])
        self.assertIn("Warning: additional info in content-type ignored ( charset=utf-8)\n", err)
        self.assertIn("Note: Interpreting as M3U playlist\n", err)
        # The list given as a track plays as the list it is, the same as with -@.
        r = self.run_player(["-v", "-s", s.url("/radio/list.m3u")])
        err = r.stderr.decode()
        self.assertEqual((r.returncode, r.stdout), (0, pcm * 2), err)
        self.assertIn("Playing MPEG stream 1 of 2: stream.mp3 ...\n", err)
        self.assertNotIn("please report this", err)
        # A list that names itself is followed once, not for ever.
        s.routes["/radio/self.m3u"] = ns.stream_route(b"self.m3u\nstream.mp3\n", content_type="audio/x-mpegurl")
        r = self.run_player(["-s", s.url("/radio/self.m3u")], timeout=60)
        self.assertEqual((r.returncode, r.stdout), (2, pcm), r.stderr.decode())
        self.assertEqual(r.stderr.decode().count("is it perhaps a playlist"), 1)
        r = self.run_player(["-t", "-l", "-1", "-@", s.url("/radio/list.pls")])
        # The type came with the answer: the marker line is then an ordinary PLS line.
        self.assertEqual(r.stdout.decode(), "#metainfo [playlist]\n#entry 1\n%s\n" % s.url("/radio/stream.mp3"))
        r = self.run_player(["-s", "-@", s.url("/radio/stream.mp3")])
        self.assertEqual((r.returncode, r.stdout), (0, pcm))
        self.assertIn("Note: MIME type indicates that this is no playlist but an mpeg audio file... reopening as "
                      "such.\n", r.stderr.decode())
        r = self.run_player(["-t", "-l", "-1", "-@", s.url("/radio/stream.mp3")])
        self.assertEqual(r.stdout.decode(), "#note you gave me a file url, no playlist, so...\n#entry 1\n%s\n"
                         % s.url("/radio/stream.mp3"))
        r = self.run_player(["-t", "-@", s.url("/radio/odd")])
        self.assertIn("error: Unknown playlist MIME type video/mp4", r.stderr.decode())
        self.assertIn("error: Invalid playlist from http_open()!\n", r.stderr.decode())

    def test_network_list_names_only_network_resources(self):
        local = self.write("local.mp3", "")
        with open(local, "wb") as f:
            f.write(self.audio)
        s = self.server()
        other = s.url("/other.mp3")
        lines = [local, "file://" + local, "FILE:" + local, "C:\\music\\x.mp3", "ftp://127.0.0.1/x.mp3",
                 "rel.mp3", "../up.mp3", "/top.mp3", "//127.0.0.1:%d/auth.mp3" % s.port, other]
        # A path is one on the list's server, never a local file.
        kept = [s.url(local), s.url("/d/rel.mp3"), s.url("/d/../up.mp3"), s.url("/top.mp3"), s.url("/auth.mp3"),
                other]
        skipped = lines[1:5]
        m3u = ns.stream_route("\n".join(lines).encode(), content_type="audio/x-mpegurl")
        s.routes = {"/d/list.m3u": m3u, "/d/list.m3u?from=a/b": m3u,
                    "/d/list.pls": ns.stream_route(("[playlist]\n" + "".join(
                        "File%d=%s\n" % (i + 1, l) for i, l in enumerate(lines))).encode(),
                        content_type="audio/x-scpls")}
        for path in ("/d/list.m3u", "/d/list.pls", "/d/list.m3u?from=a/b"):
            with self.subTest(list=path):
                r = self.run_player(["-t", "-l", "-1", "-@", s.url(path)])
                out, err = r.stdout.decode(), r.stderr.decode()
                entries = [l for l in out.splitlines() if not l.startswith("#")]
                self.assertEqual(entries, kept, err)
                for name in skipped:
                    self.assertIn("Skipping %s: a playlist from the network may not name local files\n"
                                  % name.replace("\\", "/"), err)
        # Played, the list opens none of the local files and asks the server for the rest.
        del s.requests[:]
        r = self.run_player(["-t", "-@", s.url("/d/list.m3u")])
        err = r.stderr.decode()
        self.assertNotIn("local.mp3 ...", err)
        self.assertNotIn("Cannot open", err)
        self.assertEqual(sorted(q.path for q in s.requests),
                         sorted(["/d/list.m3u", local, "/d/rel.mp3", "/d/../up.mp3", "/top.mp3", "/auth.mp3",
                                 "/other.mp3"]))
        # What the listing prints of a list from the network is made safe.
        s.routes["/d/odd.m3u"] = ns.stream_route(b"#EXTM3U\n#note \x1b[2J\x9b\nx\x1b]0;t\x07.mp3\n",
                                                 content_type="audio/x-mpegurl")
        r = self.run_player(["-t", "-l", "-1", "-@", s.url("/d/odd.m3u")], env=dict(self.env, LC_ALL="C.UTF-8"))
        self.assertEqual(r.stdout.decode("utf-8"),
                         "#EXTM3U\n#note ?[2J\u203a\n#entry 1\n%s\n" % s.url("/d/x?]0;t?.mp3"))
        # The same lines in a local list stay local names.
        listing = self.write("local.m3u", local + "\nrel.mp3\n")
        r = self.run_player(["-t", "-l", "-1", "-@", listing])
        self.assertEqual(r.stdout.decode(), "#entry 1\n%s\n#entry 2\n%s/rel.mp3\n" % (local, self.tmp))

    def test_long_list_line_ends_the_list(self):
        path = self.write("long.m3u", "a.mp3\n" + "x" * (70 * 1024) + "\nb.mp3\n")
        r = self.run_player(["-t", "-l", "-1", "-@", path])
        self.assertEqual(r.stdout.decode(), "#entry 1\n%s/a.mp3\n" % self.tmp)
        self.assertIn("playlist line longer than 65536 bytes; the rest of the list is ignored", r.stderr.decode())


class Reconnect(NetCase):
    """--reconnect: live streams and resources of known length that drop are
    asked for again after growing pauses; the decoder sees one stream."""

    def live_server(self, parts, after=None, tls=None):
        """An ICY stream whose n-th connection gets parts[n]: (body, interval,
        seconds to stall before closing); later connections get `after`
        (default: 503). Records the bytes each connection was sent."""
        sent = []

        def live(srv, c, q):
            n = len(sent)
            if n >= len(parts):
                sent.append(b"")
                (after or (lambda c: ns.respond(c, "503 Service Unavailable")))(c)
                return
            body, interval, stall = parts[n]
            head = "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Drop Radio\r\nicy-metaint: %d\r\n\r\n" % interval
            sent.append(body)
            c.sendall(head.encode() + body)
            if stall:
                c.settimeout(stall + 30)
                try:
                    while c.recv(4096):  # until the player hangs up
                        pass
                except OSError:
                    pass
        return self.server({"/live": live}, tls=tls), sent

    def icy_part(self, start, end, interval, title):
        """Audio bytes [start, end) with blocks after every interval (titles
        numbered from `title`), as a fresh response sends them."""
        return ns.icy_interleave(self.audio[start:end], interval, [b"StreamTitle='%s';" % title])

    def test_live_stream_drops_and_goes_on(self):
        pcm = self.file_pcm()
        third = len(self.audio) // 3
        cases = [
            # name, parts (body, interval, stall), options, the reason shown
            ("closed", [(self.icy_part(0, third + 77, 1000, b"first"), 1000, 0),
                        (self.icy_part(third + 500, 2 * third + 3, 700, b"second"), 700, 0),
                        (self.icy_part(2 * third + 900, len(self.audio), 1000, b"third"), 1000, 0)],
             ["--reconnect", "1"], "connection closed"),
            ("stalled", [(self.icy_part(0, third + 77, 1000, b"first"), 1000, 3),
                         (self.icy_part(third + 500, len(self.audio), 1000, b"second"), 1000, 0)],
             ["--reconnect", "1", "--timeout", "2"], "stream timed out"),
        ]
        for name, parts, options, reason in cases:
            with self.subTest(name):
                s, sent = self.live_server(parts)
                dump = os.path.join(self.tmp, name + ".dump")
                r = self.run_player(options + ["-s", "--streamdump", dump, s.url("/live")])
                err = r.stderr.decode("utf-8", "replace")
                # Each complete frame started the count again; the end of the
                # last part is a drop too, and the 503 after it spends the attempt.
                drops = len(parts) if reason == "connection closed" else len(parts) - 1
                self.assertEqual(err.count("Connection lost: %s; reconnecting in 0.5 s (attempt 1 of 1)\n" % reason),
                                 drops, err)
                self.assertIn("Connection lost: connection closed; reconnecting in 0.5 s (attempt 1 of 1)\n", err)
                self.assertIn("Connection lost: the server answered 503; giving up after 1 attempt\n", err)
                self.assertEqual(r.returncode, 1, err)
                for k in range(len(parts)):
                    self.assertIn("ICY-META: StreamTitle='%s';" % ["first", "second", "third"][k], err)
                with open(dump, "rb") as f:
                    self.assertEqual(f.read(), b"".join(sent))
                # The start and the last part decode as the file does (the
                # last part after the decoder found its way past the seams;
                # the file's gapless end no longer matches the stream's).
                self.assertEqual(r.stdout[:20000], pcm[:20000])
                self.assertIn(pcm[-40000:-30000], r.stdout)
                self.assertEqual(len(s.requests), len(parts) + 1)

    def test_server_that_comes_back_and_one_that_never_does(self):
        pcm = self.file_pcm()
        half = len(self.audio) // 2
        busy = [0]

        def twice_busy(c):
            busy[0] += 1
            if busy[0] != 3:
                ns.respond(c, "503 Service Unavailable")
            else:
                c.sendall(b"ICY 200 OK\r\nicy-metaint: 1000\r\n\r\n" + self.icy_part(half, len(self.audio), 1000, b"back"))

        s, sent = self.live_server([(self.icy_part(0, half, 1000, b"first"), 1000, 0)], after=twice_busy)
        r = self.run_player(["--reconnect", "3", "-s", s.url("/live")])
        err = r.stderr.decode()
        for line in ["Connection lost: connection closed; reconnecting in 0.5 s (attempt 1 of 3)\n",
                     "Connection lost: the server answered 503; reconnecting in 1 s (attempt 2 of 3)\n",
                     "Connection lost: the server answered 503; reconnecting in 2 s (attempt 3 of 3)\n"]:
            self.assertIn(line, err)
        self.assertIn("ICY-META: StreamTitle='back';", err)
        self.assertIn(pcm[-40000:-30000], r.stdout)

        s, sent = self.live_server([(self.icy_part(0, half, 1000, b"first"), 1000, 0)])
        r = self.run_player(["--reconnect", "2", "-s", s.url("/live")])
        err = r.stderr.decode()
        self.assertIn("Connection lost: the server answered 503; reconnecting in 1 s (attempt 2 of 2)\n", err)
        self.assertIn("Connection lost: the server answered 503; giving up after 2 attempts\n", err)
        self.assertEqual(r.returncode, 1, err)
        self.assertEqual(len(s.requests), 3)
        self.assertEqual(r.stdout, pcm[:len(r.stdout)])
        with self.subTest("--reconnect 0"):
            s, sent = self.live_server([(self.icy_part(0, half, 1000, b"first"), 1000, 0)])
            r = self.run_player(["--reconnect", "0", "-s", s.url("/live")])
            self.assertNotIn("Connection lost", r.stderr.decode())
            self.assertEqual(r.returncode, 0)
            self.assertEqual(len(s.requests), 1)

    def test_redirect_and_authentication_apply_to_every_reconnect(self):
        third = len(self.audio) // 3
        s, sent = self.live_server([(self.icy_part(0, third, 1000, b"first"), 1000, 0),
                                    (self.icy_part(third, len(self.audio), 1000, b"second"), 1000, 0)])
        wanted = "Basic " + base64.b64encode(b"user:s3cret").decode()
        live = s.routes["/live"]

        def private(srv, c, q):
            if q.headers.get("authorization") != wanted:
                ns.respond(c, "401 Unauthorized")
            else:
                live(srv, c, q)
        s.routes["/live"] = private
        s.routes["/moved"] = lambda srv, c, q: ns.respond(c, "302 Found", [("Location", "/live")])
        r = self.run_player(["--reconnect", "1", "-u", "user:s3cret", "-t", s.url("/moved")])
        err = r.stderr.decode()
        self.assertIn("ICY-META: StreamTitle='second';", err)
        self.assertEqual([q.path for q in s.requests], ["/moved", "/live"] * 3)
        self.assertEqual({q.headers.get("authorization") for q in s.requests}, {wanted})

    def test_resource_of_known_length_resumes(self):
        pcm = self.file_pcm()
        length = len(self.audio)
        cut = length // 3 + 123

        def resource(mode):
            def route(srv, c, q):
                first = len(srv.requests) == 1
                if first:
                    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: %d\r\n\r\n" % length
                              + self.audio[:cut])
                elif mode == "206":
                    start = int(q.headers["range"][len("bytes="):].rstrip("-"))
                    ns.respond(c, "206 Partial Content", [("Content-Type", "audio/mpeg"), ("Content-Length", length - start),
                               ("Content-Range", "bytes %d-%d/%d" % (start, length - 1, length))], self.audio[start:])
                elif mode == "200":
                    ns.respond(c, headers=[("Content-Type", "audio/mpeg"), ("Content-Length", length)], body=self.audio)
                else:
                    ns.respond(c, "416 Range Not Satisfiable")
            return route

        for mode in ("206", "200", "416"):
            with self.subTest(mode):
                s = self.server({"/file.mp3": resource(mode)})
                dump = os.path.join(self.tmp, mode + ".dump")
                r = self.run_player(["--reconnect", "3", "-s", "--streamdump", dump, s.url("/file.mp3")])
                err = r.stderr.decode()
                self.assertIn("Connection lost: connection closed; reconnecting in 0.5 s (attempt 1 of 3)\n", err)
                self.assertEqual(len(s.requests), 2, err)
                self.assertNotIn("range", s.requests[0].headers)
                self.assertEqual(s.requests[1].headers.get("range"), "bytes=%d-" % cut)
                with open(dump, "rb") as f:
                    dumped = f.read()
                if mode == "416":
                    self.assertIn("HTTP request failed: 416 Range Not Satisfiable", err)
                    self.assertEqual(r.returncode, 1, err)
                    self.assertEqual(dumped, self.audio[:cut])
                    self.assertEqual(r.stdout, pcm[:len(r.stdout)])
                else:
                    self.assertEqual(r.returncode, 0, err)
                    self.assertEqual(r.stdout, pcm)
                    self.assertEqual(dumped, self.audio)

    def test_https_reconnect_checks_the_certificate_again(self):
        ca = self.authority()
        other = ns.TestAuthority(self.tmp, "other-ca")
        half = len(self.audio) // 2
        s, sent = self.live_server([(self.icy_part(0, half, 1000, b"first"), 1000, 0)], tls=ca.server_context())
        # After the first connection the server shows a certificate the player does not trust.
        original = s.routes["/live"]

        def live_then_swap(srv, c, q):
            original(srv, c, q)
            srv.tls = other.server_context()
        s.routes["/live"] = live_then_swap
        r = self.run_player(["--reconnect", "1", "-s", s.url("/live")], env=self.tls_env(ca.ca))
        err = r.stderr.decode()
        self.assertIn("Connection lost: connection closed; reconnecting in 0.5 s (attempt 1 of 1)\n", err)
        self.assertIn("error: TLS: certificate of 127.0.0.1 not accepted", err)
        self.assertIn("giving up after 1 attempt\n", err)
        self.assertEqual(r.returncode, 1, err)
        self.assertEqual(len(s.requests), 1)  # no request went to the untrusted server

    def watch_stderr(self, stream):
        """Collects the lines of the player's standard error (a pipe or a
        terminal); returns (lines, condition notified for each new line)."""
        lines = []
        seen = threading.Condition()

        def pump():
            try:
                for raw in stream:
                    with seen:
                        lines.append(raw.decode("utf-8", "replace"))
                        seen.notify_all()
            except OSError:
                pass  # the terminal's other side closed
        threading.Thread(target=pump, daemon=True).start()
        return lines, seen

    def wait_for_line(self, lines, seen, text, timeout=60):
        with seen:
            ok = seen.wait_for(lambda: any(text in line for line in lines), timeout)
        self.assertTrue(ok, "".join(lines))

    def test_a_stop_during_a_pause_ends_at_once(self):
        # Attempt 5 waits 8 s: the stop must end the player well before.
        half = len(self.audio) // 2
        for how in ("SIGINT", "STOP", "key q"):
            with self.subTest(how):
                s, sent = self.live_server([(self.icy_part(0, half, 1000, b"first"), 1000, 0)])
                remote = how == "STOP"
                args = ["-R", "-t"] if remote else ["-s", s.url("/live")]
                if how == "key q":
                    master, terminal = pty.openpty()
                    p = subprocess.Popen([CONFIG["player"], "--reconnect", "9", "-C"] + args, stdin=terminal,
                                         stdout=subprocess.DEVNULL, stderr=terminal, env=self.env)
                    os.close(terminal)
                    lines, seen = self.watch_stderr(os.fdopen(master, "rb", buffering=0))
                else:
                    p = subprocess.Popen([CONFIG["player"], "--reconnect", "9"] + args, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE if remote else subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, env=self.env)
                    lines, seen = self.watch_stderr(p.stderr)
                if remote:
                    p.stdin.write(("LOAD %s\n" % s.url("/live")).encode())
                    p.stdin.flush()
                self.wait_for_line(lines, seen, "reconnecting in 8 s (attempt 5 of 9)")
                requests = len(s.requests)
                start = time.monotonic()
                if remote:
                    p.stdin.write(b"STOP\n")
                    p.stdin.flush()
                    replies = []
                    for raw in p.stdout:
                        replies.append(raw)
                        if raw == b"@P 0\n":
                            break
                    self.assertLess(time.monotonic() - start, 6, replies)
                    p.stdin.write(b"QUIT\n")
                    p.stdin.close()
                    replies += p.stdout.readlines()
                    # The stop is answered once; the drop adds no line.
                    self.assertEqual(replies.count(b"@P 0\n"), 1, replies)
                elif how == "key q":
                    os.write(master, b"q")
                else:
                    p.send_signal(signal.SIGINT)
                status = p.wait(30)
                self.assertLess(time.monotonic() - start, 6)
                self.assertEqual(len(s.requests), requests)
                self.assertFalse([line for line in lines if "attempt 6" in line], "".join(lines))
                if remote or how == "key q":
                    self.assertEqual(status, 0, "".join(lines))
                if remote:
                    p.stdout.close()


def peak_memory_kib(pid):
    """The high-water mark of the process's resident memory since it started."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Hostile(NetCase):
    """Servers that misbehave: no crash, bounded memory, clear errors."""

    def run_measured(self, urls, seconds):
        """Runs the player on the URLs for `seconds` (the last one must keep it
        busy), sampling its peak resident size; then interrupts it."""
        p = subprocess.Popen([CONFIG["player"], "-s"] + ONE_PASS + urls, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=self.env)
        peak = 0
        start = time.monotonic()
        while p.poll() is None and time.monotonic() - start < seconds:
            peak = max(peak, peak_memory_kib(p.pid))
            time.sleep(0.02)
        if p.poll() is None:
            p.send_signal(signal.SIGINT)
        try:
            err = p.communicate(timeout=20)[1]
        except subprocess.TimeoutExpired:
            p.kill()
            err = p.communicate()[1]
        return p.returncode, err.decode("utf-8", "replace"), peak

    def test_hostile_servers(self):
        def huge_header(srv, c, q):
            c.sendall(b"HTTP/1.0 200 OK\r\nX-Junk: ")
            for _ in range(8 * 16):  # 8 MiB in 64 KiB pieces, until the client hangs up
                c.sendall(b"j" * 65536)

        def garbage(srv, c, q):
            c.sendall(random.Random(14).randbytes(2 * 1024 * 1024))

        def max_icy(srv, c, q):
            ns.stream_route(ns.icy_interleave(self.audio, 16, [b"y" * 4080]), icy_interval=16)(srv, c, q)

        def slow_drip(srv, c, q):
            c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 2000000000\r\n\r\n")
            for i in range(600):
                c.sendall(self.audio[(i * 7) % len(self.audio):][:7])
                time.sleep(0.005)

        s = self.server({"/huge": huge_header, "/garbage": garbage, "/icy": max_icy, "/drip": slow_drip})
        # Each hostile answer is followed by the slow drip, which keeps the
        # player running while its peak memory is sampled.
        # Not killed by a signal; 2 when the hostile answer was a failed track.
        cases = [
            ("/huge", "error: HTTP response line exceeds max. length\n", 2),
            ("/garbage", "Playing MPEG stream 2 of 2: drip ...", 2),
            ("/icy", "Decoding of icy finished.", 0),
            ("/drip", "Playing MPEG stream 2 of 2: drip ...", 0),
        ]
        for path, message, expected_status in cases:
            with self.subTest(path=path):
                status, err, peak = self.run_measured([s.url(path), s.url("/drip")], 2.5)
                self.assertEqual(status, expected_status, err[-500:])
                self.assertIn(message, err)
                self.assertNotIn("Playing MPEG stream 3", err)
                self.assertGreater(peak, 0)
                self.assertLess(peak, 40 * 1024, "peak resident memory %d KiB" % peak)
                sys.stderr.write("%s: peak resident memory %d KiB\n" % (path, peak))


GROUPS = {
    "requests": Requests,
    "icy": Icy,
    "https": Https,
    "timeouts": Timeouts,
    "playlists": Playlists,
    "hostile": Hostile,
    "reconnect": Reconnect,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--slow-resolver", help="a library whose getaddrinfo never answers for *.slow.test")
    parser.add_argument("--with-tls", action="store_true", help="the player is built with TLS")
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    args = parser.parse_args()
    CONFIG.update(player=args.player, sample=args.sample, slow_resolver=args.slow_resolver, tls=args.with_tls)
    return harness.exit_status(harness.run_groups(GROUPS, args.group))


if __name__ == "__main__":
    sys.exit(main())
