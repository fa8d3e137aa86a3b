"""Streams: `stft`, `mfcc` and `log_mel` on a signal that arrives in chunks.

Every `process` result and the closing `flush` result, concatenated along
the frame axis, equal the one-shot function on the whole signal bit for bit:
the same engine frames the signal with the same kernels, carrying between
calls only the samples that the next frames need.
"""

from __future__ import annotations

import threading
from typing import Any, Generic, TypeVar

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs, _logging
from ._native import arrays
from ._spectral import PadMode, PadPosition, WindowKind, _padding

_Item = TypeVar("_Item", np.float32, np.complex64)


class _FrameStream(Generic[_Item]):
    """Chunk checks, the lock and the open/closed state shared by the streams."""

    _name = "stream"

    def __init__(
        self, native: arrays.FrameStream, width: int, *, frame: int, needs_two_samples: str | None = None
    ) -> None:
        self._native = native
        self._width = width
        self._frame = frame
        self._needs_two = needs_two_samples
        self._lock = threading.Lock()
        self._batch: tuple[int, ...] | None = None
        self._dtype: np.dtype[Any] | None = None
        self._rows = 0
        self._samples = 0
        self._closed = False

    @property
    def closed(self) -> bool:
        """True after `flush` until `reset`."""
        return self._closed

    def _items(self, out: NDArray[np.float32]) -> NDArray[_Item]:
        raise NotImplementedError

    def _shaped(self, out: NDArray[np.float32], batch: tuple[int, ...]) -> NDArray[_Item]:
        # out is (rows, frames, width); rows unfold into the chunk's leading axes.
        items = self._items(out)
        return items.reshape(batch + items.shape[1:])

    def _check_open(self, call: str) -> None:
        if self._closed:
            raise RuntimeError(f"{self._name}.{call}() after flush(); call reset() to start a new signal")

    def _check_layout(self, rows: _inputs.Rows, batch: tuple[int, ...]) -> None:
        _inputs.same_stream_layout(rows, batch, self._batch, self._dtype)

    def process(self, chunk: ArrayLike) -> NDArray[_Item]:
        """The frames that `chunk` completes.

        Parameters
        ----------
        chunk : array_like of float32 or float64, shape (..., samples)
            The next samples; any number, 0 included. Leading axes are
            channels, fixed (with the dtype) by the first chunk.

        Returns
        -------
        ndarray, shape (..., frames, width)
            Time-major; frames may be 0.
        """
        with self._lock:
            if self._closed:
                self._check_open("process")
            batch = self._batch
            if (
                batch is not None
                and type(chunk) is np.ndarray
                and chunk.dtype is self._dtype
                and chunk.shape[:-1] == batch
                and chunk.flags.c_contiguous
            ):
                # What signal_rows would give, without its conversions: a
                # live stream makes many small calls.
                rows = chunk.reshape(self._rows, chunk.shape[-1])
            else:
                rows, batch = _inputs.signal_rows(chunk, "chunk")
                if self._batch is None:
                    _inputs.refuse_channels_last(rows, batch, "chunk", frame=self._frame)
                self._check_layout(rows, batch)
            # Allocated here: NumPy makes and frees small arrays faster than
            # arrays that own a native buffer.
            out = np.empty((rows.shape[0], self._native.frames_after(rows.shape[1]), self._width), np.float32)
            self._native.process_into(rows, out)
            self._batch, self._dtype, self._rows = batch, rows.dtype, rows.shape[0]
            self._samples += rows.shape[1]
            return self._shaped(out, batch)

    def flush(self) -> NDArray[_Item]:
        """The frames that need the signal's end; closes the stream.

        Returns
        -------
        ndarray, shape (..., frames, width)
            With no chunk processed, shape (0, width).
        """
        with self._lock:
            self._check_open("flush")
            if self._needs_two is not None and 0 < self._samples < 2:
                raise ValueError(f"pad_mode={self._needs_two!r} needs at least 2 samples; the stream has {self._samples}")
            try:
                out = self._native.flush()
            finally:
                _logging.drain()  # a stream kept whole is framed by the one-shot path, which logs
            self._closed = True
            return self._shaped(out, () if self._batch is None else self._batch)

    def reset(self) -> None:
        """Forget the signal (flushed or not) and start a new one, settings kept."""
        with self._lock:
            self._native.reset()
            self._batch = self._dtype = None
            self._samples = 0
            self._closed = False


