"""Kaldi's filter-bank and MFCC features on arrays.

Kaldi's definitions (compute-fbank-feats / compute-mfcc-feats, as
kaldi-native-fbank and torchaudio.compliance.kaldi implement them), with
their option names; `dither` defaults to 0 so that features are
reproducible. Frames are cut, conditioned and transformed in float64 and
returned as float32.
"""

from __future__ import annotations

import math
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs

WindowName = Literal["povey", "hamming", "hanning", "hann", "rectangular", "blackman", "sine"]

# Kaldi floors energies at FLT_EPSILON before taking their log.
_EPSILON = float(np.finfo(np.float32).eps)


def _kaldi_window(kind: str, length: int, blackman_coeff: float) -> NDArray[np.float64]:
    if length == 1:
        return np.ones(1)
    a = 2.0 * math.pi / (length - 1)
    i = np.arange(length, dtype=np.float64)
    if kind in ("hanning", "hann"):
        return 0.5 - 0.5 * np.cos(a * i)
    if kind == "hamming":
        return 0.54 - 0.46 * np.cos(a * i)
    if kind == "povey":
        return np.power(0.5 - 0.5 * np.cos(a * i), 0.85)
    if kind == "rectangular":
        return np.ones(length)
    if kind == "blackman":
        b = float(np.float32(blackman_coeff))
        return b - 0.5 * np.cos(a * i) + (0.5 - b) * np.cos(2.0 * a * i)
    if kind == "sine":
        return np.sin(a * i / 2.0)
    raise ValueError(
        f"window_type={kind!r} is not a Kaldi window; use povey, hamming, hanning, rectangular, blackman or sine"
    )


def _mel(freq: NDArray[np.float32] | float) -> NDArray[np.float32]:
    # Single precision step by step, as Kaldi: 1127 logf(1 + f / 700). The
    # narrowest triangles' weights hang on these roundings.
    f = np.float32(freq)
    mel: NDArray[np.float32] = np.float32(1127.0) * np.log(np.float32(1.0) + f / np.float32(700.0)).astype(np.float32)
    return mel


def kaldi_mel_banks(
    *, num_bins: int, padded_length: int, sr: float, low_freq: float, high_freq: float
) -> NDArray[np.float32]:
    """Kaldi's triangular mel filters, (num_bins, padded_length // 2 + 1), in float32 as Kaldi."""
    nyquist = 0.5 * sr
    high = high_freq if high_freq > 0 else nyquist + high_freq
    if low_freq < 0 or not low_freq < high or high > nyquist:
        raise ValueError(
            f"the mel band must satisfy 0 <= low_freq < high_freq <= {nyquist} Hz (high_freq <= 0 counts from "
            f"the Nyquist frequency); got low_freq={low_freq}, high_freq={high_freq} (resolved {high})"
        )
    bins = padded_length // 2
    mel_low, mel_high = _mel(low_freq), _mel(high)
    delta = (mel_high - mel_low) / np.float32(num_bins + 1)
    mels = _mel(np.float32(sr / padded_length) * np.arange(bins, dtype=np.float32))
    banks = np.zeros((num_bins, bins + 1), dtype=np.float32)
    for b in range(num_bins):
        left = mel_low + np.float32(b) * delta
        center = mel_low + np.float32(b + 1) * delta
        right = mel_low + np.float32(b + 2) * delta
        inside = (mels > left) & (mels < right)
        rising = (mels - left) / (center - left)
        falling = (right - mels) / (right - center)
        banks[b, :bins] = np.where(inside, np.where(mels <= center, rising, falling), 0.0)
    return banks


@dataclass(frozen=True)
class KaldiOptions:
    """Checked options; lengths in samples."""

    sr: float
    frame_length: int
    frame_shift: int
    padded_length: int
    snip_edges: bool
    dither: float
    seed: int
    preemphasis: float
    remove_dc: bool
    window: NDArray[np.float64]
    raw_energy: bool
    use_energy: bool
    log_energy_floor: float | None
    banks: NDArray[np.float64]


def _number(value: object, name: str) -> float:
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return number


