#!/usr/bin/env python3
"""Writes a stream made of another stream's audio frames, repeated.

    repeat_frames.py IN OUT --times N
    repeat_frames.py IN OUT --seconds S

The audio frames are the MPEG frames of IN without its leading ID3v2 tag,
its info frame (a first frame that carries a Xing, Info or VBRI block) and
anything after the last whole frame (an ID3v1 or APE tag). They are written
N times over, or repeated until the output lasts at least S seconds.
Prints the output's frame count, samples per channel, channels and rate.
"""

import argparse
import sys

BITRATES = {  # kbit/s by (MPEG-1?, layer), index 1..14
    (True, 1): [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (False, 3): [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_at(data, pos):
    """(length, samples per channel, channels, rate) of the frame at pos, or None."""
    if pos + 4 > len(data) or data[pos] != 0xFF or (data[pos + 1] & 0xE0) != 0xE0:
        return None
    b1, b2, b3 = data[pos + 1], data[pos + 2], data[pos + 3]
    version, layer = (b1 >> 3) & 3, 4 - ((b1 >> 1) & 3)
    rate_index, bitrate_index = (b2 >> 2) & 3, b2 >> 4
    if version == 1 or layer == 4 or rate_index == 3 or bitrate_index in (0, 15):
        return None
    mpeg1 = version == 3
    rate = RATES[version][rate_index]
    bitrate = BITRATES[(mpeg1, layer)][bitrate_index - 1] * 1000
    padding = (b2 >> 1) & 1
    if layer == 1:
        length, samples = (12 * bitrate // rate + padding) * 4, 384
    elif layer == 2 or mpeg1:
        length, samples = 144 * bitrate // rate + padding, 1152
    else:
        length, samples = 72 * bitrate // rate + padding, 576
    channels = 1 if (b3 >> 6) == 3 else 2
    return length, samples, channels, rate


def id3v2_size(data):
    if len(data) < 10 or data[:3] != b"ID3":
        return 0
    size = 0
    for b in data[6:10]:
        size = (size << 7) | (b & 0x7F)
    return 10 + size + (10 if data[5] & 0x10 else 0)


def audio_frames(data):
    pos = id3v2_size(data)
    frames = []
    while True:
        info = frame_at(data, pos)
        if info is None or pos + info[0] > len(data):
            break
        frames.append((pos, info))
        pos += info[0]
    if frames:
        start, (length, *_rest) = frames[0]
        head = data[start : start + min(length, 64)]
        if b"Xing" in head or b"Info" in head or b"VBRI" in head:
            frames.pop(0)
    return frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("output")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--times", type=int)
    group.add_argument("--seconds", type=float)
    args = parser.parse_args()

    data = open(args.input, "rb").read()
    frames = audio_frames(data)
    if not frames:
        sys.exit(f"{args.input}: no MPEG audio frames")
    _, samples, channels, rate = frames[0][1]
    if args.times is not None:
        count = args.times * len(frames)
    else:
        count = -(-int(args.seconds * rate) // samples)
    with open(args.output, "wb") as out:
        for i in range(count):
            pos, (length, *_rest) = frames[i % len(frames)]
            out.write(data[pos : pos + length])
    print(count, count * samples, channels, rate)


if __name__ == "__main__":
    main()
