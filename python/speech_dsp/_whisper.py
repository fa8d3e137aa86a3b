"""Whisper's log-mel spectrogram on arrays, whole or item by item."""

from __future__ import annotations

import functools
import math
import operator
import threading
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs
from ._native import arrays

_FRAME, _RATE = 400, 16000
# float64 magnitudes from here up round to inf in float32.
_FLOAT32_OVERFLOW = float.fromhex("0x1.ffffffp+127")


def slaney_mel_filters(*, sr: float, n_fft: int, n_mels: int) -> NDArray[np.float32]:
    """Slaney-normalised mel filters over 0 .. sr/2, (n_mels, n_fft // 2 + 1).

    librosa's ``filters.mel(sr=sr, n_fft=n_fft, n_mels=n_mels)`` (htk=False,
    norm="slaney"), the filters Whisper ships; those `whisper_log_mel` uses
    for sr=16000, n_fft=400.
    """
    filters: NDArray[np.float32] = arrays.slaney_filterbank(n_mels, n_fft, sr)
    return filters


# Whisper's 30-second window: the samples and frames its encoder takes.
N_SAMPLES = 480000
N_FRAMES = 3000


def pad_or_trim(array: ArrayLike, *, length: int = N_SAMPLES, axis: int = -1) -> NDArray[Any]:
    """`array` cut or zero-padded to `length` along `axis`, as Whisper's ``pad_or_trim``."""
    a = np.asarray(array)
    wanted = _inputs.positive_int(length, "length")
    if a.ndim == 0:
        raise ValueError("array is 0-d; pass a signal whose axis to pad or trim exists")
    ax = _axis(axis, a.ndim)
    have = a.shape[ax]
    if have > wanted:
        return np.take(a, np.arange(wanted), axis=ax)
    if have < wanted:
        widths = [(0, 0)] * a.ndim
        widths[ax] = (0, wanted - have)
        return np.pad(a, widths)
    return a


_pad_or_trim = pad_or_trim  # whisper_log_mel's option of the same name hides it there


def _axis(axis: object, ndim: int) -> int:
    if isinstance(axis, bool):
        raise TypeError("axis must be an integer, got bool")
    try:
        index = operator.index(axis)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"axis must be an integer, got {type(axis).__name__}") from None
    if not -ndim <= index < ndim:
        raise ValueError(f"axis {index} is out of bounds for an array of {ndim} dimensions")
    return index % ndim


def whisper_log_mel(
    y: ArrayLike,
    *,
    n_mels: int = 80,
    padding: int = 0,
    pad_or_trim: bool = False,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Whisper's log-mel spectrogram, time-major.

    Whisper's ``log_mel_spectrogram``: 16 kHz audio, frames of 400 samples
    every 160 with a periodic Hann window, the signal padded by 200 samples
    mirrored at each end (``torch.stft(center=True)``), the last frame
    dropped; power spectrum, Slaney-normalised mel filters, then
    ``log10(max(x, 1e-10))``, clamped from below at the item's maximum minus
    8, mapped by ``(x + 4) / 4``. Computed in float32 as Whisper does
    (float64 input is rounded to float32 first) with our own FFT and
    logarithm: the same bits on every vector path and for any number of
    workers.

    Whisper's own layout is (n_mels, frames); ours is (frames, n_mels):
    transpose with ``.swapaxes(-1, -2)`` to feed a Whisper model. The
    maximum for the clamp is taken per item of a batch (Whisper takes it
    over the whole tensor it is given).

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
        Audio at 16 kHz in [-1, 1]; more than 200 samples (the reflection
        needs them).
    n_mels : int, default 80
        80 (Whisper up to large-v2) or 128 (large-v3); any value >= 1 works.
    padding : int, default 0
        Zeros appended before the transform, as Whisper's ``padding``.
    pad_or_trim : bool, default False
        First cut or zero-pad each signal to Whisper's 30 s (480000
        samples), as Whisper's ``pad_or_trim``: with ``padding=0`` exactly
        the 3000 frames its encoder takes.
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., samples_padded // 160, n_mels)
    """
    if pad_or_trim:
        y = _pad_or_trim(y, length=N_SAMPLES, axis=-1)
    rows, batch = _inputs.signal_rows(y)
    _inputs.refuse_channels_last(rows, batch, "y", frame=_FRAME)
    mels = _inputs.positive_int(n_mels, "n_mels")
    threads = _inputs.workers(workers, rows.shape[0])
    pad = _inputs.non_negative_int(padding, "padding")
    _inputs.warn_empty_mel_bands(mels, _FRAME, _RATE, slaney=True)
    _refuse_float32_overflow(rows, "y")
    if rows.shape[1] + pad <= 200:
        raise ValueError(
            f"y has {rows.shape[1] + pad} samples (padding included); Whisper's reflection padding needs more than 200"
        )
    try:
        out: NDArray[np.float32] = arrays.pipeline_features(
            _options(mels, pad), rows, threads, top_db=arrays.WHISPER_FLOOR_RANGE
        )
    except ValueError:
        # Every other setting is checked above: the pass that finds the
        # signal's peak refuses NaN and infinity.
        raise ValueError(_non_finite("y")) from None
    return out.reshape(batch + out.shape[1:])


def _non_finite(name: str) -> str:
    return f"{name} contains NaN or infinity; the log-mel spectrogram needs finite samples"


@functools.lru_cache(maxsize=32)
def _options(n_mels: int, padding: int) -> arrays.PipelineOptions:
    """Whisper's pipeline options, built once per setting and never changed after."""
    return arrays.whisper_options(n_mels, padding)


