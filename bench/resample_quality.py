#!/usr/bin/env python3
"""Measures the player's rate conversion against an ideal band-limited
resampling.

Each stream is decoded twice by the player as 32-bit float: at its own rate
and converted to the other rate (-r) with each resampler. The reference is
the native decode resampled through the FFT (zero-padding or truncating its
spectrum: ideal band-limited interpolation), so the codec's own noise is in
both and cancels. Reported per case, over the middle of the signal (the ends
are tapered for the FFT's periodic extension and left out):

  diff   the RMS difference to the reference, in dB below the reference's RMS
  thd+n  for a single sine: everything but the fitted sine, in dB below it
  gain   for a multi-tone stream: each tone's level against the reference's

Sample and hold ("fast") runs at the rate of its fixed-point step, a few
ppm off the ideal one: its tones are fitted at their shifted frequencies,
and its "diff" includes that drift.

With --soxr PROGRAM the same is measured for a comparison program that
resamples raw float from standard input to standard output
(bench/soxr_compare) and its processor time is printed.

With --check the fine resampler's figures must meet bounds given on the
command line (the test uses this, with margins): the difference on single
sines and music, the pass band's flatness on the multi-tone streams (whose
20 kHz tone lies at the start of the transition band); the exit status is 1
when one is missed, 77 when numpy is missing.

  resample_quality.py --sonivo PATH --encoder PATH [--seconds S] [--soxr PATH]
                      [--music FILE@IN@OUT ...] [--check --max-diff DB --max-ripple DB]
"""

import argparse
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    # Debian's python3-numpy belongs to the system interpreter, which may not
    # be the first python3 on the path.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("resample_quality: numpy is missing", file=sys.stderr)
    sys.exit(77)

PASSBAND_TONES = [100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0]


