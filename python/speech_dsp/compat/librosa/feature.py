"""librosa.feature: mel spectrogram, MFCC and delta features."""

from __future__ import annotations

import functools
import math
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ... import _features, _inputs
from .._args import float_signal, refuse_extra, unsupported, whole_rate
from . import _framed, _frame_settings, power_to_db
from ._windows import WindowSpec

_MEL_ARGS = ("n_mels", "fmin", "fmax", "htk", "norm", "dtype")
_FRAME_ARGS = ("n_fft", "hop_length", "win_length", "window", "center", "pad_mode", "power")


def _split(kwargs: dict[str, Any], names: tuple[str, ...]) -> tuple[dict[str, Any], dict[str, Any]]:
    mine = {k: v for k, v in kwargs.items() if k in names}
    return mine, {k: v for k, v in kwargs.items() if k not in names}


def _mel_filters(kwargs: dict[str, Any], function: str) -> dict[str, Any]:
    """filters.mel's arguments, with its defaults, as log_mel's."""
    norm = kwargs.get("norm", "slaney")
    if norm is not None and norm != "slaney":
        raise unsupported(function, "norm", norm)
    return {
        "n_mels": kwargs.get("n_mels", 128),
        "fmin": kwargs.get("fmin", 0.0),
        "fmax": kwargs.get("fmax"),
        "mel_scale": "htk" if kwargs.get("htk", False) else "slaney",
        "mel_norm": norm,
        "mel_edges": "continuous",
    }


def _out_dtype(signal: NDArray[Any], mel_args: dict[str, Any]) -> np.dtype[Any]:
    return np.result_type(signal.dtype if signal.dtype.itemsize > 4 else np.float32, mel_args.get("dtype", np.float32))


def melspectrogram(
    *,
    y: ArrayLike | None = None,
    sr: float = 22050,
    S: ArrayLike | None = None,
    n_fft: int = 2048,
    hop_length: int = 512,
    win_length: int | None = None,
    window: WindowSpec = "hann",
    center: bool = True,
    pad_mode: str = "constant",
    power: float = 2.0,
    **kwargs: Any,
) -> NDArray[Any]:
    """``librosa.feature.melspectrogram``: (..., n_mels, frames) mel energies.

    From audio in one native pass (frames, FFT, magnitude to the `power`,
    filters); a given spectrogram `S` is weighted by `filters.mel`.
    """
    mel_args, rest = _split(kwargs, _MEL_ARGS)
    refuse_extra("feature.melspectrogram", rest)
    rate = whole_rate(sr)
    options = _mel_filters(mel_args, "feature.melspectrogram")
    if S is not None:
        from .filters import mel

        spectra = np.asarray(S)
        bank = mel(sr=rate, n_fft=2 * (spectra.shape[-2] - 1), **mel_args)
        return np.einsum("...ft,mf->...mt", spectra, bank, optimize=True)  # type: ignore[no-any-return]
    if y is None:
        raise ValueError("feature.melspectrogram: pass audio y or a spectrogram S")
    signal = float_signal(y)
    n, hop, points = _frame_settings(n_fft, hop_length, win_length, window, "feature.melspectrogram")
    framed = _framed(signal, n, bool(center), pad_mode, "feature.melspectrogram")
    energies = _features.log_mel(
        framed, sr=rate, n_fft=n, hop_length=hop, window=points, power=power, log=None, **options
    )
    return energies.swapaxes(-1, -2).astype(_out_dtype(signal, mel_args), copy=False)


