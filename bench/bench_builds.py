"""Times the operations that evaluate elementary functions in two builds,
side by side in one run: window generation (every kind, through the engine),
FFT object creation (twiddle tables), MFCC construction (mel scale, DCT
table), MFCC of ten seconds of audio (one logarithm per filter and frame),
and the speech front ends: Kaldi fbank/MFCC features (log energies, povey
window), Kaldi windows, Slaney mel filters and the dither's Gaussian.

    python bench/bench_builds.py <build dir A> <build dir B> [--rounds R]

Each build runs in its own child process, alternating A, B, A, B ..., and the
best time of each is kept, so machine load hits both alike.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import pathlib
import subprocess
import sys
import time

KINDS = ["Hann", "Hamm", "Blackman", "Flattop", "BlackmanHarris", "BartlettHann", "Bohman"]
PARAM_KINDS = ["Kaiser", "Gauss", "Tukey"]


def best_of(fn, repeats: int) -> float:
    fn()
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def measure(build: pathlib.Path) -> dict[str, float]:
    sys.path.insert(0, str(build))
    import numpy as np

    import speech_dsp_py as sd

    lib = ctypes.CDLL(str(build / "libspeech_dsp.so"))
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    times: dict[str, float] = {}
    for kind in KINDS + PARAM_KINDS:
        create = getattr(lib, f"window_create{kind}")
        create.restype = ctypes.c_void_p
        extra = (ctypes.byref(ctypes.c_float(0.5)),) if kind in PARAM_KINDS else ()

        def windows(create=create, extra=extra) -> None:
            for _ in range(20):
                libc.free(create(4096, 1, *extra))

        times[f"window {kind} 4096 (x20)"] = best_of(windows, 5)
    lib.fftObj_new.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]
    lib.fftObj_free.argtypes = [ctypes.c_void_p]

    def fft_objects() -> None:
        for _ in range(10):
            obj = ctypes.c_void_p()
            lib.fftObj_new(ctypes.byref(obj), 12)
            lib.fftObj_free(obj)

    times["fftObj_new 4096 (x10)"] = best_of(fft_objects, 5)
    p = sd.MFCCParams()
    p.sample_rate, p.num_mel_filters, p.num_coefficients, p.radix2_exp, p.slide_length = 16000, 40, 13, 9, 160
    times["MFCC construction"] = best_of(lambda: sd.MFCC(p), 20)
    mfcc = sd.MFCC(p)
    signal = np.random.default_rng(0).uniform(-1, 1, 160000).astype(np.float32).tolist()
    times["MFCC of 10 s at 16 kHz"] = best_of(lambda: mfcc.compute(signal), 5)
    times.update(front_ends(lib))
    return times


def front_ends(lib: ctypes.CDLL) -> dict[str, float]:
    import numpy as np

    import speech_dsp

    rate = 16000
    y = (np.random.default_rng(1).uniform(-1, 1, 10 * rate) * 8192).astype(np.float32)
    window = np.zeros(400, np.float32)
    banks = np.zeros(128 * 201, np.float32)
    frame = np.zeros(rate, np.float32)
    state = ctypes.c_uint64(1)

    def windows(kind: int) -> None:
        for _ in range(100):
            lib.frontend_kaldiWindow(kind, 400, ctypes.c_float(0.42), window.ctypes.data_as(ctypes.c_void_p))

    def slaney() -> None:
        for _ in range(10):
            lib.frontend_slaneyMelBanks(128, 400, ctypes.c_float(rate), ctypes.c_float(0), ctypes.c_float(0),
                                        banks.ctypes.data_as(ctypes.c_void_p))

    def dither() -> None:
        lib.frontend_dither(frame.ctypes.data_as(ctypes.c_void_p), frame.size, ctypes.c_float(1.0),
                            ctypes.byref(state))

    cases = {
        "kaldi_fbank 10 s (povey)": lambda: speech_dsp.kaldi_fbank(y, sr=rate),
        "kaldi_fbank 10 s (energy, dither)": lambda: speech_dsp.kaldi_fbank(y, sr=rate, use_energy=True, dither=1.0),
        "kaldi_mfcc 10 s (povey)": lambda: speech_dsp.kaldi_mfcc(y, sr=rate),
        "kaldi_mfcc 10 s (hamming)": lambda: speech_dsp.kaldi_mfcc(y, sr=rate, window_type="hamming"),
        "Kaldi povey window 400 (x100)": lambda: windows(2),
        "Kaldi hamming window 400 (x100)": lambda: windows(0),
        "Slaney mel filters 128 x 201 (x10)": slaney,
        "dither 16000 samples": dither,
    }
    return {name: best_of(fn, 7) for name, fn in cases.items()}


def main() -> None:
    if len(sys.argv) == 3 and sys.argv[1] == "measure":
        print(json.dumps(measure(pathlib.Path(sys.argv[2]).resolve())))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = [pathlib.Path(args.a).resolve(), pathlib.Path(args.b).resolve()]
    best: list[dict[str, float]] = [{}, {}]
    for _ in range(args.rounds):
        for i, build in enumerate(builds):
            env = dict(os.environ, PYTHONPATH=str(build))
            run = subprocess.run([sys.executable, __file__, "measure", str(build)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
            for name, t in json.loads(run.stdout).items():
                best[i][name] = min(best[i].get(name, float("inf")), t)
    print(f"A = {builds[0]}\nB = {builds[1]}")
    print(f"{'operation':36} {'A ms':>9} {'B ms':>9} {'B / A':>7}")
    for name, a in best[0].items():
        b = best[1][name]
        print(f"{name:36} {a * 1e3:9.3f} {b * 1e3:9.3f} {b / a:7.2f}")


if __name__ == "__main__":
    main()
