"""Sample-rate conversion of arrays."""

from __future__ import annotations

import threading
from typing import Any, Literal, NamedTuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs, _logging
from ._native import arrays
from ._spectral import WINDOW_PARAM_DEFAULTS, WindowKind

Quality = Literal["best", "medium", "fast"]


class _Preset(NamedTuple):
    zero_crossings: int
    table_bits: int
    window: int
    window_param: float
    cutoff: float


# The resampler's Kaiser presets 0, 1 and 2, as the engine builds them.
_PRESETS: dict[str, _Preset] = {name: _Preset(*preset) for name, preset in arrays.resample_presets()}


class _Filter(NamedTuple):
    plain: bool  # preset "best" as the two-rate constructor builds it
    zero_crossings: int
    table_bits: int
    window: int
    window_param: float
    cutoff: float


def _filter(
    quality: Quality,
    zero_crossings: int | None,
    table_bits: int | None,
    window: WindowKind | None,
    window_param: float | None,
    cutoff: float | None,
    scale: bool,
    exact_stride: bool,
) -> _Filter:
    """The checked filter settings of resample() and ResampleStream."""
    _inputs.one_of(quality, _PRESETS, "quality")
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
            raise ValueError(f"window_param must be > 0, got {_inputs.shown(window_param)}")
    else:
        # The window generators' own defaults; the resampler engine reads a
        # missing parameter differently (Tukey: 0, all ones).
        param = preset.window_param if kind == preset.window else WINDOW_PARAM_DEFAULTS.get(kind, 0.0)
    edge = preset.cutoff if cutoff is None else float(cutoff)
    if not 0.0 < edge <= 1.0:
        raise ValueError(f"cutoff must be in (0, 1], got {_inputs.shown(cutoff)}")
    # The engine's presets are floats: the settings are compared as the engine will read them.
    settings = (crossings, bits, kind, float(np.float32(param)), float(np.float32(edge)))
    plain = quality == "best" and settings == tuple(preset) and not scale and not exact_stride
    return _Filter(plain, crossings, bits, kind, param, edge)


def resample(
    y: ArrayLike,
    orig_sr: float,
    target_sr: float,
    *,
    quality: Quality = "best",
    zero_crossings: int | None = None,
    table_bits: int | None = None,
    window: WindowKind | None = None,
    window_param: float | None = None,
    cutoff: float | None = None,
    scale: bool = False,
    exact_stride: bool = True,
    workers: int | None = None,
) -> NDArray[np.float32]:
    """Windowed-sinc sample-rate conversion that keeps the signal's level.

    Each row is converted as a signal of its own, its first output sample
    on its first input sample: ``floor(samples * target_sr / orig_sr)``
    samples, none for a row too short to give one. Equal rates copy. The
    filter tables of recent settings are kept between calls, so short calls
    do not design them again.

    Parameters
    ----------
    y : array_like of float32 or float64, shape (..., samples)
    orig_sr, target_sr : int
        Sample rates in Hz; a float is taken when it is whole (44100.0).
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
    exact_stride : bool, default True
        Read every tap of the filter at its exact table position. When
        down-sampling, the taps of the classes (``speech_dsp_py.Resample``)
        lie a floored number of table entries apart, which stretches the
        filter where ``512 * target_sr / orig_sr`` is not whole: at 44.1 or
        48 kHz -> 16 kHz the level at DC is 1.0027 and an exact tone comes
        out at -72 to -75 dB. With exact positions the level is 1 and "best"
        reaches -128 dB there. Where that product is whole (any
        up-sampling, 16 -> 8 kHz) both settings give the same bits.
        ``False`` gives the classes' bits everywhere (the package's bits
        before exact positions became the default). Pairs whose reduced
        target factor runs into the thousands (44100 -> 16001) keep no
        per-phase weights and then run at the scalar path's speed.
    workers : int, optional
        Threads for the rows of a batch (see `stft`).

    Returns
    -------
    ndarray of float32, shape (..., samples_out)
        With ``exact_stride=False``, ``resample(y, a, b)`` equals
        ``Resample(a, b).resample(y)`` bit for bit (which refuses a signal
        too short to give one output sample); by default it equals it
        wherever ``512 * b / a`` is whole.
    """
    rows, batch = _inputs.signal_rows(y)
    _inputs.refuse_channels_last(rows, batch, "y", frame=None)
    source, target = _inputs.rate(orig_sr, "orig_sr"), _inputs.rate(target_sr, "target_sr")
    plain, crossings, bits, kind, param, edge = _filter(
        quality, zero_crossings, table_bits, window, window_param, cutoff, scale, exact_stride
    )
    out: NDArray[np.float32] = arrays.resample(
        rows, source, target, plain, crossings, bits, kind, param, edge, bool(scale), bool(exact_stride),
        _inputs.workers(workers, rows.shape[0]),
    )
    return out.reshape(batch + out.shape[1:])


