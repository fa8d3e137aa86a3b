"""The package speech_dsp against its peers, NumPy arrays in and out.

Every contender takes a NumPy array and returns one. Times are minima over
interleaved rounds (each round runs every contender once), so load from
other processes hits all of them alike; only the ratios mean anything.
Peak memory runs in fresh processes and reports the resident growth beyond
input and result.

Run: bash scripts/bench.sh numpy [--quick]   (or PYTHONPATH=build python bench/bench_numpy.py)
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time
import warnings
from typing import Callable

import numpy as np

import speech_dsp

RATE = 16000


def best_times(contenders: dict[str, Callable[[], object]], rounds: int) -> dict[str, float]:
    for fn in contenders.values():
        fn()  # warm up: caches, plans, thread pools
    best = dict.fromkeys(contenders, float("inf"))
    for _ in range(rounds):
        for name, fn in contenders.items():
            start = time.perf_counter()
            fn()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def signal(seconds: float, rate: int = RATE, rows: int | None = None) -> np.ndarray:
    shape = (int(seconds * rate),) if rows is None else (rows, int(seconds * rate))
    return (0.1 * np.random.default_rng(1).standard_normal(shape)).astype(np.float32)


def print_table(title: str, times: dict[str, float], ours: str, goals: dict[str, str]) -> None:
    print(f"\n{title}")
    print(f"  {'contender':44s} {'ms':>9s} {'ours/peer':>10s}  goal")
    for name, seconds in times.items():
        ratio = "" if name == ours else f"{times[ours] / seconds:10.2f}"
        print(f"  {name:44s} {seconds * 1e3:9.2f} {ratio:>10s}  {goals.get(name, '')}")


def bench_stft(rounds: int) -> None:
    import librosa
    import scipy.fft
    import scipy.signal
    from numpy.lib.stride_tricks import sliding_window_view

    y = signal(60)
    for n_fft, hop in ((512, 128), (400, 160), (1024, 256)):
        w = scipy.signal.get_window("hann", n_fft).astype(np.float32)

        def strided(n: int = n_fft, h: int = hop, w: np.ndarray = w) -> object:
            return scipy.fft.rfft(sliding_window_view(y, n)[::h] * w, axis=-1)

        contenders: dict[str, Callable[[], object]] = {
            "speech_dsp.stft": lambda n=n_fft, h=hop: speech_dsp.stft(y, n_fft=n, hop_length=h),
            "librosa.stft(center=False)": lambda n=n_fft, h=hop: librosa.stft(y, n_fft=n, hop_length=h, center=False),
            "scipy.fft.rfft(sliding_window_view * w)": strided,
        }
        print_table(f"stft, 60 s at 16 kHz, N = {n_fft}, hop {hop}, complex64 half spectrum",
                    best_times(contenders, rounds), "speech_dsp.stft",
                    {"librosa.stft(center=False)": "<= 0.5", "scipy.fft.rfft(sliding_window_view * w)": "<= 0.8"})


def bench_mfcc(rounds: int) -> None:
    import librosa
    import python_speech_features as psf

    y = signal(60)
    y64 = y.astype(np.float64)
    contenders: dict[str, Callable[[], object]] = {
        "speech_dsp.mfcc": lambda: speech_dsp.mfcc(y, sr=RATE, n_fft=512, hop_length=160, n_mels=40, n_mfcc=13),
        "librosa.feature.mfcc(htk, center=False)": lambda: librosa.feature.mfcc(
            y=y, sr=RATE, n_mfcc=13, n_fft=512, hop_length=160, n_mels=40, htk=True, center=False
        ),
        "python_speech_features.mfcc": lambda: psf.mfcc(
            y64, RATE, winlen=0.032, winstep=0.01, numcep=13, nfilt=40, nfft=512
        ),
    }
    print_table("mfcc, 60 s at 16 kHz, N = 512, hop 160, 40 mels, 13 coefficients", best_times(contenders, rounds),
                "speech_dsp.mfcc",
                {"librosa.feature.mfcc(htk, center=False)": "<= 0.3", "python_speech_features.mfcc": "<= 0.1"})


def bench_log_mel(rounds: int) -> None:
    import librosa

    y = signal(60)
    settings = dict(sr=RATE, n_fft=400, hop_length=160, n_mels=80)

    def theirs() -> object:
        S = librosa.feature.melspectrogram(y=y, htk=True, norm=None, center=False, **settings)  # type: ignore[arg-type]
        return np.log(1e-10 + S)

    contenders: dict[str, Callable[[], object]] = {
        "speech_dsp.log_mel": lambda: speech_dsp.log_mel(y, **settings),  # type: ignore[arg-type]
        "librosa melspectrogram(htk) + log": theirs,
    }
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # 80 whole-bin bands at n_fft=400 leave some empty
        times = best_times(contenders, rounds)
    print_table("log_mel, 60 s at 16 kHz, N = 400, hop 160, 80 mels", times, "speech_dsp.log_mel",
                {"librosa melspectrogram(htk) + log": "<= 0.5"})


def bench_batch(rounds: int) -> None:
    import librosa

    batch = signal(10, rows=64)
    cores = len(os.sched_getaffinity(0))
    contenders: dict[str, Callable[[], object]] = {
        f"speech_dsp.mfcc(workers={cores})": lambda: speech_dsp.mfcc(
            batch, sr=RATE, n_fft=512, hop_length=160, workers=cores
        ),
        "librosa.feature.mfcc on the (64, n) array": lambda: librosa.feature.mfcc(
            y=batch, sr=RATE, n_mfcc=13, n_fft=512, hop_length=160, n_mels=40, htk=True, center=False
        ),
    }
    print_table(f"batch mfcc, 64 x 10 s at 16 kHz, {cores} cores", best_times(contenders, rounds),
                f"speech_dsp.mfcc(workers={cores})", {"librosa.feature.mfcc on the (64, n) array": "<= 0.3"})


def bench_workers(rounds: int, load: int) -> None:
    """A batch with workers=1, 2 and the default, on the cores this process
    may use, while `load` busy loops compete for them (run under taskset to
    pick the cores)."""
    batch = signal(10, rows=32)
    cores = len(os.sched_getaffinity(0))
    calls: dict[str, Callable[[int | None], object]] = {
        "stft 512/128": lambda w: speech_dsp.stft(batch, n_fft=512, hop_length=128, workers=w),
        "log_mel 400/160, 80 mels": lambda w: speech_dsp.log_mel(batch, sr=RATE, n_fft=400, hop_length=160, n_mels=80,
                                                                 workers=w),
        "mfcc 512/160": lambda w: speech_dsp.mfcc(batch, sr=RATE, n_fft=512, hop_length=160, workers=w),
    }
    # The loops inherit this process's cores; they are this benchmark's own and end with it.
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(load)]
    try:
        for title, call in calls.items():
            contenders: dict[str, Callable[[], object]] = {
                f"workers={w}": (lambda w=w: call(w)) for w in (1, 2)  # type: ignore[misc]
            }
            contenders["workers=None (default)"] = lambda: call(None)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # 80 whole-bin mel bands at n_fft=400 leave some empty
                times = best_times(contenders, rounds)
            print_table(f"batch {title}, 32 x 10 s, {cores} cores, {load} busy loops", times,
                        "workers=None (default)", {"workers=1": "<= 1"})
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


def bench_resample(rounds: int) -> None:
    import scipy.signal
    import soxr

    for source, target in [(44100, 16000), (16000, 44100), (48000, 16000)]:
        y = signal(60, source)
        g = np.gcd(source, target)
        contenders: dict[str, Callable[[], object]] = {
            "speech_dsp.resample (best)": lambda: speech_dsp.resample(y, source, target),
            "speech_dsp.resample (fast)": lambda: speech_dsp.resample(y, source, target, quality="fast"),
            "soxr VHQ": lambda: soxr.resample(y, source, target, quality="VHQ"),
            "soxr HQ": lambda: soxr.resample(y, source, target, quality="HQ"),
            "scipy resample_poly": lambda: scipy.signal.resample_poly(y, target // g, source // g),
        }
        print_table(f"resample, 60 s, {source} -> {target} Hz (goal in a later issue)",
                    best_times(contenders, rounds), "speech_dsp.resample (best)", {})


def bench_streams(rounds: int) -> None:
    """Wall and CPU time: on a loaded machine a run of 6000 short calls waits
    for the processor far more than one long call, which the wall time shows."""
    y = signal(60)
    chunk = RATE // 100  # 10 ms

    def in_chunks(stream: speech_dsp.MFCCStream | speech_dsp.STFTStream) -> np.ndarray:
        parts = [stream.process(y[i : i + chunk]) for i in range(0, len(y), chunk)]
        return np.concatenate(parts + [stream.flush()], axis=-2)

    mfcc = dict(sr=RATE, n_fft=512, hop_length=160, n_mels=40, n_mfcc=13)
    stft = dict(n_fft=512, hop_length=160, center=True, pad_mode="reflect")
    pairs: dict[str, tuple[Callable[[], object], Callable[[], object], str]] = {
        "MFCCStream vs mfcc, N = 512, hop 160": (
            lambda: in_chunks(speech_dsp.MFCCStream(**mfcc)), lambda: speech_dsp.mfcc(y, **mfcc), "<= 1.3"),
        "STFTStream vs stft, N = 512, hop 160, centred, reflect": (
            lambda: in_chunks(speech_dsp.STFTStream(**stft)), lambda: speech_dsp.stft(y, **stft), ""),
    }
    print("\nstreams, 60 s at 16 kHz in 10 ms chunks (frames concatenated) vs one-shot on the whole array")
    print(f"  {'task':56s} {'stream ms':>10s} {'one-shot ms':>12s} {'ratio':>6s}   {'CPU ms':>14s} {'ratio':>6s}  goal")
    for name, (streamed, whole, goal) in pairs.items():
        wall, cpu = {0: float("inf"), 1: float("inf")}, {0: float("inf"), 1: float("inf")}
        streamed(), whole()
        for _ in range(rounds):
            for key, fn in enumerate((streamed, whole)):
                w, c = time.perf_counter(), time.process_time()
                fn()
                wall[key] = min(wall[key], time.perf_counter() - w)
                cpu[key] = min(cpu[key], time.process_time() - c)
        print(f"  {name:56s} {wall[0] * 1e3:10.1f} {wall[1] * 1e3:12.1f} {wall[0] / wall[1]:6.2f}   "
              f"{cpu[0] * 1e3:6.1f} / {cpu[1] * 1e3:5.1f} {cpu[0] / cpu[1]:6.2f}  {goal}")


MEMORY_CHILD = """
import numpy as np, sys
kind, who = sys.argv[1], sys.argv[2]
def rss(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field))
y = (np.random.default_rng(0).random(16000 * 3600, dtype=np.float32) - 0.5)
if who == "ours":
    import speech_dsp
    run = {"mfcc": lambda x: speech_dsp.mfcc(x, sr=16000, n_fft=512, hop_length=160),
           "stft": lambda x: speech_dsp.stft(x, n_fft=512, hop_length=128)}[kind]
