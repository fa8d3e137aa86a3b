"""STFT from Python: speech_dsp_py against librosa, side by side in one run.

speech_dsp returns lists of lists holding all N bins, so the fair peer is
librosa.stft followed by what a user who needs that format pays: filling the
conjugate half and turning the real and imaginary parts into lists of lists.
librosa alone (NumPy output) is printed for information.

Run: bash scripts/bench.sh stft-py  (or PYTHONPATH=build python bench/bench_stft.py)
"""

import argparse
import time

import librosa
import numpy as np

import speech_dsp_py as sd


def best_of(fn, repeats):
    fn()  # warm up: plans, caches, thread pools
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--csv", action="store_true")
    args = parser.parse_args()
    repeats = 3 if args.quick else args.repeats

    rate, radix2_exp, hop = 16000, 9, 128
    n = 2**radix2_exp
    x = np.random.default_rng(0).uniform(-1.0, 1.0, int(args.seconds * rate)).tolist()
    stft = sd.STFT(radix2_exp, sd.WindowType.hann, hop)

    def ours():
        return stft.stft(x)

    def librosa_only():
        return librosa.stft(np.asarray(x), n_fft=n, hop_length=hop, center=False, window="hann")

    def librosa_as_lists():
        half = librosa_only()
        full = np.concatenate([half, np.conj(half[-2:0:-1])], axis=0).T
        return full.real.tolist(), full.imag.tolist()

    # Same frames, same values (to float rounding): the comparison is fair.
    our_re, our_im = ours()
    ref_re, ref_im = librosa_as_lists()
    assert len(our_re) == len(ref_re) and len(our_re[0]) == len(ref_re[0]) == n
    error = max(np.max(np.abs(np.array(our_re) - ref_re)), np.max(np.abs(np.array(our_im) - ref_im)))
    assert error < 1e-3, error

    t_ours = best_of(ours, repeats)
    t_lists = best_of(librosa_as_lists, repeats)
    t_librosa = best_of(librosa_only, repeats)
    if args.csv:
        print("seconds,frames,speech_dsp_ms,librosa_lists_ms,librosa_ms,ratio_lists,ratio_librosa")
        print(f"{args.seconds},{len(our_re)},{t_ours * 1e3:.2f},{t_lists * 1e3:.2f},{t_librosa * 1e3:.2f},"
              f"{t_ours / t_lists:.3f},{t_ours / t_librosa:.3f}")
        return
    print(f"STFT of {args.seconds:g} s at {rate} Hz from a list: N={n}, hop {hop}, Hann, {len(our_re)} frames "
          f"(best of {repeats}); librosa {librosa.__version__}, max |difference| {error:.2g}")
    print(f"{'contender':<44} {'ms':>9}")
    print(f"{'speech_dsp_py STFT(9, hann, 128).stft(x)':<44} {t_ours * 1e3:9.2f}")
    print(f"{'librosa.stft + full N bins as lists':<44} {t_lists * 1e3:9.2f}")
    print(f"{'librosa.stft alone (NumPy, half spectrum)':<44} {t_librosa * 1e3:9.2f}")
    print(f"ratio speech_dsp / librosa with lists: {t_ours / t_lists:.2f}x (goal <= 1.0x)")
    print(f"ratio speech_dsp / librosa alone:      {t_ours / t_librosa:.2f}x (for information)")


if __name__ == "__main__":
    main()
