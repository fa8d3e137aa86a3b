"""librosa.filters: the mel filter bank."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ... import _features
from .._args import unsupported, whole_rate


def mel(
    *,
    sr: float,
    n_fft: int,
    n_mels: int = 128,
    fmin: float = 0.0,
    fmax: float | None = None,
    htk: bool = False,
    norm: Any = "slaney",
    dtype: Any = np.float32,
) -> NDArray[Any]:
    """``librosa.filters.mel``: (n_mels, 1 + n_fft // 2) triangular filters.

    Slaney's mel scale, or HTK's with `htk`; filter edges at their exact
    frequencies; ``norm="slaney"`` gives each filter unit area in Hz, None
    peaks of 1. Computed in double, stored in float32, then `dtype`.
    """
    if norm is not None and norm != "slaney":
        raise unsupported("filters.mel", "norm", norm)
    bank = _features.mel_filterbank(
        sr=whole_rate(sr),
        n_fft=n_fft,
        n_mels=n_mels,
        fmin=fmin,
        fmax=fmax,
        mel_scale="htk" if htk else "slaney",
        mel_norm=norm,
        mel_edges="continuous",
    )
    return bank.astype(dtype, copy=False)


__all__ = ["mel"]
