"""librosa's spectral functions on this library's native code.

``from speech_dsp.compat import librosa`` in place of ``import librosa``:
`stft`, `istft`, `power_to_db`, `amplitude_to_db`, `db_to_power`,
`resample`, `feature.melspectrogram`, `feature.mfcc`, `feature.delta` and
`filters.mel` take librosa's arguments with its defaults and return its
shapes (frequency-major) and dtypes. Spectra are computed in float32;
float64 input gives float64 (complex128) output as librosa does.

>>> import numpy as np
>>> from speech_dsp.compat import librosa
>>> y = np.zeros(22050, dtype=np.float32)
>>> librosa.feature.mfcc(y=y, sr=22050).shape
(20, 44)
"""

from __future__ import annotations

import math
import os
import warnings
from collections.abc import Callable
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ... import _anylength, _inputs, _resampling, _spectral
from ..._native import arrays
from .._args import float_signal, refuse_extra, result_dtype, unsupported, whole_rate
from ._windows import WindowSpec, window_points

_PAD_MODES = ("constant", "edge", "linear_ramp", "maximum", "mean", "median", "minimum", "reflect", "symmetric", "wrap")


def _cores() -> int:
    return max(1, len(os.sched_getaffinity(0)))


def _framed(y: NDArray[Any], n_fft: int, center: bool, pad_mode: str, function: str) -> NDArray[Any]:
    """y padded by n_fft // 2 at each end (center), as librosa pads the whole signal."""
    if center:
        if pad_mode not in _PAD_MODES:
            raise unsupported(function, "pad_mode", pad_mode)
        half = n_fft // 2
        if pad_mode == "constant":
            # np.pad's general path costs several copies' time on long signals.
            padded = np.zeros(y.shape[:-1] + (y.shape[-1] + 2 * half,), dtype=y.dtype)
            padded[..., half : half + y.shape[-1]] = y
            return padded
        widths = [(0, 0)] * (y.ndim - 1) + [(half, half)]
        return np.pad(y, widths, mode=pad_mode)  # type: ignore[call-overload,no-any-return]
    if n_fft > y.shape[-1]:
        raise ValueError(f"{function}: n_fft={n_fft} exceeds the {y.shape[-1]} samples of y; pass center=True or a shorter n_fft")
    return y


def _frame_settings(
    n_fft: int, hop_length: int | None, win_length: int | None, window: WindowSpec, function: str
) -> tuple[int, int, NDArray[np.float32]]:
    n = _anylength.fft_length(n_fft)
    length = n if win_length is None else _anylength.window_length(win_length, n)
    hop = length // 4 if hop_length is None else _inputs.positive_int(hop_length, "hop_length")
    return n, max(hop, 1), window_points(window, length, function)


def stft(
    y: ArrayLike,
    *,
    n_fft: int = 2048,
    hop_length: int | None = None,
    win_length: int | None = None,
    window: WindowSpec = "hann",
    center: bool = True,
    dtype: Any = None,
    pad_mode: str = "constant",
    out: NDArray[Any] | None = None,
) -> NDArray[Any]:
    """``librosa.stft``: complex spectra of shape (..., 1 + n_fft // 2, frames).

    complex64 for float32 audio, complex128 for float64 (or `dtype`).
    """
    if out is not None:
        raise unsupported("stft", "out", "<array>")
    signal = float_signal(y)
    n, hop, points = _frame_settings(n_fft, hop_length, win_length, window, "stft")
    framed = _framed(signal, n, bool(center), pad_mode, "stft")
    # librosa's FFT runs on one thread; ours shares the frames out.
    spectra = _spectral.stft(framed, n_fft=n, hop_length=hop, window=points, workers=_cores())
    wanted = np.dtype(np.complex64 if signal.dtype.itemsize <= 4 else np.complex128) if dtype is None else np.dtype(dtype)
    result = spectra.swapaxes(-1, -2)
    return result if wanted == result.dtype else result.astype(wanted)


