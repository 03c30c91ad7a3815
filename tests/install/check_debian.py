#!/usr/bin/env python3
"""Builds the Debian packages with cpack and uses them without installing.

- `cpack -G DEB` makes libsonivo0 (the shared library), libsonivo-dev (the
  development files) and sonivo (the player), each with the files of its
  part and its dependencies (system libraries from dpkg-shlibdeps; the
  development package on exactly this version of the library package).
  The libraries the player opens only when a feature needs them (--opens)
  are declared too: the packages dpkg says own them are recommended.
- The packages are unpacked with `dpkg -x` into a temporary folder; the
  unpacked player plays the sample into a WAV file (with LD_LIBRARY_PATH
  at the unpacked library), and a C program builds against the unpacked
  development files through their pkg-config file and runs.
- When lintian is installed, it finds no error in the packages (its
  warnings are printed).
Nothing is installed on the system. Exits 77 without cpack or dpkg-deb.
"""
import argparse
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
    done = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def field(deb, name):
    status, output = run(["dpkg-deb", "-f", deb, name])
    return output.strip() if status == 0 else ""


def contents(deb):
    status, output = run(["dpkg-deb", "-c", deb])
    # perms owner size date time path [-> link target]
    return [line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in output.splitlines()] if status == 0 else []


def owners(soname):
    """The packages of this machine's architecture that ship a file named soname."""
    _, arch = run(["dpkg", "--print-architecture"])
    status, output = run(["dpkg-query", "-S", "*/" + soname])
    found = set()
    for line in output.splitlines() if status == 0 else []:
        m = re.match(r"([^:, ]+)(?::([^:]+))?: ", line)
        if m and m.group(2) in (None, arch.strip(), "all"):
            found.add(m.group(1))
    return found


def check_opened_libraries(player_deb, sonames):
    declared = field(player_deb, "Depends") + ", " + field(player_deb, "Recommends")
    print(f"sonivo: Recommends: {field(player_deb, 'Recommends')}")
    for soname in sonames:
        packages = owners(soname)
        if not packages:
            print(f"no installed package ships {soname}: its declaration is not checked")
        elif not any(re.search(r"(^|, )" + re.escape(p) + r"( |,|$)", declared) for p in packages):
            fail(f"sonivo opens {soname} but neither depends on nor recommends {' or '.join(sorted(packages))}")


