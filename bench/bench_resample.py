"""Resample against its PyPI peers, side by side in one run, NumPy arrays in
and out for every contender.

Ours is the package speech_dsp: resample() and ResampleStream, float32
arrays in and out. --ctypes times the engine through ctypes on
libspeech_dsp.so instead (no package layer; for builds without it). Every number is the best of
several rounds, each round running every contender once, so that a burst of
load on this shared machine hits every one alike; times are the process's CPU
time (--wall: elapsed time), which a busy machine disturbs less, and count
every thread a contender might start; ratios are ours divided by the peer
(below 1 means ours is faster).

resampy runs with ours' exact filter (preset 0: 64 zero crossings, 512
entries per crossing, Kaiser beta 14.769656, roll-off 0.9475937). soxr and
samplerate use their own filters; scipy's resample_poly is the polyphase FIR
reference.

Streams: the same signal in 10 ms chunks through ours (one output array per
chunk) and soxr.ResampleStream at VHQ.

Floor: for a rate pair ours reads the weights of every phase from rows
computed once, two float operations per tap (multiply by the sample, add to
the sum), with 2 x zeroCrossings / min(ratio, 1) taps per output. The floor is
that work at the machine's vector peak: two 16-lane float operations per
cycle at the clock given (default: /proc/cpuinfo's).

Vector paths: force one with SPEECH_DSP_SIMD (scalar|sse2|avx2|avx512|neon)
and run once per path; the header names the path that ran.

Run: bash scripts/bench.sh resample [--quick] [--streams] [--seconds S] [--csv FILE]
"""

import argparse
import csv
import ctypes
import functools
import os
import pathlib
import time

# One thread for every contender: idle OpenBLAS workers spin for a while after
# any NumPy or SciPy call that used them, and CPU time counts that spinning.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import resampy  # noqa: E402
import speech_dsp  # noqa: E402
import samplerate  # noqa: E402
import scipy.signal  # noqa: E402
import soxr  # noqa: E402

PAIRS = [(44100, 16000), (16000, 44100), (48000, 16000), (16000, 8000)]
KAISER = functools.partial(scipy.signal.windows.kaiser, beta=14.769656)
CHUNK_SECONDS = 0.01
F32P = ctypes.POINTER(ctypes.c_float)


