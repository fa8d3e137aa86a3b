"""Accuracy of resampling along a whole file: the error against an exact tone
at 0.5 s, 5 s, the middle and 0.5 s before the end of a long file.

The input is a 1 kHz tone (amplitude 0.5) rounded to float32; the reference
is the same tone in float64 at the exact output times i / target_sr (phases
reduced in integers, so they are exact however long the file). A filter
has its own gain at 1 kHz (and ours, down-sampling, the gain of its floored
table stride), which is no error along the file: one gain per contender and
pair, fitted at 0.5 s, is taken out of every position and printed. The
error is the rms of what remains in a window of 4096 outputs, relative to
the tone's rms, in dB. A contender whose timing drifts or loses resolution
along the file shows it as a growing error.

Ours and soxr (HQ, VHQ) run as streams over the whole file in 1 Mi-sample
chunks, keeping only the windows (speech_dsp.ResampleStream equals the
one-shot call bit for bit). Ours runs with the package's default, the taps
at their exact table positions, and, where the table stride min(target /
source, 1) * 512 is not whole (44.1 and 48 -> 16 kHz), also with
exact_stride=False, the floored stride of the classes ("floored"). resampy, with ours' "best" filter (64 zero
crossings, 512 entries per crossing, Kaiser beta 14.769656, roll-off
0.9475937) and time in double precision, is run on input windows around
the positions that start on a whole number of rate periods, which gives
the outputs of the whole file but for the rounding of the double time.

Run: bash scripts/bench.sh resample-accuracy [--minutes M] [--quick] [--csv FILE]
"""

from __future__ import annotations

import argparse
import csv
import ctypes
import functools
import math
import os
import pathlib
import sys
import time
from collections.abc import Callable, Iterator
from typing import Any

import numpy as np
import resampy
import scipy.signal
import soxr

import speech_dsp

TONE_HZ = 1000
AMPLITUDE = 0.5
WINDOW = 4096  # outputs per measured window
CHUNK = 1 << 20  # input samples per stream chunk
PAIRS = [(16000, 44100), (44100, 16000), (48000, 16000), (8000, 16000)]
KAISER = functools.partial(scipy.signal.windows.kaiser, beta=14.769656)
MARGIN = 4096  # input samples beyond a window's filter reach, for resampy


def tone(start: int, count: int, rate: int) -> np.ndarray:
    """The tone at samples start .. start + count - 1 of `rate`, in float64."""
    n = np.arange(start, start + count, dtype=np.int64)
    return AMPLITUDE * np.sin(2 * np.pi * ((TONE_HZ * n) % rate) / rate)


