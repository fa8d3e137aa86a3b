"""Delta features and cepstral mean/variance normalisation over frames.

Features are frame-major, shape (..., frames, features): the second-to-last
axis is time, leading axes a batch. Arithmetic is in float64 whatever the
input; float32 features come back as float32, float64 as float64. NaN and
inf propagate to every output whose window holds them.
"""

from __future__ import annotations

import logging
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs

_log = logging.getLogger("speech_dsp")

Features = NDArray[np.float32] | NDArray[np.float64]

# Kaldi's floor under a variance before dividing by its square root: a
# constant feature stays at 0 instead of becoming NaN.
_VARIANCE_FLOOR = 1e-20
_SLIDING_VARIANCE_FLOOR = 1e-10


def _frames(features: ArrayLike) -> tuple[NDArray[np.float64], np.dtype[Any]]:
    """features as float64 with at least 2 axes, and the dtype to return."""
    if isinstance(features, np.ma.MaskedArray):
        features = np.ma.filled(features.astype(np.float64), np.nan)
    try:
        a = np.asarray(features)
    except (TypeError, ValueError) as error:
        raise TypeError(f"features cannot be read as a numeric array: {error}") from None
    if a.dtype.kind != "f":
        raise TypeError(f"features has dtype {a.dtype}; pass float32 or float64 features")
    if a.ndim < 2:
        raise ValueError(f"features has shape {a.shape}; pass (frames, features) or an N-D batch of them")
    out_dtype = np.dtype(np.float32) if a.dtype.itemsize <= 4 else np.dtype(np.float64)
    return a.astype(np.float64), out_dtype


def _regression(x: NDArray[np.float64], half: int) -> NDArray[np.float64]:
    """One pass of the regression formula, edge frames repeated."""
    frames = x.shape[-2]
    padded = np.concatenate(
        [np.repeat(x[..., :1, :], half, axis=-2), x, np.repeat(x[..., -1:, :], half, axis=-2)], axis=-2
    )
    out = np.zeros_like(x)
    for n in range(1, half + 1):
        ahead = padded[..., half + n : half + n + frames, :]
        behind = padded[..., half - n : half - n + frames, :]
        out += n * (ahead - behind)
    denominator: float = 2.0 * sum(n * n for n in range(1, half + 1))
    return out / denominator


