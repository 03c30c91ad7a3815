#!/usr/bin/env python3
"""Runs the generated bash completion of the player in bash.

- Completing the full name of every option of the player's option table
  (from the built player's --list-options) offers that option.
- "-" offers exactly the table's option names, "--" exactly its long ones.
- After an option that takes a text argument file names are offered, after
  one that takes a number nothing; a word that is no option completes to
  file names (the tracks).
Exits 77 without bash.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# Prints what completing the words "$@" (the last one is the word being
# completed) offers, one candidate a line.
COMPLETE = r'''
source "$COMPLETION"
complete_words() {
    COMP_WORDS=(sonivo "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _sonivo
    printf '%s\n' "${COMPREPLY[@]}"
}
'''


def offered(completion, words, cwd):
    """The candidates bash offers for the words (one completion per entry)."""
    script = COMPLETE + "".join(
        "complete_words " + " ".join("'" + w.replace("'", "'\\''") + "'" for w in entry) + "; echo '<end>'\n"
        for entry in words)
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, COMPLETION=completion))
    if done.returncode != 0 or done.stderr.strip():
        raise RuntimeError(f"bash failed ({done.returncode}): {done.stderr}")
    results = done.stdout.split("<end>\n")
    return [[line for line in result.splitlines() if line] for result in results[:len(words)]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--completion", required=True)
    parser.add_argument("--player", required=True)
    args = parser.parse_args()
    if not shutil.which("bash"):
        print("SKIP: bash is not installed")
        return 77
    table = subprocess.run([args.player, "--list-options"], capture_output=True, text=True, check=True).stdout
    entries = [line.split() for line in table.splitlines() if line.strip()]
    names = [name for short, long, _ in entries for name in (short, long) if name != "-"]
    longs = [long for _, long, _ in entries]
    failures = []
    with tempfile.TemporaryDirectory(prefix="sonivo_completion_") as tmp:
        # Files whose names look like options or patterns must not disturb
        # the option candidates.
        for name in ("song.mp3", "list.m3u", "-k", "-a"):
            open(os.path.join(tmp, name), "w").close()
        first_of = {entry[1]: entry for entry in entries}
        text_option = next(long for short, long, argument in entries if argument == "text")
        number_option = next(long for short, long, argument in entries if argument == "number")
        queries = [[name] for name in names] + [["-"], ["--"], [text_option, "so"], [number_option, ""],
                                                ["-v", "so"], [text_option, "song.mp3", "l"]]
        results = offered(args.completion, queries, tmp)
        for name, result in zip(names, results):
            if name not in result:
                failures.append(f"completing {name} offers {result}")
        dash, dashdash, after_text, after_number, track, track_after = results[len(names):]
        if sorted(dash) != sorted(names):
            failures.append(f"'-' offers {sorted(set(dash) ^ set(names))} beyond or short of the table")
        if sorted(dashdash) != sorted(longs):
            failures.append(f"'--' offers {sorted(set(dashdash) ^ set(longs))} beyond or short of the long options")
        if after_text != ["song.mp3"]:
            failures.append(f"after {text_option} 'so' completes to {after_text}, not the file name")
        if after_number:
            failures.append(f"after {number_option} ({first_of[number_option][2]}) bash offers {after_number}")
        if track != ["song.mp3"] or track_after != ["list.m3u"]:
            failures.append(f"track names complete to {track} and {track_after}")
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print(f"every one of the {len(names)} option names of the table completes to itself; '-' offers exactly "
          f"those, '--' the {len(longs)} long ones; {text_option} takes file names, {number_option} nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