def run(args, stdin=None):
    r = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0:
        sys.exit("resample_quality: %s failed (%d): %s" % (args[0], r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout


def decode(sonivo, path, rate=None, mode=None):
    args = [sonivo, "-q", "--no-gapless", "--float", "-s"]
    if rate:
        args += ["-r", str(rate), "--resample", mode]
    return np.frombuffer(run(args + [path]), dtype="<f4").reshape(-1, 2).astype(np.float64)


def taper(n, edge):
    w = np.ones(n)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(edge) / edge)
    w[:edge] = ramp
    w[n - edge:] = ramp[::-1]
    return w


def ideal_resample(x, rate_in, rate_out):
    """Band-limited resampling of each column through the FFT; output k is
    the signal at input time k * rate_in / rate_out."""
    g = np.gcd(rate_in, rate_out)
    unit, per = rate_in // g, rate_out // g
    n_in = (len(x) // unit) * unit
    n_out = n_in // unit * per
    x = x[:n_in] * taper(n_in, n_in // 10)[:, None]
    spec = np.fft.rfft(x, axis=0)
    bins = n_out // 2 + 1
    out_spec = np.zeros((bins, x.shape[1]), dtype=complex)
    keep = min(bins, spec.shape[0])
    out_spec[:keep] = spec[:keep]
    # The bin at the lower Nyquist frequency is real in the shorter transform: halve it in the longer one.
    if n_in % 2 == 0 and n_out != n_in and keep == spec.shape[0]:
        out_spec[keep - 1] *= 0.5
    if n_out % 2 == 0 and n_out < n_in:
        out_spec[bins - 1] = out_spec[bins - 1].real
    return np.fft.irfft(out_spec, n_out, axis=0) * (n_out / n_in)


def middle(n):
    return slice(n // 5, n - n // 5)


def db(ratio):
    return 20.0 * np.log10(max(ratio, 1e-30))


def sine_fit(x, freq, rate):
    """Least-squares fit of one sine (and DC) at a known frequency: the fitted part and its amplitude."""
    t = np.arange(len(x)) / rate
    basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t), np.ones_like(t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return basis @ coef, float(np.hypot(coef[0], coef[1]))


def measure(out, ref, rate_out, tones, pitch=1.0):
    """pitch: the output's frequencies over the ideal ones (sample and hold runs
    at the rate its 15-bit fixed-point step gives, a few ppm off)."""
    n = min(len(out), len(ref))
    m = middle(n)
    o, r = out[m, 0], ref[m, 0]
    result = {"diff": db(np.sqrt(np.mean((o - r) ** 2)) / np.sqrt(np.mean(r ** 2)))}
    if len(tones) == 1:
        fit, _ = sine_fit(o, tones[0] * pitch, rate_out)
        result["thdn"] = db(np.sqrt(np.mean((o - fit) ** 2)) / np.sqrt(np.mean(fit ** 2)))
    elif tones:
        gains = []
        for f in tones:
            _, a = sine_fit(o, f * pitch, rate_out)
            _, b = sine_fit(r, f, rate_out)
            gains.append(db(a / b))
        result["gains"] = gains
    return result


def native_thdn(native, rate, tones):
    if len(tones) != 1:
        return None
    x = native[middle(len(native)), 0]
    fit, _ = sine_fit(x, tones[0], rate)
    return db(np.sqrt(np.mean((x - fit) ** 2)) / np.sqrt(np.mean(fit ** 2)))


def soxr_convert(program, native, rate_in, rate_out):
    data = native.astype("<f4").tobytes()
    r = subprocess.run([program, str(rate_in), str(rate_out)], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True)
    cpu = r.stderr.decode().strip()
    return np.frombuffer(r.stdout, dtype="<f4").reshape(-1, 2).astype(np.float64), cpu


def describe(name, res):
    parts = ["%-6s diff %7.1f dB" % (name, res["diff"])]
    if "thdn" in res:
        parts.append("thd+n %6.1f dB" % res["thdn"])
    if "gains" in res:
        parts.append("gain min/max %+.4f/%+.4f dB" % (min(res["gains"]), max(res["gains"])))
    return "  ".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sonivo", required=True)
    ap.add_argument("--encoder", help="make_encoded_stream, for the sine streams")
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--soxr", help="comparison resampler program")
    ap.add_argument("--music", action="append", default=[], help="FILE@IN@OUT: a stream, its rate and the rate to convert to")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--max-diff", type=float, default=-100.0)
    ap.add_argument("--max-ripple", type=float, default=0.05)
    opts = ap.parse_args()

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = []
        if opts.encoder:
            for rate_in, rate_out in ((44100, 48000), (48000, 44100)):
                for tones in ([1000.0], [19000.0], PASSBAND_TONES):
                    path = os.path.join(tmp, "sine_%d_%d.mp3" % (rate_in, len(cases)))
                    run([opts.encoder, path, "--rate", str(rate_in), "--seconds", str(opts.seconds), "--cbr", "320",
                         "--sine", ",".join("%g" % f for f in tones)])
                    label = "%g Hz" % tones[0] if len(tones) == 1 else "%d tones 0.1-20 kHz" % len(tones)
                    cases.append((path, label, rate_in, rate_out, tones))
        for spec in opts.music:
            path, rate_in, rate_out = spec.rsplit("@", 2)
            cases.append((path, os.path.basename(path), int(rate_in), int(rate_out), []))

        for path, label, rate_in, rate_out, tones in cases:
            native = decode(opts.sonivo, path)
            ref = ideal_resample(native, rate_in, rate_out)
            print("%s, %d -> %d Hz" % (label, rate_in, rate_out))
            nt = native_thdn(native, rate_in, tones)
            if nt is not None:
                print("  native thd+n %6.1f dB" % nt)
            for mode in ("fine", "fast"):
                pitch = 1.0 if mode == "fine" else rate_out * 32768 / ((rate_out * 32768 // rate_in) * rate_in)
                res = measure(decode(opts.sonivo, path, rate_out, mode), ref, rate_out, tones, pitch)
                print("  " + describe(mode, res))
                if opts.check and mode == "fine":
                    if "gains" not in res and res["diff"] > opts.max_diff:
                        failures.append("%s %d->%d: diff %.1f dB above %.1f" % (label, rate_in, rate_out, res["diff"],
                                                                               opts.max_diff))
                    if "gains" in res and max(abs(g) for g in res["gains"]) > opts.max_ripple:
                        failures.append("%s %d->%d: pass band off by %.4f dB" %
                                        (label, rate_in, rate_out, max(abs(g) for g in res["gains"])))
            if opts.soxr:
                out, cpu = soxr_convert(opts.soxr, native, rate_in, rate_out)
                print("  " + describe("soxr", measure(out, ref, rate_out, tones)) + "  (" + cpu + ")")
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
