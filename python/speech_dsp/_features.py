"""Mel filter banks, log mel energies, MFCCs and the DCT-II, on arrays."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _anylength, _inputs
from ._native import arrays


def mel_filterbank(
    *, sr: float, n_fft: int, n_mels: int = 40, fmin: float = 0.0, fmax: float | None = None
) -> NDArray[np.float32]:
    """The triangular mel filters `mfcc` and `log_mel` apply to power spectra.

    HTK mel scale (2595 log10(1 + f / 700)); filter edges fall on whole FFT
    bins and the triangles peak at 1 (no area normalisation).

    Parameters
    ----------
    sr : int
        Sample rate in Hz; a float is taken when it is whole (16000.0).
    n_fft : int
        FFT length, 2 to 2**28 (or a power of two up to 2**30).
    n_mels : int, default 40
        Number of filters, >= 2.
    fmin, fmax : float
        Band edges in Hz; `fmax` None is ``sr / 2``.

    Returns
    -------
    ndarray of float32, shape (n_mels, n_fft // 2 + 1)
        Equal to ``MFCC.buildMelFilterBank`` bit for bit.
    """
    rate = _inputs.rate(sr, "sr")
    n = _anylength.fft_length(n_fft)
    mels, _ = _inputs.mel_settings(n_mels)
    low, high = _inputs.band(fmin, fmax, rate)
    _inputs.warn_empty_mel_bands(mels, n, rate, low, high)
    if _anylength.is_power_of_two(n):
        bank: NDArray[np.float32] = arrays.mel_filterbank(mels, n.bit_length() - 1, rate, low, high)
        return bank
    return _anylength.mel_filterbank(mels, n, rate, low, high)


@dataclass(frozen=True)
class _Framing:
    rows: _inputs.Rows
    batch: tuple[int, ...]
    rate: int
    n_fft: int
    hop: int
    win_length: int
    low: float
    high: float
    workers: int
    options: _anylength.FrameOptions

    def classes_can(self) -> bool:
        """Whether the MFCC class computes these settings (and so fixes their bits)."""
        return _anylength.is_power_of_two(self.n_fft) and self.win_length == self.n_fft and self.options.plain


def _framing(
    y: ArrayLike,
    sr: float,
    n_fft: int,
    hop_length: int | None,
    win_length: int | None,
    fmin: float,
    fmax: float | None,
    preemphasis: float,
    dither: float,
    seed: int,
    remove_dc: bool,
    workers: int | None,
) -> _Framing:
    rows, batch = _inputs.signal_rows(y)
    rate = _inputs.rate(sr, "sr")
    n = _anylength.fft_length(n_fft)
    _inputs.refuse_channels_last(rows, batch, "y", frame=n)
    hop = _inputs.hop(hop_length, n)
    frame_length = _anylength.window_length(win_length, n)
    low, high = _inputs.band(fmin, fmax, rate)
    options = _anylength.frame_options(preemphasis, dither, seed, remove_dc)
    return _Framing(rows, batch, rate, n, hop, frame_length, low, high, _inputs.workers(workers, rows.shape[0]), options)




def log_mel(
    y: ArrayLike,
    *,
    sr: float,
    n_fft: int = 512,
    hop_length: int | None = None,
    n_mels: int = 40,
    fmin: float = 0.0,
    fmax: float | None = None,
    win_length: int | None = None,
    preemphasis: float = 0.0,
    dither: float = 0.0,
    seed: int = 0,
    remove_dc: bool = False,
    append_energy: bool = False,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Log mel energies: the features `mfcc` takes its DCT of.

    Per frame (Hann window, no padding, as in `stft`): power spectrum,
    `mel_filterbank` weights, then natural ``log(1e-10 + energy)``.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
    sr : int
        Sample rate in Hz; a float is taken when it is whole (16000.0).
    n_fft : int, default 512
        Frame length and FFT size (see `stft`).
    hop_length : int, optional
        Default ``n_fft // 4``.
    n_mels : int, default 40
    fmin, fmax : float
        Band edges in Hz, at most ``sr / 2``; `fmax` None is ``sr / 2``.
    win_length : int, optional
        Hann window length, 1 to `n_fft` (default `n_fft`), centred in the
        frame (see `stft`).
    preemphasis, dither, seed, remove_dc
        Frame options, as in `stft`.
    append_energy : bool, default False
        Add a last column: the log frame energy ``log(1e-10 + sum(x**2))``
        over the windowed span after dither and DC removal, before
        pre-emphasis and window (Kaldi's raw energy).
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., frames, n_mels) or (..., frames, n_mels + 1)
        For a power-of-two `n_fft` without `win_length`, frame options or
        energy, the bits of ``MFCC`` (see `mfcc`).
    """
    mels, _ = _inputs.mel_settings(n_mels)
    f = _framing(y, sr, n_fft, hop_length, win_length, fmin, fmax, preemphasis, dither, seed, remove_dc, workers)
    _inputs.warn_empty_mel_bands(mels, f.n_fft, f.rate, f.low, f.high)
    out: NDArray[np.float32]
    if f.classes_can() and not append_energy:
        out = arrays.log_mel(f.rows, f.rate, mels, f.n_fft.bit_length() - 1, f.hop, f.low, f.high, f.workers)
    else:
        mel = _anylength.MelOptions(f.rate, mels, f.low, f.high, append_energy=bool(append_energy))
        out = _anylength.mel_features(f.rows, f.n_fft, f.hop, f.win_length, f.options, mel, f.workers)
    return out.reshape(f.batch + out.shape[1:])


def mfcc(
    y: ArrayLike,
    *,
    sr: float,
    n_mfcc: int = 13,
    n_mels: int = 40,
    n_fft: int = 512,
    hop_length: int | None = None,
    fmin: float = 0.0,
    fmax: float | None = None,
    win_length: int | None = None,
    preemphasis: float = 0.0,
    dither: float = 0.0,
    seed: int = 0,
    remove_dc: bool = False,
    lifter: float = 0.0,
    log_energy: bool = False,
    append_energy: bool = False,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Mel-frequency cepstral coefficients, time-major.

    The orthonormal DCT-II of `log_mel`, first `n_mfcc` coefficients.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
    sr : int
        Sample rate in Hz; a float is taken when it is whole (16000.0).
    n_mfcc : int, default 13
        Coefficients per frame, 1 to `n_mels`.
    n_mels : int, default 40
    n_fft : int, default 512
        Frame length and FFT size (see `stft`).
    hop_length : int, optional
        Default ``n_fft // 4``.
    fmin, fmax : float
        Band edges in Hz, at most ``sr / 2``; `fmax` None is ``sr / 2``.
    win_length : int, optional
        Hann window length, 1 to `n_fft` (default `n_fft`), centred in the
        frame (see `stft`).
    preemphasis, dither, seed, remove_dc
        Frame options, as in `stft`.
    lifter : float, default 0.0
        Kaldi's cepstral lifter Q: coefficient i times
        ``1 + Q / 2 * sin(pi * i / Q)``. 0 is off.
    log_energy : bool, default False
        Replace coefficient 0 (after liftering) by the log frame energy, as
        Kaldi's ``use_energy`` (see `log_mel`'s `append_energy`).
    append_energy : bool, default False
        Add the log frame energy as a last column.
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., frames, n_mfcc) or (..., frames, n_mfcc + 1)
        For a power-of-two `n_fft` without `win_length`, frame options,
        lifter or energy, equal to ``MFCC(params).compute`` with the same
        settings bit for bit.
    """
    mels, coefficients = _inputs.mel_settings(n_mels, n_mfcc)
    f = _framing(y, sr, n_fft, hop_length, win_length, fmin, fmax, preemphasis, dither, seed, remove_dc, workers)
    _inputs.warn_empty_mel_bands(mels, f.n_fft, f.rate, f.low, f.high)
    q = _anylength.lifter_coefficient(lifter)
    out: NDArray[np.float32]
    if f.classes_can() and q == 0.0 and not log_energy and not append_energy:
        out = arrays.mfcc(f.rows, f.rate, coefficients, mels, f.n_fft.bit_length() - 1, f.hop, f.low, f.high, f.workers)
    else:
        mel = _anylength.MelOptions(
            f.rate, mels, f.low, f.high, coefficients, q, bool(log_energy), bool(append_energy)
        )
        out = _anylength.mel_features(f.rows, f.n_fft, f.hop, f.win_length, f.options, mel, f.workers)
    return out.reshape(f.batch + out.shape[1:])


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
    if not (norm is None or (isinstance(norm, str) and norm == "ortho")):
        raise ValueError(f"norm must be 'ortho' or None, got {_inputs.shown(norm)}")
    count = rows.shape[1] if n_out is None else _inputs.positive_int(n_out, "n_out")
    if count > rows.shape[1]:
        raise ValueError(f"n_out={count} exceeds the {rows.shape[1]} values per row of x")
    out: NDArray[np.float32] = arrays.dct(rows, count, norm == "ortho", _inputs.workers(workers, rows.shape[0]))
    return out.reshape(batch + out.shape[1:])
