#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make_seeds.py [SHARED_DIR]

Decoding seeds are the first few kilobytes of conformance and encoder-made
streams (every layer, MPEG-1/2/2.5, mono and stereo, free format, info
frames), behind the choice bytes each target reads first. Tag, text,
option and equalizer seeds are built here. Seeds are named seed_*; inputs
that once crashed a target (crash_*) or took too long (slow_*) are kept
beside them and never regenerated.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# Stream, bytes kept from its start.
STREAMS = [
    ("vectors/l1-fl1.bit", 2500),
    ("vectors/l1-fl4.bit", 1200),
    ("vectors/l1-fl7.bit", 2500),
    ("vectors/l2-fl10.bit", 3000),
    ("vectors/l2-fl13.bit", 2500),
    ("vectors/l2-fl16.bit", 3000),
    ("vectors/l3-compl.bit", 3000),
    ("vectors/l3-he_free.bit", 3000),
    ("vectors/l3-he_mode.bit", 4000),
    ("vectors/l3-si.bit", 3000),
    ("vectors/l3-he_32khz.bit", 3000),
    ("vectors/encoded/l2_m2_24k_js_096.mp2", 2500),
    ("vectors/encoded/l2_free_st_200.mp2", 3000),
    ("vectors/encoded/l3_m25_8k_mono_cbr024.mp3", 1500),
    ("vectors/encoded/l3_m2_22k_cbr064_js.mp3", 2500),
    ("vectors/encoded/l3_vbr_v2_js.mp3", 3000),
]

# Output choices: format byte, rate byte, two flag bytes (fuzz_support.h).
OUTPUTS = [
    bytes(4),                    # s16, both channel counts, 1:1
    bytes([0x19, 0x01, 0, 0]),   # mono u8 family, 2:1
    bytes([0x06, 0x02, 0, 0]),   # f32, 4:1
    bytes([0x04, 0x0b, 0, 0]),   # s24, N-to-M to 12345 Hz
]


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed_" + name), "wb") as f:
        f.write(data)


def stream_seeds(shared):
    for i, (path, keep) in enumerate(STREAMS):
        full = os.path.join(shared, path)
        if not os.path.exists(full):
            print("missing", full, file=sys.stderr)
            continue
        with open(full, "rb") as f:
            head = f.read(keep)
        name = os.path.splitext(os.path.basename(path))[0]
        output = OUTPUTS[i % len(OUTPUTS)]
        # Feed: api/chunking, chunk seed, seek choice, block/out sizes.
        feed = bytes([(i % 4) | ((i % 8) << 2), i * 37 % 256, 1 if i % 3 == 0 else 0, 0])
        write("decode_feed", name, output + feed + head)
        # File: reader choice, then a script of (op, arg) pairs.
        reader = bytes([i % 4, 0])
        script = bytes([0, 3, 1, 0x03, 0, 2, 2, 0x10, 3, 0x19, 0, 4, 1 | 2 << 3, 0x04, 0, 1])
        write("decode_file", name, output + reader + script + head)


def foreign_stream_seeds():
    """The shipped sample with its info frame replaced: by a VBRI header with
    a table of contents, and by an ID3v2 comment holding iTunSMPB values."""
    with open(os.path.join(HERE, "..", "samples", "tone.mp3"), "rb") as f:
        sample = f.read()
    bare = sample[417:4600]  # the info frame is 417 bytes; a few audio frames
    vbri = bytearray(1044)  # a 320 kbit/s frame header, no padding
    vbri[0:4] = b"\xff\xfb\xe0\x44"
    fields = b"VBRI" + struct.pack(">HHHIIHHHH", 1, 0x481, 75, 1044 + len(bare), 10, 5, 1, 2, 2)
    vbri[36:36 + len(fields)] = fields
    table_at = 36 + len(fields)
    for i in range(5):
        vbri[table_at + 2 * i:table_at + 2 * i + 2] = struct.pack(">H", 836)
    comment = frame_v34(b"COMM", b"\0eng" + b"iTunSMPB\0" + b" 00000000 00000240 000002F4 000000000000204C", False)
    itunes = b"ID3\3\0\0" + syncsafe(len(comment)) + comment
    for name, stream in (("vbri", bytes(vbri) + bare), ("itunsmpb", itunes + bare)):
        write("decode_feed", name, OUTPUTS[0] + bytes([1, 7, 1, 0]) + stream)
        script = bytes([0, 3, 1, 0x03, 0, 2, 2, 0x10, 3, 0x19, 0, 4, 1 | 2 << 3, 0x04, 0, 1])
        write("decode_file", name, OUTPUTS[0] + bytes([0, 0]) + script + stream)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])


