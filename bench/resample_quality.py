"""Frequency response of each resampler preset by a sweep of tones, beside
soxr HQ and VHQ: level at DC, pass-band ripple, the -0.1 dB and -3 dB
edges, the stop-band attenuation and where it is reached.

Frequencies are given as nu = F / (the lower of the two Nyquist
frequencies). The response H(nu) is measured with 0.5 s tones (amplitude
0.5, float32) by a least-squares fit at the frequency where the tone, or
what the filter lets through of it, lands in the output:
  - down-sampling: a tone below the target's Nyquist frequency is the pass
    band (H = its own amplitude out / in); a tone above it must be removed,
    and its alias is the leak (H at the tone's nu);
  - up-sampling: a tone is the pass band; its image at source_sr - F, which
    the filter must remove, is the leak (H at that image's nu, above 1).
Only outputs 0.1 s away from both ends are fitted. A fit of two sinusoids on
8192 outputs measures leaks far below the float32 noise of a whole signal
(about -180 dB here).

Definitions, the same for every contender: ripple is the peak-to-peak of
|H| in dB over nu in [0, 0.8] (inside every pass band here); the edges are
the first nu at which |H| falls 0.1 dB and 3 dB below its level at DC; the
stop-band attenuation is the largest leak for nu >= 1.05 (what is folded or
imaged from beyond the band edge plus a 5 % guard), and "stop edge" the
first nu from which every leak stays at or below it; "just past 1" is the
leak at the first probed nu above the lower Nyquist frequency. Tones whose
fitted frequencies fall within 4 bins of 0 or of the output's Nyquist
frequency are skipped. The level at DC is the
interior mean of a converted constant 1.0.

Ours runs with the package's default, the taps at their exact table
positions, and, where the table stride min(target / source, 1) * 512 is not
whole (so that the two settings differ), with exact_stride=False: the
floored stride of the classes, whose level at DC carries its gain.

Run: bash scripts/bench.sh resample-quality [--quick] [--csv FILE]
"""

from __future__ import annotations

import argparse
import csv
import ctypes
import math
import os
import pathlib
from collections.abc import Callable, Iterator
from typing import Any

import numpy as np
import soxr

import speech_dsp

PAIRS = [(48000, 16000), (44100, 16000), (16000, 44100), (16000, 8000), (8000, 16000)]
AMPLITUDE = 0.5
FIT = 8192  # outputs fitted per tone

Convert = Callable[[np.ndarray], np.ndarray]


QUALITIES = ("best", "medium", "fast")


def stride_is_whole(source: int, target: int) -> bool:
    return target >= source or 512 * target % source == 0


def contenders(source: int, target: int) -> dict[str, Convert]:
    ours = {q: (lambda x, q=q: speech_dsp.resample(x, source, target, quality=q)) for q in QUALITIES}
    floored = {} if stride_is_whole(source, target) else {
        f"{q}, floored": (lambda x, q=q: speech_dsp.resample(x, source, target, quality=q, exact_stride=False))
        for q in QUALITIES
    }
    peers = {f"soxr {q}": (lambda x, q=q: soxr.resample(x, source, target, quality=q)) for q in ("VHQ", "HQ")}
    return {**ours, **floored, **peers}


def grid(top: float, quick: bool) -> np.ndarray:
    """nu values to probe: coarse in the flat parts, fine around the band edge."""
    step = 4 if quick else 1
    return np.unique(np.concatenate([
        np.arange(0.01, 0.8, 0.02 * step),
        np.arange(0.8, 1.3, 0.002 * step),
        np.arange(1.3, top, 0.02 * step),
    ]))


def fittable(f: float, rate: int) -> bool:
    """A sinusoid a few bins away from 0 and from the Nyquist frequency, where
    its sine and cosine are far from collinear over the fitted outputs."""
    bins = f * FIT / rate
    return 4 <= bins <= FIT / 2 - 4


def fitted_amplitudes(y: np.ndarray, rate: int, freqs: list[float]) -> list[float]:
    n = np.arange(y.size, dtype=np.float64)
    basis = []
    for f in freqs:
        w = 2 * math.pi * f / rate
        basis += [np.cos(w * n), np.sin(w * n)]
    coef, *_ = np.linalg.lstsq(np.stack(basis, axis=1), y.astype(np.float64), rcond=None)
    return [math.hypot(coef[2 * k], coef[2 * k + 1]) for k in range(len(freqs))]


def interior(y: np.ndarray, rate: int) -> np.ndarray:
    start = rate // 10
    return y[start : start + FIT]


