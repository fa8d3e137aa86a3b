"""librosa's window specifications (scipy's get_window names) as window points."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ... import _spectral
from .._args import unsupported

# scipy's names (and aliases) of the windows this library computes, with
# whether the name needs a parameter.
_NAMES: dict[str, tuple[str, bool]] = {
    "hann": ("hann", False),
    "han": ("hann", False),
    "hamming": ("hamming", False),
    "hamm": ("hamming", False),
    "ham": ("hamming", False),
    "blackman": ("blackman", False),
    "black": ("blackman", False),
    "blk": ("blackman", False),
    "boxcar": ("rect", False),
    "box": ("rect", False),
    "ones": ("rect", False),
    "rect": ("rect", False),
    "rectangular": ("rect", False),
    "bartlett": ("bartlett", False),
    "bart": ("bartlett", False),
    "brt": ("bartlett", False),
    "triang": ("triang", False),
    "triangle": ("triang", False),
    "tri": ("triang", False),
    "flattop": ("flattop", False),
    "flat": ("flattop", False),
    "flt": ("flattop", False),
    "blackmanharris": ("blackman_harris", False),
    "blackharr": ("blackman_harris", False),
    "bkh": ("blackman_harris", False),
    "barthann": ("bartlett_hann", False),
    "brthan": ("bartlett_hann", False),
    "bth": ("bartlett_hann", False),
    "bohman": ("bohman", False),
    "tukey": ("tukey", False),
    "tuk": ("tukey", False),
    "kaiser": ("kaiser", True),
    "ksr": ("kaiser", True),
}

WindowSpec = str | tuple[Any, ...] | float | Callable[[int], Any] | NDArray[Any] | list[float]


def window_points(window: WindowSpec, n: int, function: str) -> NDArray[np.float32]:
    """The periodic window of `n` points, as ``librosa.filters.get_window(window, n, fftbins=True)``.

    A periodic window is the symmetric one a point longer without its last
    point, which is how scipy builds them.
    """
    if callable(window):
        return np.ascontiguousarray(window(n), dtype=np.float32)
    if isinstance(window, (np.ndarray, list)):
        points = np.asarray(window)
        if points.shape != (n,):
            raise ValueError(f"{function}: window has shape {points.shape}; a window array must have {n} points")
        return np.ascontiguousarray(points, dtype=np.float32)
    name, param = (window[0], window[1:]) if isinstance(window, tuple) else (window, ())
    if not isinstance(name, str) or name.lower() not in _NAMES:
        raise unsupported(function, "window", window)
    kind, needs_param = _NAMES[name.lower()]
    if needs_param and len(param) != 1:
        raise ValueError(f"{function}: the {name} window needs its parameter, e.g. ({name!r}, 4.0)")
    if len(param) > 1 or (param and kind not in ("kaiser", "tukey")):
        raise unsupported(function, "window", window)
    value = float(param[0]) if param else None
    symmetric = _spectral.window(kind, n + 1, symmetric=True, param=value)
    return np.ascontiguousarray(symmetric[:n])