def frame_v34(ident, body, v4):
    size = syncsafe(len(body)) if v4 else struct.pack(">I", len(body))
    return ident + size + b"\0\0" + body


def frame_v2(ident, body):
    return ident + struct.pack(">I", len(body))[1:] + body


def tag_seeds():
    utf16 = b"\xff\xfe" + "Gr\u00fc\u00dfe \U0001f3b5".encode("utf-16-le") + b"\0\0"
    v3 = b"".join([
        frame_v34(b"TIT2", b"\0Title", False),
        frame_v34(b"TPE1", b"\1" + utf16, False),
        frame_v34(b"TALB", b"\0Alb\xe9m", False),
        frame_v34(b"TCON", b"\0(17)Rock", False),
        frame_v34(b"COMM", b"\0eng\0comment text", False),
        frame_v34(b"USLT", b"\0eng\0line one\nline two", False),
        frame_v34(b"TXXX", b"\0replaygain_track_gain\0-6.5 dB", False),
        frame_v34(b"RVA2", b"track\0\1\xfc\0", False),
        frame_v34(b"APIC", b"\0image/png\0\3cover\0\x89PNG....", False),
    ])
    v4 = b"".join([
        frame_v34(b"TIT2", b"\3Ti\xc3\xa9tle", True),
        frame_v34(b"TDRC", b"\0" + b"2001", True),
        frame_v34(b"TPE1", b"\2" + "Art".encode("utf-16-be") + b"\0\0", True),
        frame_v34(b"COMM", b"\3eng\0d\0text", True),
    ])
    v2 = b"".join([
        frame_v2(b"TT2", b"\0Title"),
        frame_v2(b"TP1", b"\0Artist"),
        frame_v2(b"COM", b"\0engd\0c"),
        frame_v2(b"PIC", b"\0PNG\3d\0data"),
    ])
    # Choice byte, version, revision, flags, body (see fuzz_id3v2.cpp).
    write("id3v2", "v3", bytes([0x01, 3, 0, 0]) + v3)
    write("id3v2", "v3_fed", bytes([0x35, 3, 0, 0]) + v3)
    write("id3v2", "v4", bytes([0x00, 4, 0, 0]) + v4)
    write("id3v2", "v4_footer", bytes([0x02, 4, 0, 0x10]) + v4)
    write("id3v2", "v2", bytes([0x01, 2, 0, 0]) + v2)
    # Unsynchronised: every 0xff followed by a zero byte.
    write("id3v2", "v3_unsync", bytes([0x01, 3, 0, 0x80]) + v3.replace(b"\xff", b"\xff\0"))
    # Extended header (v3: size, flags, padding).
    write("id3v2", "v3_extended", bytes([0x00, 3, 0, 0x40]) + struct.pack(">IHI", 6, 0, 0) + v3)
    for major in (3, 4):
        write("id3v2", "v%d_chapters" % major, bytes([0x00, major, 0, 0]) + chapter_book(major == 4))
    write("id3v2", "v4_chapters_fed", bytes([0x24, 4, 0, 0]) + chapter_book(True))
    write("id3v2", "v4_plain_sizes", bytes([0x00, 4, 0, 0]) + plain_sized_frames())
    write("id3v2", "v3_itunsmpb", bytes([0x00, 3, 0, 0]) + frame_v34(
        b"COMM", b"\0eng" + b"iTunSMPB\0" + b" 00000000 00000240 000002F4 00000000000204CC 00000000", False))


def chapter(ident, start, end, embedded):
    return ident + b"\0" + struct.pack(">IIII", start, end, 0xffffffff, 0xffffffff) + embedded


def chapter_book(v4):
    """A table of contents and three chapters with embedded title frames."""
    title = lambda text: frame_v34(b"TIT2", b"\0" + text, v4)
    return b"".join([
        frame_v34(b"CTOC", b"toc\0\3\3ch1\0ch2\0ch3\0" + title(b"Contents"), v4),
        frame_v34(b"CHAP", chapter(b"ch3", 2000, 3000, title(b"Outro") + frame_v34(b"TIT3", b"\0end", v4)), v4),
        frame_v34(b"CHAP", chapter(b"ch1", 0, 1000, title(b"Intro")), v4),
        frame_v34(b"CHAP", chapter(b"ch2", 1000, 2000, b""), v4),
    ]) + bytes(16)


