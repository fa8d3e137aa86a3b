"""The checked options of spectra of any frame length and of the mel features, and the any-length `istft`.

What `stft` and `istft` take when their settings go beyond the classes (an
`n_fft` that is not a power of two, a window shorter than the frame,
pre-emphasis, dither, DC removal): `stft`, `log_mel` and `mfcc` run these
options on the native frame pipeline, which pads as the classes pad.
"""

from __future__ import annotations

import math
import operator
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

import speech_dsp_py

from . import _inputs
from ._native import arrays


@dataclass(frozen=True)
class FrameOptions:
    """Checked frame options; `plain` when none is in effect."""

    preemphasis: float = 0.0
    dither: float = 0.0
    seed: int = 0
    remove_dc: bool = False

    @property
    def plain(self) -> bool:
        return self.preemphasis == 0.0 and self.dither == 0.0 and not self.remove_dc


def _finite(value: object, name: str) -> float:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number, got bool")
    return _inputs.finite_number(value, name)


def frame_options(preemphasis: object, dither: object, seed: object, remove_dc: object) -> FrameOptions:
    """The frame options checked: 0 <= preemphasis <= 1, dither >= 0, 0 <= seed < 2**64."""
    coefficient = _finite(preemphasis, "preemphasis")
    if not 0.0 <= coefficient <= 1.0:
        raise ValueError(f"preemphasis must be in [0, 1], got {coefficient}")
    amount = _finite(dither, "dither")
    if amount < 0.0:
        raise ValueError(f"dither must be >= 0 (the standard deviation of the added noise), got {amount}")
    if isinstance(seed, bool):
        raise TypeError("seed must be an integer, got bool")
    try:
        start = operator.index(seed)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"seed must be an integer, got {type(seed).__name__}") from None
    if not 0 <= start < 2**64:
        raise ValueError(f"seed must be in [0, 2**64), got {start}")
    return FrameOptions(coefficient, amount, start, bool(remove_dc))


def lifter_coefficient(lifter: object) -> float:
    """Kaldi's cepstral lifter Q: 0 for none, else > 0."""
    q = _finite(lifter, "lifter")
    if q < 0.0:
        raise ValueError(f"lifter must be 0 (none) or positive, got {q}")
    return q


def fft_length(n_fft: object) -> int:
    """n_fft as an int: any length from 2 to 2**28, or a power of two up to 2**30."""
    n = _inputs.positive_int(n_fft, "n_fft")
    if n < 2:
        raise ValueError(f"n_fft must be at least 2, got {n}")
    if n > 2**28 and (n & (n - 1) or n > 2**30):
        raise ValueError(f"n_fft must be at most 2**28 (or a power of two up to 2**30), got {n}")
    return n


def is_power_of_two(n: int) -> bool:
    return n & (n - 1) == 0


def window_length(win_length: object, n_fft: int) -> int:
    """win_length, or n_fft for None; 1 <= win_length <= n_fft."""
    if win_length is None:
        return n_fft
    length = _inputs.positive_int(win_length, "win_length")
    if length > n_fft:
        raise ValueError(f"win_length={length} exceeds n_fft={n_fft}; the window must fit in the frame")
    return length


def window_points(window: object, win_length: int | None, n_fft: int) -> NDArray[np.float32] | None:
    """A window given as an array, checked (None for a window given by kind).

    Its length is the window length: it must equal `win_length` when that
    is given, and fit in the frame.
    """
    if isinstance(window, (str, speech_dsp_py.WindowType)):
        return None
    try:
        points = np.asarray(window)
    except (TypeError, ValueError):
        raise TypeError(f"window must be a window kind or a 1-D array of points, got {type(window).__name__}") from None
    if points.ndim != 1 or points.dtype.kind not in "fiu":
        raise TypeError(
            f"window must be a window kind or a 1-D array of real points, got a {points.ndim}-D {points.dtype} array"
        )
    length = points.shape[0]
    if not 1 <= length <= n_fft:
        raise ValueError(f"window has {length} points; it must have 1 to n_fft={n_fft}")
    if win_length is not None and length != win_length:
        raise ValueError(f"window has {length} points but win_length={win_length}; give one or make them agree")
    if not np.all(np.isfinite(points)):
        raise ValueError("window has NaN or infinite points")
    return np.ascontiguousarray(points, dtype=np.float32)


# Padding modes by name, as the native padding takes them.
PAD_MODES: dict[str, int] = dict(arrays.pad_modes())


def istft(
    frames: NDArray[np.complex64],
    n_fft: int,
    hop: int,
    kind: int,
    win_length: int,
    method: int,
    workers: int,
    points: NDArray[np.float32] | None = None,
    floor: float = 1e-6,
) -> NDArray[np.float32]:
    window = arrays.window(kind, win_length, False, None) if points is None else points
    out: NDArray[np.float32] = arrays.any_istft(frames, n_fft, hop, window, method, workers, floor=floor)
    return out


# How mel energies are logged: the natural log, decibels (librosa's
# power_to_db) or not at all.
LOG_KINDS = {"natural": 0, "db": 1, None: 2}
MEL_SCALES = {"slaney": 0, "htk": 1}
MEL_NORMS = {None: 0, "slaney": 1}


@dataclass(frozen=True)
class MelOptions:
    sr: int
    n_mels: int
    fmin: float
    fmax: float
    n_mfcc: int = 0  # 0: log mel energies
    lifter: float = 0.0
    log_energy: bool = False
    append_energy: bool = False
    scale: str = "htk"
    norm: str | None = None
    edges: str = "bins"
    power: float = 2.0
    log: str | None = "natural"
    ref: float = 1.0
    amin: float = 1e-10
    top_db: float = math.inf

    @property
    def plain(self) -> bool:
        """Whether these are the classes' mel settings."""
        return self.edges == "bins" and self.power == 2.0 and self.log == "natural"


def mel_filters(mel: MelOptions, n_fft: int) -> NDArray[np.float32]:
    bank: NDArray[np.float32]
    if mel.edges == "bins":
        bank = arrays.any_mel_filterbank(mel.n_mels, n_fft, mel.sr, mel.fmin, mel.fmax)
    else:
        bank = arrays.mel_banks(mel.n_mels, n_fft, mel.sr, mel.fmin, mel.fmax, MEL_SCALES[mel.scale], MEL_NORMS[mel.norm])
    return bank


def mel_filterbank(n_mels: int, n_fft: int, sr: int, fmin: float, fmax: float) -> NDArray[np.float32]:
    bank: NDArray[np.float32] = arrays.any_mel_filterbank(n_mels, n_fft, sr, fmin, fmax)
    return bank
