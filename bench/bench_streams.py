"""Streams in 10 ms chunks against their peers: 60 s at 16 kHz, NumPy arrays.

KaldiFbankStream (80 bins) against kaldi-native-fbank's OnlineFbank fed the
same chunks, and MFCCStream against our one-shot mfcc on the whole signal;
the fixed cost of a call is MFCCStream fed as many empty chunks.
Times are minima over interleaved rounds (bench_numpy.best_times); only the
ratios mean anything. Force a vector path with SPEECH_DSP_SIMD.

Run: PYTHONPATH=build python bench/bench_streams.py [--rounds N] [--seconds S]
"""

from __future__ import annotations

import argparse
import os
from collections.abc import Callable

import numpy as np

import speech_dsp
from bench_numpy import RATE, best_times, signal

CHUNK = RATE // 100  # 10 ms


def chunks(y: np.ndarray) -> list[np.ndarray]:
    return [y[i : i + CHUNK] for i in range(0, y.shape[0], CHUNK)]


def ours_fbank(parts: list[np.ndarray]) -> Callable[[], object]:
    def run() -> object:
        s = speech_dsp.KaldiFbankStream(sr=RATE, num_mel_bins=80)
        out = [s.process(c) for c in parts]
        out.append(s.flush())
        return out

    return run


def knf_fbank(parts: list[np.ndarray]) -> Callable[[], object]:
    import kaldi_native_fbank as knf

    def run() -> object:
        opts = knf.FbankOptions()
        opts.frame_opts.dither = 0.0
        opts.mel_opts.num_bins = 80
        fbank = knf.OnlineFbank(opts)
        got = 0
        frames = []
        for c in parts:
            fbank.accept_waveform(RATE, c)
            while got < fbank.num_frames_ready:
                frames.append(fbank.get_frame(got))
                got += 1
        fbank.input_finished()
        while got < fbank.num_frames_ready:
            frames.append(fbank.get_frame(got))
            got += 1
        return frames

    return run


def ours_mfcc_stream(parts: list[np.ndarray]) -> Callable[[], object]:
    def run() -> object:
        s = speech_dsp.MFCCStream(sr=RATE, hop_length=160)
        out = [s.process(c) for c in parts]
        out.append(s.flush())
        return out

    return run


def ours_mfcc_empty(calls: int) -> Callable[[], object]:
    s = speech_dsp.MFCCStream(sr=RATE, hop_length=160)
    s.process(np.zeros(CHUNK, np.float32))  # fixes the layout
    empty = np.zeros(0, np.float32)

    def run() -> object:
        return [s.process(empty) for _ in range(calls)]

    return run


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    y = signal(args.seconds)
    pcm = np.round(y * 32768.0).astype(np.float32)
    parts, pcm_parts = chunks(y), chunks(pcm)
    path = os.environ.get("SPEECH_DSP_SIMD", "auto")
    times = best_times(
        {
            "KaldiFbankStream": ours_fbank(pcm_parts),
            "knf OnlineFbank": knf_fbank(pcm_parts),
            "MFCCStream": ours_mfcc_stream(parts),
            "mfcc one-shot": lambda: speech_dsp.mfcc(y, sr=RATE, hop_length=160),
            "MFCCStream empty": ours_mfcc_empty(len(parts)),
        },
        args.rounds,
    )
    calls = len(parts)
    print(f"{args.seconds:g} s at {RATE} Hz in {calls} chunks of 10 ms, SPEECH_DSP_SIMD={path}")
    for name, t in times.items():
        print(f"  {name:18s} {t * 1e3:9.1f} ms  {t / calls * 1e6:7.2f} us/chunk")
    print(f"  KaldiFbankStream / OnlineFbank: {times['KaldiFbankStream'] / times['knf OnlineFbank']:.2f}x (goal <= 0.5x)")
    print(f"  MFCCStream / mfcc one-shot:     {times['MFCCStream'] / times['mfcc one-shot']:.2f}x (goal <= 2x)")
    print(f"  fixed cost of a call (an empty chunk): {times['MFCCStream empty'] / calls * 1e6:.2f} us")


if __name__ == "__main__":
    main()