def check_with_lintian(debs):
    """Debian's package checker on the three packages: no error; its warnings are printed."""
    if not shutil.which("lintian"):
        print("lintian not installed: the packages were not checked against Debian's policy")
        return
    status, output = run(["lintian", "--no-tag-display-limit", *sorted(debs.values())])
    tags = [line for line in output.splitlines() if re.match(r"^[EWIPX]: ", line)]
    errors = [line for line in tags if line.startswith("E: ")]
    warnings = [line for line in tags if line.startswith("W: ")]
    print(f"lintian: {len(errors)} error(s), {len(warnings)} warning(s)")
    for line in warnings:
        print("  " + line)
    for line in errors:
        fail("lintian: " + line)
    if status != 0 and not errors:
        fail(f"lintian exited {status}:\n{output}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    parser.add_argument("--opens", default="", help="sonames the player opens on first use, separated by commas")
    args = parser.parse_args()
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed (dpkg-dev and cmake make Debian packages)")
            return 77

    with tempfile.TemporaryDirectory(prefix="sonivo_deb_") as tmp:
        status, output = run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                              "-B", tmp])
        if status != 0:
            fail(f"cpack -G DEB failed ({status}):\n{output}")
            return 1
        debs = {field(os.path.join(tmp, n), "Package"): os.path.join(tmp, n)
                for n in os.listdir(tmp) if n.endswith(".deb")}
        print("packages: " + ", ".join(sorted(os.path.basename(p) for p in debs.values())))
        expected = {
            "libsonivo0": [r"/usr/lib/.*libsonivo\.so\.0$", r"/usr/share/doc/libsonivo0/copyright$"],
            "libsonivo-dev": [r"/usr/include/sonivo/sonivo\.h$", r"/usr/lib/.*libsonivo\.a$",
                              r"/usr/lib/.*libsonivo\.so$", r"/usr/lib/.*pkgconfig/sonivo\.pc$",
                              r"/usr/lib/.*cmake/sonivo/sonivoConfig\.cmake$", r"/usr/share/man/man3/libsonivo\.3\.gz$", r"/usr/share/doc/libsonivo-dev/copyright$"],
            "sonivo": [r"/usr/bin/sonivo$", r"/usr/share/man/man1/sonivo\.1\.gz$", r"/usr/share/doc/sonivo/copyright$",
                       r"/usr/share/bash-completion/completions/sonivo$"],
        }
        if set(debs) != set(expected):
            fail(f"cpack made the packages {sorted(debs)}, not {sorted(expected)}")
            return 1
        for package, patterns in expected.items():
            files = contents(debs[package])
            for pattern in patterns:
                if not any(re.search(pattern, f) for f in files):
                    fail(f"{package} has no file matching {pattern}")
            if field(debs[package], "Version") != args.version:
                fail(f"{package} has version {field(debs[package], 'Version')}, not {args.version}")
            depends = field(debs[package], "Depends")
            print(f"{package} {field(debs[package], 'Version')} ({field(debs[package], 'Architecture')}, "
                  f"section {field(debs[package], 'Section')}): Depends: {depends}")
            if package != "libsonivo-dev" and not re.search(r"\blibc6 \(>= [\d.]+\)", depends):
                fail(f"{package} does not depend on the C library it links (dpkg-shlibdeps)")
        if f"libsonivo0 (= {args.version})" not in field(debs["libsonivo-dev"], "Depends"):
            fail("libsonivo-dev does not depend on exactly this libsonivo0")
        shlibs = subprocess.run(["dpkg-deb", "--info", debs["libsonivo0"], "shlibs"], capture_output=True, text=True)
        if not shlibs.stdout.startswith("libsonivo 0 libsonivo0"):
            fail(f"libsonivo0 has no shlibs entry for other packages to depend on: {shlibs.stdout!r}")

        check_opened_libraries(debs["sonivo"], [n for n in args.opens.split(",") if n])
        check_with_lintian(debs)

        root = os.path.join(tmp, "root")
        for deb in debs.values():
            status, output = run(["dpkg", "-x", deb, root])
            if status != 0:
                fail(f"dpkg -x {os.path.basename(deb)} failed:\n{output}")
                return 1
        libdir = os.path.dirname(next(os.path.join(d, f) for d, _, names in os.walk(os.path.join(root, "usr", "lib"))
                                      for f in names if f == "libsonivo.so.0"))
        env = dict(os.environ, LD_LIBRARY_PATH=libdir)
        wav = os.path.join(tmp, "tone.wav")
        player = os.path.join(root, "usr", "bin", "sonivo")
        status, output = run([player, "-w", wav, args.sample], env=env)
        if status != 0:
            fail(f"the unpacked player exited {status}:\n{output}")
        else:
            with open(wav, "rb") as f:
                data = f.read()
            rate, channels = struct.unpack_from("<I", data, 24)[0], struct.unpack_from("<H", data, 22)[0]
            size = struct.unpack_from("<I", data, 40)[0]
            print(f"unpacked player: {os.path.basename(args.sample)} -> WAV {rate} Hz, {channels} channel(s), "
                  f"{size} data bytes; it said: " + " / ".join(l for l in output.splitlines() if "Playing" in l or "finished" in l))
            if data[:4] != b"RIFF" or rate != 44100 or channels != 2 or size != 3 * 44100 * 4:
                fail("the unpacked player's WAV file is not the 3 s stereo sample")

        # A user's program, built only from what the development package gives.
        pcdir = os.path.dirname(next(os.path.join(d, f) for d, _, names in os.walk(root)
                                     for f in names if f == "sonivo.pc"))
        pc_env = dict(os.environ, PKG_CONFIG_PATH=pcdir)
        status, flags = run(["pkg-config", "--cflags", "--libs", "sonivo"], env=pc_env)
        program = os.path.join(tmp, "c_api_test")
        if status != 0:
            fail(f"pkg-config on the unpacked sonivo.pc failed:\n{flags}")
        else:
            status, output = run([args.cc, "-o", program, os.path.join(args.source, "tests", "c_api_test.c")]
                                 + flags.split())
            if status != 0:
                fail(f"building against the unpacked development files failed:\n{output}")
            else:
                status, output = run([program, args.sample], env=env)
                print("program built against libsonivo-dev: " + output.strip().replace("\n", "; "))
                if status != 0:
                    fail(f"it exited {status}")
    if failures:
        print(f"{len(failures)} package check(s) failed")
        return 1
    print("package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