def response(convert: Convert, source: int, target: int, nus: np.ndarray) -> dict[float, float]:
    """|H(nu)|, relative to the tone's amplitude."""
    nyquist = min(source, target) / 2
    n = np.arange(source // 2 + FIT * source // target + source // 10)
    h: dict[float, float] = {}
    for nu in nus:
        if target < source:  # a tone at nu; above 1 its alias is the leak
            f = nu * nyquist
            if f >= source / 2:
                continue
            x = (AMPLITUDE * np.sin(2 * np.pi * f * n / source)).astype(np.float32)
            alias = abs((f + target / 2) % target - target / 2)
            if not fittable(alias, target):
                continue
            h[float(nu)] = fitted_amplitudes(interior(convert(x), target), target, [alias])[0] / AMPLITUDE
        elif nu < 1:  # up-sampling: a tone in the pass band, its image beyond
            f = nu * nyquist
            x = (AMPLITUDE * np.sin(2 * np.pi * f * n / source)).astype(np.float32)
            image = source - f
            if abs(image - f) * FIT / target < 4 or not (fittable(f, target) and fittable(image, target)):
                continue
            own, leak = fitted_amplitudes(interior(convert(x), target), target, [f, image])
            h[float(nu)] = own / AMPLITUDE
            h[float(image / nyquist)] = leak / AMPLITUDE
    return h


def dc_level(convert: Convert, source: int) -> float:
    y = convert(np.ones(source, np.float32))
    return float(np.mean(y[y.size // 4 : 3 * y.size // 4]))


def db(v: float) -> float:
    return 20 * math.log10(max(v, 1e-12))


def summary(h: dict[float, float], dc: float) -> dict[str, float]:
    nus = sorted(h)
    level = db(h[nus[0]])
    pass_band = [db(h[nu]) for nu in nus if nu <= 0.8]
    edge = lambda drop: next((nu for nu in nus if db(h[nu]) < level - drop), float("nan"))  # noqa: E731
    stop = [nu for nu in nus if nu >= 1.05]
    attenuation = max(db(h[nu]) for nu in stop)
    above = [nu for nu in nus if db(h[nu]) > attenuation]
    stop_edge = min((nu for nu in nus if nu > max(above, default=0.0)), default=float("nan"))
    at_one = min((nu for nu in nus if nu > 1.0), key=lambda nu: abs(nu - 1.0))
    return {"dc level": dc, "ripple dB": max(pass_band) - min(pass_band), "-0.1 dB edge": edge(0.1),
            "-3 dB edge": edge(3.0), "stop edge": stop_edge, "stop-band dB": attenuation, "just past 1 dB": db(h[at_one])}


def cpu_and_path() -> str:
    model = next((line.split(":", 1)[1].strip() for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), "unknown CPU")
    path = os.environ.get("SPEECH_DSP_LIB") or str(pathlib.Path(__file__).parents[1] / "build" / "libspeech_dsp.so")
    try:
        lib = ctypes.CDLL(path)
        lib.simd_pathName.restype = ctypes.c_char_p
        vector = lib.simd_pathName(lib.simd_processPath()).decode()
    except (OSError, AttributeError):
        vector = "unknown"
    return f"{model}; speech_dsp vector path: {vector}"


def rows(quick: bool) -> Iterator[dict[str, Any]]:
    for source, target in PAIRS:
        top = max(source, target) / min(source, target) if target < source else 2.0
        nus = grid(top, quick)
        for name, convert in contenders(source, target).items():
            h = response(convert, source, target, nus)
            yield {"rates": f"{source}->{target}", "contender": name, **summary(h, dc_level(convert, source))}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a coarser sweep")
    parser.add_argument("--csv", help="also write the table to this CSV file")
    args = parser.parse_args()
    print(cpu_and_path())
    columns = ["dc level", "ripple dB", "-0.1 dB edge", "-3 dB edge", "stop edge", "stop-band dB", "just past 1 dB"]
    formats = ["{:.5f}", "{:.2e}", "{:.4f}", "{:.4f}", "{:.4f}", "{:.1f}", "{:.1f}"]
    print(f"{'rates':<13}{'contender':<16}" + "".join(f"{c:>14}" for c in columns))
    table = []
    for row in rows(args.quick):
        table.append(row)
        print(f"{row['rates']:<13}{row['contender']:<16}"
              + "".join(f"{fmt.format(row[c]):>14}" for c, fmt in zip(columns, formats)), flush=True)
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(table[0]))
            writer.writeheader()
            writer.writerows(table)


if __name__ == "__main__":
    main()
