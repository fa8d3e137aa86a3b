"""How close kaldi_fbank and kaldi-native-fbank are to Kaldi's fbank in float64.

Kaldi's definition (dither 0, DC removal, pre-emphasis 0.97, povey window,
512-point power spectrum, Kaldi's mel triangles, log floored at FLT_EPSILON)
evaluated in double precision is the reference; both single-precision
implementations are measured against it and against each other, on the
example speech (int16 scale) cut to 5 s and repeated to 60 s.

    bash scripts/bench.sh kaldi-accuracy     (SPEECH_DSP_SIMD=... picks the path)
"""

import os
import pathlib
import wave

import numpy as np

import speech_dsp

RATE, LENGTH, SHIFT, PADDED, LOW_FREQ = 16000, 400, 160, 512, 20.0
DATA = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "speech_16k.wav"


def kaldi_mel_banks(bins: int) -> np.ndarray:
    def mel(f):
        return 1127.0 * np.log(1.0 + f / 700.0)

    low, high = mel(LOW_FREQ), mel(RATE / 2)
    delta = (high - low) / (bins + 1)
    mels = mel(np.arange(PADDED // 2) * RATE / PADDED)
    banks = np.zeros((bins, PADDED // 2 + 1))
    for b in range(bins):
        left, center, right = low + b * delta, low + (b + 1) * delta, low + (b + 2) * delta
        rising = (mels > left) & (mels <= center)
        falling = (mels > center) & (mels < right)
        banks[b, : PADDED // 2][rising] = (mels[rising] - left) / (center - left)
        banks[b, : PADDED // 2][falling] = (right - mels[falling]) / (right - center)
    return banks


def reference_fbank(y: np.ndarray, bins: int) -> np.ndarray:
    frames = np.lib.stride_tricks.sliding_window_view(y.astype(np.float64), LENGTH)[::SHIFT].copy()
    frames -= frames.mean(axis=1, keepdims=True)
    frames[:, 1:] -= 0.97 * frames[:, :-1].copy()
    frames[:, 0] *= 1.0 - 0.97
    frames *= (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(LENGTH) / (LENGTH - 1))) ** 0.85
    power = np.abs(np.fft.rfft(frames, PADDED)) ** 2
    return np.log(np.maximum(power @ kaldi_mel_banks(bins).T, np.finfo(np.float32).eps))


def knf_fbank(y: np.ndarray, bins: int) -> np.ndarray:
    import kaldi_native_fbank as knf

    opts = knf.FbankOptions()
    opts.frame_opts.dither = 0.0
    opts.mel_opts.num_bins = bins
    online = knf.OnlineFbank(opts)
    online.accept_waveform(RATE, y.tolist())
    online.input_finished()
    return np.array([online.get_frame(i) for i in range(online.num_frames_ready)])


def worst(a: np.ndarray, b: np.ndarray) -> str:
    error = np.abs(a.astype(np.float64) - b)
    frame, band = np.unravel_index(np.argmax(error), error.shape)
    return f"{error.max():.2e} (frame {frame}, mel bin {band}, reference {b[frame, band]:.1f})"


def main() -> None:
    with wave.open(str(DATA)) as w:
        speech = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
    path = os.environ.get("SPEECH_DSP_SIMD", "the best the CPU has")
    print(f"vector path: {path} (results are the same bits on every path)")
    for seconds, bins in ((5, 23), (5, 80), (60, 23), (60, 80)):
        y = np.resize(speech, seconds * RATE)
        reference = reference_fbank(y, bins)
        ours = speech_dsp.kaldi_fbank(y, sr=RATE, num_mel_bins=bins)
        theirs = knf_fbank(y.astype(np.float32), bins)
        print(f"{seconds} s, {bins} bins: max |ours - knf| {worst(ours, theirs.astype(np.float64))}")
        print(f"  max |ours - float64| {worst(ours, reference)}")
        print(f"  max |knf  - float64| {worst(theirs, reference)}")
        for name, out in (("ours", ours), ("knf", theirs)):
            rms = np.sqrt(np.mean((out.astype(np.float64) - reference) ** 2))
            print(f"  rms |{name} - float64| {rms:.2e}")


if __name__ == "__main__":
    main()
