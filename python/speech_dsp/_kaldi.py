"""Kaldi's filter-bank and MFCC features on arrays.

Kaldi's definitions (compute-fbank-feats / compute-mfcc-feats, as
kaldi-native-fbank and torchaudio.compliance.kaldi implement them), with
their option names; `dither` defaults to 0 so that features are
reproducible. The native class KaldiFeatures computes them in single
precision, as Kaldi does, rows on native threads without the interpreter
lock.
"""

from __future__ import annotations

import functools
import operator
from dataclasses import dataclass, field
from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs
from ._keywords import function_of, init_of
from ._native import arrays
from ._streams import _FrameStream

WindowName = Literal["povey", "hamming", "hanning", "hann", "rectangular", "blackman", "sine"]

# The engine's window kinds.
_WINDOWS = {"hamming": 0, "hanning": 1, "hann": 1, "povey": 2, "rectangular": 3, "blackman": 4, "sine": 5}


@dataclass(frozen=True)
class KaldiOptions:
    """Checked options; lengths in samples."""

    frame_length: int
    frame_shift: int
    snip_edges: bool
    width: int
    pipeline: arrays.PipelineOptions


@dataclass(frozen=True, kw_only=True)
class _FrameSettings:
    """Kaldi's frame options, taken by its filter-bank energies and MFCCs alike (documented in _FRAME_DOC)."""

    sr: float
    frame_length_ms: float = 25.0
    frame_shift_ms: float = 10.0
    snip_edges: bool = True
    round_to_power_of_two: bool = True
    dither: float = 0.0
    seed: int = 0
    preemphasis_coefficient: float = 0.97
    remove_dc_offset: bool = True
    window_type: WindowName = "povey"
    blackman_coeff: float = 0.42
    raw_energy: bool = True
    use_energy: bool = False
    energy_floor: float = 0.0


@dataclass(frozen=True, kw_only=True)
class _FbankSettings(_FrameSettings):
    """The keywords of `kaldi_fbank` and `KaldiFbankStream`."""

    use_log_fbank: bool = True
    use_power: bool = True
    num_mel_bins: int = 23
    low_freq: float = 20.0
    high_freq: float = 0.0

    def checked(self) -> KaldiOptions:
        return _checked(self, self.use_log_fbank, self.use_power, 0, 0.0)


@dataclass(frozen=True, kw_only=True)
class _MfccSettings(_FrameSettings):
    """The keywords of `kaldi_mfcc` and `KaldiMfccStream`."""

    use_energy: bool = True
    num_mel_bins: int = 23
    num_ceps: int = 13
    cepstral_lifter: float = 22.0
    low_freq: float = 20.0
    high_freq: float = 0.0

    def checked(self) -> KaldiOptions:
        return _checked(self, True, True, _inputs.positive_int(self.num_ceps, "num_ceps"), self.cepstral_lifter)


@dataclass(frozen=True, kw_only=True)
class _FbankCall(_FbankSettings):
    y: ArrayLike = field(kw_only=False)
    workers: int | None = None


@dataclass(frozen=True, kw_only=True)
class _MfccCall(_MfccSettings):
    y: ArrayLike = field(kw_only=False)
    workers: int | None = None


