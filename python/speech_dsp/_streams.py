"""Streams: `stft`, `mfcc`, `log_mel` and Kaldi's features on a signal that arrives in chunks.

Every `process` result and the closing `flush` result, concatenated along
the frame axis, equal the one-shot function on the whole signal bit for bit:
one native frame pipeline frames the signal with the same kernels, carrying
between calls only the samples that the next frames need.
"""

from __future__ import annotations

import threading
from typing import Any, Generic, TypeVar

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _anylength, _features, _inputs, _logging, _pipeline
from ._features import WindowSpec
from ._keywords import init_of
from ._native import arrays
from ._spectral import PadMode, PadPosition, _padding, _window_spec

_Item = TypeVar("_Item", np.float32, np.complex64)


class _FrameStream(Generic[_Item]):
    """Chunk checks, the lock and the open/closed state shared by the streams."""

    _name = "stream"

    def __init__(
        self,
        native: arrays.FramePipeline,
        width: int,
        *,
        frame: int,
        needs_two_samples: str | None = None,
        int16_pcm: bool = False,
    ) -> None:
        self._native = native
        self._int16 = int16_pcm
        self._width = width
        self._frame = frame
        self._needs_two = needs_two_samples
        self._lock = threading.Lock()
        self._batch: tuple[int, ...] | None = None
        self._dtype: np.dtype[Any] | None = None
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
        # A live stream makes many small calls: a chunk laid out as the first
        # goes down in one native call, which checks it under the stream's
        # native mutex and returns None for anything else.
        fast = self._native.process_chunk(chunk)
        if fast is not None:
            return fast  # type: ignore[return-value]
        with self._lock:
            self._check_open("process")
            rows, batch = _inputs.signal_rows(chunk, "chunk", int16_pcm=self._int16)
            if self._batch is None:
                _inputs.refuse_channels_last(rows, batch, "chunk", frame=self._frame)
            self._check_layout(rows, batch)
            first = self._batch is None
            out = self._native.process(rows)
            if first:
                self._batch, self._dtype = batch, rows.dtype
                self._native.start(batch, rows.dtype.char, self._int16)
            items = self._items(out)
            return items[0] if not batch else items.reshape(batch + items.shape[1:])

    def flush(self) -> NDArray[_Item]:
        """The frames that need the signal's end; closes the stream.

        Returns
        -------
        ndarray, shape (..., frames, width)
            With no chunk processed, shape (0, width).
        """
        with self._lock:
            self._check_open("flush")
            samples = self._native.samples
            if self._needs_two is not None and 0 < samples < 2:
                raise ValueError(f"pad_mode={self._needs_two!r} needs at least 2 samples; the stream has {samples}")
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
            self._closed = False


