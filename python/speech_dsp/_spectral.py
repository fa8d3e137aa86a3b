"""Windows, the short-time Fourier transform and its inverse, on arrays."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

import speech_dsp_py

from . import _anylength, _inputs, _pipeline
from ._native import arrays

WindowKind = str | speech_dsp_py.WindowType
WindowSpec = str | speech_dsp_py.WindowType | NDArray[Any] | Sequence[float]
PadPosition = Literal["center", "left", "right"]
PadMode = Literal["constant", "reflect", "wrap"]

_POSITIONS: dict[str, int] = dict(arrays.pad_positions())

# The window kinds that take a parameter, with the default their generators use.
WINDOW_PARAM_DEFAULTS: dict[int, float] = arrays.window_params()


def window(
    kind: WindowKind, n: int, *, symmetric: bool = False, param: float | None = None
) -> NDArray[np.float32]:
    """An analysis window of `n` points.

    Parameters
    ----------
    kind : str or WindowType
        One of "rect", "hann", "hamming", "blackman", "kaiser", "bartlett",
        "triang", "flattop", "gauss", "blackman_harris", "blackman_nuttall",
        "bartlett_hann", "bohman", "tukey", or a WindowType.
    n : int
        Number of points, >= 1.
    symmetric : bool, default False
        False: the window `stft` multiplies frames by, which is the periodic
        variant except for "bartlett", "triang", "bartlett_hann" and
        "bohman" (symmetric there too). True: the symmetric variant
        (scipy's ``sym=True``).
    param : float, optional
        Kaiser's beta (default 5.0), the Gaussian alpha (default 2.5) or the
        Tukey alpha (default 0.5); other kinds take none.

    Returns
    -------
    ndarray of float32, shape (n,)
        ``window(k, n)`` equals ``speech_dsp_py.window(k, n)`` bit for bit.
    """
    value = _inputs.window_kind(kind, "kind")
    length = _inputs.positive_int(n, "n")
    if param is not None and value not in WINDOW_PARAM_DEFAULTS:
        raise ValueError(f"param applies to the kaiser, gauss and tukey windows only, not {_inputs.shown(kind)}")
    result: NDArray[np.float32] = arrays.window(value, length, bool(symmetric), None if param is None else float(param))
    return result


def _padding(center: bool, pad: PadPosition | None, pad_mode: PadMode) -> tuple[int, int]:
    if center and pad is not None and not (isinstance(pad, str) and pad == "center"):
        raise ValueError(f"center=True pads at the centre; it cannot be combined with pad={_inputs.shown(pad)}")
    position = "center" if center else pad
    _inputs.one_of(pad_mode, _anylength.PAD_MODES, "pad_mode")
    if position is None:
        return -1, 0
    _inputs.one_of(position, _POSITIONS, "pad")
    return _POSITIONS[position], _anylength.PAD_MODES[pad_mode]


def stft(
    y: ArrayLike,
    *,
    n_fft: int = 512,
    hop_length: int | None = None,
    window: WindowSpec = "hann",
    center: bool = False,
    pad: PadPosition | None = None,
    pad_mode: PadMode = "constant",
    pad_value: float | tuple[float, float] = 0.0,
    full: bool = False,
    win_length: int | None = None,
    preemphasis: float = 0.0,
    dither: float = 0.0,
    seed: int = 0,
    remove_dc: bool = False,
    workers: int | None = None,
) -> NDArray[np.complex64]:
    """Short-time Fourier transform, time-major.

    Frames of `n_fft` samples start `hop_length` apart, are multiplied by
    the window and transformed by an unscaled FFT. Without padding, frames
    never extend past the signal: ``1 + (samples - n_fft) // hop_length``
    frames, none for a signal shorter than `n_fft`.

    Frame options act on the samples the window covers, in Kaldi's order:
    dither, DC removal, pre-emphasis, then the window.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
        Signal(s); the last axis is time, leading axes are a batch.
    n_fft : int, default 512
        Frame length and FFT size: any length from 2 to 2**28, or a power
        of two up to 2**30.
    hop_length : int, optional
        Distance between frame starts; default ``n_fft // 4``.
    window : str, WindowType or array_like, default "hann"
        Analysis window kind (see `window`), or the window's points: their
        number is the window length, centred in the frame as `win_length`.
    center : bool, default False
        Pad ``n_fft // 2`` samples at each end (librosa's ``center=True``);
        same as ``pad="center"``. For an odd `n_fft` that is ``n_fft - 1``
        samples in all, as in librosa.
    pad : {"center", "left", "right"}, optional
        Extend the signal by `n_fft` samples at that place before framing.
        Padded signals give ``samples // hop_length + 1`` frames; the last
        ``samples % hop_length`` samples (beyond the last hop) are not used.
    pad_mode : {"constant", "reflect", "wrap"}, default "constant"
        How padding is filled. "reflect" and "wrap" need >= 2 samples.
    pad_value : float or (float, float), default 0.0
        Constant padding value; a pair gives the left and right values of
        centre padding.
    full : bool, default False
        Return all `n_fft` bins instead of ``n_fft // 2 + 1``.
    win_length : int, optional
        Window length, 1 to `n_fft` (default `n_fft`); the window is centred
        in the frame with zeros around it, as librosa places it.
    preemphasis : float, default 0.0
        Kaldi's pre-emphasis coefficient in [0, 1]: ``x[i] -= c * x[i-1]``,
        the first sample less ``c`` times itself. 0 is off.
    dither : float, default 0.0
        Standard deviation of Gaussian noise added to each frame (for
        samples in [-1, 1]; Kaldi's dither 1.0 on int16 samples is 1/32768
        here). 0 is off.
    seed : int, default 0
        Seeds the dither: the same seed gives the same result. Row ``r`` of a
        batch draws from its own stream, whatever `workers` is.
    remove_dc : bool, default False
        Subtract each frame's mean before pre-emphasis.
    workers : int, optional
        Threads for the rows of a batch; default one per core for a batch,
        one for a single signal. More workers than rows share out each
        row's frames (not with dither). Results do not depend on it.

    Returns
    -------
    ndarray of complex64, shape (..., frames, bins)
        Bins are ``n_fft // 2 + 1`` (or `n_fft` with ``full=True``). For a
        power-of-two `n_fft` without `win_length` or frame options, real and
        imaginary parts equal those of ``STFT.stft`` bit for bit; other
        settings run the any-length FFT (within 1e-6 relative of float64).
    """
    rows, batch = _inputs.signal_rows(y)
    n = _anylength.fft_length(n_fft)
    _inputs.refuse_channels_last(rows, batch, "y", frame=n)
    hop = _inputs.hop(hop_length, n)
    points, kind, frame_length = _window_spec(window, win_length, n)
    options = _anylength.frame_options(preemphasis, dither, seed, remove_dc)
    position, mode = _padding(bool(center), pad, pad_mode)
    if position >= 0 and mode != 0 and 0 < rows.shape[1] < 2:
        raise ValueError(f"pad_mode={pad_mode!r} needs at least 2 samples; y has {rows.shape[1]}")
    values = np.asarray(pad_value, dtype=np.float64).reshape(-1)
    if values.size not in (1, 2) or (values.size == 2 and position != 0):
        raise ValueError(
            f"pad_value must be one number, or a (left, right) pair for centre padding; got {_inputs.shown(pad_value)}"
        )
    left, right = float(values[0]), float(values[-1])
    threads = _inputs.workers(workers, rows.shape[0])
    result: NDArray[np.complex64]
    if _anylength.is_power_of_two(n) and frame_length == n and options.plain and points is None:
        result = arrays.stft(rows, n.bit_length() - 1, hop, kind, position, mode, left, right, bool(full), threads)
    else:
        # The frame pipeline pads as the classes pad, from the rows themselves.
        spectra = _pipeline.frames(
            n_fft=n, hop=hop, kind=kind, win_length=frame_length, points=points, position=position, mode=mode,
            pad_left=left, pad_right=right, options=options, output=_pipeline.FULL_SPECTRUM if full else _pipeline.SPECTRUM,
        )  # fmt: skip
        result = arrays.pipeline_features(spectra, rows, threads).view(np.complex64)
    return result.reshape(batch + result.shape[1:])


def _window_spec(window: object, win_length: object, n_fft: int) -> tuple[NDArray[np.float32] | None, int, int]:
    """(the window's points or None, its kind, its length) for a window given by kind or by points."""
    wanted = None if win_length is None else _anylength.window_length(win_length, n_fft)
    points = _anylength.window_points(window, wanted, n_fft)
    if points is not None:
        return points, _inputs.WINDOW_KINDS["rect"], points.shape[0]
    return None, _inputs.window_kind(window), _anylength.window_length(win_length, n_fft)


def _spectra(S: ArrayLike) -> tuple[NDArray[np.complex64], tuple[int, ...]]:
    a = np.asarray(S)
    if a.dtype.kind != "c":
        raise TypeError(f"S has dtype {a.dtype}; pass complex spectra (the output of stft)")
    if a.ndim < 2:
        raise ValueError(f"S has shape {a.shape}; pass (..., frames, bins) spectra")
    batch = a.shape[:-2]
    if 0 in batch:
        raise ValueError(f"S has shape {a.shape}, an empty batch; every leading axis needs at least one row")
    if a.shape[-2] == 0:
        raise ValueError("S has no frames; istft needs at least one")
    frames: NDArray[np.complex64] = np.ascontiguousarray(a, dtype=np.complex64).reshape((-1,) + a.shape[-2:])
    return frames, batch


def _fft_length(bins: int, n_fft: int | None) -> int:
    if n_fft is not None:
        return _anylength.fft_length(n_fft)
    if bins >= 2 and bins & (bins - 1) == 0:
        return bins
    if bins >= 2 and (bins - 1) & (bins - 2) == 0:
        return 2 * (bins - 1)
    raise ValueError(
        f"S has {bins} bins: neither n_fft // 2 + 1 nor n_fft for a power of two n_fft; pass n_fft for other lengths"
    )


def istft(
    S: ArrayLike,
    *,
    hop_length: int | None = None,
    window: WindowSpec = "hann",
    n_fft: int | None = None,
    center: bool = False,
    length: int | None = None,
    method: Literal["wola", "ola"] = "wola",
    win_length: int | None = None,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Inverse short-time Fourier transform by overlap-add.

    Parameters
    ----------
    S : array_like of complex, shape (..., frames, bins)
        Spectra as `stft` returns them: half (``n_fft // 2 + 1`` bins,
        completed by conjugate symmetry) or full (`n_fft` bins).
    hop_length : int, optional
        Default ``n_fft // 4``.
    window : str, WindowType or array_like, default "hann"
        As in `stft`.
    n_fft : int, optional
        Inferred from the bins when omitted (powers of two only); needed for
        other lengths (2 to 2**28).
    center : bool, default False
        Drop the ``n_fft // 2`` samples that ``stft(center=True)`` added in front.
    length : int, optional
        Cut or zero-pad the result to this many samples.
    method : {"wola", "ola"}, default "wola"
        "wola": window-weighted overlap-add normalised by the summed squared
        windows; "ola": plain overlap-add normalised by the summed windows.
        Sums below 1e-6 count as 1.
    win_length : int, optional
        Window length, 1 to `n_fft`, centred in the frame (see `stft`).
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., samples)
        ``(frames - 1) * hop_length + n_fft`` samples before `center` and
        `length`; for a power-of-two `n_fft` without `win_length`, with full
        spectra, it equals ``STFT.istft`` bit for bit. Other settings read
        the first ``n_fft // 2 + 1`` bins of each frame (a real inverse).
    """
    frames, batch = _spectra(S)
    fft_length = _fft_length(frames.shape[-1], n_fft)
    if frames.shape[-1] not in (fft_length, fft_length // 2 + 1):
        raise ValueError(f"S has {frames.shape[-1]} bins; n_fft={fft_length} needs {fft_length // 2 + 1} or {fft_length}")
    if not isinstance(method, str) or method not in ("wola", "ola"):
        raise ValueError(f"method must be 'wola' or 'ola', got {_inputs.shown(method)}")
    hop = _inputs.hop(hop_length, fft_length)
    points, kind, frame_length = _window_spec(window, win_length, fft_length)
    threads, how = _inputs.workers(workers, frames.shape[0]), 0 if method == "wola" else 1
    out: NDArray[np.float32]
    if _anylength.is_power_of_two(fft_length) and frame_length == fft_length and points is None:
        out = arrays.istft(frames, fft_length.bit_length() - 1, hop, kind, how, threads)
    else:
        out = _anylength.istft(frames, fft_length, hop, kind, frame_length, how, threads, points)
    if center:
        out = out[:, fft_length // 2 :]
    if length is not None:
        wanted = _inputs.positive_int(length, "length")
        out = out[:, :wanted]
        if out.shape[1] < wanted:
            out = np.pad(out, ((0, 0), (0, wanted - out.shape[1])))
    return np.ascontiguousarray(out).reshape(batch + out.shape[1:])
