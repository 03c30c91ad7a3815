#!/usr/bin/env python3
"""Decodes every conformance vector and judges it with the reference comparer.

  conformance.py --decoder PATH --shared DIR [--encoding s16|f32] [--only PREFIX] [--encoded]
                 [--cpu NAME [--accept-limited]]

ISO vectors: decoded to s16 (or f32) and compared with vectors/pcm_compare.py,
which must give the full-accuracy verdict. With --encoded, the encoder-made
streams in vectors/encoded are also decoded and compared with pcm_diff.py at
its best alignment offset: float output within RMS 1e-5 and max 2^-14 of the
reference, s16 output within the ISO full-accuracy bounds.
With --cpu the decoder runs the named variant (skipped, 77, when this
processor cannot run it); --accept-limited takes the limited-accuracy
verdict for the ISO vectors (dithered variants, whose noise is meant to
exceed the full-accuracy bound).
Exit status: 0 all pass, 1 a failure, 77 when the shared folder is missing.
"""
import argparse
import array
import json
import math
import os
import subprocess
import sys
import tempfile


CPU = []  # extra decoder options: the decoder variant to use


def run_decoder(decoder, bitstream, out, encoding):
    r = subprocess.run([decoder, "-q", "-e", encoding] + CPU + [bitstream, out], capture_output=True, text=True)
    return r.returncode, r.stderr


def iso_vectors(args, tmp):
    vdir = os.path.join(args.shared, "vectors")
    with open(os.path.join(vdir, "vectors.json")) as f:
        vectors = json.load(f)["vectors"]
    failures = 0
    for v in vectors:
        name = v["bitstream"]
        if args.only and not name.startswith(args.only):
            continue
        out = os.path.join(tmp, name + "." + args.encoding)
        code, err = run_decoder(args.decoder, os.path.join(vdir, name), out, args.encoding)
        if code != 0:
            print(f"FAIL {name}: decoder exit {code}: {err.strip()}")
            failures += 1
            continue
        cmd = [sys.executable, os.path.join(vdir, "pcm_compare.py"), out, os.path.join(vdir, v["reference"]),
               "--json", "--decoded-format", "f32le" if args.encoding == "f32" else "s16le"] + v["compare_args"]
        if args.accept_limited:
            cmd.append("--accept-limited")
        r = subprocess.run(cmd, capture_output=True, text=True)
        try:
            res = json.loads(r.stdout)
        except json.JSONDecodeError:
            print(f"FAIL {name}: comparer said {r.stdout.strip()} {r.stderr.strip()}")
            failures += 1
            continue
        ok = r.returncode == 0
        print(f"{'PASS' if ok else 'FAIL'} {name} ({args.encoding}): {res.get('verdict')} "
              f"rms={res.get('rms_diff_lsb16'):.4f} lsb max={res.get('max_abs_diff_lsb16')} lsb "
              f"length_ok={res.get('length_ok')}")
        failures += not ok
    return failures


def round_reference_to_s16(ref, out):
    """The float reference rounded to 16 bits (nearest, halves up, limited)."""
    data = array.array("f")
    with open(ref, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    s16 = array.array("h", (max(-32768, min(32767, math.floor(x * 32768.0 + 0.5))) for x in data))
    if sys.byteorder != "little":
        s16.byteswap()
    with open(out, "wb") as f:
        f.write(s16.tobytes())


def encoded_streams(args, tmp):
    edir = os.path.join(args.shared, "vectors", "encoded")
    failures = 0
    for name in sorted(os.listdir(edir)):
        if not name.endswith((".mp3", ".mp2")):
            continue
        if args.only and not name.startswith(args.only):
            continue
        ref = os.path.join(edir, name.rsplit(".", 1)[0] + ".f32")
        out = os.path.join(tmp, name + "." + args.encoding)
        code, err = run_decoder(args.decoder, os.path.join(edir, name), out, args.encoding)
        if code != 0:
            print(f"FAIL {name}: decoder exit {code}: {err.strip()}")
            failures += 1
            continue
        channels = 1 if "mono" in name else 2
        ref_format = "f32"
        if args.encoding == "s16":
            rounded = os.path.join(tmp, name + ".ref.s16")
            round_reference_to_s16(ref, rounded)
            ref, ref_format = rounded, "s16"
        cmd = [sys.executable, os.path.join(edir, "pcm_diff.py"), "-c", str(channels), "-a", args.encoding,
               "-b", ref_format, "--json", out, ref]
        r = subprocess.run(cmd, capture_output=True, text=True)
        try:
            res = json.loads(r.stdout)
        except json.JSONDecodeError:
            print(f"FAIL {name}: pcm_diff said {r.stdout.strip()} {r.stderr.strip()}")
            failures += 1
            continue
        best = res.get("best") or {}
        rms = best.get("rms")
        peak = best.get("max")
        if args.encoding == "f32":
            ok = rms is not None and rms < 1e-5 and peak <= 2 ** -14
        else:
            ok = bool(res.get("iso_full"))
        print(f"{'PASS' if ok else 'FAIL'} {name} ({args.encoding}): rms={rms} max={peak} "
              f"offset={res.get('best_offset')}")
        failures += not ok
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--decoder", required=True)
    ap.add_argument("--shared", required=True)
    ap.add_argument("--encoding", default="s16", choices=["s16", "f32"])
    ap.add_argument("--only", default="")
    ap.add_argument("--encoded", action="store_true")
    ap.add_argument("--cpu", default="")
    ap.add_argument("--accept-limited", action="store_true")
    args = ap.parse_args()
    if not os.path.isfile(os.path.join(args.shared, "vectors", "vectors.json")):
        print(f"SKIP: no conformance vectors under {args.shared}")
        return 77
    if args.cpu:
        CPU.extend(["--cpu", args.cpu])
        r = subprocess.run([args.decoder, "-q"] + CPU + [os.devnull], capture_output=True, text=True)
        if "Invalid decoder choice" in r.stderr:
            print(f"SKIP: this processor cannot run the decoder {args.cpu}")
            return 77
    with tempfile.TemporaryDirectory() as tmp:
        failures = iso_vectors(args, tmp)
        if args.encoded:
            failures += encoded_streams(args, tmp)
    print("all vectors pass" if failures == 0 else f"{failures} vector(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
