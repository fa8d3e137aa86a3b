"""Speech front ends from Python, side by side in one run: speech_dsp's
kaldi_fbank / kaldi_mfcc against kaldi-native-fbank's OnlineFbank /
OnlineMfcc (which takes a list: its conversion is timed, as its users pay
it), and whisper_log_mel against a NumPy reference with librosa's filters.

Ours takes NumPy arrays. Run: bash scripts/bench.sh frontend
(or PYTHONPATH=build python bench/bench_frontend.py)
"""

import argparse
import time

import kaldi_native_fbank as knf
import librosa
import numpy as np

import speech_dsp

RATE = 16000


def best_of(fn, repeats):
    fn()  # warm up
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def knf_features(options, online_cls, y):
    online = online_cls(options)
    online.accept_waveform(RATE, y.tolist())
    online.input_finished()
    return np.array([online.get_frame(i) for i in range(online.num_frames_ready)])


def whisper_reference(y, filters):
    x = np.pad(y.astype(np.float64), 200, mode="reflect")
    frames = np.lib.stride_tricks.sliding_window_view(x, 400)[::160][:-1]
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    power = np.abs(np.fft.rfft(frames * window, axis=-1)) ** 2
    log_spec = np.log10(np.maximum(power @ filters.T, 1e-10))
    return (np.maximum(log_spec, log_spec.max() - 8.0) + 4.0) / 4.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    y = (3000 * rng.standard_normal(int(args.seconds * RATE))).astype(np.float32)
    whisper_y = (y[: 30 * RATE] / 32768).astype(np.float32)
    whisper_batch = (rng.standard_normal((4, 30 * RATE)) * 0.1).astype(np.float32)

    fbank_opts = knf.FbankOptions()
    fbank_opts.frame_opts.dither = 0.0
    fbank_opts.mel_opts.num_bins = 80
    mfcc_opts = knf.MfccOptions()
    mfcc_opts.frame_opts.dither = 0.0
    filters = librosa.filters.mel(sr=RATE, n_fft=400, n_mels=80).astype(np.float64)

    rows = [
        (
            f"kaldi_fbank 80 bins, {args.seconds:g} s",
            lambda: speech_dsp.kaldi_fbank(y, sr=RATE, num_mel_bins=80),
            "kaldi-native-fbank OnlineFbank",
            lambda: knf_features(fbank_opts, knf.OnlineFbank, y),
        ),
        (
            f"kaldi_mfcc 13 ceps, {args.seconds:g} s",
            lambda: speech_dsp.kaldi_mfcc(y, sr=RATE),
            "kaldi-native-fbank OnlineMfcc",
            lambda: knf_features(mfcc_opts, knf.OnlineMfcc, y),
        ),
        (
            "whisper_log_mel 80 mels, 30 s",
            lambda: speech_dsp.whisper_log_mel(whisper_y),
            "NumPy reference, librosa filters",
            lambda: whisper_reference(whisper_y, filters),
        ),
        (
            "whisper_log_mel 80 mels, batch 4 x 30 s",
            lambda: speech_dsp.whisper_log_mel(whisper_batch),
            "NumPy reference, item by item",
            lambda: [whisper_reference(item, filters) for item in whisper_batch],
        ),
    ]
    print(f"| task | ours (ms) | contender | theirs (ms) | ours / theirs |")
    print("|---|---:|---|---:|---:|")
    for task, ours, peer, theirs in rows:
        a, b = best_of(ours, args.repeats), best_of(theirs, args.repeats)
        print(f"| {task} | {a * 1e3:.1f} | {peer} | {b * 1e3:.1f} | {a / b:.2f}x |")


if __name__ == "__main__":
    main()