def _refuse_float32_overflow(rows: NDArray[Any], name: str) -> None:
    # NaN and infinity are refused natively, on the pass that finds the peak.
    if rows.dtype == np.float64 and rows.size:
        peak = max(float(rows.max()), -float(rows.min()))
        if _FLOAT32_OVERFLOW <= peak < math.inf:
            raise ValueError(
                f"{name} has a sample of magnitude {peak:.3g}, beyond float32's range; the log-mel spectrogram is "
                "computed in float32: scale the signal down"
            )


class WhisperLogMelStream:
    """Whisper's log-mel of a long signal, one 30-second item at a time.

    The clamp at the maximum minus 8 is taken over a whole item, so no
    frame is final before the item's last sample: the stream cuts the
    signal into items of `chunk_length` seconds, as Whisper's feature
    extractor feeds a long file to the model, and gives each item when its
    last sample comes. Item k equals, bit for bit,
    ``whisper_log_mel(pad_or_trim(y[k * n : (k + 1) * n]))`` with
    n = 16000 `chunk_length`: framed within the item (mirrored at its own
    edges) and clamped at its own maximum. `flush` gives the last,
    unfinished item padded with zeros to n samples (none when the signal
    ended on an item's edge, or was empty).

    This is not ``whisper_log_mel`` of the whole signal, whose frames near
    an item's edges read the neighbouring item and whose clamp is the
    maximum over all of it.

    Parameters
    ----------
    n_mels : int, default 80
        As `whisper_log_mel`.
    chunk_length : int, default 30
        Seconds per item (Whisper's 30: 3000 frames).

    Examples
    --------
    >>> import numpy as np, speech_dsp
    >>> stream = speech_dsp.WhisperLogMelStream()
    >>> y = np.zeros(16000 * 45, np.float32)
    >>> [stream.process(y[i : i + 16000]).shape[0] for i in range(0, len(y), 16000)].count(1)
    1
    >>> stream.flush().shape
    (1, 3000, 80)
    """

    def __init__(self, *, n_mels: int = 80, chunk_length: int = 30) -> None:
        mels = _inputs.positive_int(n_mels, "n_mels")
        seconds = _inputs.positive_int(chunk_length, "chunk_length")
        _inputs.warn_empty_mel_bands(mels, _FRAME, _RATE, slaney=True)
        self._native = arrays.WhisperItems(mels, seconds * _RATE)
        self._lock = threading.Lock()
        self._closed = False

    @property
    def item_frames(self) -> int:
        """Frames per item: 100 per second of `chunk_length`."""
        frames: int = self._native.item_frames
        return frames

    @property
    def closed(self) -> bool:
        """True after `flush` until `reset`."""
        return self._closed

    def process(self, chunk: ArrayLike) -> NDArray[np.float32]:
        """The items that `chunk` completes.

        Parameters
        ----------
        chunk : array_like of float32 or float64, shape (samples,)
            The next samples of one 16 kHz signal; any number, 0 included.

        Returns
        -------
        ndarray of float32, shape (items, item_frames, n_mels)
            Time-major, as `whisper_log_mel`; items is mostly 0.
        """
        with self._lock:
            if self._closed:
                raise RuntimeError("WhisperLogMelStream.process() after flush(); call reset() to start a new signal")
            # A live stream makes many small calls: a float32 row goes straight
            # down, its contiguity checked natively.
            if type(chunk) is np.ndarray and chunk.ndim == 1 and chunk.dtype == np.float32:
                try:
                    fast: NDArray[np.float32] = self._native.process(chunk)
                except TypeError:  # not contiguous: the long road copies it
                    pass
                except ValueError:
                    raise ValueError(_non_finite("chunk") + " (the stream is unchanged)") from None
                else:
                    return fast
            rows, batch = _inputs.signal_rows(chunk, "chunk")
            if batch != ():
                raise ValueError(
                    f"chunk has shape {np.shape(chunk)}; WhisperLogMelStream takes one signal: pass (samples,), "
                    "one stream per channel"
                )
            _refuse_float32_overflow(rows, "chunk")
            try:
                out: NDArray[np.float32] = self._native.process(rows[0])
            except ValueError:
                raise ValueError(_non_finite("chunk") + " (the stream is unchanged)") from None
            return out

    def flush(self) -> NDArray[np.float32]:
        """The unfinished item, padded with zeros; closes the stream.

        Returns
        -------
        ndarray of float32, shape (items, item_frames, n_mels)
            items is 1, or 0 when no sample waits.
        """
        with self._lock:
            if self._closed:
                raise RuntimeError("WhisperLogMelStream.flush() after flush(); call reset() to start a new signal")
            out: NDArray[np.float32] = self._native.flush()
            self._closed = True
            return out

    def reset(self) -> None:
        """Forget the signal (flushed or not) and start a new one, settings kept."""
        with self._lock:
            self._native.reset()
            self._closed = False