def window_starts(total_out: int, target: int) -> dict[str, int]:
    half = WINDOW // 2
    centres = {"0.5 s": target // 2, "5 s": 5 * target, "middle": total_out // 2, "end": total_out - target // 2}
    return {name: max(0, min(c - half, total_out - WINDOW)) for name, c in centres.items()}


class Collector:
    """Keeps the outputs of a stream that fall into the windows."""

    def __init__(self, starts: dict[str, int]) -> None:
        self.starts = starts
        self.kept = {name: np.full(WINDOW, np.nan) for name in starts}
        self.done = 0

    def take(self, out: np.ndarray) -> None:
        lo, hi = self.done, self.done + out.size
        for name, s in self.starts.items():
            a, b = max(lo, s), min(hi, s + WINDOW)
            if a < b:
                self.kept[name][a - s : b - s] = out[a - lo : b - lo]
        self.done = hi


def ours_stream(source: int, target: int, quality: Any, exact_stride: bool = True) -> tuple[Callable, Callable]:
    stream = speech_dsp.ResampleStream(source, target, quality=quality, exact_stride=exact_stride)
    return stream.process, stream.flush


def soxr_stream(source: int, target: int, quality: str) -> tuple[Callable, Callable]:
    stream = soxr.ResampleStream(source, target, 1, dtype="float32", quality=quality)
    return (lambda x: stream.resample_chunk(x)), (lambda: stream.resample_chunk(np.zeros(0, np.float32), last=True))


STREAMS: dict[str, Callable[[int, int], tuple[Callable, Callable]]] = {
    "best": lambda s, t: ours_stream(s, t, "best"),
    "medium": lambda s, t: ours_stream(s, t, "medium"),
    "fast": lambda s, t: ours_stream(s, t, "fast"),
    "best, floored": lambda s, t: ours_stream(s, t, "best", False),
    "medium, floored": lambda s, t: ours_stream(s, t, "medium", False),
    "fast, floored": lambda s, t: ours_stream(s, t, "fast", False),
    "soxr VHQ": lambda s, t: soxr_stream(s, t, "VHQ"),
    "soxr HQ": lambda s, t: soxr_stream(s, t, "HQ"),
}


def streamed_windows(source: int, target: int, total_in: int, starts: dict[str, int]) -> dict[str, dict[str, np.ndarray]]:
    """Every stream contender fed the whole file, chunk by chunk; the floored
    ones only where the stride is not whole (elsewhere they give the same bits)."""
    whole = target >= source or 512 * target % source == 0
    names = [name for name in STREAMS if not (whole and name.endswith("floored"))]
    streams = {name: STREAMS[name](source, target) for name in names}
    collectors = {name: Collector(starts) for name in names}
    for begin in range(0, total_in, CHUNK):
        chunk = tone(begin, min(CHUNK, total_in - begin), source).astype(np.float32)
        for name, (process, _) in streams.items():
            collectors[name].take(np.asarray(process(chunk)).reshape(-1))
    for name, (_, flush) in streams.items():
        collectors[name].take(np.asarray(flush()).reshape(-1))
    return {name: c.kept for name, c in collectors.items()}


def resampy_windows(source: int, target: int, total_in: int, starts: dict[str, int]) -> dict[str, np.ndarray]:
    g = math.gcd(source, target)
    up, down = target // g, source // g
    kept = {}
    for name, s in starts.items():
        # Input from a whole rate period before the window's filter reach: output o + j of the file is output j here.
        first = max(0, (s * down // up - MARGIN) // down * down)
        last = min(total_in, (s + WINDOW) * down // up + MARGIN)
        x = tone(first, last - first, source).astype(np.float32)
        y = resampy.resample(x, source, target, filter="sinc_window", num_zeros=64, precision=9,
                             window=KAISER, rolloff=0.9475937)
        offset = first * up // down
        kept[name] = np.asarray(y[s - offset : s - offset + WINDOW], np.float64)
    return kept


def errors_db(kept: dict[str, np.ndarray], starts: dict[str, int], target: int) -> tuple[float, dict[str, float]]:
    refs = {name: tone(s, WINDOW, target) for name, s in starts.items()}
    first = next(iter(starts))
    gain = float(np.dot(kept[first], refs[first]) / np.dot(refs[first], refs[first]))
    errors = {}
    for n in starts:
        rest = kept[n] - gain * refs[n]
        errors[n] = 20 * math.log10(max(float(np.sqrt(np.mean(rest**2)) / np.sqrt(np.mean(refs[n] ** 2))), 1e-20))
    return gain, errors


def vector_path() -> str:
    path = os.environ.get("SPEECH_DSP_LIB") or str(pathlib.Path(__file__).parents[1] / "build" / "libspeech_dsp.so")
    try:
        lib = ctypes.CDLL(path)
        lib.simd_pathName.restype = ctypes.c_char_p
        return lib.simd_pathName(lib.simd_processPath()).decode()
    except (OSError, AttributeError):
        return "unknown"


def cpu_name() -> str:
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def rows(minutes: float, pairs: list[tuple[int, int]]) -> Iterator[dict[str, Any]]:
    for source, target in pairs:
        total_in = int(round(minutes * 60 * source))
        total_out = total_in * target // source
        starts = window_starts(total_out, target)
        t0 = time.perf_counter()
        kept = streamed_windows(source, target, total_in, starts)
        kept["resampy (our filter)"] = resampy_windows(source, target, total_in, starts)
        seconds = time.perf_counter() - t0
        for name, windows in kept.items():
            gain, errors = errors_db(windows, starts, target)
            yield {"rates": f"{source}->{target}", "contender": name, "gain": gain, **errors, "seconds": seconds}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=60.0, help="file length")
    parser.add_argument("--quick", action="store_true", help="a 6-minute file (past 2**24 input samples at 48 kHz)")
    parser.add_argument("--pairs", default=",".join(f"{s}:{t}" for s, t in PAIRS), help="source:target,...")
    parser.add_argument("--csv", help="also write the table to this CSV file")
    args = parser.parse_args()
    minutes = 6.0 if args.quick else args.minutes
    pairs = [tuple(int(v) for v in p.split(":")) for p in args.pairs.split(",")]
    print(f"{cpu_name()}; speech_dsp vector path: {vector_path()}; {minutes:g}-minute files, "
          f"{TONE_HZ} Hz tone; error after the gain fitted at 0.5 s, dB re the tone (window of {WINDOW} outputs)")
    columns = ["0.5 s", "5 s", "middle", "end"]
    print(f"{'rates':<13}{'contender':<22}{'gain':>10}" + "".join(f"{c:>9}" for c in columns))
    table = []
    for row in rows(minutes, pairs):
        table.append(row)
        print(f"{row['rates']:<13}{row['contender']:<22}{row['gain']:>10.5f}"
              + "".join(f"{row[c]:>9.1f}" for c in columns), flush=True)
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(table[0]))
            writer.writeheader()
            writer.writerows(table)
    worst = max(max(r[c] for c in columns) for r in table if r["contender"] == "best")
    print(f"goal: best <= -120 dB at every position; worst here {worst:.1f} dB", file=sys.stderr)


if __name__ == "__main__":
    main()