class ResampleStream:
    """`resample` of a signal that arrives in chunks, with the same result.

    The outputs of every `process` call, followed by those of `flush`,
    concatenated along the last axis, equal ``resample(y, orig_sr,
    target_sr, ...)`` of the whole signal bit for bit, for chunks of any
    length (0 included). An output is returned as soon as the samples its
    filter reads have arrived: `latency` input samples after its time. The
    stream keeps a few filter lengths of history, however long it runs.

    Parameters are those of `resample` (``workers`` aside: the channels of a
    stream are converted in turn, on one native thread), ``exact_stride``
    included: by default the taps lie at their exact positions, and
    ``exact_stride=False`` gives the bits of ``speech_dsp_py``'s classes.

    Chunks are arrays of float32 or float64, shape (..., samples); the first
    chunk fixes the leading (channel) shape and the dtype for the whole
    stream. Calls from several threads are safe: a thread entering a stream
    that another thread is using waits for it (a lock per stream), so chunks
    are taken in the order the calls acquire it.

    >>> import numpy as np, speech_dsp
    >>> y = np.sin(np.arange(44100, dtype=np.float32) / 10)
    >>> stream = speech_dsp.ResampleStream(44100, 16000)
    >>> parts = [stream.process(y[i:i + 441]) for i in range(0, len(y), 441)]
    >>> out = np.concatenate(parts + [stream.flush()])
    >>> np.array_equal(out, speech_dsp.resample(y, 44100, 16000))
    True
    """

    def __init__(
        self,
        orig_sr: float,
        target_sr: float,
        *,
        quality: Quality = "best",
        zero_crossings: int | None = None,
        table_bits: int | None = None,
        window: WindowKind | None = None,
        window_param: float | None = None,
        cutoff: float | None = None,
        scale: bool = False,
        exact_stride: bool = True,
    ) -> None:
        source, target = _inputs.rate(orig_sr, "orig_sr"), _inputs.rate(target_sr, "target_sr")
        settings = _filter(quality, zero_crossings, table_bits, window, window_param, cutoff, scale, exact_stride)
        self._settings = (source, target, *settings, bool(scale), bool(exact_stride))
        self._native = self._new_native(1)  # refuses bad rates now; replaced at the first chunk
        self._latency: int = self._native.latency
        self._batch: tuple[int, ...] | None = None
        self._dtype: np.dtype[Any] | None = None
        self._flushed = False
        self._lock = threading.Lock()

    @property
    def latency(self) -> int:
        """Input samples an output waits for after its time (the filter's right wing)."""
        return self._latency

    def process(self, chunk: ArrayLike) -> NDArray[np.float32]:
        """The outputs this chunk completes, shape (..., samples_out).

        Raises
        ------
        RuntimeError
            After `flush`.
        ValueError, TypeError
            For a chunk whose leading shape or dtype differs from the first
            chunk's, or that `resample` would refuse; the stream then goes
            on as if the chunk had not been offered.
        """
        # A live stream makes many short calls: a chunk laid out as the first
        # goes down in one native call, which checks it under the stream's
        # native mutex and returns None for anything else. The native stream
        # logs only where it raises.
        try:
            fast = self._native.process_chunk(chunk)
        except BaseException:
            _logging.drain()
            raise
        if fast is not None:
            return fast
        with self._lock:
            self._check_open("process")
            rows, batch = _inputs.signal_rows(chunk, "chunk")
            first = self._batch is None
            if first:
                _inputs.refuse_channels_last(rows, batch, "chunk", frame=None)
                if rows.shape[0] != 1:
                    self._native = self._new_native(rows.shape[0])
            elif batch != self._batch:
                raise ValueError(
                    f"chunk has leading shape {batch}, but this stream carries channels of shape {self._batch}"
                )
            elif rows.dtype != self._dtype:
                raise TypeError(f"chunk has dtype {rows.dtype}, but this stream started with {self._dtype}")
            try:
                out: NDArray[np.float32] = self._native.process(rows)
            finally:
                _logging.drain()
            if first:
                self._batch, self._dtype = batch, rows.dtype
                self._native.start(batch, rows.dtype.char)
            return out.reshape(batch + out.shape[1:])

    def flush(self) -> NDArray[np.float32]:
        """The outputs still held back; ends the stream.

        Raises
        ------
        RuntimeError
            When the stream was already flushed.
        """
        with self._lock:
            self._check_open("flush")
            self._flushed = True
            try:
                out: NDArray[np.float32] = self._native.flush()
            finally:
                _logging.drain()
            return out.reshape((self._batch or ()) + out.shape[1:])

    def _new_native(self, channels: int) -> arrays.ResampleStream:
        return arrays.ResampleStream(channels, *self._settings)

    def _check_open(self, call: str) -> None:
        if self._flushed:
            raise RuntimeError(f"{call}() after flush(): this stream has ended; start a new ResampleStream")
