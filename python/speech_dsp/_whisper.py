"""Whisper's log-mel spectrogram on arrays."""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs

SAMPLE_RATE = 16000
N_FFT = 400
HOP_LENGTH = 160


def _hz_to_mel(hz: NDArray[np.float64]) -> NDArray[np.float64]:
    # Slaney: linear below 1 kHz, logarithmic above.
    f_sp = 200.0 / 3
    logstep = math.log(6.4) / 27.0
    linear = hz / f_sp
    return np.where(hz >= 1000.0, 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / logstep, linear)


def _mel_to_hz(mel: NDArray[np.float64]) -> NDArray[np.float64]:
    f_sp = 200.0 / 3
    logstep = math.log(6.4) / 27.0
    return np.where(mel >= 15.0, 1000.0 * np.exp(logstep * (mel - 15.0)), f_sp * mel)


def slaney_mel_filters(*, sr: float, n_fft: int, n_mels: int) -> NDArray[np.float32]:
    """Slaney-normalised mel filters over 0 .. sr/2, (n_mels, n_fft // 2 + 1).

    librosa's ``filters.mel(sr=sr, n_fft=n_fft, n_mels=n_mels)`` (htk=False,
    norm="slaney"), the filters Whisper ships.
    """
    freqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    edges = _mel_to_hz(np.linspace(_hz_to_mel(np.array(0.0)), _hz_to_mel(np.array(sr / 2.0)), n_mels + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - freqs[None, :]
    lower = -ramps[:-2] / widths[:-1, None]
    upper = ramps[2:] / widths[1:, None]
    weights = np.maximum(0.0, np.minimum(lower, upper))
    weights *= (2.0 / (edges[2:] - edges[:-2]))[:, None]
    return weights.astype(np.float32)


def whisper_log_mel(
    y: ArrayLike, *, n_mels: int = 80, padding: int = 0, workers: int | None = None
) -> NDArray[np.float32]:
    """Whisper's log-mel spectrogram, time-major.

    Whisper's ``log_mel_spectrogram``: 16 kHz audio, frames of 400 samples
    every 160 with a periodic Hann window, the signal padded by 200 samples
    mirrored at each end (``torch.stft(center=True)``), the last frame
    dropped; power spectrum, Slaney-normalised mel filters, then
    ``log10(max(x, 1e-10))``, clamped from below at the item's maximum minus
    8, mapped by ``(x + 4) / 4``. Computed in float64, returned as float32.

    Whisper's own layout is (n_mels, frames); ours is (frames, n_mels):
    transpose with ``.swapaxes(-1, -2)`` to feed a Whisper model. The
    maximum for the clamp is taken per item of a batch (Whisper takes it
    over the whole tensor it is given).

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
        Audio at 16 kHz in [-1, 1]; more than 200 samples (the reflection
        needs them).
    n_mels : int, default 80
        80 (Whisper up to large-v2) or 128 (large-v3); any value >= 1 works.
    padding : int, default 0
        Zeros appended before the transform, as Whisper's ``padding``.
    workers : int, optional
        Accepted for the face's common signature; rows run in turn.

    Returns
    -------
    ndarray of float32, shape (..., samples_padded // 160, n_mels)
    """
    rows, batch = _inputs.signal_rows(y)
    mels = _inputs.positive_int(n_mels, "n_mels")
    _inputs.workers(workers, rows.shape[0])
    pad = 0 if padding == 0 and not isinstance(padding, bool) else _inputs.positive_int(padding, "padding")
    if not np.isfinite(rows).all():
        raise ValueError("y contains NaN or infinity; the log-mel spectrogram needs finite samples")
    x = rows.astype(np.float64)
    if pad:
        x = np.concatenate([x, np.zeros((x.shape[0], pad))], axis=1)
    half = N_FFT // 2
    if x.shape[1] <= half:
        raise ValueError(
            f"y has {x.shape[1]} samples (padding included); Whisper's reflection padding needs more than {half}"
        )
    x = np.pad(x, ((0, 0), (half, half)), mode="reflect")
    frames = np.lib.stride_tricks.sliding_window_view(x, N_FFT, axis=-1)[:, ::HOP_LENGTH][:, :-1]
    count = frames.shape[1]
    window = 0.5 - 0.5 * np.cos(2.0 * math.pi * np.arange(N_FFT) / N_FFT)
    spectrum = np.fft.rfft(frames * window, axis=-1)
    power = spectrum.real**2 + spectrum.imag**2
    filters = slaney_mel_filters(sr=SAMPLE_RATE, n_fft=N_FFT, n_mels=mels).astype(np.float64)
    mel = power @ filters.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    if count:
        log_spec = np.maximum(log_spec, log_spec.max(axis=(-2, -1), keepdims=True) - 8.0)
    out = ((log_spec + 4.0) / 4.0).astype(np.float32)
    return out.reshape(batch + out.shape[1:])