def options(
    *,
    sr: float,
    frame_length_ms: float,
    frame_shift_ms: float,
    snip_edges: bool,
    round_to_power_of_two: bool,
    dither: float,
    seed: int,
    preemphasis_coefficient: float,
    remove_dc_offset: bool,
    window_type: str,
    blackman_coeff: float,
    raw_energy: bool,
    use_energy: bool,
    energy_floor: float,
    num_mel_bins: int,
    low_freq: float,
    high_freq: float,
) -> KaldiOptions:
    rate = _number(sr, "sr")
    if rate <= 0:
        raise ValueError(f"sr must be a positive rate in Hz, got {sr!r}")
    length = int(rate * 0.001 * _number(frame_length_ms, "frame_length_ms"))
    shift = int(rate * 0.001 * _number(frame_shift_ms, "frame_shift_ms"))
    if length < 1 or shift < 1:
        raise ValueError(
            f"frame_length_ms={frame_length_ms} and frame_shift_ms={frame_shift_ms} at sr={rate} give "
            f"{length} and {shift} samples; both must be at least 1"
        )
    padded = 1 << (length - 1).bit_length() if round_to_power_of_two else length
    if padded < 2:
        raise ValueError(f"a frame of {length} sample(s) is too short for a spectrum; lengthen frame_length_ms")
    bins = _inputs.positive_int(num_mel_bins, "num_mel_bins")
    floor = _number(energy_floor, "energy_floor")
    banks = kaldi_mel_banks(
        num_bins=bins,
        padded_length=padded,
        sr=rate,
        low_freq=_number(low_freq, "low_freq"),
        high_freq=_number(high_freq, "high_freq"),
    )
    return KaldiOptions(
        sr=rate,
        frame_length=length,
        frame_shift=shift,
        padded_length=padded,
        snip_edges=bool(snip_edges),
        dither=_number(dither, "dither"),
        seed=int(seed),
        preemphasis=_number(preemphasis_coefficient, "preemphasis_coefficient"),
        remove_dc=bool(remove_dc_offset),
        window=_kaldi_window(str(window_type), length, _number(blackman_coeff, "blackman_coeff")),
        raw_energy=bool(raw_energy),
        use_energy=bool(use_energy),
        log_energy_floor=math.log(floor) if floor > 0 else None,
        banks=banks.astype(np.float64),
    )