def delta(features: ArrayLike, *, order: int = 1, width: int = 9) -> Features:
    """Delta (regression) coefficients over time.

    With ``N = width // 2``, one pass computes, per frame t,
    ``d[t] = sum_{n=1..N} n (c[t+n] - c[t-n]) / (2 sum_{n=1..N} n^2)``
    (HTK's and Kaldi's formula, python_speech_features' ``delta(feat, N)``).

    Edge rule: frames before the first and after the last are copies of the
    first and last frame (python_speech_features' and Kaldi's choice). Order 1
    therefore equals python_speech_features everywhere and
    ``librosa.feature.delta(..., axis=-2)`` away from the first and last N
    frames (librosa fits polynomials to the edges instead).
    Order k applies the pass k times, each with the edge rule, as one
    computes delta-deltas with python_speech_features; in the interior this
    is Kaldi's ``add-deltas`` with ``delta-window = N``, not librosa's
    second-order Savitzky-Golay fit.

    Parameters
    ----------
    features : array_like of float32 or float64, shape (..., frames, n)
    order : int, default 1
        Number of passes, >= 1 (2 gives delta-deltas).
    width : int, default 9
        Odd number of frames, >= 3, that one pass looks at.

    Returns
    -------
    ndarray, shape (..., frames, n), the dtype of `features`
        Zero frames give an empty array of the same shape.
    """
    x, dtype = _frames(features)
    passes = _inputs.positive_int(order, "order")
    span = _inputs.positive_int(width, "width")
    if span < 3 or span % 2 == 0:
        raise ValueError(f"width must be an odd number >= 3, got {span}")
    if x.shape[-2] == 0:
        return x.astype(dtype)
    for _ in range(passes):
        x = _regression(x, span // 2)
    return x.astype(dtype)


def cmvn(features: ArrayLike, *, variance: bool = False) -> Features:
    """Cepstral mean (and variance) normalisation over a whole utterance.

    Subtracts each feature's mean over the frames; with `variance`, also
    divides by its standard deviation (population, ``ddof=0``), floored at
    ``sqrt(1e-20)`` as Kaldi's ``apply-cmvn --norm-vars`` does, so a constant
    feature becomes 0 rather than NaN.

    Parameters
    ----------
    features : array_like of float32 or float64, shape (..., frames, n)
        Every item of a batch is an utterance of its own.
    variance : bool, default False

    Returns
    -------
    ndarray, shape (..., frames, n), the dtype of `features`
        Zero frames give an empty array of the same shape.
    """
    x, dtype = _frames(features)
    if x.shape[-2] == 0:
        return x.astype(dtype)
    mean = x.mean(axis=-2, keepdims=True)
    out = x - mean
    if variance:
        var = np.mean(out * out, axis=-2, keepdims=True)
        floored = int(np.count_nonzero(var < _VARIANCE_FLOOR))
        if floored:
            _log.warning("cmvn: flooring %d variances below %g", floored, _VARIANCE_FLOOR)
        out = out / np.sqrt(np.maximum(var, _VARIANCE_FLOOR))
    return out.astype(dtype)


def _sliding_bounds(
    frames: int, window: int, min_window: int, center: bool
) -> tuple[NDArray[np.int64], NDArray[np.int64]]:
    """Kaldi's [start, end) normalisation window of every frame."""
    t = np.arange(frames, dtype=np.int64)
    if center:
        start = t - window // 2
        end = start + window
    else:
        start = t - window
        end = t + 1
    end = np.where(start < 0, end - start, end)
    start = np.maximum(start, 0)
    if not center:
        end = np.where(end > t, np.maximum(t + 1, min_window), end)
    over = np.maximum(end - frames, 0)
    start = np.maximum(start - over, 0)
    end = end - over
    return start, end


def cmvn_sliding(
    features: ArrayLike, *, window: int = 600, min_window: int = 100, center: bool = False, variance: bool = False
) -> Features:
    """Sliding-window CMVN as Kaldi's ``apply-cmvn-sliding``.

    Each frame is normalised by the mean (and with `variance` the standard
    deviation) of the frames in a window around it, Kaldi's window rules:

    - ``center=False`` (Kaldi's default): frames t - `window` .. t, that is
      the past; near the start the window reaches ahead so that it holds at
      least `min_window` frames (all frames when there are fewer).
    - ``center=True``: `window` frames centred on t, shifted to lie inside the
      utterance at its ends.

    The window's variance is floored at 1e-10; a window of a single frame
    normalises that frame to 0 when `variance` is set.

    Parameters
    ----------
    features : array_like of float32 or float64, shape (..., frames, n)
    window : int, default 600
        Frames in the window (Kaldi's ``--cmn-window``), >= 1.
    min_window : int, default 100
        Kaldi's ``--min-cmn-window``, >= 0; only used with ``center=False``.
    center : bool, default False
    variance : bool, default False
        Kaldi's ``--norm-vars``.

    Returns
    -------
    ndarray, shape (..., frames, n), the dtype of `features`
    """
    x, dtype = _frames(features)
    span = _inputs.positive_int(window, "window")
    least = _inputs.non_negative_int(min_window, "min_window")
    frames = x.shape[-2]
    if frames == 0:
        return x.astype(dtype)
    start, end = _sliding_bounds(frames, span, least, bool(center))
    count = (end - start).astype(np.float64)[:, None]
    # Running sums over values centred on the utterance's mean: the window's
    # variance is a difference of them, which cancels less that way.
    x = x - x.mean(axis=-2, keepdims=True)
    zero = np.zeros(x.shape[:-2] + (1, x.shape[-1]))
    sums = np.concatenate([zero, np.cumsum(x, axis=-2)], axis=-2)
    mean = (sums[..., end, :] - sums[..., start, :]) / count
    out = x - mean
    if variance:
        squares = np.concatenate([zero, np.cumsum(x * x, axis=-2)], axis=-2)
        var = (squares[..., end, :] - squares[..., start, :]) / count - mean * mean
        out = out / np.sqrt(np.maximum(var, _SLIDING_VARIANCE_FLOOR))
        out[..., count[:, 0] == 1, :] = 0.0
    result: Features = out.astype(dtype)
    return result
