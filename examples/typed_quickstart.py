"""A tour of speech_dsp_py with full type annotations.

It passes `mypy --strict` against the stubs that the wheel ships (package
speech_dsp_py-stubs), and it runs: `python examples/typed_quickstart.py`.
Inputs may be lists or 1-D float buffers (numpy arrays, array.array).
"""

from __future__ import annotations

import array
import math

import numpy as np
from numpy.typing import NDArray

import speech_dsp_py as sd

SAMPLE_RATE = 16000


def chirp(seconds: float, rate: int = SAMPLE_RATE) -> list[float]:
    """A 200 Hz to 3 kHz sweep: something speech-like in bandwidth."""
    n = int(seconds * rate)
    f0, f1 = 200.0, 3000.0
    k = (f1 - f0) / seconds
    return [0.5 * math.sin(2 * math.pi * (f0 * t + 0.5 * k * t * t)) for t in (i / rate for i in range(n))]


def peak_bin(real: list[float], imag: list[float]) -> int:
    half = len(real) // 2 + 1
    power = [real[k] ** 2 + imag[k] ** 2 for k in range(half)]
    return max(range(half), key=power.__getitem__)


def mfcc_config(rate: int, coefficients: int = 13) -> sd.MFCCParams:
    params = sd.MFCCParams()
    params.sample_rate = rate
    params.num_coefficients = coefficients
    params.radix2_exp = 9  # 512-point frames, 32 ms at 16 kHz
    params.slide_length = 160  # 10 ms hop
    return params


def main() -> None:
    signal = chirp(1.0)

    window: list[float] = sd.window(sd.WindowType.hann, 512)
    fft = sd.FFT(9)
    frame = [s * w for s, w in zip(signal[:512], window)]
    real, imag = fft.forward(frame)
    print(f"FFT size {fft.size}: strongest bin of the first frame is {peak_bin(real, imag)}")

    stft = sd.STFT(9, sd.WindowType.hann, slide_length=128)
    spec_re, spec_im = stft.stft(signal)
    rebuilt = stft.istft(spec_re, spec_im)
    inner = range(stft.fft_length, len(rebuilt) - stft.fft_length)
    error = max(abs(rebuilt[i] - signal[i]) for i in inner)
    print(f"STFT: {len(spec_re)} frames x {stft.fft_length} bins; ISTFT max error {error:.2e}")

    samples: NDArray[np.float32] = np.asarray(signal, dtype=np.float32)
    features: list[list[float]] = sd.MFCC(mfcc_config(SAMPLE_RATE)).compute(samples)
    print(f"MFCC: {len(features)} frames x {len(features[0])} coefficients")

    # Rows of a frame matrix may be arrays too.
    rows = [np.asarray(row, dtype=np.float32) for row in spec_re]
    again = stft.istft(rows, spec_im)
    print(f"ISTFT from array rows: {len(again)} samples")

    narrow = sd.Resample(SAMPLE_RATE, 8000).resample(array.array("f", signal))
    print(f"Resample 16 kHz -> 8 kHz: {len(signal)} -> {len(narrow)} samples")

    # The direct DCT-II takes any length, here 400 samples (25 ms).
    coefficients = sd.dct(signal[:400], num_outputs=4, orthonormal=True)
    print("DCT-II of the first 400 samples, 4 coefficients:", [round(c, 3) for c in coefficients])


if __name__ == "__main__":
    main()
