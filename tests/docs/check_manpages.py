#!/usr/bin/env python3
"""Checks the manual pages against the code they describe.

- Both pages pass the linter (mandoc -T lint; groff -ww as well when it is
  there) without a single message.
- Every option of the player's option table (from the built player's
  --list-options) is an entry of the OPTIONS section of sonivo(1), and
  every option of the long help is in the subsection of its group there.
- Every command the player's remote control lists with HELP (when the
  player has it) is an entry of the Commands in REMOTE CONTROL.
- Every function sonivo.h declares has its prototype in the FUNCTIONS
  section of libsonivo(3), and every error code and parameter key of the
  header is named there.
Exits 77 when no linter is installed (nothing could be checked).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def lint(page):
    checked = []
    if shutil.which("mandoc"):
        done = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page], capture_output=True, text=True)
        if done.returncode != 0 or done.stdout.strip() or done.stderr.strip():
            fail(f"mandoc -T lint on {os.path.basename(page)} ({done.returncode}):\n{done.stdout}{done.stderr}")
        checked.append("mandoc -T lint -W warning")
    if shutil.which("groff"):
        done = subprocess.run(["groff", "-ww", "-t", "-man", "-z", page], capture_output=True, text=True)
        if done.returncode != 0 or done.stderr.strip():
            fail(f"groff -ww on {os.path.basename(page)} ({done.returncode}):\n{done.stderr}")
        checked.append("groff -ww")
    return checked


def render(page):
    """The page as plain text, as a reader sees it."""
    if shutil.which("mandoc"):
        command = ["mandoc", "-T", "ascii", page]
    else:
        command = ["groff", "-t", "-man", "-T", "ascii", "-P", "-c", page]
    done = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
    return re.sub(r".\x08", "", done.stdout)


def section(text, name):
    """The lines of one top-level section of a rendered page."""
    lines, inside = [], False
    for line in text.splitlines():
        if line and not line[0].isspace():
            inside = line.strip() == name
            continue
        if inside:
            lines.append(line)
    return lines


def option_table(player):
    """(short, long, argument) of every entry of the player's option table."""
    done = subprocess.run([player, "--list-options"], capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{player} --list-options exited {done.returncode}")
        return []
    return [tuple(line.split()[:3]) for line in done.stdout.splitlines() if line.strip()]


def check_options(page_text, table):
    # An entry's tag is the line at the tag indentation (7 columns); the
    # option names in it are separated by ", " and followed by argument names.
    tags = set()
    for line in section(page_text, "OPTIONS"):
        if re.match(r"^ {7}-", line):
            tags.update(word.rstrip(",") for word in line.split())
    missing = [name for short, long, _ in table for name in (short, long) if name != "-" and name not in tags]
    for name in missing:
        fail(f"the option {name} has no entry in sonivo(1)")
    names = sum(1 + (short != "-") for short, _, _ in table)
    print(f"sonivo(1): {names - len(missing)} of the {names} option names of the table ({len(table)} entries) "
          "have an entry under OPTIONS")


# The groups of the long help and the subsections of OPTIONS that hold them.
GROUPS = {"input options": "Input options", "output/processing options": "Output and processing options",
          "misc options": "Miscellaneous options"}


def long_help_groups(player):
    """{group heading: option names} of the player's --longhelp."""
    done = subprocess.run([player, "--longhelp"], capture_output=True, text=True)
    groups, current = {}, None
    for line in done.stdout.splitlines():
        if line.strip() in GROUPS:
            current = groups.setdefault(line.strip(), set())
            continue
        if current is None or not line.startswith(" "):
            continue
        # The option column: option names, with their argument placeholders
        # (<n>, n, h, ...) between them, up to the first word of the text.
        for word in line.split():
            word = word.rstrip(",").replace("[*]", "")
            if word.startswith("-") and len(word) > 1:
                current.add(word)
            elif not (word.startswith("<") or len(word) == 1):
                break
    return groups


def check_groups(page_text, player):
    where, subsection = {}, None
    for line in section(page_text, "OPTIONS"):
        if re.match(r"^ {3}\S", line):
            subsection = line.strip()
        elif re.match(r"^ {7}-", line):
            for word in line.split():
                where.setdefault(word.rstrip(","), subsection)
    groups = long_help_groups(player)
    if set(groups) != set(GROUPS):
        fail(f"the long help has the groups {sorted(groups)}, not {sorted(GROUPS)}")
    for group, names in sorted(groups.items()):
        for name in sorted(names):
            if where.get(name) != GROUPS[group]:
                fail(f"{name} is under \"{group}\" in the long help but under {where.get(name)!r} in sonivo(1)")
    print("sonivo(1): the options of the long help are in the subsections of their groups: " +
          ", ".join(f"{GROUPS[g]} {len(n)}" for g, n in sorted(groups.items())))


def check_remote_commands(page_text, player):
    try:
        done = subprocess.run([player, "-R", "-t"], input="HELP\nQUIT\n", capture_output=True, text=True,
                              timeout=30)
    except subprocess.TimeoutExpired:
        fail("the player's remote control did not end after QUIT")
        return
    if not done.stdout.startswith("@R "):
        print("note: this player has no remote control (no greeting): its commands were not compared")
        return
    # "@H LOAD/L <trackname>: ...": the command and its short form.
    listed = set()
    for line in done.stdout.splitlines():
        match = re.match(r"^@H ([A-Z][A-Z0-9]*(?:/[A-Z][A-Z0-9]*)*)[ :]", line)
        if match:
            listed.update(match.group(1).split("/"))
    lines = section(page_text, "REMOTE CONTROL")
    start = next((i for i, line in enumerate(lines) if line.strip() == "Commands"), len(lines))
    end = next((i for i, line in enumerate(lines) if line.strip() == "Replies"), len(lines))
    tags = set()
    for line in lines[start + 1:end]:
        if re.match(r"^ {7}[A-Z]", line):
            tags.update(word.rstrip(",") for word in line.split())
    for word in sorted(listed - tags):
        fail(f"the remote command {word} (in the player's HELP) has no entry in sonivo(1)")
    print(f"sonivo(1): {len(listed & tags)} of the {len(listed)} command words of the remote control's HELP "
          "have an entry under REMOTE CONTROL")


def header_names(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    functions = set(re.findall(r"\b(sonivo_\w+)\s*\(", text))
    constants = set(re.findall(r"\b(SONIVO_(?:ERR_\w+|VERBOSE|FLAGS|ADD_FLAGS|REMOVE_FLAGS|FORCE_RATE|DOWN_SAMPLE|RVA|"
                               r"HALF_SPEED|DOUBLE_SPEED|ICY_INTERVAL|OUTSCALE|TIMEOUT|RESYNC_LIMIT|INDEX_SIZE|"
                               r"PREFRAMES|FEEDPOOL|FEEDBUFFER))\s*=", text))
    return functions, constants


def check_functions(page_text, header):
    functions, constants = header_names(header)
    body = "\n".join(section(page_text, "FUNCTIONS"))
    flat = re.sub(r"\s+", " ", body)
    # A prototype names its parameters (or void); a mention in the text is
    # written name().
    documented = set(re.findall(r"\b(sonivo_\w+)\((?!\))", flat))
    for name in sorted(functions - documented):
        fail(f"{name} of sonivo.h has no prototype in libsonivo(3)")
    for name in sorted(documented - functions):
        print(f"note: libsonivo(3) documents {name}, which sonivo.h does not declare")
    whole = render_cache["libsonivo"]
    for name in sorted(c for c in constants if not re.search(r"\b" + c + r"\b", whole)):
        fail(f"{name} of sonivo.h is not named in libsonivo(3)")
    print(f"libsonivo(3): {len(functions & documented)} of the {len(functions)} functions of sonivo.h have their "
          f"prototype under FUNCTIONS; {len(constants)} error codes and parameter keys named")


render_cache = {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--player", required=True)
    args = parser.parse_args()
    if not shutil.which("mandoc") and not shutil.which("groff"):
        print("SKIP: neither mandoc nor groff is installed")
        return 77
    player_page = os.path.join(args.source, "man", "sonivo.1")
    library_page = os.path.join(args.source, "man", "libsonivo.3")
    for page in (player_page, library_page):
        print(f"{os.path.basename(page)}: linted with {' and '.join(lint(page))}")
    render_cache["sonivo"] = render(player_page)
    render_cache["libsonivo"] = render(library_page)
    check_options(render_cache["sonivo"], option_table(args.player))
    check_groups(render_cache["sonivo"], args.player)
    check_remote_commands(render_cache["sonivo"], args.player)
    check_functions(render_cache["libsonivo"], os.path.join(args.source, "include", "sonivo", "sonivo.h"))
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("manual page checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
