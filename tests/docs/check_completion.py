#!/usr/bin/env python3
"""Runs the generated bash completion of the player in bash.

- Completing the full name of every option of the player's option table
  (from the built player's --list-options) offers that option.
- "-" offers exactly the table's option names, "--" exactly its long ones.
- After an option that takes a text argument file names are offered, after
  one that takes a number nothing; a word that is no option completes to
  file names (the tracks).
- After -e/--encoding the output encodings are offered (those --longhelp
  names), after -o/--output the output modules (those --list-modules
  shows); a begun word narrows them to the ones it starts.
Exits 77 without bash.
"""
import argparse
import os
import re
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


def check_choices_against_player(player, choices):
    """The values the table gives -e and -o are the encodings --longhelp names
    and the modules --list-modules shows."""
    failures = []
    longhelp = subprocess.run([player, "--longhelp"], capture_output=True, text=True).stdout
    encodings = re.search(r"--encoding <c> +force a specific encoding \(([^)]*)\)", longhelp)
    modules = subprocess.run([player, "--list-modules"], capture_output=True, text=True).stdout
    module_names = [line.split()[0] for line in modules.split("-----------------\n", 1)[-1].splitlines() if line]
    for long, wanted in (("--encoding", encodings.group(1).split() if encodings else None),
                         ("--output", module_names)):
        if choices.get(long) != wanted:
            failures.append(f"the table gives {long} the values {choices.get(long)}, the player names {wanted}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--completion", required=True)
    parser.add_argument("--player", required=True)
    args = parser.parse_args()
    if not shutil.which("bash"):
        print("SKIP: bash is not installed")
        return 77
    table = subprocess.run([args.player, "--list-options"], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in table.splitlines() if line.strip()]
    entries = [row[:3] for row in rows]
    choices = {row[1]: row[3:] for row in rows if len(row) > 3}
    names = [name for short, long, _ in entries for name in (short, long) if name != "-"]
    longs = [long for _, long, _ in entries]
    failures = []
    with tempfile.TemporaryDirectory(prefix="sonivo_completion_") as tmp:
        # Files whose names look like options or patterns must not disturb
        # the option candidates.
        for name in ("song.mp3", "list.m3u", "-k", "-a"):
            open(os.path.join(tmp, name), "w").close()
        first_of = {entry[1]: entry for entry in entries}
        text_option = next(long for short, long, argument in entries if argument == "text" and long not in choices)
        number_option = next(long for short, long, argument in entries if argument == "number")
        queries = [[name] for name in names] + [["-"], ["--"], [text_option, "so"], [number_option, ""],
                                                ["-v", "so"], [text_option, "song.mp3", "l"]]
        choice_queries = [[name, word] for short, long, _ in entries if long in choices
                          for name in (short, long) if name != "-" for word in ("", choices[long][0][:1])]
        results = offered(args.completion, queries + choice_queries, tmp)
        for (name, word), result in zip(choice_queries, results[len(queries):]):
            long = next(l for s, l, _ in entries if name in (s, l))
            wanted = [value for value in choices[long] if value.startswith(word)]
            if sorted(result) != sorted(wanted):
                failures.append(f"after {name} {word!r} bash offers {result}, not {wanted}")
        results = results[:len(queries)]
        failures.extend(check_choices_against_player(args.player, choices))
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
          f"those, '--' the {len(longs)} long ones; {text_option} takes file names, {number_option} nothing; "
          + "; ".join(f"{long} offers {' '.join(values)}" for long, values in choices.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
