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
"""
import argparse
import os
import re
import shutil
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
        if len(fields) >= 3:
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--libdir", required=True, help="CMAKE_INSTALL_LIBDIR")
    parser.add_argument("--sample", required=True)
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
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

    if failures:
        print(f"{len(failures)} install check(s) failed")
        return 1
    print("install checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