def frame_count(samples: int, opts: KaldiOptions) -> int:
    if opts.snip_edges:
        return 0 if samples < opts.frame_length else 1 + (samples - opts.frame_length) // opts.frame_shift
    return (samples + opts.frame_shift // 2) // opts.frame_shift


def frame_indices(samples: int, first: int, count: int, opts: KaldiOptions) -> NDArray[np.int64]:
    """Sample index of every point of frames first .. first+count, mirrored into [0, samples)."""
    f = np.arange(first, first + count, dtype=np.int64)[:, None]
    start = f * opts.frame_shift
    if not opts.snip_edges:
        start = start + opts.frame_shift // 2 - opts.frame_length // 2
    s = start + np.arange(opts.frame_length, dtype=np.int64)
    # Kaldi reflects as often as it takes: -1 -> 0, samples -> samples - 1.
    while True:
        low, high = s < 0, s >= samples
        if not (low.any() or high.any()):
            return s
        s = np.where(low, -s - 1, np.where(high, 2 * samples - 1 - s, s))


def _splitmix(x: NDArray[np.uint64]) -> NDArray[np.uint64]:
    x = x + np.uint64(0x9E3779B97F4A7C15)
    x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def dither_noise(first: int, count: int, opts: KaldiOptions, row: int) -> NDArray[np.float64]:
    """Gaussian noise for frames first .. first+count of one row, scaled by dither.

    Drawn from a counter-based generator keyed by (seed, row, frame, sample),
    so that a stream and a one-shot call dither every frame alike.
    """
    key = _splitmix(np.array([opts.seed & (2**64 - 1)], dtype=np.uint64) ^ _splitmix(np.array([row], np.uint64)))
    frame = np.arange(first, first + count, dtype=np.uint64)[:, None]
    point = frame * np.uint64(opts.frame_length) + np.arange(opts.frame_length, dtype=np.uint64)
    counter = (key + point * np.uint64(2)).astype(np.uint64)
    scale = 2.0**-53
    u1 = (_splitmix(counter) >> np.uint64(11)).astype(np.float64) * scale
    u2 = (_splitmix((counter + np.uint64(1)).astype(np.uint64)) >> np.uint64(11)).astype(np.float64) * scale
    noise: NDArray[np.float64] = np.sqrt(-2.0 * np.log1p(-u1)) * np.cos(2.0 * math.pi * u2)
    return opts.dither * noise


def spectra(frames: NDArray[np.float64], opts: KaldiOptions) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """(power spectra, log energies) of (..., frames, frame_length) sample frames."""
    x = frames
    if opts.remove_dc:
        x = x - x.mean(axis=-1, keepdims=True)
    energy = np.einsum("...i,...i->...", x, x)
    if opts.preemphasis != 0.0:
        shifted = np.concatenate([x[..., :1], x[..., :-1]], axis=-1)
        x = x - opts.preemphasis * shifted
    x = x * opts.window
    if not opts.raw_energy:
        energy = np.einsum("...i,...i->...", x, x)
    log_energy = np.log(np.maximum(energy, _EPSILON))
    if opts.log_energy_floor is not None:
        log_energy = np.maximum(log_energy, opts.log_energy_floor)
    spectrum = np.fft.rfft(x, n=opts.padded_length, axis=-1)
    power = spectrum.real**2 + spectrum.imag**2
    return power, log_energy


def mel_energies(power: NDArray[np.float64], opts: KaldiOptions) -> NDArray[np.float64]:
    # Filters of one parity never overlap (each ends where the next but one
    # starts), so each parity is one weighting and one segmented sum. Unlike
    # a BLAS product, a frame's sums then never depend on how many frames
    # are computed together: streams equal one-shot calls.
    banks = opts.banks
    out = np.zeros(power.shape[:-1] + (banks.shape[0],))
    for parity in (0, 1):
        rows = banks[parity::2]
        support = rows != 0
        used = support.any(axis=1)
        if not used.any():
            continue
        starts = support[used].argmax(axis=1)
        weighted = power * rows.sum(axis=0)
        sums = np.add.reduceat(weighted, starts, axis=-1)
        out[..., np.flatnonzero(used) * 2 + parity] = sums
    return out


def _dct_matrix(num_ceps: int, num_bins: int) -> NDArray[np.float64]:
    k = np.arange(num_ceps, dtype=np.float64)[:, None]
    n = np.arange(num_bins, dtype=np.float64)
    m = math.sqrt(2.0 / num_bins) * np.cos(math.pi / num_bins * (n + 0.5) * k)
    m[0] = math.sqrt(1.0 / num_bins)
    return m


@dataclass(frozen=True)
class Features:
    """What turns conditioned frames into one kind of feature vector."""

    opts: KaldiOptions
    mfcc: bool
    use_log_fbank: bool = True
    use_power: bool = True
    dct: NDArray[np.float64] | None = None
    lifter: NDArray[np.float64] | None = None

    @property
    def width(self) -> int:
        inner = int(self.dct.shape[0] if self.dct is not None else self.opts.banks.shape[0])
        return inner + (1 if self.opts.use_energy and not self.mfcc else 0)

    def of_samples(self, samples: NDArray[np.float64], first: int, count: int, row: int) -> NDArray[np.float32]:
        """Features of frames first .. first+count given their (count, frame_length) samples."""
        if self.opts.dither != 0.0:
            samples = samples + dither_noise(first, count, self.opts, row)
        power, log_energy = spectra(samples, self.opts)
        if not self.use_power:
            power = np.sqrt(power)
        mel = mel_energies(power, self.opts)
        if self.use_log_fbank or self.mfcc:
            mel = np.log(np.maximum(mel, _EPSILON))
        if self.dct is not None:
            out = np.einsum("...b,cb->...c", mel, self.dct)
            if self.lifter is not None:
                out = out * self.lifter
            if self.opts.use_energy:
                out[..., 0] = log_energy
        elif self.opts.use_energy:
            out = np.concatenate([log_energy[..., None], mel], axis=-1)
        else:
            out = mel
        result: NDArray[np.float32] = out.astype(np.float32)
        return result

    def of_signal(self, row: NDArray[np.float64], index: int) -> NDArray[np.float32]:
        count = frame_count(row.shape[0], self.opts)
        if count == 0:
            return np.zeros((0, self.width), dtype=np.float32)
        idx = frame_indices(row.shape[0], 0, count, self.opts)
        return self.of_samples(row[idx], 0, count, index)


_FRAME_DOC = """
    y : array_like of float32 or float64, shape (..., samples)
        Samples as Kaldi reads them: kaldi-native-fbank and Kaldi itself take
        int16-scaled values, so multiply [-1, 1] audio by 32768 for the same
        log energies.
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
        Threads for the rows of a batch; default one per core for a batch."""


def _common(
    sr: float,
    frame_length_ms: float,
    frame_shift_ms: float,
    snip_edges: bool,
    round_to_power_of_two: bool,
    dither: float,
    seed: int,
    preemphasis_coefficient: float,
    remove_dc_offset: bool,
    window_type: str,
    blackman_coeff: float,
    raw_energy: bool,
    use_energy: bool,
    energy_floor: float,
    num_mel_bins: int,
    low_freq: float,
    high_freq: float,
) -> KaldiOptions:
    return options(
        sr=sr,
        frame_length_ms=frame_length_ms,
        frame_shift_ms=frame_shift_ms,
        snip_edges=snip_edges,
        round_to_power_of_two=round_to_power_of_two,
        dither=dither,
        seed=seed,
        preemphasis_coefficient=preemphasis_coefficient,
        remove_dc_offset=remove_dc_offset,
        window_type=window_type,
        blackman_coeff=blackman_coeff,
        raw_energy=raw_energy,
        use_energy=use_energy,
        energy_floor=energy_floor,
        num_mel_bins=num_mel_bins,
        low_freq=low_freq,
        high_freq=high_freq,
    )


def fbank_features(
    *,
    sr: float,
    frame_length_ms: float = 25.0,
    frame_shift_ms: float = 10.0,
    snip_edges: bool = True,
    round_to_power_of_two: bool = True,
    dither: float = 0.0,
    seed: int = 0,
    preemphasis_coefficient: float = 0.97,
    remove_dc_offset: bool = True,
    window_type: WindowName = "povey",
    blackman_coeff: float = 0.42,
    raw_energy: bool = True,
    use_energy: bool = False,
    energy_floor: float = 0.0,
    use_log_fbank: bool = True,
    use_power: bool = True,
    num_mel_bins: int = 23,
    low_freq: float = 20.0,
    high_freq: float = 0.0,
) -> Features:
    opts = _common(
        sr, frame_length_ms, frame_shift_ms, snip_edges, round_to_power_of_two, dither, seed,
        preemphasis_coefficient, remove_dc_offset, window_type, blackman_coeff, raw_energy, use_energy,
        energy_floor, num_mel_bins, low_freq, high_freq,
    )  # fmt: skip
    return Features(opts, mfcc=False, use_log_fbank=bool(use_log_fbank), use_power=bool(use_power))


def mfcc_features(
    *,
    sr: float,
    frame_length_ms: float = 25.0,
    frame_shift_ms: float = 10.0,
    snip_edges: bool = True,
    round_to_power_of_two: bool = True,
    dither: float = 0.0,
    seed: int = 0,
    preemphasis_coefficient: float = 0.97,
    remove_dc_offset: bool = True,
    window_type: WindowName = "povey",
    blackman_coeff: float = 0.42,
    raw_energy: bool = True,
    use_energy: bool = True,
    energy_floor: float = 0.0,
    num_mel_bins: int = 23,
    num_ceps: int = 13,
    cepstral_lifter: float = 22.0,
    low_freq: float = 20.0,
    high_freq: float = 0.0,
) -> Features:
    opts = _common(
        sr, frame_length_ms, frame_shift_ms, snip_edges, round_to_power_of_two, dither, seed,
        preemphasis_coefficient, remove_dc_offset, window_type, blackman_coeff, raw_energy, use_energy,
        energy_floor, num_mel_bins, low_freq, high_freq,
    )  # fmt: skip
    ceps = _inputs.positive_int(num_ceps, "num_ceps")
    bins = opts.banks.shape[0]
    if ceps > bins:
        raise ValueError(f"num_ceps={ceps} exceeds num_mel_bins={bins}")
    q = _number(cepstral_lifter, "cepstral_lifter")
    lifter = 1.0 + 0.5 * q * np.sin(math.pi * np.arange(ceps) / q) if q != 0.0 else None
    return Features(opts, mfcc=True, dct=_dct_matrix(ceps, bins), lifter=lifter)


def compute(y: ArrayLike, features: Features, workers: int | None) -> NDArray[np.float32]:
    rows, batch = _inputs.signal_rows(y)
    threads = _inputs.workers(workers, rows.shape[0])
    if not np.isfinite(rows).all():
        raise ValueError("y contains NaN or infinity; Kaldi features need finite samples")
    data = rows.astype(np.float64)
    if threads > 1:
        # NumPy's FFT and ufuncs release the interpreter lock on whole frames.
        with ThreadPoolExecutor(max_workers=threads) as pool:
            outs = list(pool.map(lambda i: features.of_signal(data[i], i), range(data.shape[0])))
    else:
        outs = [features.of_signal(data[i], i) for i in range(data.shape[0])]
    out = np.stack(outs) if outs else np.zeros((0, 0, features.width), dtype=np.float32)
    return out.reshape(batch + out.shape[1:])


def kaldi_fbank(
    y: ArrayLike,
    *,
    sr: float,
    frame_length_ms: float = 25.0,
    frame_shift_ms: float = 10.0,
    snip_edges: bool = True,
    round_to_power_of_two: bool = True,
    dither: float = 0.0,
    seed: int = 0,
    preemphasis_coefficient: float = 0.97,
    remove_dc_offset: bool = True,
    window_type: WindowName = "povey",
    blackman_coeff: float = 0.42,
    raw_energy: bool = True,
    use_energy: bool = False,
    energy_floor: float = 0.0,
    use_log_fbank: bool = True,
    use_power: bool = True,
    num_mel_bins: int = 23,
    low_freq: float = 20.0,
    high_freq: float = 0.0,
    workers: int | None = None,
) -> NDArray[np.float32]:
    features = fbank_features(
        sr=sr, frame_length_ms=frame_length_ms, frame_shift_ms=frame_shift_ms, snip_edges=snip_edges,
        round_to_power_of_two=round_to_power_of_two, dither=dither, seed=seed,
        preemphasis_coefficient=preemphasis_coefficient, remove_dc_offset=remove_dc_offset,
        window_type=window_type, blackman_coeff=blackman_coeff, raw_energy=raw_energy, use_energy=use_energy,
        energy_floor=energy_floor, use_log_fbank=use_log_fbank, use_power=use_power, num_mel_bins=num_mel_bins,
        low_freq=low_freq, high_freq=high_freq,
    )  # fmt: skip
    return compute(y, features, workers)


def kaldi_mfcc(
    y: ArrayLike,
    *,
    sr: float,
    frame_length_ms: float = 25.0,
    frame_shift_ms: float = 10.0,
    snip_edges: bool = True,
    round_to_power_of_two: bool = True,
    dither: float = 0.0,
    seed: int = 0,
    preemphasis_coefficient: float = 0.97,
    remove_dc_offset: bool = True,
    window_type: WindowName = "povey",
    blackman_coeff: float = 0.42,
    raw_energy: bool = True,
    use_energy: bool = True,
    energy_floor: float = 0.0,
    num_mel_bins: int = 23,
    num_ceps: int = 13,
    cepstral_lifter: float = 22.0,
    low_freq: float = 20.0,
    high_freq: float = 0.0,
    workers: int | None = None,
) -> NDArray[np.float32]:
    features = mfcc_features(
        sr=sr, frame_length_ms=frame_length_ms, frame_shift_ms=frame_shift_ms, snip_edges=snip_edges,
        round_to_power_of_two=round_to_power_of_two, dither=dither, seed=seed,
        preemphasis_coefficient=preemphasis_coefficient, remove_dc_offset=remove_dc_offset,
        window_type=window_type, blackman_coeff=blackman_coeff, raw_energy=raw_energy, use_energy=use_energy,
        energy_floor=energy_floor, num_mel_bins=num_mel_bins, num_ceps=num_ceps,
        cepstral_lifter=cepstral_lifter, low_freq=low_freq, high_freq=high_freq,
    )  # fmt: skip
    return compute(y, features, workers)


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


class _KaldiStream:
    """A Kaldi feature stream: chunk checks, the lock and the open/closed state."""

    _name = "stream"

    def __init__(self, features: Features) -> None:
        self._features = features
        self._lock = threading.Lock()
        self.reset()

    def reset(self) -> None:
        """Forget the signal (flushed or not) and start a new one, settings kept."""
        self._batch: tuple[int, ...] | None = None
        self._dtype: np.dtype[Any] | None = None
        self._buffer = np.zeros((0, 0))
        self._base = 0  # absolute index of the buffer's first sample
        self._received = 0
        self._next = 0  # first frame not yet returned
        self._closed = False

    @property
    def closed(self) -> bool:
        """True after `flush` until `reset`."""
        return self._closed

    def _check_layout(self, rows: _inputs.Rows, batch: tuple[int, ...]) -> None:
        if self._batch is not None and batch != self._batch:
            raise ValueError(
                f"chunk has leading shape {batch}, but the stream started with {self._batch} "
                "(channels are fixed by the first chunk; call reset() to start a new signal)"
            )
        if self._dtype is not None and rows.dtype != self._dtype:
            raise TypeError(
                f"chunk is {rows.dtype}, but the stream started with {self._dtype} chunks; "
                "keep one dtype per stream (or call reset())"
            )

    def _frames(self, count: int, total: int | None) -> NDArray[np.float32]:
        """Frames next .. next+count; `total` is the signal length once it is known."""
        opts = self._features.opts
        rows = self._buffer.shape[0]
        out = np.zeros((rows, count, self._features.width), dtype=np.float32)
        if count:
            # While the end is unknown no index reaches past it, so mirroring
            # against a huge length only reflects the start.
            idx = frame_indices(total if total is not None else 2**62, self._next, count, opts) - self._base
            for r in range(rows):
                out[r] = self._features.of_samples(self._buffer[r][idx], self._next, count, r)
        self._next += count
        return out

    def _trim(self) -> None:
        opts = self._features.opts
        start = self._next * opts.frame_shift
        if not opts.snip_edges:
            start += opts.frame_shift // 2 - opts.frame_length // 2
        # The signal's end may mirror back up to frame_length samples.
        keep = max(0, min(start, self._received - opts.frame_length))
        if keep > self._base:
            self._buffer = self._buffer[:, keep - self._base :]
            self._base = keep

    def _ready(self) -> int:
        """Frames that the samples received so far complete, the end unknown."""
        opts = self._features.opts
        last_sample = self._received - 1
        lead = 0 if opts.snip_edges else opts.frame_shift // 2 - opts.frame_length // 2
        # Frame f is complete once its last sample f*shift + lead + length - 1 has come.
        complete = (last_sample - lead - opts.frame_length + 1) // opts.frame_shift + 1
        if not opts.snip_edges:
            # A frame that reaches before the start reads mirrored samples:
            # those must have come too, which the first frame's extent ensures.
            complete = min(complete, frame_count(self._received, opts) - 1)
        return max(0, complete - self._next)

    def process(self, chunk: ArrayLike) -> NDArray[np.float32]:
        """The frames that `chunk` completes.

        Parameters
        ----------
        chunk : array_like of float32 or float64, shape (..., samples)
            The next samples; any number, 0 included. Leading axes are
            channels, fixed (with the dtype) by the first chunk.

        Returns
        -------
        ndarray of float32, shape (..., frames, width)
            Time-major; frames may be 0.
        """
        with self._lock:
            if self._closed:
                raise RuntimeError(f"{self._name}.process() after flush(); call reset() to start a new signal")
            rows, batch = _inputs.signal_rows(chunk, "chunk")
            self._check_layout(rows, batch)
            if not np.isfinite(rows).all():
                raise ValueError("chunk contains NaN or infinity; Kaldi features need finite samples")
            if self._batch is None:
                self._buffer = np.zeros((rows.shape[0], 0))
            self._batch, self._dtype = batch, rows.dtype
            self._buffer = np.concatenate([self._buffer, rows.astype(np.float64)], axis=1)
            self._received += rows.shape[1]
            out = self._frames(self._ready(), None)
            self._trim()
            return out.reshape(batch + out.shape[1:])

    def flush(self) -> NDArray[np.float32]:
        """The frames that need the signal's end; closes the stream.

        Returns
        -------
        ndarray of float32, shape (..., frames, width)
            With no chunk processed, shape (0, width).
        """
        with self._lock:
            if self._closed:
                raise RuntimeError(f"{self._name}.flush() after flush(); call reset() to start a new signal")
            self._closed = True
            if self._batch is None:
                return np.zeros((0, self._features.width), dtype=np.float32)
            count = frame_count(self._received, self._features.opts) - self._next
            out = self._frames(max(0, count), self._received)
            return out.reshape(self._batch + out.shape[1:])


class KaldiFbankStream(_KaldiStream):
    """`kaldi_fbank` of a signal given in chunks, equal to the one-shot result.

    ``np.concatenate([s.process(c) for c in chunks] + [s.flush()], axis=-2)``
    equals ``kaldi_fbank(np.concatenate(chunks, axis=-1), **settings)`` bit
    for bit, dither included, for any chunk sizes. Keyword arguments are
    those of `kaldi_fbank` (without `workers`). With ``snip_edges=False`` the
    last frames mirror the signal's end, so they come from `flush`.
    """

    _name = "KaldiFbankStream"

    def __init__(
        self,
        *,
        sr: float,
        frame_length_ms: float = 25.0,
        frame_shift_ms: float = 10.0,
        snip_edges: bool = True,
        round_to_power_of_two: bool = True,
        dither: float = 0.0,
        seed: int = 0,
        preemphasis_coefficient: float = 0.97,
        remove_dc_offset: bool = True,
        window_type: WindowName = "povey",
        blackman_coeff: float = 0.42,
        raw_energy: bool = True,
        use_energy: bool = False,
        energy_floor: float = 0.0,
        use_log_fbank: bool = True,
        use_power: bool = True,
        num_mel_bins: int = 23,
        low_freq: float = 20.0,
        high_freq: float = 0.0,
    ) -> None:
        super().__init__(
            fbank_features(
                sr=sr, frame_length_ms=frame_length_ms, frame_shift_ms=frame_shift_ms, snip_edges=snip_edges,
                round_to_power_of_two=round_to_power_of_two, dither=dither, seed=seed,
                preemphasis_coefficient=preemphasis_coefficient, remove_dc_offset=remove_dc_offset,
                window_type=window_type, blackman_coeff=blackman_coeff, raw_energy=raw_energy,
                use_energy=use_energy, energy_floor=energy_floor, use_log_fbank=use_log_fbank,
                use_power=use_power, num_mel_bins=num_mel_bins, low_freq=low_freq, high_freq=high_freq,
            )
        )  # fmt: skip


class KaldiMfccStream(_KaldiStream):
    """`kaldi_mfcc` of a signal given in chunks, equal to the one-shot result.

    As `KaldiFbankStream`; keyword arguments are those of `kaldi_mfcc`
    (without `workers`).
    """

    _name = "KaldiMfccStream"

    def __init__(
        self,
        *,
        sr: float,
        frame_length_ms: float = 25.0,
        frame_shift_ms: float = 10.0,
        snip_edges: bool = True,
        round_to_power_of_two: bool = True,
        dither: float = 0.0,
        seed: int = 0,
        preemphasis_coefficient: float = 0.97,
        remove_dc_offset: bool = True,
        window_type: WindowName = "povey",
        blackman_coeff: float = 0.42,
        raw_energy: bool = True,
        use_energy: bool = True,
        energy_floor: float = 0.0,
        num_mel_bins: int = 23,
        num_ceps: int = 13,
        cepstral_lifter: float = 22.0,
        low_freq: float = 20.0,
        high_freq: float = 0.0,
    ) -> None:
        super().__init__(
            mfcc_features(
                sr=sr, frame_length_ms=frame_length_ms, frame_shift_ms=frame_shift_ms, snip_edges=snip_edges,
                round_to_power_of_two=round_to_power_of_two, dither=dither, seed=seed,
                preemphasis_coefficient=preemphasis_coefficient, remove_dc_offset=remove_dc_offset,
                window_type=window_type, blackman_coeff=blackman_coeff, raw_energy=raw_energy,
                use_energy=use_energy, energy_floor=energy_floor, num_mel_bins=num_mel_bins, num_ceps=num_ceps,
                cepstral_lifter=cepstral_lifter, low_freq=low_freq, high_freq=high_freq,
            )
        )  # fmt: skip