def load_engine():
    path = os.environ.get("SPEECH_DSP_LIB") or str(pathlib.Path(__file__).parents[1] / "build" / "libspeech_dsp.so")
    lib = ctypes.CDLL(path)
    obj = ctypes.c_void_p
    lib.resampleObj_new.argtypes = [ctypes.POINTER(obj), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    lib.resampleObj_setSamplate.argtypes = [obj, ctypes.c_int, ctypes.c_int]
    lib.resampleObj_calDataLength.argtypes = [obj, ctypes.c_int]
    lib.resampleObj_resample.argtypes = [obj, F32P, ctypes.c_int, F32P]
    lib.resampleObj_getTableStride.argtypes = [obj]
    lib.resampleObj_beginStream.argtypes = [obj]
    lib.resampleObj_processLength.argtypes = [obj, ctypes.c_int64]
    lib.resampleObj_processLength.restype = ctypes.c_int64
    # Addresses as plain integers: the cheapest ctypes conversion, so that
    # per-chunk call overhead stays near what a native binding would cost.
    lib.resampleObj_process.argtypes = [obj, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p]
    lib.resampleObj_process.restype = ctypes.c_int64
    lib.resampleObj_flushLength.argtypes = [obj]
    lib.resampleObj_flushLength.restype = ctypes.c_int64
    lib.resampleObj_flush.argtypes = [obj, ctypes.c_void_p]
    lib.resampleObj_flush.restype = ctypes.c_int64
    lib.resampleObj_free.argtypes = [obj]
    lib.simd_pathName.restype = ctypes.c_char_p
    return lib


class Package:
    """speech_dsp.resample and speech_dsp.ResampleStream at their defaults."""

    def __init__(self, lib, source, target):
        self.source, self.target = source, target
        self.taps_per_output = Ours(lib, source, target).taps_per_output

    def resample(self, x):
        return speech_dsp.resample(x, self.source, self.target)

    def stream(self, chunks):
        stream = speech_dsp.ResampleStream(self.source, self.target)
        out = [stream.process(chunk) for chunk in chunks]
        out.append(stream.flush())
        return out


class Ours:
    """Preset 0 between two rates, on float32 arrays, through ctypes."""

    def __init__(self, lib, source, target):
        self.lib = lib
        self.obj = ctypes.c_void_p()
        lib.resampleObj_new(ctypes.byref(self.obj), None, None, None)
        lib.resampleObj_setSamplate(self.obj, source, target)
        self.taps_per_output = 2 * ((64 * 512 + 1) // lib.resampleObj_getTableStride(self.obj))

    def __del__(self):
        self.lib.resampleObj_free(self.obj)

    def resample(self, x):
        n = len(x)
        y = np.zeros(self.lib.resampleObj_calDataLength(self.obj, n), dtype=np.float32)
        self.lib.resampleObj_resample(self.obj, x.ctypes.data_as(F32P), n, y.ctypes.data_as(F32P))
        return y

    def stream(self, chunks):
        obj, length, process = self.obj, self.lib.resampleObj_processLength, self.lib.resampleObj_process
        self.lib.resampleObj_beginStream(obj)
        out = []
        for chunk in chunks:
            n = len(chunk)
            y = np.empty(length(obj, n), dtype=np.float32)
            process(obj, chunk.ctypes.data, n, y.ctypes.data)
            out.append(y)
        y = np.empty(self.lib.resampleObj_flushLength(obj), dtype=np.float32)
        self.lib.resampleObj_flush(obj, y.ctypes.data)
        out.append(y)
        return out


def soxr_stream(chunks, source, target):
    stream = soxr.ResampleStream(source, target, 1, dtype="float32", quality="VHQ")
    out = [stream.resample_chunk(chunk) for chunk in chunks]
    out.append(stream.resample_chunk(np.zeros(0, dtype=np.float32), last=True))
    return out


CLOCK = time.process_time


def best_times(contenders, rounds):
    best = {name: float("inf") for name in contenders}
    for r in range(max(rounds.values())):
        for name, fn in contenders.items():
            if r < rounds[name]:
                start = CLOCK()
                fn()
                best[name] = min(best[name], CLOCK() - start)
    return best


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


def clock_ghz():
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("cpu MHz"):
            return float(line.split(":")[1]) / 1000.0
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60.0, help="signal length")
    parser.add_argument("--repeats", type=int, default=7, help="rounds (resampy, samplerate: 3)")
    parser.add_argument("--quick", action="store_true", help="5 s signals, fewer rounds")
    parser.add_argument("--ghz", type=float, default=0.0, help="clock for the floor (default: /proc/cpuinfo)")
    parser.add_argument("--wall", action="store_true", help="elapsed instead of CPU time")
    parser.add_argument("--ctypes", action="store_true", help="ours through ctypes on the engine")
    parser.add_argument("--streams", action="store_true", help="streams only, no whole signals")
    parser.add_argument("--csv", help="also write the times to this CSV file")
    args = parser.parse_args()
    global CLOCK
    if args.wall:
        CLOCK = time.perf_counter
    seconds = 5.0 if args.quick else args.seconds
    repeats = 3 if args.quick else args.repeats
    slow_repeats = min(repeats, 3)
    ghz = args.ghz or clock_ghz()
    taps_per_ns_peak = 2 * 16 / 2 * ghz

    lib = load_engine()
    path = lib.simd_pathName(lib.simd_processPath()).decode()
    print(f"speech_dsp vector path: {path}; {seconds:g} s signals; best of {repeats} "
          f"(resampy, samplerate: {slow_repeats}); {'elapsed' if args.wall else 'CPU'} times in ms; floor at {ghz:.2f} GHz = "
          f"{taps_per_ns_peak:.1f} taps/ns")
    names = ["ours", "resampy", "soxr VHQ", "soxr HQ", "sinc_best", "resample_poly"]
    header = f"{'rates':<14}" + "".join(f"{n:>14}" for n in names)
    header += "".join(f"{'ours/' + n:>19}" for n in names[1:]) + f"{'taps/ns':>9}{'of peak':>9}"
    print(header)
    rows = []
    rng = np.random.default_rng(0)
    signals = {}
    for source, target in PAIRS:
        x = rng.uniform(-0.5, 0.5, int(source * seconds)).astype(np.float32)
        signals[(source, target)] = x
        if args.streams:
            continue
        ours = (Ours if args.ctypes else Package)(lib, source, target)
        contenders = {"ours": functools.partial(ours.resample, x)}
        for name, fn in peers(source, target).items():
            fn(x[:1000])  # warm-up: resampy compiles its kernel on first use
            contenders[name] = functools.partial(fn, x)
        rounds = {name: slow_repeats if name in ("resampy", "sinc_best") else repeats for name in contenders}
        times = best_times(contenders, rounds)
        taps = ours.taps_per_output * len(ours.resample(x))
        rate = taps / times["ours"] * 1e-9
        line = f"{f'{source}->{target}':<14}" + "".join(f"{times[n] * 1e3:14.2f}" for n in names)
        line += "".join(f"{times['ours'] / times[n]:19.3f}" for n in names[1:])
        line += f"{rate:9.2f}{rate / taps_per_ns_peak:9.0%}"
        print(line, flush=True)
        rows.append({"task": "resample", "source": source, "target": target,
                     **{n: times[n] * 1e3 for n in names}, "taps_per_ns": rate})

    print(f"\nstreams, {CHUNK_SECONDS * 1e3:g} ms chunks; times in ms; ours {'through ctypes' if args.ctypes else 'speech_dsp'}")
    print(f"{'rates':<14}{'ours':>14}{'soxr VHQ':>14}{'ours/soxr VHQ':>19}{'one-shot ours':>16}")
    for (source, target), x in signals.items():
        chunk = int(source * CHUNK_SECONDS)
        chunks = [x[i:i + chunk] for i in range(0, len(x), chunk)]
        ours = (Ours if args.ctypes else Package)(lib, source, target)
        streamed = np.concatenate(ours.stream(chunks))
        if not np.array_equal(streamed.view(np.uint32), ours.resample(x).view(np.uint32)):
            raise SystemExit(f"{source}->{target}: stream differs from the one-shot result")
        contenders = {"ours": functools.partial(ours.stream, chunks),
                      "soxr VHQ": functools.partial(soxr_stream, chunks, source, target),
                      "one-shot": functools.partial(ours.resample, x)}
        times = best_times(contenders, {name: repeats for name in contenders})
        print(f"{f'{source}->{target}':<14}{times['ours'] * 1e3:14.2f}{times['soxr VHQ'] * 1e3:14.2f}"
              f"{times['ours'] / times['soxr VHQ']:19.3f}{times['one-shot'] * 1e3:16.2f}", flush=True)
        rows.append({"task": "stream", "source": source, "target": target, "ours": times["ours"] * 1e3,
                     "soxr VHQ": times["soxr VHQ"] * 1e3})
    print("goals: ours/soxr VHQ <= 1 (whole signals and streams, on every vector path); ours/resampy <= 0.05 (same filter)")
    if args.csv:
        fields = sorted({key for row in rows for key in row}, key=lambda k: (k not in ("task", "source", "target"), k))
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=fields)
            writer.writeheader()
            writer.writerows(rows)


if __name__ == "__main__":
    main()
