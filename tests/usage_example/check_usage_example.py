#!/usr/bin/env python3
"""Runs the header's usage example over damaged copies of a stream.

The example must decode the whole stream past stretches of junk longer
than the resync limit (1024 bytes by default), warn once per stretch, and
end successfully at the end of the stream, also when the stream ends in
junk or in a cut frame.
"""
import argparse
import os
import subprocess
import sys
import tempfile

WARNING = ": warning: skipping damaged data"
# Output bytes of one MPEG-1 Layer III frame in stereo s16.
FRAME_BYTES = 1152 * 2 * 2


def insert_zeros(data, *positions, count=3000):
    """The stream with `count` zero bytes inserted at each relative position."""
    out, last = b"", 0
    for position in positions:
        at = int(len(data) * position)
        out += data[last:at] + bytes(count)
        last = at
    return out + data[last:]


def overwrite_zeros(data, position, count):
    at = int(len(data) * position)
    return data[:at] + bytes(count) + data[at + count:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--example", required=True)
    parser.add_argument("--sample", required=True)
    args = parser.parse_args()
    with open(args.sample, "rb") as f:
        clean = f.read()

    # name, stream, warnings expected, output frames that may be lost
    cases = [
        ("undamaged", clean, 0, 0),
        ("3000 zero bytes inserted in the middle", insert_zeros(clean, 0.5), 1, 2),
        ("3000 bytes in the middle overwritten with zeros", overwrite_zeros(clean, 0.5, 3000), 1, 3000 // 417 + 3),
        ("two stretches of 3000 zero bytes", insert_zeros(clean, 0.3, 0.7), 2, 4),
        ("one stretch of 20000 zero bytes", insert_zeros(clean, 0.4, count=20000), 1, 2),
        ("3000 zero bytes after the last frame", clean + bytes(3000), 1, 0),
        ("cut in the middle of a frame", clean[:len(clean) // 2 + 100], 0, None),
    ]
    failures = 0
    reference = None
    with tempfile.TemporaryDirectory(prefix="sonivo_example_") as tmp:
        for name, stream, warnings, lost_frames in cases:
            path = os.path.join(tmp, "stream.mp3")
            with open(path, "wb") as f:
                f.write(stream)
            done = subprocess.run([args.example, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            messages = done.stderr.decode(errors="replace")
            seen = sum(1 for line in messages.splitlines() if WARNING in line)
            pcm = len(done.stdout)
            if reference is None:
                reference = pcm
            problems = []
            if done.returncode != 0:
                problems.append(f"exit status {done.returncode}")
            if seen != warnings:
                problems.append(f"{seen} warnings, expected {warnings}")
            if lost_frames is not None and pcm < reference - lost_frames * FRAME_BYTES:
                problems.append(f"{pcm} bytes of audio, expected at least "
                                f"{reference - lost_frames * FRAME_BYTES} of {reference}")
            if lost_frames is None and not 0 < pcm < reference:
                problems.append(f"{pcm} bytes of audio from a stream cut in half (whole: {reference})")
            print(f"{'FAIL' if problems else 'ok'}: {name}: {pcm} bytes, {seen} warning(s)"
                  + (": " + "; ".join(problems) if problems else ""))
            if problems:
                failures += 1
                sys.stdout.write(messages)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
