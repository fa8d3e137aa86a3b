"""MFCC from Python: speech_dsp_py against python_speech_features and librosa,
side by side in one run, plus the extra memory of an hour-long signal.

Ours takes a list (what a Python user has after reading samples); the peers
take the NumPy array they need.

Run: bash scripts/bench.sh mfcc  (or PYTHONPATH=build python bench/bench_mfcc.py)
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np

import speech_dsp_py as sd

RATE, N_FFT, HOP, MELS, CEPS = 16000, 512, 160, 40, 13


def best_of(fn, repeats):
    fn()  # warm up: caches, JIT, thread pools
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def make_mfcc():
    p = sd.MFCCParams()
    p.sample_rate, p.num_mel_filters, p.num_coefficients = RATE, MELS, CEPS
    p.radix2_exp, p.slide_length = 9, HOP
    return sd.MFCC(p)


def periodic_hann(n):
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


def vm_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def memory_child(hours):
    """Runs in a fresh process: memory of one compute() over `hours` of audio."""
    samples = int(hours * 3600 * RATE)
    x = np.random.default_rng(0).standard_normal(samples).astype(np.float32)
    mfcc = make_mfcc()
    mfcc.compute(x[: N_FFT * 4])  # warm up allocator and engine
    before = vm_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # reset VmHWM to the current RSS
    start = time.perf_counter()
    rows = mfcc.compute(x)
    seconds = time.perf_counter() - start
    peak, after = vm_kib("VmHWM"), vm_kib("VmRSS")
    input_copy = x.nbytes // 1024  # the float vector the call converts x into
    output = after - before
    print(json.dumps({"frames": len(rows), "seconds": seconds, "before": before, "peak": peak,
                      "output": output, "input_copy": input_copy,
                      "extra": peak - before - output - input_copy}))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--hours", type=float, default=1.0, help="signal length of the memory measurement")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(args.hours)
        return
    repeats = 3 if args.quick else args.repeats

    import librosa
    import python_speech_features as psf

    rng = np.random.default_rng(1)
    t = np.arange(int(args.seconds * RATE)) / RATE
    x_np = (0.3 * np.sin(2 * np.pi * (200 + 900 * t) * t) + 0.05 * rng.standard_normal(t.size)).astype(np.float32)
    x_list = x_np.tolist()
    x64 = x_np.astype(np.float64)
    mfcc = make_mfcc()

    contenders = [
        ("speech_dsp_py MFCC.compute(list)", lambda: mfcc.compute(x_list)),
        ("python_speech_features.mfcc", lambda: psf.mfcc(
            x64, RATE, winlen=N_FFT / RATE, winstep=HOP / RATE, numcep=CEPS, nfilt=MELS, nfft=N_FFT, preemph=0,
            ceplifter=0, appendEnergy=False, winfunc=periodic_hann)),
        ("librosa.feature.mfcc", lambda: librosa.feature.mfcc(
            y=x_np, sr=RATE, n_mfcc=CEPS, n_fft=N_FFT, hop_length=HOP, n_mels=MELS, htk=True, center=False)),
    ]
    times = [(name, best_of(fn, repeats)) for name, fn in contenders]
    ours = times[0][1]
    goals = {"python_speech_features.mfcc": 0.2, "librosa.feature.mfcc": 0.1}
    print(f"MFCC of {args.seconds:g} s at {RATE} Hz: N={N_FFT}, hop {HOP}, {MELS} filters, {CEPS} coefficients "
          f"(best of {repeats}); librosa {librosa.__version__}")
    print(f"{'contender':<36} {'ms':>9} {'ours/peer':>10} {'goal':>7}")
    for name, seconds in times:
        ratio = "" if seconds is ours else f"{ours / seconds:9.3f}x"
        goal = f"<={goals[name]}x" if name in goals else ""
        print(f"{name:<36} {seconds * 1e3:9.2f} {ratio:>10} {goal:>7}")

    out = subprocess.run([sys.executable, __file__, "--memory-child", "--hours", str(args.hours)],
                         capture_output=True, text=True, check=True)
    m = json.loads(out.stdout.strip().splitlines()[-1])
    mib = lambda kib: kib / 1024
    print(f"\nMemory of one compute() over {args.hours:g} h at {RATE} Hz ({m['frames']} frames, "
          f"{m['seconds']:.1f} s): peak RSS +{mib(m['peak'] - m['before']):.0f} MiB = converted input "
          f"{mib(m['input_copy']):.0f} MiB + result {mib(m['output']):.0f} MiB + working set "
          f"{mib(m['extra']):.1f} MiB (goal <= 64 MiB)")


if __name__ == "__main__":
    main()