def _checked(
    s: _FbankSettings | _MfccSettings, use_log_fbank: bool, use_power: bool, num_ceps: int, cepstral_lifter: float
) -> KaldiOptions:
    rate = _inputs.finite_number(s.sr, "sr")
    if rate <= 0:
        raise ValueError(f"sr must be a positive rate in Hz, got {_inputs.shown(s.sr)}")
    length = int(rate * 0.001 * _inputs.finite_number(s.frame_length_ms, "frame_length_ms"))
    shift = int(rate * 0.001 * _inputs.finite_number(s.frame_shift_ms, "frame_shift_ms"))
    if length < 1 or shift < 1:
        raise ValueError(
            f"frame_length_ms={s.frame_length_ms} and frame_shift_ms={s.frame_shift_ms} at sr={rate} give "
            f"{length} and {shift} samples; both must be at least 1"
        )
    if length > 2**28:
        raise ValueError(f"frame_length_ms={s.frame_length_ms} gives {length} samples, more than 2**28")
    padded = 1 << (length - 1).bit_length() if s.round_to_power_of_two else length
    if padded < 2:
        raise ValueError(f"a frame of {length} sample(s) is too short for a spectrum; lengthen frame_length_ms")
    if not isinstance(s.window_type, str) or s.window_type not in _WINDOWS:
        raise ValueError(
            f"window_type={_inputs.shown(s.window_type)} is not a Kaldi window; use povey, hamming, hanning, "
            "rectangular, blackman or sine"
        )
    bins = _inputs.positive_int(s.num_mel_bins, "num_mel_bins")
    low, high = _inputs.finite_number(s.low_freq, "low_freq"), _inputs.finite_number(s.high_freq, "high_freq")
    nyquist = 0.5 * rate
    resolved = high if high > 0 else nyquist + high
    if low < 0 or not low < resolved or resolved > nyquist:
        raise ValueError(
            f"the mel band must satisfy 0 <= low_freq < high_freq <= {nyquist} Hz (high_freq <= 0 counts from "
            f"the Nyquist frequency); got low_freq={s.low_freq}, high_freq={s.high_freq} (resolved {resolved})"
        )
    ceps = 0 if num_ceps == 0 else _inputs.positive_int(num_ceps, "num_ceps")
    if ceps > bins:
        raise ValueError(f"num_ceps={ceps} exceeds num_mel_bins={bins}")
    lifter = _inputs.finite_number(cepstral_lifter, "cepstral_lifter")
    if lifter < 0:
        raise ValueError(f"cepstral_lifter must be >= 0 (0: none), got {_inputs.shown(cepstral_lifter)}")
    number = _inputs.finite_number
    native = _Native(
        rate, length, shift, bool(s.snip_edges), bool(s.round_to_power_of_two), number(s.dither, "dither"),
        number(s.preemphasis_coefficient, "preemphasis_coefficient"), bool(s.remove_dc_offset),
        _WINDOWS[s.window_type], number(s.blackman_coeff, "blackman_coeff"), bool(s.raw_energy), bool(s.use_energy),
        number(s.energy_floor, "energy_floor"), bool(use_log_fbank), bool(use_power), bins, low, high, ceps, lifter,
    )  # fmt: skip
    start = operator.index(s.seed)
    if not 0 <= start < 2**64:
        raise ValueError(f"seed must be in [0, 2**64), got {start}")
    width, pipeline = _pipeline(native, start)
    return KaldiOptions(length, shift, bool(s.snip_edges), width, pipeline)


@dataclass(frozen=True)
class _Native:
    """Checked options, by the names of the native record (KaldiFeatures::Options)."""

    sample_rate: float
    frame_length: int
    frame_shift: int
    snip_edges: bool
    round_to_power_of_two: bool
    dither: float
    preemphasis: float
    remove_dc: bool
    window: int
    blackman_coeff: float
    raw_energy: bool
    use_energy: bool
    energy_floor: float
    use_log_fbank: bool
    use_power: bool
    num_mel_bins: int
    low_freq: float
    high_freq: float
    num_ceps: int
    cepstral_lifter: float


@functools.lru_cache(maxsize=64)
def _pipeline(native: _Native, seed: int) -> tuple[int, arrays.PipelineOptions]:
    """(frame width, pipeline options) of checked settings, built once per setting.

    Built here so that settings Kaldi refuses (mel bins that cover no FFT bin
    among them) fail at the call with the class's message, not at a stream's
    first chunk; kept, as building the filters costs more than a short call.
    The options are never changed after.
    """
    record = arrays.KaldiFeaturesOptions()
    for name, value in vars(native).items():
        setattr(record, name, value)
    width: int = arrays.kaldi_width(record)
    pipeline = arrays.kaldi_pipeline(record)
    pipeline.seed = seed
    return width, pipeline


_FRAME_DOC = """
    y : array_like of int16, float32 or float64, shape (..., samples)
        Samples as Kaldi reads them, on the int16 scale: int16 PCM as it is
        (the same bits as those values in float32), or [-1, 1] audio
        multiplied by 32768 for the same log energies.
    sr : float
        Sample rate in Hz (Kaldi's ``sample_frequency``).
    frame_length_ms, frame_shift_ms : float, default 25 and 10
        Frame length and hop; ``int(sr * ms / 1000)`` samples.
    snip_edges : bool, default True
        True: only frames that lie wholly in the signal. False: one frame per
        ``frame_shift`` centred on it, the signal mirrored at both ends.
    round_to_power_of_two : bool, default True
        Zero-pad each frame to the next power of two for the FFT.
    dither : float, default 0.0
        Standard deviation of Gaussian noise added to every frame (Kaldi's
        default is 1.0). Reproducible: the same `seed` gives the same noise,
        in one call or in a stream.
    seed : int, default 0
    preemphasis_coefficient : float, default 0.97
    remove_dc_offset : bool, default True
    window_type : str, default "povey"
        povey, hamming, hanning, rectangular, blackman or sine.
    blackman_coeff : float, default 0.42
    raw_energy : bool, default True
        Energy before pre-emphasis and windowing (else after).
    energy_floor : float, default 0.0
        Floor on the energy before its log (0: none).
    num_mel_bins : int
    low_freq : float, default 20.0
    high_freq : float, default 0.0
        Upper band edge in Hz; <= 0 counts down from the Nyquist frequency.
    workers : int, optional
        Native threads for the rows of a batch; default one per core for a
        batch, one for a single signal."""


