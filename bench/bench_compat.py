"""The drop-in faces against the originals, call for call.

Each row times the same call through ``speech_dsp.compat.librosa`` (or
``.whisper``) and through librosa (or transformers' WhisperFeatureExtractor,
when installed): minima over interleaved rounds, so load from other
processes hits both alike; only the ratios mean anything. Goal: ours/peer
<= 0.5.

Run: bash scripts/bench.sh compat [--quick] [--rounds R] [--seconds S]
"""

from __future__ import annotations

import argparse
import ctypes
import os
from typing import Callable

import librosa
import numpy as np

from bench_numpy import best_times  # beside this file: one way of timing for both
from speech_dsp.compat import librosa as ours
from speech_dsp.compat import whisper

GOAL = 0.5


def librosa_calls(seconds: float) -> list[tuple[str, Callable[[object], object]]]:
    rate = 22050
    y = (0.1 * np.random.default_rng(1).standard_normal(int(seconds * rate))).astype(np.float32)
    speech = (0.1 * np.random.default_rng(2).standard_normal(int(seconds * 16000))).astype(np.float32)
    S = np.abs(librosa.stft(y)) ** 2
    D = librosa.stft(y)
    M = librosa.feature.mfcc(y=y, sr=rate)
    return [
        ("stft(y)", lambda m: m.stft(y)),  # type: ignore[attr-defined]
        ("stft(y16k, n_fft=400, hop=160)", lambda m: m.stft(speech, n_fft=400, hop_length=160)),  # type: ignore[attr-defined]
        ("istft(D)", lambda m: m.istft(D)),  # type: ignore[attr-defined]
        ("feature.melspectrogram(y, sr)", lambda m: m.feature.melspectrogram(y=y, sr=rate)),  # type: ignore[attr-defined]
        (
            "feature.melspectrogram(y16k, 400/160, 80, htk)",
            lambda m: m.feature.melspectrogram(  # type: ignore[attr-defined]
                y=speech, sr=16000, n_fft=400, hop_length=160, n_mels=80, htk=True
            ),
        ),
        ("feature.mfcc(y, sr)", lambda m: m.feature.mfcc(y=y, sr=rate)),  # type: ignore[attr-defined]
        (
            "feature.mfcc(y16k, 512/160, 40 mels, 13)",
            lambda m: m.feature.mfcc(y=speech, sr=16000, n_fft=512, hop_length=160, n_mels=40, n_mfcc=13),  # type: ignore[attr-defined]
        ),
        ("power_to_db(S)", lambda m: m.power_to_db(S)),  # type: ignore[attr-defined]
        ("feature.delta(mfcc)", lambda m: m.feature.delta(M)),  # type: ignore[attr-defined]
        ("filters.mel(sr, 2048)", lambda m: m.filters.mel(sr=rate, n_fft=2048)),  # type: ignore[attr-defined]
    ]


def vector_path() -> str:
    """The engine's vector path, from the shared library bench.sh names (the module links the same engine)."""
    library = os.environ.get("SPEECH_DSP_LIB")
    if not library:
        return os.environ.get("SPEECH_DSP_SIMD", "default (set SPEECH_DSP_LIB to print it)")
    lib = ctypes.CDLL(library)
    lib.simd_pathName.restype = ctypes.c_char_p
    return str(lib.simd_pathName(lib.simd_processPath()).decode())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds on a shorter signal")
    parser.add_argument("--rounds", type=int, default=None)
    parser.add_argument("--seconds", type=float, default=None)
    args = parser.parse_args()
    rounds = args.rounds or (5 if args.quick else 20)
    seconds = args.seconds or (5.0 if args.quick else 30.0)
    print(f"vector path: {vector_path()}, librosa {librosa.__version__}, {seconds:g} s signals, {rounds} rounds")
    print(f"  {'call':48s} {'ours ms':>9s} {'peer ms':>9s} {'ours/peer':>10s}  goal <= {GOAL}")
    for name, call in librosa_calls(seconds):
        times = best_times({"ours": lambda: call(ours), "peer": lambda: call(librosa)}, rounds)
        ratio = times["ours"] / times["peer"]
        print(f"  {name:48s} {times['ours'] * 1e3:9.2f} {times['peer'] * 1e3:9.2f} {ratio:10.2f}  {'ok' if ratio <= GOAL else 'MISSED'}")
    try:
        from transformers import WhisperFeatureExtractor
    except ImportError:
        print("  whisper: transformers is not installed; no peer to time against")
        return
    y = (0.1 * np.random.default_rng(3).standard_normal(int(seconds * 16000))).astype(np.float32)
    for mels in (80, 128):
        extractor = WhisperFeatureExtractor(feature_size=mels)
        times = best_times(
            {
                "ours": lambda: whisper.log_mel_spectrogram(whisper.pad_or_trim(y), n_mels=mels),
                "peer": lambda: extractor(y, sampling_rate=16000, return_tensors="np"),
            },
            rounds,
        )
        ratio = times["ours"] / times["peer"]
        name = f"whisper log_mel(pad_or_trim(y)), {mels} mels"
        print(f"  {name:48s} {times['ours'] * 1e3:9.2f} {times['peer'] * 1e3:9.2f} {ratio:10.2f}  {'ok' if ratio <= GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()