def mfcc(
    *,
    y: ArrayLike | None = None,
    sr: float = 22050,
    S: ArrayLike | None = None,
    n_mfcc: int = 20,
    dct_type: int = 2,
    norm: str | None = "ortho",
    lifter: float = 0,
    mel_norm: Any = "slaney",
    ref: Any = 1.0,
    top_db: float | None = 80.0,
    **kwargs: Any,
) -> NDArray[Any]:
    """``librosa.feature.mfcc``: (..., n_mfcc, frames) cepstra of the log-power mel spectrogram.

    From audio with a number `ref` and the orthonormal DCT: one native pass
    (mel energies, decibels per item with `top_db`, DCT); otherwise
    `feature.melspectrogram`, `power_to_db` and the DCT in turn.
    """
    if dct_type != 2:
        raise unsupported("feature.mfcc", "dct_type", dct_type)
    if norm not in ("ortho", None):
        raise unsupported("feature.mfcc", "norm", norm)
    if not lifter >= 0:
        raise ValueError(f"feature.mfcc: lifter={lifter} must be a non-negative number")
    count = _inputs.positive_int(n_mfcc, "n_mfcc")
    M: NDArray[Any]
    if S is None:
        if y is None:
            raise ValueError("feature.mfcc: pass audio y or a log-power mel spectrogram S")
        frame_args, rest = _split(kwargs, _FRAME_ARGS)
        mel_args, rest = _split(rest, _MEL_ARGS)
        refuse_extra("feature.mfcc", rest)
        mel_args["norm"] = mel_norm
        options = _mel_filters(mel_args, "feature.mfcc")
        if norm == "ortho" and not callable(ref) and count <= options["n_mels"]:
            signal = float_signal(y)
            n, hop, points = _frame_settings(
                frame_args.get("n_fft", 2048), frame_args.get("hop_length", 512), frame_args.get("win_length"),
                frame_args.get("window", "hann"), "feature.mfcc",
            )
            framed = _framed(signal, n, bool(frame_args.get("center", True)), frame_args.get("pad_mode", "constant"),
                             "feature.mfcc")
            cepstra = _features.mfcc(
                framed, sr=whole_rate(sr), n_mfcc=count, n_fft=n, hop_length=hop, window=points,
                power=frame_args.get("power", 2.0), log="db", ref=abs(float(ref)), top_db=top_db, **options,
            )
            M = cepstra.swapaxes(-1, -2).astype(_out_dtype(signal, mel_args), copy=False)
        else:
            spectrogram = melspectrogram(y=y, sr=sr, **frame_args, **mel_args)
            M = _dct(power_to_db(spectrogram, ref=ref, top_db=top_db), count, norm)
    else:
        M = _dct(np.asarray(S), count, norm)
    if lifter > 0:
        weights = 1 + (lifter / 2) * np.sin(np.pi * np.arange(1, 1 + M.shape[-2], dtype=M.dtype) / lifter)
        M = M * weights[:, np.newaxis].astype(M.dtype)
    return M


def _dct(S: NDArray[Any], count: int, norm: str | None) -> NDArray[Any]:
    """DCT-II over the mel axis (-2), its first `count` coefficients."""
    if S.ndim < 2:
        raise ValueError(f"feature.mfcc: S has shape {S.shape}; pass (..., n_mels, frames)")
    dtype = S.dtype if S.dtype.kind == "f" and S.dtype.itemsize > 4 else np.dtype(np.float32)
    cepstra = _features.dct(S.swapaxes(-1, -2), n_out=min(count, S.shape[-2]), norm=norm)  # type: ignore[arg-type]
    return cepstra.swapaxes(-1, -2).astype(dtype, copy=False)


_EDGE_MODES = {"mirror": "reflect", "nearest": "edge", "constant": "constant", "wrap": "wrap"}


@functools.lru_cache(maxsize=32)
def _savgol_weights(width: int, polyorder: int, deriv: int, delta: float) -> NDArray[np.float64]:
    """Least-squares weights of the `deriv`-th derivative at a window's centre (scipy's savgol_coeffs, use='dot')."""
    half = width // 2
    positions = np.arange(-half, width - half, dtype=np.float64)
    powers = positions[np.newaxis, :] ** np.arange(polyorder + 1)[:, np.newaxis]
    target = np.zeros(polyorder + 1)
    target[deriv] = math.factorial(deriv) / delta**deriv
    weights: NDArray[np.float64] = np.linalg.lstsq(powers, target, rcond=None)[0]
    return weights