class STFTStream(_FrameStream[np.complex64]):
    """`stft` of a signal given in chunks, equal to the one-shot result.

    ``np.concatenate([s.process(c) for c in chunks] + [s.flush()], axis=-2)``
    equals ``stft(np.concatenate(chunks, axis=-1), **settings)`` bit for bit,
    for every setting and any chunk sizes, signals of at least `hop_length`
    samples (a shorter padded signal is padded whole, as the power-of-two
    `stft` pads it).

    Parameters are those of `stft` (``workers`` aside: the channels of a
    stream run on the calling thread): any `n_fft`, `win_length`, a window
    kind or its points, `center`/`pad`/`pad_mode`/`pad_value` and the frame
    options `preemphasis`, `dither`/`seed` and `remove_dc`.

    Frames come out as soon as they are final. With padding, the one-shot
    framing drops the samples past the last whole hop and pads after the
    last hop boundary, so up to ``hop_length - 1`` samples wait for the next
    boundary (or `flush`); "reflect" at the start waits until
    ``n_fft // 2 + 1`` samples (a whole frame for ``pad="left"``) have come.
    Memory is bounded by the frame and hop, except with ``pad_mode="wrap"``
    at the start (``center=True`` or ``pad="left"``): the first frame then
    reads the signal's end, so the stream keeps every sample and returns
    all frames at `flush`.

    Threads: one stream may be shared; a second thread entering `process`,
    `flush` or `reset` waits for the first (the stream's native mutex, held
    around the native work, which releases the interpreter lock for chunks
    of more than 4096 samples in all). Chunks that fail the checks of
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
    ) -> None:
        n = _anylength.fft_length(n_fft)
        hop = _inputs.hop(hop_length, n)
        points, kind, frame_length = _window_spec(window, win_length, n)
        options = _anylength.frame_options(preemphasis, dither, seed, remove_dc)
        position, mode = _padding(bool(center), pad, pad_mode)
        values = np.asarray(pad_value, dtype=np.float64).reshape(-1)
        if values.size not in (1, 2) or (values.size == 2 and position != 0):
            raise ValueError(
                f"pad_value must be one number, or a (left, right) pair for centre padding; got {_inputs.shown(pad_value)}"
            )
        native = arrays.FramePipeline(
            _pipeline.frames(
                n_fft=n, hop=hop, kind=kind, win_length=frame_length, points=points, position=position, mode=mode,
                pad_left=float(values[0]), pad_right=float(values[-1]), options=options,
                output=_pipeline.FULL_SPECTRUM if full else _pipeline.SPECTRUM,
            )
        )  # fmt: skip
        needs_two = pad_mode if position >= 0 and mode != 0 else None
        super().__init__(native, native.width, frame=n, needs_two_samples=needs_two)

    def _items(self, out: NDArray[np.float32]) -> NDArray[np.complex64]:
        return out.view(np.complex64)


class _FeatureStream(_FrameStream[np.float32]):
    def _items(self, out: NDArray[np.float32]) -> NDArray[np.float32]:
        return out


def _feature_pipeline(f: _features._Framing, mel: _anylength.MelOptions, output: int) -> arrays.FramePipeline:
    if not _pipeline.streamable(mel):
        raise ValueError(
            "log='db' with a finite top_db floors every value under the largest of the whole signal, which a "
            "stream does not know before its end; pass top_db=None (and apply the floor to the frames kept)"
        )
    return arrays.FramePipeline(f.pipeline(mel, output))


class MFCCStream(_FeatureStream):
    """`mfcc` of a signal given in chunks, equal to the one-shot result.

    ``np.concatenate([s.process(c) for c in chunks] + [s.flush()], axis=-2)``
    equals ``mfcc(np.concatenate(chunks, axis=-1), **settings)`` bit for bit:
    both run the same native frame pipeline. Parameters are those of `mfcc`
    (``workers`` aside), every one of them: any `n_fft`, `win_length`,
    window, `center`/`pad_mode`, the frame options, mel filters, `lifter`
    and energies. What a stream cannot promise: ``log="db"`` floors values
    at the whole signal's largest minus `top_db`, unknown before its end, so
    a stream with ``log="db"`` takes ``top_db=None`` only and refuses a
    finite one (the function's default 80 included) rather than give other
    values. A frame comes out with the chunk that completes it (with
    `center`, as `STFTStream` says); `flush` returns the frames that read
    the padding past the end. Memory holds about a frame and a hop of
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

    @init_of(_features.MfccSettings)
    def __init__(self, settings: _features.MfccSettings) -> None:
        f, mel = settings.checked()
        native = _feature_pipeline(f, mel, _pipeline.CEPSTRA)
        super().__init__(native, native.width, frame=f.n_fft, needs_two_samples=_two(settings.center, settings.pad_mode))


class LogMelStream(_FeatureStream):
    """`log_mel` of a signal given in chunks, equal to the one-shot result.

    As `MFCCStream`, with the log mel energies (``n_mels`` per frame, and the
    energy with `append_energy`) that the MFCC takes its DCT of. Parameters
    are those of `log_mel` (``workers`` aside); `top_db` as in `MFCCStream`.
    """

    _name = "LogMelStream"

    @init_of(_features.LogMelSettings)
    def __init__(self, settings: _features.LogMelSettings) -> None:
        f, mel = settings.checked()
        native = _feature_pipeline(f, mel, _pipeline.MEL)
        super().__init__(native, native.width, frame=f.n_fft, needs_two_samples=_two(settings.center, settings.pad_mode))


def _two(center: bool, pad_mode: str) -> str | None:
    return pad_mode if center and pad_mode != "constant" else None