def plain_sized_frames():
    """Version 2.4 frames of 128 bytes and more with plain 32-bit sizes."""
    def plain(ident, body):
        return ident + struct.pack(">I", len(body)) + b"\0\0" + body
    return b"".join([
        frame_v34(b"TIT2", b"\0Plain", True),
        plain(b"COMM", b"\0eng\0" + b"c" * 294),
        plain(b"TPE1", b"\0" + b"a" * 149),
    ]) + bytes(20)


def ape_tag(items, header):
    body = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in items)
    size = len(body) + 32
    flags = 0x80000000 if header else 0
    def frame(extra):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags | extra) + bytes(8)
    return (frame(0x20000000) if header else b"") + body + frame(0)


def lyrics3v2(fields):
    body = b"LYRICSBEGIN" + b"".join(k + b"%05d" % len(v) + v for k, v in fields)
    return body + b"%06dLYRICS200" % len(body)


def block_seeds(shared):
    """Decoding seeds with the tag blocks of other taggers around the audio."""
    full = os.path.join(shared, "vectors/encoded/l3_m2_22k_cbr064_js.mp3")
    if not os.path.exists(full):
        print("missing", full, file=sys.stderr)
        return
    with open(full, "rb") as f:
        head = f.read(2500)
    items = [(b"REPLAYGAIN_TRACK_GAIN", b"-7.50 dB"), (b"REPLAYGAIN_TRACK_PEAK", b"0.95"), (b"Title", b"t")]
    v1 = b"TAG" + b"title".ljust(30, b"\0") + bytes(30 * 3 + 4) + b"\xff"
    v4 = frame_v34(b"TIT2", bytes([0, 0, 0, 2]) + b"\0A\0B", True)
    front = b"ID3\4\0\x10" + syncsafe(len(v4)) + v4 + b"3DI\4\0\x10" + syncsafe(len(v4))
    tails = {
        "ape_lyrics_v1": lyrics3v2([(b"IND", b"10"), (b"LYR", b"la la")]) + ape_tag(items, True) + v1,
        "ape_footer_only": ape_tag(items, False),
        "v4_footer_front": b"",
    }
    for i, (name, tail) in enumerate(tails.items()):
        audio = (front if name == "v4_footer_front" else b"") + head + tail
        feed = bytes([(i % 4) | 1 << 2, 7, 0, 0])
        write("decode_feed", "blocks_" + name, OUTPUTS[0] + feed + audio)
        script = bytes([0, 3, 1, 0x03, 0, 2, 2, 0x10, 3, 0x19, 0, 4, 1 | 2 << 3, 0x04, 0, 1])
        write("decode_file", "blocks_" + name, OUTPUTS[0] + bytes([i % 4, 0]) + script + audio)


def text_seeds():
    # Choice byte: function in the low 2 bits, encoding above (fuzz_text.cpp).
    write("text", "latin1", bytes([0 | 0 << 2]) + b"caf\xe9 cr\xe8me")
    write("text", "utf16_bom", bytes([0 | 1 << 2]) + b"\xff\xfe" + "a\u00e9\U0001f600".encode("utf-16-le"))
    write("text", "utf16_be", bytes([0 | 2 << 2]) + "Stra\u00dfe".encode("utf-16-be"))
    write("text", "utf8", bytes([0 | 3 << 2]) + "\u00fcber".encode())
    write("text", "public_icy", bytes([1 | (8 + 3) << 2]) + b"Artist - Title\0")
    write("text", "public_latin1", bytes([1 | (8 + 2) << 2]) + b"\xa9 2001")
    write("text", "icy_utf8", bytes([2]) + "K\u00fcnstler \u2013 Titel".encode())
    write("text", "icy_cp1252", bytes([2]) + b"\x93quoted\x94 \x80 \x81")
    write("text", "string_ops", bytes([3]) + b"abcdefghijklmnopqrstuvwxyz\r\n0123" + bytes(range(0, 96)))


