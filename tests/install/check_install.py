#!/usr/bin/env python3
"""Installs the built library into a temporary prefix and uses it as a user would.

- The shared library exports exactly the functions sonivo.h declares (the
  list is printed), has a versioned soname, and the files are where the
  package files say.
- A C program (tests/c_api_test.c) builds with nothing but what the
  package files give, four ways: pkg-config shared (`--libs`) and static
  (`--static --libs`, linked with -static, or with only libsonivo static
  where the system has no static C and C++ libraries), CMake find_package with
  sonivo::sonivo and sonivo::sonivo_static. Each must link the library the
  way asked, run and decode the sample.
- pkg-config, the CMake package and the library report the same version.
- The player, its manual page, the library's manual page and the bash
  completion are installed where the system looks for them, and the
  installed player plays the sample.
- The programs of examples/ build against the installed copy with
  pkg-config and as a CMake project (find_package), and print what they
  should: on the sample, on tagged and ICY-interleaved copies of it made
  here, and on the conformance streams (their PCM judged by the reference
  comparer), when ../shared is there. The complete example of
  libsonivo(3) is taken from the rendered page, built and run as well.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(command, env=None, cwd=None):
    """Runs a command; returns (exit status, stdout + stderr)."""
    done = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def must_run(command, what, env=None):
    status, output = run(command, env=env)
    if status != 0:
        fail(f"{what} failed ({status}): {' '.join(command)}\n{output}")
        return None
    return output


def declared_functions(header_path):
    """Names of the functions the public header declares (comments stripped)."""
    with open(header_path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    # A declaration names the function right before its parameter list;
    # function-pointer typedefs read "(*name)(" and are left out.
    return set(re.findall(r"\b(sonivo_\w+)\s*\(", text))


def exported_symbols(library):
    output = must_run(["nm", "-D", "--defined-only", library], "nm")
    symbols = {}
    for line in (output or "").splitlines():
        fields = line.split()
        # The version node itself is listed as an absolute symbol.
        version_nodes = {SYMBOL_VERSION, *LATER_SYMBOL_VERSIONS.values()}
        if len(fields) >= 3 and not (fields[1] == "A" and fields[2] in version_nodes):
            symbols[fields[2].split("@")[0]] = fields[1]
    return symbols


def check_exports(library, header):
    symbols = exported_symbols(library)
    print(f"exported by {os.path.basename(library)} ({len(symbols)} symbols, nm -D --defined-only):")
    for name in sorted(symbols):
        print(f"  {symbols[name]} {name}")
    declared = declared_functions(header)
    for name in sorted(set(symbols) - declared):
        fail(f"{name} is exported but is not a function of sonivo.h")
    for name in sorted(declared - set(symbols)):
        fail(f"{name} is declared in sonivo.h but not exported (declared without SONIVO_API?)")
    for name, kind in sorted(symbols.items()):
        if kind not in "TtWi":
            fail(f"{name} is exported as data (type {kind})")


SYMBOL_VERSION = "SONIVO_0"
# Calls added after the first release, with the version node that brought them.
LATER_SYMBOL_VERSIONS = {
    "sonivo_get_chapters": "SONIVO_0.2",
}


def expected_version(name):
    return LATER_SYMBOL_VERSIONS.get(name, SYMBOL_VERSION)


def symbol_versions(binary, defined):
    """The version of each sonivo_ symbol in the dynamic symbol table, as
    objdump -T shows it: those the binary defines, or those it needs."""
    output = must_run(["objdump", "-T", binary], "objdump") or ""
    versions = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) < 2 or not fields[-1].startswith("sonivo_"):
            continue
        is_defined = "*UND*" not in fields
        if is_defined != defined:
            continue
        # The version column comes right before the name ("(SONIVO_0)" for a
        # hidden default, "SONIVO_0" otherwise).
        versions[fields[-1]] = fields[-2].strip("()")
    return versions


def check_symbol_versions(library, consumer):
    """Every exported call carries the library's version node, and a program
    linked against it asks for the calls by that version."""
    exported = symbol_versions(library, defined=True)
    if not exported:
        fail(f"objdump -T shows no sonivo_ symbols in {library}")
    for name, version in sorted(exported.items()):
        if version != expected_version(name):
            fail(f"{name} is exported with version {version!r}, not {expected_version(name)}")
    needed = symbol_versions(consumer, defined=False)
    for name, version in sorted(needed.items()):
        if version != expected_version(name):
            fail(f"{os.path.basename(consumer)} asks for {name} with version {version!r}, "
                 f"not {expected_version(name)}")
    print(f"symbol versions: {len(exported)} calls exported as {SYMBOL_VERSION} "
          f"(later nodes: {', '.join(sorted(set(LATER_SYMBOL_VERSIONS.values())))}), "
          f"{len(needed)} asked for by {os.path.basename(consumer)} with it (objdump -T)")


def needed_libraries(program):
    output = must_run(["readelf", "-d", program], "readelf") or ""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", output)


def check_program(program, sample, expect_shared, env=None):
    """Runs a built consumer; checks how it links libsonivo and what it decodes."""
    needed = needed_libraries(program)
    links_shared = any(name.startswith("libsonivo.so") for name in needed)
    name = os.path.basename(program)
    if expect_shared and "libsonivo.so.0" not in needed:
        fail(f"{name} does not load libsonivo.so.0 (needs {needed})")
    if not expect_shared and links_shared:
        fail(f"{name} was to link the static library but loads {needed}")
    output = must_run([program, sample], name, env=env)
    if output is None:
        return None
    print(f"{name}: {'shared' if links_shared else 'static'}; " + output.strip().replace("\n", "; "))
    match = re.search(r"^version (\S+)$", output, re.M)
    return match.group(1) if match else None


def have_static_system_libraries(cc):
    for name in ("libc.a", "libstdc++.a", "libm.a"):
        status, path = run([cc, f"-print-file-name={name}"])
        if status != 0 or not os.path.isabs(path.strip()):
            return False
    return True


def soname(library):
    output = must_run(["readelf", "-d", library], "readelf") or ""
    match = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", output)
    return match.group(1) if match else None


def check_player_files(args, prefix, env):
    """The player, the manual pages and the completion, where the system looks."""
    player = os.path.join(prefix, args.bindir, "sonivo")
    files = [player, os.path.join(prefix, args.mandir, "man1", "sonivo.1.gz"),
             os.path.join(prefix, args.mandir, "man3", "libsonivo.3.gz"),
             os.path.join(prefix, args.datadir, "bash-completion", "completions", "sonivo")]
    missing = [path for path in files if not os.path.isfile(path)]
    for path in missing:
        fail(f"not installed: {os.path.relpath(path, prefix)}")
    if missing:
        return
    print("installed: " + ", ".join(os.path.relpath(path, prefix) for path in files))
    if shutil.which("man"):
        # man finds both pages by name in the installed tree.
        mandir = os.path.join(prefix, args.mandir)
        for section, page, path in (("1", "sonivo", files[1]), ("3", "libsonivo", files[2])):
            found = (must_run(["man", "-M", mandir, "-w", section, page], f"man -w {section} {page}") or "").strip()
            if os.path.realpath(found) != os.path.realpath(path):
                fail(f"man -M PREFIX/{args.mandir} -w {section} {page} finds {found!r}")
    with open(files[3], encoding="utf-8") as f:
        if "complete -o filenames -F _sonivo sonivo" not in f.read():
            fail("the installed completion does not register itself for sonivo")
    version = must_run([player, "--version"], "the installed player", env=env)
    if version is not None and not version.startswith("sonivo "):
        fail(f"the installed player's --version printed {version!r}")
    if must_run([player, "-q", "-t", args.sample], "the installed player (-t)", env=env) is not None:
        print(f"installed player: {version.strip() if version else '?'}; plays the sample with -t")


def build_examples(args, prefix, tmp):
    """Builds examples/*.c with pkg-config and as a CMake project.

    Returns {example name: {"pkg-config": program, "cmake": program}}."""
    source = os.path.join(args.source, "examples")
    names = sorted(n[:-2] for n in os.listdir(source) if n.endswith(".c"))
    programs = {name: {} for name in names}
    libdir = os.path.join(prefix, args.libdir)
    if shutil.which("pkg-config"):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
        flags = (must_run(["pkg-config", "--cflags", "--libs", "sonivo"], "pkg-config", env) or "").split()
        out_dir = os.path.join(tmp, "examples_pkgconfig")
        os.makedirs(out_dir)
        for name in names:
            out = os.path.join(out_dir, name)
            # The batch decoder runs threads of its own.
            extra = ["-pthread"] if name == "thread_batch" else []
            command = [args.cc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-o", out,
                       os.path.join(source, name + ".c")] + flags + extra
            if must_run(command, f"building examples/{name}.c with pkg-config") is not None:
                programs[name]["pkg-config"] = out
    build = os.path.join(tmp, "examples_cmake")
    configured = must_run(["cmake", "-S", source, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
                           f"-DCMAKE_C_COMPILER={args.cc}", "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"],
                          "configuring examples/ with find_package")
    if configured is not None and must_run(["cmake", "--build", build], "building examples/ with CMake") is not None:
        for name in names:
            path = os.path.join(build, name)
            if os.path.exists(path):
                programs[name]["cmake"] = path
            else:
                fail(f"the CMake build of examples/ made no {name}")
    built = {name: ways for name, ways in programs.items() if ways}
    print("examples built: " + ", ".join(f"{name} ({' and '.join(ways)})" for name, ways in built.items()))
    return built


def read_wav(path):
    """(rate, channels, bits, data) of a PCM WAV file; None when it is not one."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    fmt, pos = None, 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif chunk == b"data" and fmt:
            return fmt[2], fmt[1], fmt[5], body
        pos += 8 + size + (size & 1)
    return None


def run_example(program, arguments, env):
    status, output = run([program] + arguments, env=env)
    if status != 0:
        fail(f"{os.path.basename(program)} {' '.join(arguments)} exited {status}:\n{output}")
        return None
    return output


def decode_wav(program, stream, out, env):
    """Runs decode_to_wav; returns (its line, (rate, channels, bits, data)) or None."""
    output = run_example(program, [stream, out], env)
    if output is None:
        return None
    wav = read_wav(out)
    if wav is None:
        fail(f"decode_to_wav wrote no valid WAV file for {stream}")
        return None
    rate, channels, bits, data = wav
    expected = f"{stream}: {rate} Hz, {channels} channel(s), {len(data) // (2 * channels)} samples"
    if output.strip() != expected or bits != 16:
        fail(f"decode_to_wav said {output.strip()!r} for a file of {expected!r}, {bits} bits")
    return output.strip(), wav


def check_feed(program, stream, wav, tmp, env, pieces):
    """feed_from_memory gives the same PCM as decode_to_wav, for any piece size."""
    for piece in pieces:
        out = os.path.join(tmp, "fed.raw")
        output = run_example(program, [stream, out, str(piece)], env)
        if output is None:
            return False
        with open(out, "rb") as f:
            if f.read() != wav[3]:
                fail(f"feed_from_memory in pieces of {piece} bytes decoded {stream} differently")
                return False
        if not output.strip().endswith(f" {len(wav[3]) // (2 * wav[1])} samples"):
            fail(f"feed_from_memory said {output.strip()!r}")
            return False
    return True


def check_seek(program, stream, wav, env, targets=None):
    """Every seek lands on the sample asked for, and the values decoded there
    are those of the whole decode at that sample. Returns the lines."""
    output = run_example(program, [stream] + [str(t) for t in (targets or [])], env)
    if output is None:
        return None
    rate, channels, _, data = wav
    total = len(data) // (2 * channels)
    lines = output.strip().splitlines()
    if not lines or not lines[0].endswith(f"{rate} Hz, {channels} channel(s), {total} samples ({total / rate:.3f} s)"):
        fail(f"seek_positions gave the length of {stream} as {lines[:1]}, decoding gave {total} samples")
        return None
    for line in lines[1:]:
        match = re.match(r"seek to (-?\d+)( before the end)?: sample (\d+), frame (\d+), [\d.]+ s(, values (.*))?$", line)
        if not match:
            fail(f"seek_positions printed {line!r}")
            continue
        asked = int(match.group(1))
        want = total - asked if match.group(2) else asked
        reached = int(match.group(3))
        if reached != want:
            fail(f"{stream}: a seek to {want} reached {reached}")
        if reached < total:
            got = [int(v) for v in (match.group(6) or "").split()]
            want_values = list(struct.unpack_from(f"<{channels}h", data, reached * 2 * channels))
            if got != want_values:
                fail(f"{stream}: at sample {reached} after a seek the values are {got}, in order {want_values}")
    return lines


def id3v2_frame(frame_id, body):
    return frame_id.encode() + struct.pack(">I", len(body)) + b"\0\0" + body


def id3v2_tag(frames):
    body = b"".join(frames)
    size = len(body)
    synchsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    return b"ID3\x03\x00\x00" + synchsafe + body


def id3v1_tag(title, artist, album, year, comment, track, genre):
    def field(text, width):
        return text.encode("latin-1").ljust(width, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 28) + bytes([0, track, genre]))


def check_tags(program, sample, tmp, env):
    output = run_example(program, [sample], env)
    if output is not None and output.strip() != f"{sample}: no ID3 tags":
        fail(f"list_tags found tags in the sample: {output!r}")
    # A copy with an ID3v2.3 tag in front (texts in Latin-1 and UTF-16) and
    # an ID3v1.1 tag at the end, as music collections hold them.
    tagged = os.path.join(tmp, "tagged.mp3")
    front = id3v2_tag([
        id3v2_frame("TIT2", b"\x00Tone"),
        id3v2_frame("TPE1", b"\x01" + "Sonivo Caf\u00e9".encode("utf-16")),
        id3v2_frame("COMM", b"\x00eng\x00made by a test"),
        id3v2_frame("TXXX", b"\x00purpose\x00example"),
    ])
    with open(sample, "rb") as f:
        audio = f.read()
    with open(tagged, "wb") as f:
        f.write(front + audio + id3v1_tag("Tone v1", "Sonivo", "Samples", "2026", "v1 comment", 7, 12))
    expected = ["ID3v2.3", "text TIT2: Tone", "text TPE1: Sonivo Caf\u00e9", "comment COMM [eng]: made by a test",
                "user TXXX (purpose): example", "ID3v1 title: Tone v1", "ID3v1 artist: Sonivo",
                "ID3v1 album: Samples", "ID3v1 year: 2026", "ID3v1 comment: v1 comment", "ID3v1 track: 7",
                "ID3v1 genre: 12"]
    output = run_example(program, [tagged], env)
    if output is not None:
        if output.strip().splitlines() != expected:
            fail("list_tags on a tagged copy printed\n" + output + "instead of\n" + "\n".join(expected))
        else:
            print("list_tags: " + "; ".join(expected))


def icy_dump(audio, interval, blocks):
    """The audio with an ICY metadata block after every `interval` bytes."""
    out, pos, index = bytearray(), 0, 0
    while pos < len(audio):
        out += audio[pos:pos + interval]
        pos += interval
        if pos < len(audio):
            text = blocks[index] if index < len(blocks) else b""
            index += 1
            units = (len(text) + 15) // 16
            out += bytes([units]) + text.ljust(16 * units, b"\0")
    return bytes(out)


def check_icy(program, sample, tmp, env):
    with open(sample, "rb") as f:
        audio = f.read()
    interval = 4096
    # A block without text (length 0) keeps the last title; a title in
    # code page 1252 comes out in UTF-8 like one sent in UTF-8.
    blocks = [b"StreamTitle='First';", b"", b"StreamTitle='Second';StreamUrl='';",
              "StreamTitle='Caf\u00e9';".encode("utf-8"), "StreamTitle='Caf\u00e9 \u20ac';".encode("cp1252")]
    dump = os.path.join(tmp, "radio.dump")
    with open(dump, "wb") as f:
        f.write(icy_dump(audio, interval, blocks))
    output = run_example(program, [dump, str(interval)], env)
    if output is None:
        return
    lines = output.strip().splitlines()
    titles = [line.split(": ", 1)[1] for line in lines[:-1] if line.startswith("frame ")]
    frames = [int(line.split()[1].rstrip(":")) for line in lines[:-1] if line.startswith("frame ")]
    want = ["StreamTitle='First';", "StreamTitle='Second';StreamUrl='';", "StreamTitle='Caf\u00e9';",
            "StreamTitle='Caf\u00e9 \u20ac';"]
    # The blocks are taken out of the audio: all of it decodes, as from the sample.
    if titles != want or lines[-1] != f"{len(want)} title(s), 132300 samples" or frames != sorted(frames):
        fail(f"icy_titles on a dump with interval {interval} printed\n{output}")
    else:
        print("icy_titles: " + "; ".join(lines))


def thread_batch_streams(args):
    """The sample and, when the shared folder is there, the conformance and
    encoder-made streams: files of every layer for the threads to share."""
    streams = [args.sample]
    vectors = os.path.join(args.shared or "", "vectors")
    for folder, suffixes in ((vectors, (".bit", ".mp3", ".mp2")), (os.path.join(vectors, "encoded"), (".mp3", ".mp2"))):
        if os.path.isdir(folder):
            streams += sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(suffixes))
    return streams[:21]


def check_thread_batch(program, args, env):
    """Eight threads that each initialise the library and decode: every run
    gives every file the same audio, and the same as one thread alone."""
    streams = thread_batch_streams(args)
    batch = run_example(program, ["--runs", "5"] + streams, env)
    alone = run_example(program, ["--runs", "1", streams[0]], env)
    if batch is None or alone is None:
        return None
    if "outputs identical in 5 runs of 8 threads" not in batch:
        fail(f"thread_batch: {batch.strip()}")
        return None
    first_line = alone.splitlines()[0]
    if first_line not in batch.splitlines():
        fail("thread_batch: the sample decoded in a batch differs from the sample decoded alone")
    return [f"thread_batch: {len(streams)} files in 8 threads, identical in 5 runs and to a lone decode"]


def check_examples(examples, args, tmp, env):
    """Runs the examples on the sample (every build) and the conformance streams."""
    outputs = {}
    for way in ("pkg-config", "cmake"):
        prog = {name: ways[way] for name, ways in examples.items() if way in ways}
        if "decode_to_wav" not in prog:
            continue
        result = decode_wav(prog["decode_to_wav"], args.sample, os.path.join(tmp, "tone.wav"), env)
        if result is None:
            continue
        line, wav = result
        if wav[0] != 44100 or wav[1] != 2 or len(wav[3]) != 3 * 44100 * 4:
            fail(f"the 3 s sample decoded to {wav[0]} Hz, {wav[1]} channel(s), {len(wav[3])} bytes")
        lines = [line]
        if "feed_from_memory" in prog and check_feed(prog["feed_from_memory"], args.sample, wav, tmp, env,
                                                     (1, 417, 100000)):
            lines.append("feed_from_memory: the same PCM in pieces of 1, 417 and 100000 bytes")
        if "seek_positions" in prog:
            lines += check_seek(prog["seek_positions"], args.sample, wav, env) or []
        if "list_tags" in prog:
            check_tags(prog["list_tags"], args.sample, tmp, env)
        if "icy_titles" in prog:
            check_icy(prog["icy_titles"], args.sample, tmp, env)
        if "thread_batch" in prog:
            lines += check_thread_batch(prog["thread_batch"], args, env) or []
        if "wav_exact_length" in prog:
            lines += check_exact_length(prog["wav_exact_length"], args, wav, tmp, env)
        if "feed_seek_by_time" in prog:
            lines += check_feed_seek(prog, args, wav, tmp, env)
        outputs[way] = lines
    for way, lines in outputs.items():
        print(f"examples ({way}) on the sample:\n  " + "\n  ".join(lines))
    if len(outputs) == 2 and outputs["pkg-config"] != outputs["cmake"]:
        fail("the pkg-config and CMake builds of the examples print different things")
    check_examples_on_vectors(examples, args, tmp, env)


# Encoder-made files: samples per channel after trimming (from their
# description), and whether the stream states its length exactly.
EXACT_LENGTH_FILES = (
    ("l3_vbr_v2_js.mp3", 220500, "exact from the stream"),
    ("l3_m2_16k_mono_cbr048.mp3", 80000, "exact from the stream"),
    ("l2_m2_24k_js_096.mp2", 120960, "exact after a full scan"),
    ("l2_free_st_200.mp2", 221184, "exact after a full scan"),
)


def check_exact_length(program, args, sample_wav, tmp, env):
    """wav_exact_length writes the header once, before the samples: the
    file is the 44-byte header and exactly the data it announces, the data
    is the decode, and the length is the true one. Returns the lines."""
    streams = [(args.sample, len(sample_wav[3]) // (2 * sample_wav[1]), None, sample_wav[3])]
    encoded = os.path.join(args.shared or "", "vectors", "encoded")
    if args.shared and os.path.isdir(encoded):
        streams += [(os.path.join(encoded, name), samples, how, None) for name, samples, how in EXACT_LENGTH_FILES]
    lines = []
    for stream, samples, how, data in streams:
        out = os.path.join(tmp, "exact.wav")
        said = run_example(program, [stream, out], env)
        if said is None:
            continue
        with open(out, "rb") as f:
            whole = f.read()
        wav = read_wav(out)
        if wav is None or len(whole) != 44 + len(wav[3]):
            fail(f"wav_exact_length on {stream}: the header does not announce the data that follows")
            continue
        if len(wav[3]) != samples * 2 * wav[1] or (data is not None and wav[3] != data):
            fail(f"wav_exact_length on {stream}: {len(wav[3]) // (2 * wav[1])} samples, not {samples}")
        if how is not None and not said.strip().endswith(f"{samples} samples, {how}"):
            fail(f"wav_exact_length on {stream} said {said.strip()!r}, not ending in {samples} samples, {how}")
        lines.append("wav_exact_length: " + os.path.basename(said.strip()))
    return lines


FEED_PIECES = ("1", "7", "417", "1024", "4096", "8192", "random")


def check_feed_seek(prog, args, sample_wav, tmp, env):
    """feed_seek_by_time, at every piece size and with random ones, lands on
    the sample of the time asked for and then gives the file decode's
    samples from there to the end. Returns the lines."""
    streams = [(args.sample, sample_wav, 1.5)]
    vbr = os.path.join(args.shared or "", "vectors", "encoded", "l3_vbr_v2_js.mp3")
    if args.shared and os.path.isfile(vbr) and "decode_to_wav" in prog:
        decoded = decode_wav(prog["decode_to_wav"], vbr, os.path.join(tmp, "vbr.wav"), env)
        if decoded is not None:
            streams.append((vbr, decoded[1], 3.0))
    lines = []
    for stream, wav, seconds in streams:
        rate, channels, _, data = wav
        target = int(seconds * rate + 0.5)
        right = 0
        for piece in FEED_PIECES:
            out = os.path.join(tmp, "seek_fed.raw")
            said = run_example(prog["feed_seek_by_time"], [stream, out, piece, str(seconds)], env)
            if said is None:
                continue
            with open(out, "rb") as f:
                got = f.read()
            if f"seek to {seconds:.3f} s: sample {target}," not in said:
                fail(f"feed_seek_by_time on {stream} in pieces of {piece}: {said.strip()!r}, not sample {target}")
            elif got != data[target * 2 * channels:]:
                fail(f"feed_seek_by_time on {stream} in pieces of {piece}: the output after the seek differs "
                     "from the file decode")
            else:
                right += 1
        lines.append(f"feed_seek_by_time: {os.path.basename(stream)} at {seconds} s, sample {target}: "
                     f"{right} of {len(FEED_PIECES)} piece sizes ({', '.join(FEED_PIECES)}) as the file decode")
    return lines


def check_examples_on_vectors(examples, args, tmp, env):
    vectors_dir = os.path.join(args.shared or "", "vectors")
    table = os.path.join(vectors_dir, "vectors.json")
    needed = ("decode_to_wav", "feed_from_memory", "seek_positions")
    if not args.shared or not os.path.isfile(table):
        print(f"SKIP: the examples on the conformance streams ({table} is missing); "
              "checks skipped for lack of the shared folder: 1")
        return
    if not all(name in examples and "pkg-config" in examples[name] for name in needed):
        return
    prog = {name: examples[name]["pkg-config"] for name in needed}
    with open(table) as f:
        vectors = json.load(f)["vectors"]
    passed = 0
    for vector in vectors:
        name = vector["bitstream"]
        stream = os.path.join(vectors_dir, name)
        # Fed in pieces, the raw PCM follows the stream's format frame by
        # frame, as the reference does.
        raw = os.path.join(tmp, "vector.pcm")
        if run_example(prog["feed_from_memory"], [stream, raw, "1000"], env) is None:
            continue
        status, verdict = run([sys.executable, os.path.join(vectors_dir, "pcm_compare.py"), raw,
                               os.path.join(vectors_dir, vector["reference"])] + vector["compare_args"])
        if status != 0:
            fail(f"feed_from_memory on {name}: the reference comparer says\n{verdict}")
            continue
        with open(raw, "rb") as f:
            fed = f.read()
        out = os.path.join(tmp, "vector.wav")
        if "channel count follows each frame" in vector.get("reference_layout", ""):
            # A WAV file holds one format: the example refuses such a stream.
            status, said = run([prog["decode_to_wav"], stream, out], env=env)
            if status != 1 or "the stream changes its format" not in said:
                fail(f"decode_to_wav on {name}, whose channel count changes, exited {status}: {said}")
                continue
        else:
            result = decode_wav(prog["decode_to_wav"], stream, out, env)
            if result is None:
                continue
            wav = result[1]
            if wav[3] != fed:
                fail(f"decode_to_wav and feed_from_memory decode {name} differently")
                continue
            total = len(wav[3]) // (2 * wav[1])
            if check_seek(prog["seek_positions"], stream, wav, env, [total // 3, total - 1]) is None:
                continue
        passed += 1
    print(f"examples on the conformance streams: {passed} of {len(vectors)} right (fed PCM judged by the "
          "reference comparer, the same in WAV, seeks exact)")


def rendered_page(path):
    """The page as mandoc renders it in plain text, or None without mandoc."""
    if not shutil.which("mandoc"):
        return None
    output = must_run(["mandoc", "-T", "ascii", path], "mandoc")
    return re.sub(r".\x08", "", output) if output is not None else None


def check_manual_example(args, prefix, tmp, env):
    """The complete program of libsonivo(3), as the reader sees it, builds
    against the installed copy and decodes the sample."""
    text = rendered_page(os.path.join(args.source, "man", "libsonivo.3"))
    if text is None:
        print("mandoc not installed: the example of libsonivo(3) was not built")
        return
    section = text.split("\nEXAMPLES\n", 1)[-1].split("\nSEE ALSO\n", 1)[0]
    code = [line for line in section.splitlines() if line.startswith("           ") or not line.strip()]
    source = "\n".join(line[11:] for line in code).strip() + "\n"
    if "int main" not in source:
        fail("no program found in the EXAMPLES section of libsonivo(3)")
        return
    path = os.path.join(tmp, "manual_example.c")
    with open(path, "w") as f:
        f.write(source)
    env_pc = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, args.libdir, "pkgconfig"))
    flags = (must_run(["pkg-config", "--cflags", "--libs", "sonivo"], "pkg-config", env_pc) or "").split()
    program = os.path.join(tmp, "manual_example")
    if must_run([args.cc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-o", program, path] + flags,
                "building the example of libsonivo(3)") is None:
        return
    done = subprocess.run([program, args.sample], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = done.stderr.decode(errors="replace")
    if done.returncode != 0 or "44100 Hz, 2 channel(s)" not in said or "132300 samples" not in said \
            or len(done.stdout) != 132300 * 4:
        fail(f"the example of libsonivo(3) exited {done.returncode}, said {said!r}, wrote {len(done.stdout)} bytes")
    else:
        print("example of libsonivo(3): " + said.strip().replace("\n", "; ") + f"; {len(done.stdout)} bytes of PCM")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--libdir", required=True, help="CMAKE_INSTALL_LIBDIR")
    parser.add_argument("--sample", required=True)
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    parser.add_argument("--bindir", default="bin", help="CMAKE_INSTALL_BINDIR")
    parser.add_argument("--mandir", default="share/man", help="CMAKE_INSTALL_MANDIR")
    parser.add_argument("--datadir", default="share", help="CMAKE_INSTALL_DATADIR")
    parser.add_argument("--shared", help="folder with vectors/ (conformance streams)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="sonivo_install_") as tmp:
        prefix = os.path.join(tmp, "prefix")
        if must_run(["cmake", "--install", args.build, "--prefix", prefix], "cmake --install") is None:
            return 1
        libdir = os.path.join(prefix, args.libdir)
        header = os.path.join(prefix, "include", "sonivo", "sonivo.h")
        shared = os.path.join(libdir, "libsonivo.so")
        for path in (header, shared, os.path.join(libdir, "libsonivo.a"),
                     os.path.join(libdir, "pkgconfig", "sonivo.pc"),
                     os.path.join(libdir, "cmake", "sonivo", "sonivoConfig.cmake")):
            if not os.path.exists(path):
                fail(f"not installed: {os.path.relpath(path, prefix)}")
        if failures:
            return 1
        real = os.path.realpath(shared)
        print(f"libsonivo.so -> {os.path.basename(real)}, soname {soname(shared)}")
        if soname(shared) != "libsonivo.so.0" or not os.path.exists(os.path.join(libdir, "libsonivo.so.0")):
            fail("the shared library's soname is not libsonivo.so.0 or its link is missing")
        check_exports(shared, header)

        program = os.path.join(args.source, "tests", "c_api_test.c")
        versions = {}
        run_env = dict(os.environ, LD_LIBRARY_PATH=libdir)
        if shutil.which("pkg-config"):
            env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
            versions["pkg-config"] = (must_run(["pkg-config", "--modversion", "sonivo"], "pkg-config", env) or "").strip()
            # A fully static program needs the system's static C and C++
            # libraries; without them only libsonivo is linked statically.
            fully_static = have_static_system_libraries(args.cc)
            if not fully_static:
                print("static C or C++ system libraries not installed: only libsonivo is linked statically")
            for mode, pc_flags in (("shared", ["--libs"]), ("static", ["--static", "--libs"])):
                flags = must_run(["pkg-config", "--cflags"] + pc_flags + ["sonivo"], "pkg-config", env)
                if flags is None:
                    continue
                flags = flags.split()
                if mode == "static" and fully_static:
                    flags.append("-static")
                elif mode == "static":
                    flags = sum((["-Wl,-Bstatic", f, "-Wl,-Bdynamic"] if f == "-lsonivo" else [f] for f in flags), [])
                out = os.path.join(tmp, f"pkgconfig_{mode}")
                command = [args.cc, "-o", out, program] + flags
                print(" ".join(command).replace(tmp, "$TMP"))
                if must_run(command, f"the pkg-config {mode} link") is not None:
                    versions[f"pkg-config {mode} program"] = check_program(out, args.sample, mode == "shared", run_env)
                    if mode == "shared":
                        check_symbol_versions(shared, out)
        else:
            print("pkg-config not installed: the pkg-config file was not checked")

        consumer = os.path.join(tmp, "cmake")
        configured = must_run(["cmake", "-S", os.path.join(args.source, "tests", "install"), "-B", consumer,
                               f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_C_COMPILER={args.cc}"],
                              "configuring the CMake consumer")
        if configured is not None and must_run(["cmake", "--build", consumer], "building the CMake consumer") is not None:
            with open(os.path.join(consumer, "package_version.txt")) as f:
                versions["CMake package"] = f.read().strip()
            for mode in ("shared", "static"):
                versions[f"CMake {mode} program"] = check_program(
                    os.path.join(consumer, f"consumer_{mode}"), args.sample, mode == "shared")

        print("versions: " + ", ".join(f"{k} {v}" for k, v in versions.items()))
        if len(set(versions.values())) != 1:
            fail("the versions differ")

        check_player_files(args, prefix, run_env)
        examples = build_examples(args, prefix, tmp)
        if examples:
            check_examples(examples, args, tmp, run_env)
        check_manual_example(args, prefix, tmp, run_env)

    if failures:
        print(f"{len(failures)} install check(s) failed")
        return 1
    print("install checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
