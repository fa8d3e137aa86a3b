"""Every task of the package speech_dsp on NumPy arrays, fully annotated.

It passes `mypy --strict` (scripts/test.sh checks it) and it runs:
`python examples/numpy_quickstart.py`. Needs numpy.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

import speech_dsp

RATE = 16000


def chirp(seconds: float, rate: int = RATE) -> NDArray[np.float32]:
    """A 200 Hz to 3 kHz sweep at half scale."""
    t = np.arange(int(seconds * rate)) / rate
    phase = 2 * np.pi * (200.0 * t + 0.5 * (3000.0 - 200.0) / seconds * t * t)
    return (0.5 * np.sin(phase)).astype(np.float32)


def main() -> None:
    y = chirp(2.0)
    batch = np.stack([y, y[::-1].copy(), 0.25 * y])  # (3, samples): rows are signals

    hann: NDArray[np.float32] = speech_dsp.window("hann", 512)
    tukey = speech_dsp.window("tukey", 64, symmetric=True, param=0.25)
    assert hann.shape == (512,) and tukey[0] == 0.0

    spectra: NDArray[np.complex64] = speech_dsp.stft(y, n_fft=512, hop_length=128)
    assert spectra.shape == (1 + (len(y) - 512) // 128, 257)
    power = np.abs(spectra) ** 2
    centred = speech_dsp.stft(batch, n_fft=512, hop_length=128, center=True, pad_mode="reflect")
    assert centred.shape == (3, len(y) // 128 + 1, 257)

    back: NDArray[np.float32] = speech_dsp.istft(centred, hop_length=128, center=True, length=len(y))
    assert back.shape == batch.shape
    assert float(np.max(np.abs(back[:, 1000:-1000] - batch[:, 1000:-1000]))) < 1e-4

    bank: NDArray[np.float32] = speech_dsp.mel_filterbank(sr=RATE, n_fft=512, n_mels=40)
    energies: NDArray[np.float32] = speech_dsp.log_mel(y, sr=RATE, hop_length=128)
    assert np.allclose(energies, np.log(1e-10 + power @ bank.T), atol=1e-3)

    features: NDArray[np.float32] = speech_dsp.mfcc(batch, sr=RATE, hop_length=160, workers=2)
    assert features.shape == (3, 1 + (len(y) - 512) // 160, 13)
    cepstra = speech_dsp.dct(speech_dsp.log_mel(batch, sr=RATE, hop_length=160), n_out=13)
    assert np.array_equal(cepstra, features)

    narrow: NDArray[np.float32] = speech_dsp.resample(batch, RATE, 8000)
    quick = speech_dsp.resample(y, RATE, 44100, quality="fast")
    assert narrow.shape == (3, len(y) // 2) and len(quick) == int(len(y) * np.float32(44100 / RATE))

    print(f"speech_dsp {speech_dsp.__version__}: stft {spectra.shape}, mfcc {features.shape}, resample {narrow.shape}")


if __name__ == "__main__":
    main()