def option_seeds():
    lines = [
        "-v\n-k\n10\n--rate\n44100\ntrack.mp3",
        "-vvq2\n--gain\n50\n-w\nout.wav\n--\n-not-an-option",
        "--pitch\n0.5\n-f\n-12345678901\n--doublespeed\n3\n-",
        "-k10\n--frames\n", "--unknown-option", "-@\n-",
    ]
    for i, text in enumerate(lines):
        write("options", str(i), text.encode())


def equalizer_seeds():
    # Choice byte (output encoding), then the file text (fuzz_equalizer.cpp).
    write("equalizer", "comment_pairs", bytes([0]) + b"# bands\n0.5 0.25\n2\n")
    write("equalizer", "all_bands", bytes([1]) + "".join("%g %g\n" % (1 + i / 10, 1 - i / 40) for i in range(34)).encode())
    write("equalizer", "odd_values", bytes([2]) + b"nan inf\n1e39 -1e39\n\n#\n" + b"7" * 300 + b"\n-0 x\n")


def http_response_seeds():
    # Choice byte (the URL asked for), then the server's reply (fuzz_http_response.cpp).
    ok = (b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 8192\r\n"
          b"icy-name: Radio\r\nicy-url: http://example.invalid/\r\n\r\nbody")
    write("http_response", "ok_icy", bytes([0]) + ok)
    write("http_response", "redirect_absolute", bytes([0]) + b"HTTP/1.1 302 Found\r\nLocation: http://h:1/x\r\n\r\n")
    write("http_response", "redirect_path", bytes([1]) + b"HTTP/1.1 301 Moved\r\nlocation: /other\r\n\r\n")
    write("http_response", "redirect_relative", bytes([3]) + b"HTTP/1.0 307 T\r\nLOCATION: next.pls\r\n\r\n")
    write("http_response", "redirect_to_http", bytes([1]) + b"HTTP/1.0 302 F\r\nLocation: http://h/\r\n\r\n")
    write("http_response", "not_found", bytes([2]) + b"HTTP/1.0 404 Not Found\r\n\r\n")
    write("http_response", "no_space", bytes([2]) + b"ICY200\nContent-Type : x\n\n")
    write("http_response", "short", bytes([2]) + b"HTTP/1.0 \r\n")
    write("http_response", "redirect_no_location", bytes([0]) + b"HTTP/1.0 303 See\r\nX: y\r\n\r\n")


def playlist_seeds():
    # Choice byte (the list's name), then the list text (fuzz_playlist.cpp).
    write("playlist", "m3u", bytes([0]) + b"#EXTM3U\n#EXTINF:1,t\na.mp3\r\nsub\\b.mp3\tjunk\n/abs.mp3\nhttp://h/s\n")
    write("playlist", "pls", bytes([1]) + b"[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nFile2\nfile3=\nFILE4=x=y\n")
    write("playlist", "guessed", bytes([3]) + b"one\n\n#comment\ntwo\0three\nlast-without-line-end")
    write("playlist", "http_dir", bytes([2]) + b"rel.mp3\n../up.mp3\n")


def icy_seeds():
    # Output choice, reader choice (interval index, buffering), then a stream
    # with metadata blocks after every interval bytes (fuzz_icy.cpp).
    with open(os.path.join(HERE, "..", "samples", "tone.mp3"), "rb") as f:
        audio = f.read()[:6000]
    titles = [b"StreamTitle='One';", b"", "StreamTitle='K\u00fcnstler \u2013 Zwei';".encode(), b"x" * 4080]
    for index, interval in [(1, 16), (2, 417), (4, 4096)]:
        out, n = bytearray(), 0
        for start in range(0, len(audio) if interval > 16 else 600, interval):
            out += audio[start:start + interval]
            title = titles[n % len(titles)] if n < 4 else titles[n % 3]
            n += 1
            blocks = (len(title) + 15) // 16
            out += bytes([blocks]) + title.ljust(16 * blocks, b"\0")
        for buffered in (0, 8):
            write("icy", "interval_%d_%s" % (interval, "seekbuffer" if not buffered else "plain"),
                  bytes(4) + bytes([index | buffered]) + bytes(out))


def main():
    shared = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "shared")
    stream_seeds(shared)
    foreign_stream_seeds()
    tag_seeds()
    block_seeds(shared)
    text_seeds()
    option_seeds()
    equalizer_seeds()
    http_response_seeds()
    playlist_seeds()
    icy_seeds()


if __name__ == "__main__":
    main()
