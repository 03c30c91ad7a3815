"""Loopback HTTP, ICY, HTTPS and proxy servers for the player's network tests.

Every server listens on 127.0.0.1 or ::1 only, on a port the kernel picks,
records the head of every request it receives, and hands the connection to a
route function of the test. Connections and the accept loop end by
themselves: sockets time out and the test closes the server."""

import os
import socket
import ssl
import subprocess
import threading

HEAD_LIMIT = 64 * 1024
SOCKET_TIMEOUT = 20


class Request:
    def __init__(self, raw):
        self.raw = raw
        text = raw.decode("latin-1")
        lines = text.split("\r\n")
        self.request_line = lines[0]
        parts = self.request_line.split(" ")
        self.method = parts[0]
        self.target = parts[1] if len(parts) > 1 else ""
        self.headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                self.headers[name.strip().lower()] = value.strip()

    @property
    def path(self):
        """The path of an origin-form or absolute-form target."""
        if "://" in self.target:
            rest = self.target.split("://", 1)[1]
            return "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        return self.target


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < HEAD_LIMIT:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


class LoopbackServer:
    """A threaded server: `routes` maps a path to fn(server, conn, request);
    `default` serves every other path (404 when none)."""

    def __init__(self, routes=None, default=None, ipv6=False, tls=None):
        self.routes = routes or {}
        self.default = default
        self.requests = []
        self.tls = tls
        self.host = "::1" if ipv6 else "127.0.0.1"
        self.sock = socket.socket(socket.AF_INET6 if ipv6 else socket.AF_INET, socket.SOCK_STREAM)
        # No SO_REUSEADDR: the port the kernel picks must be this server's alone,
        # not shared with another program's socket on the machine.
        self.sock.bind((self.host, 0))
        self.sock.listen(32)
        self.port = self.sock.getsockname()[1]
        self.closed = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._accept_loop, daemon=True)
        self.thread.start()

    def url(self, path="/", scheme=None, host=None):
        scheme = scheme or ("https" if self.tls else "http")
        host = host or ("[::1]" if self.host == "::1" else self.host)
        return "%s://%s:%d%s" % (scheme, host, self.port, path)

    def _accept_loop(self):
        # The listening socket is closed by this thread only: closing it from
        # another one could let an accept already under way land on a new
        # socket that reuses the descriptor number.
        self.sock.settimeout(0.1)
        try:
            while not self.closed:
                try:
                    conn, _ = self.sock.accept()
                except socket.timeout:
                    continue
                except OSError:
                    return
                conn.settimeout(None)
                threading.Thread(target=self._serve, args=(conn,), daemon=True).start()
        finally:
            self.sock.close()

    def _serve(self, conn):
        conn.settimeout(SOCKET_TIMEOUT)
        try:
            if self.tls:
                try:
                    conn = self.tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    return  # the client refused the certificate
            head = read_head(conn)
            if not head:
                return
            request = Request(head)
            with self.lock:
                self.requests.append(request)
            route = self.routes.get(request.path, self.default)
            if route is None:
                conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnot here\n")
            else:
                route(self, conn, request)
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def close(self):
        self.closed = True
        self.thread.join()


def respond(conn, status="200 OK", headers=(), body=b""):
    head = "HTTP/1.0 %s\r\n" % status + "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
    conn.sendall(head.encode("latin-1") + body)


def icy_block(title):
    """One metadata block: length byte and the padded text (b"" gives 0)."""
    if title is None:
        return b"\0"
    size = (len(title) + 15) // 16
    return bytes([size]) + title.ljust(16 * size, b"\0")


def icy_interleave(audio, interval, titles):
    """The audio with a metadata block after every `interval` bytes; titles
    are used in turn (None: a zero length byte)."""
    out = bytearray()
    n = 0
    for start in range(0, len(audio), interval):
        piece = audio[start:start + interval]
        out += piece
        if len(piece) == interval:
            out += icy_block(titles[n % len(titles)])
            n += 1
    return bytes(out)


def stream_route(body, content_type="audio/mpeg", icy_interval=None, extra=()):
    """Serves `body`; ICY headers only when the request asked for metadata."""
    def route(server, conn, request):
        headers = [("Content-Type", content_type)] if content_type else []
        if icy_interval and request.headers.get("icy-metadata") == "1":
            headers.append(("icy-metaint", str(icy_interval)))
            headers += list(extra)
        respond(conn, headers=headers, body=body)
    return route


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(SOCKET_TIMEOUT)


def loopback_target(authority):
    host, _, port = authority.rpartition(":")
    host = host.strip("[]")
    if host not in ("127.0.0.1", "::1"):
        raise ValueError("proxy target off loopback: " + authority)
    return host, int(port)


def proxy_route(server, conn, request):
    """A forwarding proxy for absolute-URI GETs and a CONNECT tunnel, to
    loopback targets only."""
    if request.method == "CONNECT":
        host, port = loopback_target(request.target)
        upstream = socket.create_connection((host, port), timeout=SOCKET_TIMEOUT)
        conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
        relay(conn, upstream)
        upstream.close()
        return
    authority = request.target.split("://", 1)[1].split("/", 1)[0]
    host, port = loopback_target(authority)
    upstream = socket.create_connection((host, port), timeout=SOCKET_TIMEOUT)
    upstream.sendall(request.raw)
    relay(conn, upstream)
    upstream.close()


class TestAuthority:
    """A throw-away certificate authority and a server certificate for
    127.0.0.1 and ::1, made with the openssl command in `folder`."""

    def __init__(self, folder, name="test-ca"):
        self.folder = folder
        self.ca = os.path.join(folder, name + ".pem")
        key = os.path.join(folder, name + ".key")
        self.run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.ca,
                 "-days", "2", "-subj", "/CN=" + name)
        self.ca_key = key

    def run(self, *args):
        subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def server_context(self, names="IP:127.0.0.1,IP:::1"):
        base = os.path.join(self.folder, "srv")
        ext = base + ".cnf"
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\n" % names)
        self.run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr",
                 "-subj", "/CN=127.0.0.1")
        self.run("x509", "-req", "-in", base + ".csr", "-CA", self.ca, "-CAkey", self.ca_key,
                 "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile", ext)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(base + ".pem", base + ".key")
        return context
