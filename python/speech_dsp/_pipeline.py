"""The native frame pipeline's options for the library's spectra and mel features.

One record per setting, filled from checked options: the one-shot features
and their streams build it here, so both run the same native pipeline and
give the same bits.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import NDArray

from . import _anylength, _inputs
from ._native import arrays

SPECTRUM, MEL, CEPSTRA, FULL_SPECTRUM = 0, 1, 2, 3
_HANN = _inputs.WINDOW_KINDS["hann"]


def frames(
    *,
    n_fft: int,
    hop: int,
    kind: int,
    win_length: int,
    points: NDArray[np.float32] | None,
    position: int,
    mode: int,
    pad_left: float,
    pad_right: float,
    options: _anylength.FrameOptions,
    output: int,
) -> arrays.PipelineOptions:
    """Framing, frame options, window and transform of `stft`, `log_mel` and `mfcc`.

    position < 0: no padding. A window given by its points, or a mel feature
    over another window than Hann, is transformed by the any-length FFT as
    those functions always did; the pipeline picks the power-of-two engine
    for the rest where it applies.
    """
    o = arrays.PipelineOptions()
    o.framing = 0 if position < 0 else 1
    o.frame_length = o.fft_length = n_fft
    o.hop = hop
    if position >= 0:
        o.pad_position, o.pad_mode, o.pad_left, o.pad_right = position, mode, pad_left, pad_right
    o.window = arrays.window(kind, win_length, False, None) if points is None else points
    o.fft_engine = 1 if points is not None or (output in (MEL, CEPSTRA) and kind != _HANN) else 0
    o.dither, o.seed, o.remove_dc, o.preemphasis = options.dither, options.seed, int(options.remove_dc), options.preemphasis
    o.output = output
    return o


def streamable(mel: _anylength.MelOptions) -> bool:
    """Whether each frame's values are its own: a decibel floor under the
    largest value of a whole signal (a finite `top_db`) is not."""
    return not (mel.log == "db" and math.isfinite(mel.top_db))


def mel_features(o: arrays.PipelineOptions, mel: _anylength.MelOptions) -> arrays.PipelineOptions:
    """The mel part of `log_mel` and `mfcc` on frames from `frames`."""
    o.power = mel.power
    o.mel_bank = 0 if mel.edges == "bins" else 1
    o.mel_scale, o.mel_norm = _anylength.MEL_SCALES[mel.scale], _anylength.MEL_NORMS[mel.norm]
    o.num_mels, o.sample_rate, o.low_freq, o.high_freq = mel.n_mels, float(mel.sr), mel.fmin, mel.fmax
    o.log = {"natural": 1, "db": 2, None: 0}[mel.log]
    o.ref, o.amin = mel.ref, mel.amin
    o.num_ceps = max(mel.n_mfcc, 1)
    o.lifter = mel.lifter
    wanted = mel.log_energy or mel.append_energy
    o.energy = 1 if wanted else 0
    o.energy_column = (1 if mel.log_energy else 0) | (4 if mel.append_energy else 0)
    return o
