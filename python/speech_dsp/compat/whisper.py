"""Whisper's audio front end (``whisper.audio``) on NumPy arrays.

``from speech_dsp.compat import whisper`` in place of ``import whisper`` for
``whisper.log_mel_spectrogram(whisper.pad_or_trim(audio))`` and the
constants; results are NumPy arrays, (..., n_mels, frames) as Whisper's.

>>> import numpy as np
>>> from speech_dsp.compat import whisper
>>> y = np.zeros(5 * whisper.SAMPLE_RATE, dtype=np.float32)
>>> whisper.log_mel_spectrogram(whisper.pad_or_trim(y)).shape
(80, 3000)
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .. import _whisper
from ._args import unsupported

SAMPLE_RATE = 16000
N_FFT = 400
HOP_LENGTH = 160
CHUNK_LENGTH = 30
N_SAMPLES = CHUNK_LENGTH * SAMPLE_RATE  # 480000 samples in a 30-second chunk
N_FRAMES = N_SAMPLES // HOP_LENGTH  # 3000 frames in a mel spectrogram input
N_SAMPLES_PER_TOKEN = HOP_LENGTH * 2
FRAMES_PER_SECOND = SAMPLE_RATE // HOP_LENGTH
TOKENS_PER_SECOND = SAMPLE_RATE // N_SAMPLES_PER_TOKEN


def pad_or_trim(array: ArrayLike, length: int = N_SAMPLES, *, axis: int = -1) -> NDArray[Any]:
    """Whisper's ``pad_or_trim``: `array` cut or zero-padded to `length` along `axis`."""
    return _whisper.pad_or_trim(array, length=length, axis=axis)


def mel_filters(device: Any = None, n_mels: int = 80) -> NDArray[np.float32]:
    """The Slaney-normalised mel filters Whisper ships, (n_mels, 201)."""
    if device is not None:
        raise unsupported("mel_filters", "device", device)
    if n_mels not in (80, 128):
        raise ValueError(f"mel_filters: Whisper ships 80 and 128 mel filters, got n_mels={n_mels}")
    return _whisper.slaney_mel_filters(sr=SAMPLE_RATE, n_fft=N_FFT, n_mels=n_mels)


def log_mel_spectrogram(
    audio: ArrayLike, n_mels: int = 80, padding: int = 0, device: Any = None
) -> NDArray[np.float32]:
    """Whisper's ``log_mel_spectrogram``: (..., n_mels, frames) float32.

    `audio` is 16 kHz samples (a file path is not read here: load it first).
    The clamp at the maximum minus 8 is taken over the whole array, as
    Whisper takes it over the tensor it is given.
    """
    if isinstance(audio, (str, bytes)):
        raise unsupported("log_mel_spectrogram", "audio", "<file path>")
    if device is not None:
        raise unsupported("log_mel_spectrogram", "device", device)
    features = _whisper.whisper_log_mel(audio, n_mels=n_mels, padding=padding)
    if features.ndim > 2 and features.size:
        # Each item was clamped at its own maximum; (v + 4) / 4 maps
        # "the largest minus 8" to "the largest output minus 2".
        features = np.maximum(features, features.max() - np.float32(2.0))
    return features.swapaxes(-1, -2)


__all__ = [
    "CHUNK_LENGTH",
    "FRAMES_PER_SECOND",
    "HOP_LENGTH",
    "N_FFT",
    "N_FRAMES",
    "N_SAMPLES",
    "N_SAMPLES_PER_TOKEN",
    "SAMPLE_RATE",
    "TOKENS_PER_SECOND",
    "log_mel_spectrogram",
    "mel_filters",
    "pad_or_trim",
]