@functools.lru_cache(maxsize=32)
def _edge_matrix(width: int, polyorder: int, deriv: int, delta: float, first: bool) -> NDArray[np.float64]:
    """The edge values of 'interp' mode, linear in the window of `width` frames at that edge."""
    half = width // 2
    positions = np.arange(width, dtype=np.float64)
    vander = positions[:, np.newaxis] ** np.arange(polyorder + 1)[np.newaxis, :]
    fit = np.linalg.pinv(vander)  # polynomial coefficients, lowest power first
    at = np.arange(half) if first else np.arange(width - half, width)
    slope = np.zeros((half, polyorder + 1))
    for power in range(deriv, polyorder + 1):
        slope[:, power] = math.factorial(power) / math.factorial(power - deriv) * at.astype(np.float64) ** (power - deriv)
    matrix: NDArray[np.float64] = slope @ fit / delta**deriv
    return matrix


def delta(
    data: ArrayLike,
    *,
    width: int = 9,
    order: int = 1,
    axis: int = -1,
    mode: str = "interp",
    **kwargs: Any,
) -> NDArray[Any]:
    """``librosa.feature.delta``: a Savitzky-Golay derivative along `axis` (frames, by default the last).

    Polynomials of degree `order` (or `polyorder`) fitted over `width`
    frames; with mode "interp" the first and last ``width // 2`` frames take
    the derivative of the fit over the first and last `width` frames.
    """
    polyorder = kwargs.pop("polyorder", order)
    kwargs.pop("deriv", None)
    step = float(kwargs.pop("delta", 1.0))
    cval = float(kwargs.pop("cval", 0.0))
    refuse_extra("feature.delta", kwargs)
    x = np.asarray(data)
    if x.dtype.kind not in "fiu":
        raise TypeError(f"feature.delta: data has dtype {x.dtype}; pass real features")
    if isinstance(order, bool) or not isinstance(order, (int, np.integer)) or order <= 0:
        raise ValueError(f"feature.delta: order must be a positive integer, got {order!r}")
    if width < 3 or width % 2 != 1:
        raise ValueError(f"feature.delta: width must be an odd integer >= 3, got {width}")
    if mode != "interp" and mode not in _EDGE_MODES:
        raise unsupported("feature.delta", "mode", mode)
    if not 0 <= polyorder < width:
        raise ValueError(f"feature.delta: polyorder={polyorder} must be less than width={width}")
    frames = np.moveaxis(x.astype(np.float64), axis, -1)
    n, half = frames.shape[-1], width // 2
    if mode == "interp" and width > n:
        raise ValueError(f"feature.delta: width={width} cannot exceed the {n} frames along axis {axis} with mode='interp'")
    weights = _savgol_weights(width, polyorder, order, step)
    widths = [(0, 0)] * (frames.ndim - 1) + [(half, half)]
    if mode == "interp":
        padded = np.pad(frames, widths)
    elif mode == "constant":
        padded = np.pad(frames, widths, mode="constant", constant_values=cval)
    else:
        padded = np.pad(frames, widths, mode=_EDGE_MODES[mode])  # type: ignore[call-overload]
    out = np.lib.stride_tricks.sliding_window_view(padded, width, axis=-1) @ weights
    if mode == "interp" and half:
        out[..., :half] = frames[..., :width] @ _edge_matrix(width, polyorder, order, step, True).T
        out[..., n - half :] = frames[..., n - width :] @ _edge_matrix(width, polyorder, order, step, False).T
    dtype = x.dtype if x.dtype in (np.float32, np.float64) else np.dtype(np.float64)
    return np.moveaxis(out, -1, axis).astype(dtype)


__all__ = ["delta", "melspectrogram", "mfcc"]