def compute(y: ArrayLike, opts: KaldiOptions, workers: int | None) -> NDArray[np.float32]:
    rows, batch = _inputs.signal_rows(y, int16_pcm=True)
    _inputs.refuse_channels_last(rows, batch, "y", frame=opts.frame_length)
    threads = _inputs.workers(workers, rows.shape[0])
    if not np.isfinite(rows).all():
        raise ValueError("y contains NaN or infinity; Kaldi features need finite samples")
    samples = rows if rows.dtype != np.int16 else rows.astype(np.float32)
    out: NDArray[np.float32] = arrays.pipeline_features(opts.pipeline, samples, threads)
    return out.reshape(batch + out.shape[1:])


@function_of(_FbankCall)
def kaldi_fbank(call: _FbankCall) -> NDArray[np.float32]:
    return compute(call.y, call.checked(), call.workers)


@function_of(_MfccCall)
def kaldi_mfcc(call: _MfccCall) -> NDArray[np.float32]:
    return compute(call.y, call.checked(), call.workers)


kaldi_fbank.__doc__ = f"""Kaldi's log mel filter-bank energies (compute-fbank-feats), time-major.

    Per frame: dither, DC removal, energy, pre-emphasis, window, zero-pad,
    power (or magnitude) spectrum, Kaldi's mel triangles, log floored at
    FLT_EPSILON. With `use_energy` the log energy comes first.

    Parameters
    ----------{_FRAME_DOC}
    use_log_fbank : bool, default True
    use_power : bool, default True
        Power spectrum (else magnitude).
    use_energy : bool, default False
    num_mel_bins : int, default 23

    Returns
    -------
    ndarray of float32, shape (..., frames, num_mel_bins + use_energy)
        Zero frames (a signal shorter than a frame with `snip_edges`) give an
        empty (..., 0, width) array.
    """

kaldi_mfcc.__doc__ = f"""Kaldi's MFCCs (compute-mfcc-feats), time-major.

    The frames of `kaldi_fbank`; orthonormal DCT-II of the log mel energies,
    first `num_ceps` kept, multiplied by Kaldi's lifter
    ``1 + Q/2 sin(pi i / Q)``; with `use_energy` (the default) coefficient 0
    is replaced by the log energy.

    Parameters
    ----------{_FRAME_DOC}
    use_energy : bool, default True
    num_ceps : int, default 13
    cepstral_lifter : float, default 22.0
        Q; 0 disables liftering.

    Returns
    -------
    ndarray of float32, shape (..., frames, num_ceps)
    """


class _KaldiStream(_FrameStream[np.float32]):
    """A Kaldi feature stream: the frame pipeline of the one-shot call, fed chunk by chunk."""

    def __init__(self, opts: KaldiOptions) -> None:
        super().__init__(arrays.FramePipeline(opts.pipeline), opts.width, frame=opts.frame_length, int16_pcm=True)

    def _items(self, out: NDArray[np.float32]) -> NDArray[np.float32]:
        return out


class KaldiFbankStream(_KaldiStream):
    """`kaldi_fbank` of a signal given in chunks, equal to the one-shot result.

    ``np.concatenate([s.process(c) for c in chunks] + [s.flush()], axis=-2)``
    equals ``kaldi_fbank(np.concatenate(chunks, axis=-1), **settings)`` bit
    for bit, dither included, for any chunk sizes: both run the same native
    frame pipeline. Keyword arguments are those of `kaldi_fbank` (without
    `workers`). A frame comes out with the chunk that holds its last sample;
    with ``snip_edges=False`` the last frames mirror the signal's end, so
    they come from `flush`. A call costs the arithmetic of its frames and a
    few microseconds; memory holds about a frame and a hop of samples.
    Threads, errors and `reset` as in `STFTStream`.
    """

    _name = "KaldiFbankStream"

    @init_of(_FbankSettings)
    def __init__(self, settings: _FbankSettings) -> None:
        super().__init__(settings.checked())


class KaldiMfccStream(_KaldiStream):
    """`kaldi_mfcc` of a signal given in chunks, equal to the one-shot result.

    As `KaldiFbankStream`; keyword arguments are those of `kaldi_mfcc`
    (without `workers`).
    """

    _name = "KaldiMfccStream"

    @init_of(_MfccSettings)
    def __init__(self, settings: _MfccSettings) -> None:
        super().__init__(settings.checked())
