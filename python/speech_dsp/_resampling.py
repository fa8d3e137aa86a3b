"""Sample-rate conversion of arrays."""

from __future__ import annotations

from typing import Literal, NamedTuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs
from ._native import arrays
from ._spectral import WindowKind

Quality = Literal["best", "medium", "fast"]


class _Preset(NamedTuple):
    zero_crossings: int
    table_bits: int
    window: int
    window_param: float
    cutoff: float


# The resampler's Kaiser presets 0, 1 and 2, as the engine defines them.
_PRESETS: dict[str, _Preset] = {
    "best": _Preset(64, 9, 4, 14.769656, 0.9475937),
    "medium": _Preset(32, 9, 4, 11.6625805, 0.8987969),
    "fast": _Preset(16, 9, 4, 8.555505, 0.85),
}


# The window generators' own defaults (Kaiser beta, Gaussian and Tukey alpha);
# the resampler engine reads a missing parameter differently (Tukey: 0, all ones).
_TAPER_DEFAULTS = {4: 5.0, 8: 2.5, 13: 0.5}


def resample(
    y: ArrayLike,
    orig_sr: int,
    target_sr: int,
    *,
    quality: Quality = "best",
    zero_crossings: int | None = None,
    table_bits: int | None = None,
    window: WindowKind | None = None,
    window_param: float | None = None,
    cutoff: float | None = None,
    scale: bool = False,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Windowed-sinc sample-rate conversion that keeps the signal's level.

    Each row is converted as a signal of its own, its first output sample
    on its first input sample: ``floor(samples * target_sr / orig_sr)``
    samples (ratio in single precision). Equal rates copy.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
    orig_sr, target_sr : int
        Sample rates in Hz.
    quality : {"best", "medium", "fast"}, default "best"
        Kaiser-windowed presets with 64, 32 or 16 zero crossings.
    zero_crossings : int, optional
        Sinc zero crossings kept on each side (overrides the preset).
    table_bits : int, optional
        log2 of the table entries per zero crossing, 1 to 29 (preset: 9).
    window : str or WindowType, optional
        Taper of the sinc (preset: "kaiser"); any kind but "rect".
    window_param : float, optional
        The taper's parameter (Kaiser beta, Gaussian or Tukey alpha), > 0.
        With a preset's Kaiser window the preset's beta; otherwise the
        defaults of `window`: 5.0, 2.5 and 0.5.
    cutoff : float, optional
        Pass band as a fraction of the lower Nyquist frequency, in (0, 1].
    scale : bool, default False
        Divide the output by sqrt(target_sr / orig_sr) (energy scaling).
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., samples_out)
        ``resample(y, a, b)`` equals ``Resample(a, b).resample(y)`` bit for bit.

    Raises
    ------
    RuntimeError
        When a row is too short to give one output sample.
    """
    rows, batch = _inputs.signal_rows(y)
    source = _inputs.positive_int(orig_sr, "orig_sr")
    target = _inputs.positive_int(target_sr, "target_sr")
    if quality not in _PRESETS:
        raise ValueError(f"quality must be one of {', '.join(_PRESETS)}, got {quality!r}")
    preset = _PRESETS[quality]
    crossings = preset.zero_crossings if zero_crossings is None else _inputs.positive_int(zero_crossings, "zero_crossings")
    bits = preset.table_bits if table_bits is None else _inputs.positive_int(table_bits, "table_bits")
    if bits > 29:
        raise ValueError(f"table_bits must be in 1..29, got {bits}")
    kind = preset.window if window is None else _inputs.window_kind(window)
    if kind == 0:
        raise ValueError("window='rect' is not a taper; pick a tapering window such as 'kaiser' or 'hann'")
    if window_param is not None:
        param = float(window_param)
        if not param > 0.0:
            raise ValueError(f"window_param must be > 0, got {window_param!r}")
    else:
        param = preset.window_param if kind == preset.window else _TAPER_DEFAULTS.get(kind, 0.0)
    edge = preset.cutoff if cutoff is None else float(cutoff)
    if not 0.0 < edge <= 1.0:
        raise ValueError(f"cutoff must be in (0, 1], got {cutoff!r}")
    plain = (
        quality == "best"
        and (crossings, bits, kind, param, edge) == tuple(preset)
        and not scale
    )
    out: NDArray[np.float32] = arrays.resample(
        rows, source, target, plain, crossings, bits, kind, param, edge, bool(scale),
        _inputs.workers(workers, rows.shape[0]),
    )
    return out.reshape(batch + out.shape[1:])
