"""Argument handling shared by the drop-in faces."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
from numpy.typing import NDArray


def unsupported(function: str, name: str, value: object) -> NotImplementedError:
    return NotImplementedError(
        f"{function}: {name}={value!r} is not supported by speech_dsp.compat; drop it or call the original"
    )


def refuse_extra(function: str, extra: dict[str, Any]) -> None:
    """Refuses keyword arguments the face does not know, naming the first."""
    for name, value in extra.items():
        raise unsupported(function, name, value)


def whole_rate(sr: object, name: str = "sr") -> int:
    """A sample rate as an int: integral floats are taken, fractional ones are not supported."""
    if isinstance(sr, bool):
        raise TypeError(f"{name} must be a number of Hz, got bool")
    try:
        value = float(sr)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number of Hz, got {sr!r}") from None
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a positive finite rate, got {sr!r}")
    if value != int(value):
        raise NotImplementedError(f"{name}={sr!r}: fractional sample rates are not supported by speech_dsp.compat")
    return int(value)


def float_signal(y: object, name: str = "y") -> NDArray[Any]:
    """y as a floating-point array, as librosa requires it."""
    a = np.asarray(y)
    if a.dtype.kind != "f":
        raise TypeError(f"{name} has dtype {a.dtype}; audio must be floating-point (e.g. {name}.astype(np.float32))")
    if a.ndim == 0:
        raise ValueError(f"{name} is 0-d; pass audio of shape (..., samples)")
    return a


def result_dtype(dtype: np.dtype[Any]) -> np.dtype[Any]:
    """float32 for float32 and narrower, float64 otherwise."""
    return np.dtype(np.float32) if dtype.itemsize <= 4 else np.dtype(np.float64)
