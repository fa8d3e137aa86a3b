"""Checks and conversions shared by the public functions.

Every public function accepts float32/float64 arrays and array-likes of any
shape whose last axis is time; this module turns them into the C-contiguous
native-endian (rows, samples) arrays the native code reads, and refuses
what it cannot read with a message that names the argument and what to do.
"""

from __future__ import annotations

import math
import operator
import os
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

import speech_dsp_py

Rows = NDArray[np.float32] | NDArray[np.float64]

WINDOW_KINDS: dict[str, int] = {
    "rect": 0,
    "hann": 1,
    "hamming": 2,
    "blackman": 3,
    "kaiser": 4,
    "bartlett": 5,
    "triang": 6,
    "flattop": 7,
    "gauss": 8,
    "blackman_harris": 9,
    "blackman_nuttall": 10,
    "bartlett_hann": 11,
    "bohman": 12,
    "tukey": 13,
}


def window_kind(kind: object, name: str = "window") -> int:
    """The engine value of a window given by name or as a WindowType."""
    if isinstance(kind, speech_dsp_py.WindowType):
        value: int = kind.value
        return value
    if isinstance(kind, str) and kind in WINDOW_KINDS:
        return WINDOW_KINDS[kind]
    raise ValueError(f"{name}={kind!r} is not a window kind; use one of {', '.join(WINDOW_KINDS)} or a WindowType")


def _dtype_advice(name: str, dtype: np.dtype[Any]) -> str:
    if dtype.kind in "iu":
        return (
            f"{name} has integer dtype {dtype}; samples must be floating point in [-1, 1]: "
            f"divide int16 PCM by 32768 (int32 by 2**31), e.g. {name}.astype(np.float32) / 32768"
        )
    if dtype.kind == "b":
        return f"{name} has dtype bool; pass float32 or float64 samples"
    if dtype.kind == "c":
        return f"{name} has complex dtype {dtype}; pass real samples (e.g. the real part or np.abs)"
    return f"{name} has dtype {dtype}; pass a float32 or float64 array"


def signal_rows(y: ArrayLike, name: str = "y") -> tuple[Rows, tuple[int, ...]]:
    """(rows, batch shape): y as a C-contiguous (rows, samples) float array.

    Masked samples become NaN. float16 widens to float32 and longdouble
    narrows to float64; other dtypes are refused.
    """
    if isinstance(y, np.ma.MaskedArray):
        if y.dtype.kind != "f":
            raise TypeError(_dtype_advice(name, y.dtype))
        y = np.ma.filled(y, np.nan)
    try:
        a = np.asarray(y)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} cannot be read as a numeric array: {error}") from None
    if a.dtype.kind != "f":
        raise TypeError(_dtype_advice(name, a.dtype))
    if a.ndim == 0:
        raise ValueError(f"{name} is 0-d; pass a 1-D signal or an N-D batch whose last axis is time")
    batch = a.shape[:-1]
    if 0 in batch:
        raise ValueError(f"{name} has shape {a.shape}, an empty batch; every leading axis needs at least one row")
    shape = (math.prod(batch), a.shape[-1])
    rows: Rows
    if a.dtype.itemsize <= 4:
        rows = np.ascontiguousarray(a, dtype=np.float32).reshape(shape)
    else:
        rows = np.ascontiguousarray(a, dtype=np.float64).reshape(shape)
    return rows, batch


def same_stream_layout(
    rows: Rows, batch: tuple[int, ...], first_batch: tuple[int, ...] | None, first_dtype: np.dtype[Any] | None
) -> None:
    """Refuses a chunk whose channels or dtype differ from the stream's first chunk."""
    if first_batch is not None and batch != first_batch:
        raise ValueError(
            f"chunk has leading shape {batch}, but the stream started with {first_batch} "
            "(channels are fixed by the first chunk; call reset() to start a new signal)"
        )
    if first_dtype is not None and rows.dtype != first_dtype:
        raise TypeError(
            f"chunk is {rows.dtype}, but the stream started with {first_dtype} chunks; "
            "keep one dtype per stream (or call reset())"
        )


def positive_int(value: object, name: str) -> int:
    """value as an int >= 1 (any integer type, not bool)."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, got bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None
    if number < 1:
        raise ValueError(f"{name} must be at least 1, got {number}")
    if number > 2**31 - 1:
        raise ValueError(f"{name} must fit a 32-bit int, got {number}")
    return number


def radix2_exp(n_fft: object) -> int:
    """log2(n_fft) for a power of two 2 <= n_fft <= 2**30."""
    n = positive_int(n_fft, "n_fft")
    if n < 2 or n & (n - 1) or n > 2**30:
        raise ValueError(f"n_fft must be a power of two from 2 to 2**30, got {n}")
    return n.bit_length() - 1


def hop(hop_length: object, n_fft: int) -> int:
    """hop_length, or n_fft // 4 (at least 1) for None."""
    return max(1, n_fft // 4) if hop_length is None else positive_int(hop_length, "hop_length")


def workers(value: object, rows: int) -> int:
    """Threads for `rows` rows: None is one per core for a batch, one for a single row."""
    if value is None:
        return 1 if rows <= 1 else max(1, len(os.sched_getaffinity(0)))
    return positive_int(value, "workers")


def finite_number(value: object, name: str) -> float:
    """value as a finite float (anything float() takes)."""
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return number


def frequency(value: object, name: str) -> float:
    """A finite frequency in Hz, >= 0."""
    try:
        hz = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number of Hz, got {value!r}") from None
    if not np.isfinite(hz) or hz < 0:
        raise ValueError(f"{name} must be a finite frequency >= 0 Hz, got {value!r}")
    return hz


def band(fmin: object, fmax: object, sr: int) -> tuple[float, float]:
    """(fmin, fmax) in Hz; fmax None is 0.0, which the filter bank reads as sr / 2."""
    low = frequency(fmin, "fmin")
    high = 0.0 if fmax is None else frequency(fmax, "fmax")
    if fmax is not None and not low < high:
        raise ValueError(f"fmax must exceed fmin, got fmin={low}, fmax={high}")
    if high > sr / 2:
        raise ValueError(f"fmax={high} lies above the Nyquist frequency {sr / 2} Hz of sr={sr}; mel bands must fit below it")
    if low >= sr / 2 and fmax is None:
        raise ValueError(f"fmin={low} must lie below the Nyquist frequency {sr / 2} Hz")
    return low, high


def mel_settings(n_mels: object, n_mfcc: object | None = None) -> tuple[int, int]:
    """(n_mels, n_mfcc) checked: n_mels >= 2, 1 <= n_mfcc <= n_mels."""
    mels = positive_int(n_mels, "n_mels")
    if mels < 2:
        raise ValueError(f"n_mels must be at least 2, got {mels}")
    if n_mfcc is None:
        return mels, 1
    coefficients = positive_int(n_mfcc, "n_mfcc")
    if coefficients > mels:
        raise ValueError(f"n_mfcc must not exceed n_mels, got n_mfcc={coefficients} with n_mels={mels}")
    return mels, coefficients