def istft(
    stft_matrix: ArrayLike,
    *,
    hop_length: int | None = None,
    win_length: int | None = None,
    n_fft: int | None = None,
    window: WindowSpec = "hann",
    center: bool = True,
    dtype: Any = None,
    length: int | None = None,
    out: NDArray[Any] | None = None,
) -> NDArray[Any]:
    """``librosa.istft``: the signal of spectra shaped (..., 1 + n_fft // 2, frames).

    Window-weighted overlap-add divided by the summed squared windows
    wherever that sum is a normal number, as librosa does.
    """
    if out is not None:
        raise unsupported("istft", "out", "<array>")
    S = np.asarray(stft_matrix)
    if S.dtype.kind != "c" or S.ndim < 2:
        raise TypeError(f"istft: stft_matrix must be complex spectra of shape (..., bins, frames), got {S.dtype} {S.shape}")
    n = 2 * (S.shape[-2] - 1) if n_fft is None else _anylength.fft_length(n_fft)
    if S.shape[-2] != n // 2 + 1:
        raise ValueError(f"istft: stft_matrix has {S.shape[-2]} bins; n_fft={n} needs {n // 2 + 1}")
    n, hop, points = _frame_settings(n, hop_length, win_length, window, "istft")
    start = n // 2 if center else 0
    frames = S.shape[-1]
    if length is not None:
        wanted = _inputs.positive_int(length, "length")
        frames = min(frames, math.ceil((wanted + 2 * start) / hop))
    output = np.dtype(np.float32 if S.dtype.itemsize <= 8 else np.float64) if dtype is None else np.dtype(dtype)
    batch = S.shape[:-2]
    spectra = np.ascontiguousarray(S[..., :frames].swapaxes(-1, -2), dtype=np.complex64).reshape((-1, frames, S.shape[-2]))
    floor = float(np.finfo(output).tiny) if output.kind == "f" else 0.0
    y: NDArray[Any] = _anylength.istft(
        spectra, n, hop, _inputs.WINDOW_KINDS["rect"], points.shape[0], 0,
        _inputs.workers(None, spectra.shape[0]), points, floor,
    ).reshape(batch + (-1,))
    if length is None:
        y = y[..., start : y.shape[-1] - start]
    else:
        y = y[..., start : start + wanted]
        if y.shape[-1] < wanted:
            y = np.pad(y, [(0, 0)] * (y.ndim - 1) + [(0, wanted - y.shape[-1])])
    return np.ascontiguousarray(y, dtype=output)


def _db_axes(ndim: int, axes: object) -> tuple[int, ...]:
    if axes == "auto":
        return (ndim - 2, ndim - 1) if ndim >= 2 else tuple(range(ndim))
    if axes is None:
        return tuple(range(ndim))
    listed = (axes,) if isinstance(axes, int) else tuple(axes)  # type: ignore[arg-type]
    return tuple(sorted({int(a) % ndim for a in listed}))


def _power_to_db(
    power: NDArray[Any], ref: float | Callable[..., Any], amin: float, top_db: float | None, axes: object, function: str
) -> Any:
    if not amin > 0:
        raise ValueError(f"{function}: amin must be strictly positive, got {amin}")
    if top_db is not None and top_db < 0:
        raise ValueError(f"{function}: top_db must be non-negative, got {top_db}")
    dtype = result_dtype(power.dtype) if power.dtype.kind == "f" else np.dtype(np.float64)
    values = power.astype(dtype, copy=False)
    if values.ndim == 0:
        values = values.reshape(1)
        scalar = True
    else:
        scalar = False
    kept = _db_axes(values.ndim, "auto" if scalar else axes)
    others = tuple(a for a in range(values.ndim) if a not in kept)
    reference: Any
    if callable(ref):
        try:
            reference = ref(values, axis=kept, keepdims=True)
        except TypeError as error:
            raise ValueError(f"{function}: ref must take 'axis' and 'keepdims' arguments: {error}") from None
        native_ref = 1.0
    else:
        reference = native_ref = abs(float(ref))
    moved = np.moveaxis(values, kept, range(values.ndim - len(kept), values.ndim))
    rows = np.ascontiguousarray(moved).reshape((-1, math.prod(moved.shape[len(others) :]) if kept else 1))
    span = math.inf if top_db is None else float(top_db)
    db = arrays.power_to_db(rows, native_ref, float(amin), span).reshape(moved.shape)
    db = np.moveaxis(db, range(values.ndim - len(kept), values.ndim), kept)
    if callable(ref):
        # A per-item reference shifts every value of the item alike, floor included.
        db = db - (10.0 * np.log10(np.maximum(amin, reference)) - 10.0 * math.log10(max(amin, 1.0))).astype(dtype)
    return db[0] if scalar else db


