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
import warnings
from collections.abc import Iterable
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

import speech_dsp_py

from ._native import arrays

Rows = NDArray[np.float32] | NDArray[np.float64]

# More columns than this is not a channel count.
_MAX_CHANNELS = 8
# A resampler batch of this many rows or more, each at most _MAX_CHANNELS
# samples long, is a (samples, channels) recording rather than signals.
_MANY_ROWS = 16


def shown(value: object) -> str:
    """value for an error message: arrays and long sequences by shape and type, never element by element."""
    if isinstance(value, np.ndarray):
        return f"an array of shape {value.shape} and dtype {value.dtype}"
    if isinstance(value, (list, tuple)) and len(value) > 4:
        return f"a {type(value).__name__} of {len(value)} items"
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def one_of(value: object, choices: Iterable[str | None], name: str) -> None:
    """Refuses a value outside `choices` (strings, or None), without hashing or printing an array."""
    options = list(choices)
    if (value is None or isinstance(value, str)) and value in options:
        return
    listed = ", ".join(str(c) for c in options)
    raise ValueError(f"{name} must be one of {listed}, got {shown(value)}")


# Window kind names and their WindowType values, in value order.
WINDOW_KINDS: dict[str, int] = dict(arrays.window_kinds())


def window_kind(kind: object, name: str = "window") -> int:
    """The engine value of a window given by name or as a WindowType."""
    if isinstance(kind, speech_dsp_py.WindowType):
        value: int = kind.value
        return value
    if isinstance(kind, str) and kind in WINDOW_KINDS:
        return WINDOW_KINDS[kind]
    raise ValueError(f"{name}={shown(kind)} is not a window kind; use one of {', '.join(WINDOW_KINDS)} or a WindowType")


def _dtype_advice(name: str, dtype: np.dtype[Any], int16_pcm: bool) -> str:
    if dtype.kind in "iu" and int16_pcm:
        return (
            f"{name} has integer dtype {dtype}; Kaldi features take int16 PCM as it is, or floats on the "
            f"int16 scale (int32 PCM: {name} / 65536)"
        )
    if dtype.kind in "iu":
        return (
            f"{name} has integer dtype {dtype}; samples must be floating point in [-1, 1]: "
            f"divide int16 PCM by 32768 (int32 by 2**31), e.g. {name}.astype(np.float32) / 32768 "
            "(kaldi_fbank and kaldi_mfcc take int16 PCM as it is, as Kaldi does)"
        )
    if dtype.kind == "b":
        return f"{name} has dtype bool; pass float32 or float64 samples"
    if dtype.kind == "c":
        return f"{name} has complex dtype {dtype}; pass real samples (e.g. the real part or np.abs)"
    return f"{name} has dtype {dtype}; pass a float32 or float64 array"


def signal_rows(y: ArrayLike, name: str = "y", *, int16_pcm: bool = False) -> tuple[Rows, tuple[int, ...]]:
    """(rows, batch shape): y as a C-contiguous (rows, samples) float array.

    Masked samples become NaN. float16 widens to float32 and longdouble
    narrows to float64; with `int16_pcm`, int16 becomes float32 of the same
    values (exact); other dtypes are refused.
    """
    if isinstance(y, np.ma.MaskedArray):
        if int16_pcm and y.dtype.kind == "i" and y.dtype.itemsize == 2:
            y = y.astype(np.float32)
        if y.dtype.kind != "f":
            raise TypeError(_dtype_advice(name, y.dtype, int16_pcm))
        y = np.ma.filled(y, np.nan)
    try:
        a = np.asarray(y)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} cannot be read as a numeric array: {error}") from None
    if int16_pcm and a.dtype.kind == "i" and a.dtype.itemsize == 2:
        a = a.astype(np.float32)
    if a.dtype.kind != "f":
        raise TypeError(_dtype_advice(name, a.dtype, int16_pcm))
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


def refuse_channels_last(rows: Rows, batch: tuple[int, ...], name: str, *, frame: int | None) -> None:
    """Refuses a 2-D array that looks like (samples, channels) instead of (channels, samples).

    That is 1 to 8 columns and more rows than columns, with the columns
    shorter than one `frame`, or (`frame` None, for resampling, which has no
    frame) at least 16 rows: read as a batch, such an array would give each
    "sample" row no frame or almost no output.
    """
    if len(batch) != 1:
        return
    count, columns = rows.shape
    if not 1 <= columns <= _MAX_CHANNELS or count <= columns:
        return
    if (columns < frame) if frame is not None else count >= _MANY_ROWS:
        raise ValueError(
            f"{name} has shape {(count, columns)}, which looks like (samples, channels); pass `{name}.T`: "
            "time is the last axis, leading axes are channels"
        )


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


def _integer(value: object, name: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, got bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None


def positive_int(value: object, name: str) -> int:
    """value as an int >= 1 (any integer type, not bool)."""
    number = _integer(value, name)
    if number < 1:
        raise ValueError(f"{name} must be at least 1, got {number}")
    if number > 2**31 - 1:
        raise ValueError(f"{name} must fit a 32-bit int, got {number}")
    return number


def non_negative_int(value: object, name: str) -> int:
    """value as an int >= 0 (any integer type, not bool)."""
    number = _integer(value, name)
    if number < 0:
        raise ValueError(f"{name} must be at least 0, got {number}")
    return number


def rate(value: object, name: str) -> int:
    """A sample rate in Hz as an int >= 1; integral floats (16000.0) count as integers."""
    if isinstance(value, (float, np.floating)) and not isinstance(value, bool):
        if not math.isfinite(value) or not float(value).is_integer():
            raise ValueError(f"{name} must be a whole number of Hz, got {shown(value)}")
        value = int(value)
    return positive_int(value, name)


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
        raise TypeError(f"{name} must be a number, got {shown(value)}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, got {shown(value)}")
    return number


def frequency(value: object, name: str) -> float:
    """A finite frequency in Hz, >= 0."""
    try:
        hz = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number of Hz, got {shown(value)}") from None
    if not np.isfinite(hz) or hz < 0:
        raise ValueError(f"{name} must be a finite frequency >= 0 Hz, got {shown(value)}")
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


def warn_empty_mel_bands(
    n_mels: int,
    n_fft: int,
    sr: int,
    fmin: float = 0.0,
    fmax: float = 0.0,
    *,
    slaney: bool = False,
    bank: NDArray[np.float32] | None = None,
    stacklevel: int = 3,
) -> None:
    """Warns (UserWarning, at the caller's caller) when mel filters weight no FFT bin.

    Such a band's log energy is the same floor in every frame: a dead feature
    that the settings, not the signal, produce. `bank`, when given, is the
    filter matrix actually applied (n_mels, bins); otherwise the library's
    whole-bin (or, with `slaney`, Whisper's) filters are asked for.
    """
    if bank is not None:
        empty = [int(m) for m in np.flatnonzero(~bank.any(axis=1))]
    else:
        empty = arrays.empty_mel_bands(n_mels, n_fft, sr, fmin, fmax, slaney)
    if not empty:
        return
    listed = ", ".join(map(str, empty[:8])) + (", ..." if len(empty) > 8 else "")
    warnings.warn(
        f"{len(empty)} of {n_mels} mel bands ({listed}) cover no FFT bin at sr={sr}, n_fft={n_fft}: their log "
        "energies are constant; use fewer mel bands, a longer n_fft or a wider band",
        UserWarning,
        stacklevel=stacklevel,
    )
