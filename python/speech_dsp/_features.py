"""Mel filter banks, log mel energies, MFCCs and the DCT-II, on arrays."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

import speech_dsp_py

from . import _anylength, _inputs, _pipeline
from ._keywords import function_of
from ._native import arrays

MelScale = Literal["htk", "slaney"]
MelNorm = Literal["slaney"] | None
MelEdges = Literal["bins", "continuous"]
MelLog = Literal["natural", "db"] | None
WindowSpec = str | speech_dsp_py.WindowType | NDArray[Any] | Sequence[float]


def _mel_options(
    rate: int,
    mels: int,
    low: float,
    high: float,
    scale: object,
    norm: object,
    edges: object,
    **rest: object,
) -> _anylength.MelOptions:
    _inputs.one_of(scale, _anylength.MEL_SCALES, "mel_scale")
    _inputs.one_of(norm, _anylength.MEL_NORMS, "mel_norm")
    _inputs.one_of(edges, ("bins", "continuous"), "mel_edges")
    if edges == "bins" and (scale != "htk" or norm is not None):
        raise ValueError(
            "whole-bin filter edges come with the HTK scale and no norm only; pass mel_edges='continuous' "
            f"for mel_scale={scale!r}, mel_norm={norm!r}"
        )
    return _anylength.MelOptions(
        rate, mels, low, high, scale=str(scale), norm=None if norm is None else str(norm), edges=str(edges), **rest  # type: ignore[arg-type]
    )


def _log_options(power: object, log: object, ref: object, amin: object, top_db: object) -> dict[str, object]:
    exponent = _inputs.finite_number(power, "power")
    if exponent <= 0.0:
        raise ValueError(f"power must be positive (2 for power, 1 for magnitude), got {exponent}")
    _inputs.one_of(log, _anylength.LOG_KINDS, "log")
    reference = _inputs.finite_number(ref, "ref")
    floor = _inputs.finite_number(amin, "amin")
    if reference < 0.0 or floor <= 0.0:
        raise ValueError(f"ref must be >= 0 and amin > 0, got ref={reference}, amin={floor}")
    span = math.inf if top_db is None else _inputs.finite_number(top_db, "top_db")
    if span < 0.0:
        raise ValueError(f"top_db must be >= 0 or None, got {span}")
    return {"power": exponent, "log": log, "ref": reference, "amin": floor, "top_db": span}


def mel_filterbank(
    *,
    sr: float,
    n_fft: int,
    n_mels: int = 40,
    fmin: float = 0.0,
    fmax: float | None = None,
    mel_scale: MelScale = "htk",
    mel_norm: MelNorm = None,
    mel_edges: MelEdges = "bins",
) -> NDArray[np.float32]:
    """The triangular mel filters `mfcc` and `log_mel` apply to power spectra.

    By default the classes' filters: HTK mel scale (2595 log10(1 + f / 700)),
    filter edges on whole FFT bins, triangles that peak at 1.
    ``mel_edges="continuous"`` gives librosa's filters instead, edges at
    their exact frequencies, on either scale and with either norm:
    ``mel_filterbank(sr=sr, n_fft=n, n_mels=m, mel_scale="slaney",
    mel_norm="slaney", mel_edges="continuous")`` is
    ``librosa.filters.mel(sr=sr, n_fft=n, n_mels=m)``.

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
    mel_scale : {"htk", "slaney"}, default "htk"
        "slaney": linear below 1 kHz, logarithmic above (librosa's default).
    mel_norm : {None, "slaney"}, default None
        "slaney" scales each filter to unit area in Hz.
    mel_edges : {"bins", "continuous"}, default "bins"
        "bins" (HTK scale, no norm only) rounds edges to whole bins as the
        classes do; "continuous" keeps them where the scale puts them.

    Returns
    -------
    ndarray of float32, shape (n_mels, n_fft // 2 + 1)
        With the default settings, equal to ``MFCC.buildMelFilterBank`` bit
        for bit.
    """
    rate = _inputs.rate(sr, "sr")
    n = _anylength.fft_length(n_fft)
    mels, _ = _inputs.mel_settings(n_mels)
    low, high = _inputs.band(fmin, fmax, rate)
    mel = _mel_options(rate, mels, low, high, mel_scale, mel_norm, mel_edges)
    if mel.edges == "continuous":
        filters = _anylength.mel_filters(mel, n)
        _inputs.warn_empty_mel_bands(mels, n, rate, low, high, bank=filters)
        return filters
    _inputs.warn_empty_mel_bands(mels, n, rate, low, high)
    if _anylength.is_power_of_two(n):
        bank: NDArray[np.float32] = arrays.mel_filterbank(mels, n.bit_length() - 1, rate, low, high)
        return bank
    return _anylength.mel_filterbank(mels, n, rate, low, high)


@dataclass(frozen=True)
class _Framing:
    """Checked framing, frame options and window of `log_mel` and `mfcc` (no signal)."""

    rate: int
    n_fft: int
    hop: int
    win_length: int
    low: float
    high: float
    options: _anylength.FrameOptions
    kind: int
    points: NDArray[np.float32] | None
    center: bool
    mode: int

    def pipeline(self, mel: _anylength.MelOptions, output: int) -> arrays.PipelineOptions:
        """These settings as the native frame pipeline's options."""
        frames = _pipeline.frames(
            n_fft=self.n_fft, hop=self.hop, kind=self.kind, win_length=self.win_length, points=self.points,
            position=0 if self.center else -1, mode=self.mode, pad_left=0.0, pad_right=0.0, options=self.options,
            output=output,
        )  # fmt: skip
        return _pipeline.mel_features(frames, mel)


def _framing(s: LogMelSettings | MfccSettings) -> _Framing:
    """The framing keywords that log_mel and mfcc share, checked."""
    rate = _inputs.rate(s.sr, "sr")
    n = _anylength.fft_length(s.n_fft)
    hop = _inputs.hop(s.hop_length, n)
    win_length = None if s.win_length is None else _anylength.window_length(s.win_length, n)
    points = _anylength.window_points(s.window, win_length, n)
    kind = _inputs.WINDOW_KINDS["hann"] if points is not None else _inputs.window_kind(s.window)
    frame_length = _anylength.window_length(s.win_length, n) if points is None else points.shape[0]
    low, high = _inputs.band(s.fmin, s.fmax, rate)
    options = _anylength.frame_options(s.preemphasis, s.dither, s.seed, s.remove_dc)
    _inputs.one_of(s.pad_mode, _anylength.PAD_MODES, "pad_mode")
    return _Framing(rate, n, hop, frame_length, low, high, options, kind, points, bool(s.center),
                    _anylength.PAD_MODES[s.pad_mode])


def _features(
    y: ArrayLike, f: _Framing, mel: _anylength.MelOptions, output: int, workers: int | None
) -> NDArray[np.float32]:
    rows, batch = _inputs.signal_rows(y)
    _inputs.refuse_channels_last(rows, batch, "y", frame=f.n_fft)
    threads = _inputs.workers(workers, rows.shape[0])
    top_db = mel.top_db if mel.log == "db" else math.inf
    out = arrays.pipeline_features(f.pipeline(mel, output), rows, threads, top_db=top_db)
    return out.reshape(batch + out.shape[1:])


@dataclass(frozen=True, kw_only=True)
class LogMelSettings:
    """The keywords of `log_mel` and `LogMelStream` (documented in `log_mel`)."""

    sr: float
    n_fft: int = 512
    hop_length: int | None = None
    n_mels: int = 40
    fmin: float = 0.0
    fmax: float | None = None
    win_length: int | None = None
    window: WindowSpec = "hann"
    center: bool = False
    pad_mode: Literal["constant", "reflect", "wrap"] = "constant"
    power: float = 2.0
    mel_scale: MelScale = "htk"
    mel_norm: MelNorm = None
    mel_edges: MelEdges = "bins"
    log: MelLog = "natural"
    ref: float = 1.0
    amin: float = 1e-10
    top_db: float | None = 80.0
    preemphasis: float = 0.0
    dither: float = 0.0
    seed: int = 0
    remove_dc: bool = False
    append_energy: bool = False

    def checked(self) -> tuple[_Framing, _anylength.MelOptions]:
        """The framing and mel settings, checked; warns of mel bands that weight no bin."""
        mels, _ = _inputs.mel_settings(self.n_mels)
        f = _framing(self)
        mel = _mel_options(f.rate, mels, f.low, f.high, self.mel_scale, self.mel_norm, self.mel_edges,
                           append_energy=bool(self.append_energy),
                           **_log_options(self.power, self.log, self.ref, self.amin, self.top_db))
        _warn_empty_bands(mel, f.n_fft)
        return f, mel


@dataclass(frozen=True, kw_only=True)
class MfccSettings:
    """The keywords of `mfcc` and `MFCCStream` (documented in `mfcc`)."""

    sr: float
    n_mfcc: int = 13
    n_mels: int = 40
    n_fft: int = 512
    hop_length: int | None = None
    fmin: float = 0.0
    fmax: float | None = None
    win_length: int | None = None
    window: WindowSpec = "hann"
    center: bool = False
    pad_mode: Literal["constant", "reflect", "wrap"] = "constant"
    power: float = 2.0
    mel_scale: MelScale = "htk"
    mel_norm: MelNorm = None
    mel_edges: MelEdges = "bins"
    log: Literal["natural", "db"] = "natural"
    ref: float = 1.0
    amin: float = 1e-10
    top_db: float | None = 80.0
    preemphasis: float = 0.0
    dither: float = 0.0
    seed: int = 0
    remove_dc: bool = False
    lifter: float = 0.0
    log_energy: bool = False
    append_energy: bool = False

    def checked(self) -> tuple[_Framing, _anylength.MelOptions]:
        """The framing and mel settings, checked; warns of mel bands that weight no bin."""
        mels, coefficients = _inputs.mel_settings(self.n_mels, self.n_mfcc)
        if self.log is None:
            raise ValueError("log=None leaves mel energies, which have no cepstrum; use log_mel(log=None) for them")
        f = _framing(self)
        q = _anylength.lifter_coefficient(self.lifter)
        mel = _mel_options(f.rate, mels, f.low, f.high, self.mel_scale, self.mel_norm, self.mel_edges,
                           n_mfcc=coefficients, lifter=q, log_energy=bool(self.log_energy),
                           append_energy=bool(self.append_energy),
                           **_log_options(self.power, self.log, self.ref, self.amin, self.top_db))
        _warn_empty_bands(mel, f.n_fft)
        return f, mel


@dataclass(frozen=True, kw_only=True)
class _LogMelCall(LogMelSettings):
    y: ArrayLike = field(kw_only=False)
    workers: int | None = None


@dataclass(frozen=True, kw_only=True)
class _MfccCall(MfccSettings):
    y: ArrayLike = field(kw_only=False)
    workers: int | None = None


def _warn_empty_bands(mel: _anylength.MelOptions, n_fft: int) -> None:
    """Warns, pointing at the caller of log_mel or mfcc, of filters that weight no bin."""
    bank = _anylength.mel_filters(mel, n_fft) if mel.edges == "continuous" else None
    # Above: checked(), the call's keyword wrapper or a stream's constructor and its own, then the caller.
    _inputs.warn_empty_mel_bands(mel.n_mels, n_fft, mel.sr, mel.fmin, mel.fmax, bank=bank, stacklevel=6)


@function_of(_LogMelCall)
def log_mel(call: _LogMelCall) -> NDArray[np.float32]:
    """Log mel energies: the features `mfcc` takes its DCT of.

    Per frame (window, no padding unless `center`, as in `stft`): magnitude
    to the `power`, `mel_filterbank` weights, then by default the natural
    ``log(1e-10 + energy)``.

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
        Window length, 1 to `n_fft` (default `n_fft`), centred in the frame
        (see `stft`).
    window : str, WindowType or array_like, default "hann"
        A window kind (see `window`) or its points (their number is the
        window length).
    center, pad_mode
        Padding as `stft`'s ``center=True``: ``samples // hop_length + 1``
        frames.
    power : float, default 2.0
        Exponent of the magnitude the filters weight (1: magnitude).
    mel_scale, mel_norm, mel_edges
        The filters (see `mel_filterbank`).
    log : {"natural", "db", None}, default "natural"
        "db": librosa's ``power_to_db`` per item, ``10 log10(max(amin, e))
        - 10 log10(max(amin, ref))`` raised to at least the item's largest
        value minus `top_db`; None: the mel energies themselves.
    ref, amin, top_db
        The decibel reference, floor and range (`log="db"` only; `top_db`
        None: no lower limit).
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
        For a power-of-two `n_fft` with the default window, filters, power
        and log, without `win_length`, frame options or energy, the bits of
        ``MFCC`` (see `mfcc`).
    """
    f, mel = call.checked()
    return _features(call.y, f, mel, _pipeline.MEL, call.workers)


@function_of(_MfccCall)
def mfcc(call: _MfccCall) -> NDArray[np.float32]:
    """Mel-frequency cepstral coefficients, time-major.

    The orthonormal DCT-II of `log_mel`, first `n_mfcc` coefficients.
    ``mfcc(y, sr=sr, n_mfcc=20, n_mels=128, n_fft=2048, hop_length=512,
    center=True, mel_scale="slaney", mel_norm="slaney",
    mel_edges="continuous", log="db")`` is librosa's default MFCC, time-major.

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
    win_length, window, center, pad_mode, power
        As in `log_mel`.
    mel_scale, mel_norm, mel_edges
        The filters (see `mel_filterbank`).
    log, ref, amin, top_db
        The log of the mel energies, "natural" or "db" (see `log_mel`).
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
        For a power-of-two `n_fft` with the default window, filters, power
        and log, without `win_length`, frame options, lifter or energy,
        equal to ``MFCC(params).compute`` with the same settings bit for bit.
    """
    f, mel = call.checked()
    return _features(call.y, f, mel, _pipeline.CEPSTRA, call.workers)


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