def power_to_db(
    S: ArrayLike,
    *,
    ref: float | Callable[..., Any] = 1.0,
    amin: float = 1e-10,
    top_db: float | None = 80.0,
    axes: Any = "auto",
) -> Any:
    """``librosa.power_to_db``: ``10 log10(max(amin, S) / max(amin, ref))``, floored at the largest minus `top_db`.

    The largest value is taken per item over `axes` ("auto": the last two
    axes, as librosa 1.0).
    """
    values = np.asarray(S)
    if values.dtype.kind == "c":
        warnings.warn(
            "power_to_db was called on complex input so phase information will be discarded. "
            "To suppress this warning, call power_to_db(np.abs(D)**2) instead.",
            stacklevel=2,
        )
        values = np.abs(values)
    return _power_to_db(values, ref, amin, top_db, axes, "power_to_db")


def amplitude_to_db(
    S: ArrayLike,
    *,
    ref: float | Callable[..., Any] = 1.0,
    amin: float = 1e-5,
    top_db: float | None = 80.0,
    axes: Any = "auto",
) -> Any:
    """``librosa.amplitude_to_db``: `power_to_db` of ``abs(S) ** 2``."""
    magnitude = np.abs(np.asarray(S))
    if not amin > 0:
        raise ValueError(f"amplitude_to_db: amin must be strictly positive, got {amin}")
    reference: float | Callable[..., Any]
    if callable(ref):
        function = ref
        reference = lambda x, **kw: np.square(function(np.sqrt(x), **kw))  # noqa: E731
    else:
        reference = abs(float(ref)) ** 2
    return _power_to_db(np.square(magnitude), reference, amin**2, top_db, axes, "amplitude_to_db")


def db_to_power(S_db: ArrayLike, *, ref: float = 1.0) -> Any:
    """``librosa.db_to_power``: ``ref * 10 ** (S_db / 10)``."""
    values = np.asarray(S_db)
    return ref * np.power(10.0, 0.1 * values)


_RES_TYPES = {"soxr_hq": "best", "soxr_vhq": "best", "soxr_mq": "medium", "soxr_lq": "fast", "soxr_qq": "fast"}


def resample(
    y: ArrayLike,
    *,
    orig_sr: float,
    target_sr: float,
    res_type: str = "soxr_hq",
    fix: bool = True,
    scale: bool = False,
    axis: int = -1,
    **kwargs: Any,
) -> NDArray[Any]:
    """``librosa.resample`` on this library's windowed-sinc resampler.

    The soxr qualities map onto its presets ("soxr_vhq" and "soxr_hq":
    "best", "soxr_mq": "medium", "soxr_lq" and "soxr_qq": "fast"); the
    output has ``ceil(n * target_sr / orig_sr)`` samples with `fix` and the
    dtype of `y`. The filter's taps lie at their exact positions, as with
    `speech_dsp.resample`'s default, so the level at DC is 1 at every pair.
    """
    refuse_extra("resample", kwargs)
    if res_type not in _RES_TYPES:
        raise unsupported("resample", "res_type", res_type)
    signal = float_signal(y)
    source, target = whole_rate(orig_sr, "orig_sr"), whole_rate(target_sr, "target_sr")
    if source == target:
        return signal
    moved = np.moveaxis(signal, axis, -1)
    out = _resampling.resample(moved, source, target, quality=_RES_TYPES[res_type], scale=bool(scale))  # type: ignore[arg-type]
    if fix:
        size = math.ceil(moved.shape[-1] * target / source)
        out = out[..., :size]
        if out.shape[-1] < size:
            out = np.pad(out, [(0, 0)] * (out.ndim - 1) + [(0, size - out.shape[-1])])
    return np.ascontiguousarray(np.moveaxis(out, -1, axis), dtype=signal.dtype)


from . import feature, filters  # noqa: E402  (they use the functions above)

__all__ = [
    "amplitude_to_db",
    "db_to_power",
    "feature",
    "filters",
    "istft",
    "power_to_db",
    "resample",
    "stft",
]