class STFTStream(_FrameStream[np.complex64]):
    """`stft` of a signal given in chunks, equal to the one-shot result.

    ``np.concatenate([s.process(c) for c in chunks] + [s.flush()], axis=-2)``
    equals ``stft(np.concatenate(chunks, axis=-1), **settings)`` bit for bit,
    for every setting and any chunk sizes.

    Parameters are those of `stft` (``workers`` aside: the channels of a
    stream run on the calling thread).

    Frames come out as soon as they are final. With padding, the one-shot
    framing drops the samples past the last whole hop and pads after the
    last hop boundary, so up to ``hop_length - 1`` samples wait for the next
    boundary (or `flush`); "reflect" waits until ``n_fft + 2`` samples have
    arrived. Memory is bounded by the frame and chunk sizes, except with
    ``pad_mode="wrap"`` at the start (``center=True`` or ``pad="left"``): the
    first frame then reads the signal's end, so the stream keeps every sample
    and returns all frames at `flush`.

    Threads: one stream may be shared; a second thread entering `process`,
    `flush` or `reset` waits for the first (a lock held around the native call,
    which runs without the interpreter lock). Chunks that fail the checks of
    `stft` raise the same errors and leave the stream as it was. After
    `flush`, `process` raises `RuntimeError` until `reset`.

    Examples
    --------
    >>> import numpy as np, speech_dsp
    >>> y = np.random.default_rng(0).standard_normal(4000).astype(np.float32)
    >>> s = speech_dsp.STFTStream(n_fft=256, hop_length=80, center=True)
    >>> parts = [s.process(y[i : i + 160]) for i in range(0, len(y), 160)] + [s.flush()]
    >>> np.array_equal(np.concatenate(parts), speech_dsp.stft(y, n_fft=256, hop_length=80, center=True))
    True
    """

    _name = "STFTStream"

    def __init__(
        self,
        *,
        n_fft: int = 512,
        hop_length: int | None = None,
        window: WindowKind = "hann",
        center: bool = False,
        pad: PadPosition | None = None,
        pad_mode: PadMode = "constant",
        pad_value: float | tuple[float, float] = 0.0,
        full: bool = False,
    ) -> None:
        exp = _inputs.radix2_exp(n_fft)
        hop = _inputs.hop(hop_length, 1 << exp)
        position, mode = _padding(bool(center), pad, pad_mode)
        values = np.asarray(pad_value, dtype=np.float64).reshape(-1)
        if values.size not in (1, 2) or (values.size == 2 and position != 0):
            raise ValueError(
                f"pad_value must be one number, or a (left, right) pair for centre padding; got {_inputs.shown(pad_value)}"
            )
        bins = (1 << exp) if full else (1 << exp) // 2 + 1
        native = arrays.spectrum_stream(
            exp, hop, _inputs.window_kind(window), position, mode, float(values[0]), float(values[-1]), bool(full)
        )
        needs_two = pad_mode if position >= 0 and mode != 0 else None
        super().__init__(native, 2 * bins, frame=1 << exp, needs_two_samples=needs_two)

    def _items(self, out: NDArray[np.float32]) -> NDArray[np.complex64]:
        return out.view(np.complex64)


class _FeatureStream(_FrameStream[np.float32]):
    def _items(self, out: NDArray[np.float32]) -> NDArray[np.float32]:
        return out


class MFCCStream(_FeatureStream):
    """`mfcc` of a signal given in chunks, equal to the one-shot result.

    ``np.concatenate([s.process(c) for c in chunks] + [s.flush()], axis=-2)``
    equals ``mfcc(np.concatenate(chunks, axis=-1), **settings)`` bit for bit.
    Parameters are those of `mfcc` (``workers`` aside). A frame comes out
    with the chunk that completes it; `flush` returns none (MFCC frames are
    not padded) but closes the stream. Memory holds at most one frame of
    samples. Threads, errors and `reset` as in `STFTStream`.

    Examples
    --------
    >>> import numpy as np, speech_dsp
    >>> y = np.random.default_rng(0).standard_normal(16000).astype(np.float32)
    >>> s = speech_dsp.MFCCStream(sr=16000, hop_length=160)
    >>> parts = [s.process(y[i : i + 160]) for i in range(0, len(y), 160)] + [s.flush()]
    >>> np.array_equal(np.concatenate(parts), speech_dsp.mfcc(y, sr=16000, hop_length=160))
    True
    """

    _name = "MFCCStream"

    def __init__(
        self,
        *,
        sr: float,
        n_mfcc: int = 13,
        n_mels: int = 40,
        n_fft: int = 512,
        hop_length: int | None = None,
        fmin: float = 0.0,
        fmax: float | None = None,
    ) -> None:
        mels, coefficients = _inputs.mel_settings(n_mels, n_mfcc)
        rate, exp, hop, low, high = _mel_settings(sr, n_fft, hop_length, fmin, fmax)
        _inputs.warn_empty_mel_bands(mels, 1 << exp, rate, low, high)
        native = arrays.feature_stream(rate, coefficients, mels, exp, hop, low, high, True)
        super().__init__(native, coefficients, frame=1 << exp)


class LogMelStream(_FeatureStream):
    """`log_mel` of a signal given in chunks, equal to the one-shot result.

    As `MFCCStream`, with the log mel energies (``n_mels`` per frame) that
    the MFCC takes its DCT of. Parameters are those of `log_mel` (``workers`` aside).
    """

    _name = "LogMelStream"

    def __init__(
        self,
        *,
        sr: float,
        n_fft: int = 512,
        hop_length: int | None = None,
        n_mels: int = 40,
        fmin: float = 0.0,
        fmax: float | None = None,
    ) -> None:
        mels, _ = _inputs.mel_settings(n_mels)
        rate, exp, hop, low, high = _mel_settings(sr, n_fft, hop_length, fmin, fmax)
        _inputs.warn_empty_mel_bands(mels, 1 << exp, rate, low, high)
        super().__init__(arrays.feature_stream(rate, 1, mels, exp, hop, low, high, False), mels, frame=1 << exp)


def _mel_settings(
    sr: float, n_fft: int, hop_length: int | None, fmin: float, fmax: float | None
) -> tuple[int, int, int, float, float]:
    rate = _inputs.rate(sr, "sr")
    exp = _inputs.radix2_exp(n_fft)
    hop = _inputs.hop(hop_length, 1 << exp)
    low, high = _inputs.band(fmin, fmax, rate)
    return rate, exp, hop, low, high
