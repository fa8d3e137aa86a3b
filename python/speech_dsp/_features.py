"""Mel filter banks, log mel energies, MFCCs and the DCT-II, on arrays."""

from __future__ import annotations

from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs
from ._native import arrays


def mel_filterbank(
    *, sr: int, n_fft: int, n_mels: int = 40, fmin: float = 0.0, fmax: float | None = None
) -> NDArray[np.float32]:
    """The triangular mel filters `mfcc` and `log_mel` apply to power spectra.

    HTK mel scale (2595 log10(1 + f / 700)); filter edges fall on whole FFT
    bins and the triangles peak at 1 (no area normalisation).

    Parameters
    ----------
    sr : int
        Sample rate in Hz.
    n_fft : int
        FFT length, a power of two.
    n_mels : int, default 40
        Number of filters, >= 2.
    fmin, fmax : float
        Band edges in Hz; `fmax` None is ``sr / 2``.

    Returns
    -------
    ndarray of float32, shape (n_mels, n_fft // 2 + 1)
        Equal to ``MFCC.buildMelFilterBank`` bit for bit.
    """
    rate = _inputs.positive_int(sr, "sr")
    exp = _inputs.radix2_exp(n_fft)
    mels, _ = _inputs.mel_settings(n_mels)
    low, high = _inputs.band(fmin, fmax, rate)
    bank: NDArray[np.float32] = arrays.mel_filterbank(mels, exp, rate, low, high)
    return bank


def _mel_rows(
    y: ArrayLike, sr: int, n_fft: int, hop_length: int | None, fmin: float, fmax: float | None, workers: int | None
) -> tuple[_inputs.Rows, tuple[int, ...], int, int, int, float, float, int]:
    rows, batch = _inputs.signal_rows(y)
    rate = _inputs.positive_int(sr, "sr")
    exp = _inputs.radix2_exp(n_fft)
    hop = _inputs.hop(hop_length, 1 << exp)
    low, high = _inputs.band(fmin, fmax, rate)
    return rows, batch, rate, exp, hop, low, high, _inputs.workers(workers, rows.shape[0])


def log_mel(
    y: ArrayLike,
    *,
    sr: int,
    n_fft: int = 512,
    hop_length: int | None = None,
    n_mels: int = 40,
    fmin: float = 0.0,
    fmax: float | None = None,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Log mel energies: the features `mfcc` takes its DCT of.

    Per frame (Hann window, no padding, as in `stft`): power spectrum,
    `mel_filterbank` weights, then natural ``log(1e-10 + energy)``.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
    sr : int
        Sample rate in Hz.
    n_fft : int, default 512
    hop_length : int, optional
        Default ``n_fft // 4``.
    n_mels : int, default 40
    fmin, fmax : float
        Band edges in Hz; `fmax` None is ``sr / 2``.
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., frames, n_mels)
    """
    mels, _ = _inputs.mel_settings(n_mels)
    rows, batch, rate, exp, hop, low, high, threads = _mel_rows(y, sr, n_fft, hop_length, fmin, fmax, workers)
    out: NDArray[np.float32] = arrays.log_mel(rows, rate, mels, exp, hop, low, high, threads)
    return out.reshape(batch + out.shape[1:])


def mfcc(
    y: ArrayLike,
    *,
    sr: int,
    n_mfcc: int = 13,
    n_mels: int = 40,
    n_fft: int = 512,
    hop_length: int | None = None,
    fmin: float = 0.0,
    fmax: float | None = None,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Mel-frequency cepstral coefficients, time-major.

    The orthonormal DCT-II of `log_mel`, first `n_mfcc` coefficients.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
    sr : int
        Sample rate in Hz.
    n_mfcc : int, default 13
        Coefficients per frame, 1 to `n_mels`.
    n_mels : int, default 40
    n_fft : int, default 512
    hop_length : int, optional
        Default ``n_fft // 4``.
    fmin, fmax : float
        Band edges in Hz; `fmax` None is ``sr / 2``.
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., frames, n_mfcc)
        Equal to ``MFCC(params).compute`` with the same settings bit for bit.
    """
    mels, coefficients = _inputs.mel_settings(n_mels, n_mfcc)
    rows, batch, rate, exp, hop, low, high, threads = _mel_rows(y, sr, n_fft, hop_length, fmin, fmax, workers)
    out: NDArray[np.float32] = arrays.mfcc(rows, rate, coefficients, mels, exp, hop, low, high, threads)
    return out.reshape(batch + out.shape[1:])


def dct(
    x: ArrayLike, *, n_out: int | None = None, norm: Literal["ortho"] | None = "ortho", workers: int | None = None
) -> NDArray[np.float32]:
    """DCT-II over the last axis, evaluated term by term in double precision.

    ``y[k] = 2 * sum_i x[i] cos(pi k (2i + 1) / 2n)``; with ``norm="ortho"``
    scaled by ``sqrt(1 / 4n)`` for k = 0 and ``sqrt(1 / 2n)`` otherwise (as
    ``scipy.fft.dct(x, norm="ortho")``). O(n * n_out) per row.

    Parameters
    ----------
    x : array_like of float32 or float64, shape (..., n)
    n_out : int, optional
        Keep the first `n_out` coefficients (1 to n); default all n.
    norm : {"ortho", None}, default "ortho"
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., n_out)
        Each row equals ``speech_dsp_py.dct`` of it bit for bit.
    """
    rows, batch = _inputs.signal_rows(x, "x")
    if rows.shape[1] == 0:
        raise ValueError("x has an empty last axis; the DCT needs at least one value per row")
    if norm not in ("ortho", None):
        raise ValueError(f"norm must be 'ortho' or None, got {norm!r}")
    count = rows.shape[1] if n_out is None else _inputs.positive_int(n_out, "n_out")
    if count > rows.shape[1]:
        raise ValueError(f"n_out={count} exceeds the {rows.shape[1]} values per row of x")
    out: NDArray[np.float32] = arrays.dct(rows, count, norm == "ortho", _inputs.workers(workers, rows.shape[0]))
    return out.reshape(batch + out.shape[1:])