else:
    import librosa
    run = {"mfcc": lambda x: librosa.feature.mfcc(y=x, sr=16000, n_mfcc=13, n_fft=512, hop_length=160, n_mels=40,
                                                  htk=True, center=False),
           "stft": lambda x: librosa.stft(x, n_fft=512, hop_length=128, center=False)}[kind]
run(y[:16000])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = rss("VmRSS:")
out = run(y)
print((rss("VmHWM:") - base) / 1024, out.nbytes / 2**20)
"""


def bench_memory() -> None:
    print("\npeak memory of one hour at 16 kHz (input 220 MiB float32), fresh process each")
    print(f"  {'task':6s} {'contender':10s} {'result MiB':>11s} {'peak growth MiB':>16s} {'beyond result MiB':>18s}  goal")
    for kind in ("mfcc", "stft"):
        for who in ("ours", "librosa"):
            done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, kind, who], capture_output=True, text=True)
            if done.returncode != 0:
                print(f"  {kind:6s} {who:10s} failed: {done.stderr.strip().splitlines()[-1]}")
                continue
            growth, result = (float(v) for v in done.stdout.split())
            goal = "<= 16" if who == "ours" else ""
            print(f"  {kind:6s} {who:10s} {result:11.1f} {growth:16.1f} {growth - result:18.1f}  {goal}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="3 rounds, no memory runs")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--streams", action="store_true", help="the stream benchmark alone")
    parser.add_argument("--stft", action="store_true", help="the stft benchmark alone")
    parser.add_argument("--features", action="store_true", help="the log_mel and mfcc benchmarks alone")
    parser.add_argument("--workers", action="store_true",
                        help="the batch with workers=1, 2 and the default alone (under taskset -c 0,1)")
    parser.add_argument("--load", type=int, default=0, help="busy loops beside --workers")
    args = parser.parse_args()
    rounds = 3 if args.quick else args.rounds
    print(f"speech_dsp {speech_dsp.__version__}; numpy {np.__version__}; {len(os.sched_getaffinity(0))} cores; "
          f"min over {rounds} interleaved rounds; vector path {os.environ.get('SPEECH_DSP_SIMD', 'best')}")
    if args.stft:
        bench_stft(rounds)
        return
    if args.features:
        bench_log_mel(rounds)
        bench_mfcc(rounds)
        return
    if args.workers:
        bench_workers(rounds, args.load)
        return
    if args.streams:
        bench_streams(rounds)
        return
    bench_stft(rounds)
    bench_log_mel(rounds)
    bench_mfcc(rounds)
    bench_batch(max(3, rounds // 3))
    bench_resample(rounds)
    bench_streams(rounds)
    if not args.quick:
        bench_memory()


if __name__ == "__main__":
    main()
