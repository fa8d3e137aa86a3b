"""Resample against its PyPI peers, side by side in one run.

Ours is timed from a Python list to a Python list (both conversions included);
the peers get numpy float32 arrays. Every number is the best of several rounds,
each round running every contender once; ratios are ours divided by the peer
(below 1 means ours is faster).

resampy runs with ours' exact filter (preset 0: 64 zero crossings, 512 entries
per crossing, Kaiser beta 14.769656, roll-off 0.9475937). soxr and samplerate
use their own filters; scipy's resample_poly is the polyphase FIR reference.

Run: bash scripts/bench-resample.sh [--quick] [--csv FILE]
"""

import argparse
import csv
import ctypes
import functools
import os
import pathlib
import time

import numpy as np
import resampy
import samplerate
import scipy.signal
import soxr

import speech_dsp_py as sd

PAIRS = [(44100, 16000), (16000, 44100), (48000, 16000), (16000, 8000)]
KAISER = functools.partial(scipy.signal.windows.kaiser, beta=14.769656)


def best_times(contenders, rounds):
    """Best time of each contender over rounds that run them all in turn, so
    that a burst of load on this shared machine hits every one alike."""
    best = {name: float("inf") for name in contenders}
    for r in range(max(rounds.values())):
        for name, fn in contenders.items():
            if r < rounds[name]:
                start = time.perf_counter()
                fn()
                best[name] = min(best[name], time.perf_counter() - start)
    return best


def kernel_name():
    """The engine's SIMD kernel, read from the shared library when it is at hand."""
    candidates = [os.environ.get("SPEECH_DSP_LIB", "")]
    candidates.append(str(pathlib.Path(sd.__file__).parent / "libspeech_dsp.so"))
    for path in candidates:
        if path and pathlib.Path(path).exists():
            lib = ctypes.CDLL(path)
            lib.resampleObj_kernelName.restype = ctypes.c_char_p
            return lib.resampleObj_kernelName(lib.resampleObj_getKernel()).decode()
    return "unknown"


def peers(source, target):
    g = np.gcd(source, target)
    return {
        "resampy": lambda x: resampy.resample(x, source, target, filter="sinc_window", num_zeros=64, precision=9,
                                              window=KAISER, rolloff=0.9475937),
        "soxr VHQ": lambda x: soxr.resample(x, source, target, quality="VHQ"),
        "soxr HQ": lambda x: soxr.resample(x, source, target, quality="HQ"),
        "sinc_best": lambda x: samplerate.resample(x, target / source, "sinc_best"),
        "resample_poly": lambda x: scipy.signal.resample_poly(x, target // g, source // g),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10.0, help="signal length")
    parser.add_argument("--repeats", type=int, default=7, help="runs per timing (resampy and samplerate: 3)")
    parser.add_argument("--quick", action="store_true", help="2 s signals, fewer runs")
    parser.add_argument("--csv", help="also write the times to this CSV file")
    args = parser.parse_args()
    seconds = 2.0 if args.quick else args.seconds
    repeats = 3 if args.quick else args.repeats
    slow_repeats = min(repeats, 3)

    print(f"speech_dsp resampler kernel: {kernel_name()}; {seconds:g} s signals; best of {repeats} "
          f"(resampy, samplerate: {slow_repeats}); times in ms")
    names = ["ours", "resampy", "soxr VHQ", "soxr HQ", "sinc_best", "resample_poly"]
    header = f"{'rates':<14}" + "".join(f"{n:>14}" for n in names)
    header += "".join(f"{'ours/' + n:>20}" for n in names[1:])
    print(header)
    rows = []
    rng = np.random.default_rng(0)
    for source, target in PAIRS:
        x = rng.uniform(-0.5, 0.5, int(source * seconds)).astype(np.float32)
        as_list = x.tolist()
        ours = sd.Resample(source, target)
        contenders = {"ours": lambda: ours.resample(as_list)}
        for name, fn in peers(source, target).items():
            fn(x[:1000])  # warm-up: resampy compiles its kernel on first use
            contenders[name] = functools.partial(fn, x)
        rounds = {name: slow_repeats if name in ("resampy", "sinc_best") else repeats for name in contenders}
        times = best_times(contenders, rounds)
        line = f"{f'{source}->{target}':<14}" + "".join(f"{times[n] * 1e3:14.2f}" for n in names)
        line += "".join(f"{times['ours'] / times[n]:20.3f}" for n in names[1:])
        print(line, flush=True)
        rows.append({"source": source, "target": target, **{n: times[n] * 1e3 for n in names}})
    print("goals: ours/resampy <= 0.1 (same filter); ours/soxr VHQ <= 2")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]))
            writer.writeheader()
            writer.writerows(rows)


if __name__ == "__main__":
    main()
