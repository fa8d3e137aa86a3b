"""The work on one recording, as a worker process runs it.

A short recording is read, resampled and computed in one call each. A long
one is read in blocks and pushed through the streaming resampler (and a
feature stream where the options allow one), so it costs one block plus its
result, not the whole signal; the streams give the one-call functions'
results bit for bit.
"""

from __future__ import annotations

import os
import pathlib
import struct
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import soundfile  # type: ignore[import-untyped]
from numpy.typing import NDArray

import speech_dsp

from ._corpus import Recording
from ._files import write_all
from ._kinds import KINDS, Kind

# Frames read at a time: 1 MiB of mono float32, large enough that the
# per-block Python work is lost in the signal processing.
BLOCK = 1 << 18
# A recording of up to this many samples (all channels; 16 MiB as float32,
# 87 s of 48 kHz mono) is read, resampled and computed in one call each:
# a stream's per-call work and its filter design (the one-call resampler
# keeps recent filters between recordings) cost more than the signal.
_WHOLE_READ_SAMPLES = 1 << 22
# A longer one is read in blocks through the streaming resampler; up to this
# many resampled samples (32 MiB) are gathered for one feature call, beyond
# it they go through the kind's stream. All give the same bits.
_WHOLE_SIGNAL_SAMPLES = 1 << 23
_FLOAT_SUBTYPES = frozenset({"FLOAT", "DOUBLE"})
_FROM_INT16 = np.float32(2.0**-15)


@dataclass(frozen=True)
class FeatureJob:
    recording: Recording
    kind: str
    options: dict[str, Any]
    sample_rate: int
    # The .npy to write; None to hand the matrix back (it goes into the ark).
    target: str | None


@dataclass(frozen=True)
class ResampleJob:
    recording: Recording
    sample_rate: int
    quality: speech_dsp._resampling.Quality
    format: str | None
    subtype: str | None
    target: str


@dataclass
class Outcome:
    """What a job did: `record` for the manifest, or `error` with the reason."""

    recording: Recording
    record: dict[str, Any] = field(default_factory=dict)
    error: str | None = None
    # The feature matrix for the ark, in row blocks.
    pieces: list[NDArray[np.float32]] | None = None


def one_thread(job: FeatureJob | ResampleJob) -> bool:
    """Whether the job computes on one thread in any process, so that the
    command's own process can take it beside its workers without
    oversubscribing the cores."""
    return isinstance(job, ResampleJob) or not KINDS[job.kind].frame_threads


def run(job: FeatureJob | ResampleJob) -> Outcome:
    """Runs one job; any failure becomes the outcome's error, so that one bad file stops nothing else."""
    try:
        if isinstance(job, FeatureJob):
            return _features(job)
        return _resample(job)
    except Exception as error:  # reported by path and reason; the run goes on
        return Outcome(job.recording, error=f"{type(error).__name__}: {error}")


def partial_name(target: pathlib.Path) -> pathlib.Path:
    """Where an output is written before it is complete; renamed to `target` then."""
    return target.with_name(f".{target.name}.{os.getpid()}.partial")


def _record(recording: Recording, audio: soundfile.SoundFile, frames: int, location: str) -> dict[str, Any]:
    return {
        "id": recording.id,
        "source": recording.source,
        "sample_rate": audio.samplerate,
        "channels": audio.channels,
        "duration": audio.frames / audio.samplerate,
        "frames": frames,
        "location": location,
    }


def _read_dtype(audio: soundfile.SoundFile) -> str:
    """16-bit PCM is read as integers, half the bytes of floats and no
    conversion in the decoder, and converted once by the reader's caller:
    libsndfile's float samples are those integers times 2^-15, exactly."""
    return "int16" if audio.subtype == "PCM_16" else "float32"


class _Mono:
    """Channels averaged, at the scale the feature wants (Kaldi's: int16's).

    A power-of-two scale passes exactly through the mean, the resampler and
    the features, so the bits are those of reading floats and scaling at the
    end.
    """

    def __init__(self, audio: soundfile.SoundFile, *, int16_scale: bool) -> None:
        self.dtype = _read_dtype(audio)
        read_scale = 32768.0 if self.dtype == "int16" else 1.0
        self._factor = np.float32((32768.0 if int16_scale else 1.0) / read_scale)

    def __call__(self, block: NDArray[Any]) -> NDArray[np.float32]:
        """(frames, channels) as read, which may be overwritten -> (frames,) float32."""
        samples = block.astype(np.float32, copy=False)
        mono = samples[:, 0] if samples.shape[1] == 1 else samples.mean(axis=1, dtype=np.float32)
        if self._factor != 1:
            mono *= self._factor  # in place: the block is consumed
        return mono


def _features(job: FeatureJob) -> Outcome:
    kind = KINDS[job.kind]
    with soundfile.SoundFile(job.recording.source) as audio:
        if job.target is None:  # for the ark: handed back in pieces, never copied into one array
            pieces: list[NDArray[np.float32]] = []
            _compute(audio, kind, job, pieces.append)
            frames = sum(len(p) for p in pieces if p.ndim == 2)
            return Outcome(job.recording, _record(job.recording, audio, frames, ""), pieces=pieces)
        target = pathlib.Path(job.target)
        rows = 0

        def save(partial: pathlib.Path) -> None:
            nonlocal rows
            fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
            try:
                npy = NpyWriter(fd)
                _compute(audio, kind, job, npy.add)
                rows = npy.close()
            finally:
                os.close(fd)

        _write_atomically(target, save)
        return Outcome(job.recording, _record(job.recording, audio, rows, str(target)))


def _compute(
    audio: soundfile.SoundFile, kind: Kind, job: FeatureJob, add: Callable[[NDArray[np.float32]], None]
) -> None:
    """Gives `add` the feature matrix of the recording, in row blocks."""
    mono = _Mono(audio, int16_scale=kind.int16_scale)
    if audio.frames * audio.channels <= _WHOLE_READ_SAMPLES:
        signal = mono(audio.read(dtype=mono.dtype, always_2d=True))
        if audio.samplerate != job.sample_rate:
            signal = speech_dsp.resample(signal, audio.samplerate, job.sample_rate, quality="best", workers=1)
        add(_one_call(kind, job.options, job.sample_rate, signal))
        return
    resampler = _resampler(audio.samplerate, job.sample_rate, "best")
    short = audio.frames * job.sample_rate <= _WHOLE_SIGNAL_SAMPLES * audio.samplerate
    features = _FeaturePipe(kind, job.options, job.sample_rate, stream=not short)
    for block in audio.blocks(BLOCK, dtype=mono.dtype, always_2d=True):
        samples = mono(block)
        add(features.process(samples if resampler is None else resampler.process(samples)))
    if resampler is not None:
        add(features.process(resampler.flush()))
    add(features.flush())


def _one_call(kind: Kind, options: dict[str, Any], rate: int, signal: NDArray[np.float32]) -> NDArray[np.float32]:
    rates = {} if kind.fixed_rate else {"sr": rate}
    return kind.function(signal, **rates, **options, workers=1)


class NpyWriter:
    """A float32 (rows, columns) .npy written piece by piece.

    The header, whose row count is known only at the end, has a fixed
    length. One piece is held back, so that a matrix that comes whole (the
    common case) goes out with its header in one write.
    """

    _HEADER_LENGTH = 128  # magic, version, length and the padded dictionary: a multiple of 64

    def __init__(self, fd: int) -> None:
        self._fd = fd
        self._rows = 0
        self._columns = 0
        self._held: NDArray[np.float32] | None = None
        self._started = False

    def add(self, piece: NDArray[np.float32]) -> None:
        if piece.ndim != 2:
            return  # the gathering pipe's "nothing yet"
        self._columns = piece.shape[1]
        self._rows += piece.shape[0]
        if self._held is not None:
            self._write(self._held)
        self._held = np.ascontiguousarray(piece, dtype="<f4")

    def close(self) -> int:
        """Writes what is held and the header; returns the row count."""
        if not self._started:
            write_all(self._fd, [self._header(), *self._pending()])
        else:
            write_all(self._fd, self._pending())
            os.pwrite(self._fd, self._header(), 0)
        return self._rows

    def _write(self, piece: NDArray[np.float32]) -> None:
        if not self._started:
            write_all(self._fd, [bytes(self._HEADER_LENGTH), piece])  # the header's place
            self._started = True
        else:
            write_all(self._fd, [piece])

    def _pending(self) -> list[NDArray[np.float32]]:
        return [] if self._held is None else [self._held]

    def _header(self) -> bytes:
        text = f"{{'descr': '<f4', 'fortran_order': False, 'shape': ({self._rows}, {self._columns}), }}"
        prefix = b"\x93NUMPY\x01\x00" + struct.pack("<H", self._HEADER_LENGTH - 10)
        return prefix + text.ljust(self._HEADER_LENGTH - len(prefix) - 1).encode("latin1") + b"\n"


_NOTHING = np.zeros(0, np.float32)


class _FeaturePipe:
    """The kind's stream, for a long recording when the stream takes the
    options; else the signal is gathered and given to the kind's function at
    the end (Whisper's clamp needs the whole recording's maximum). Each call
    returns the frames it completed (a 1-D empty array while gathering)."""

    def __init__(self, kind: Kind, options: dict[str, Any], rate: int, *, stream: bool) -> None:
        self._kind, self._options, self._rate = kind, options, rate
        stream_class = kind.stream_for(options) if stream else None
        self._stream: Any = None if stream_class is None else stream_class(sr=rate, **options)
        self._signal: list[NDArray[np.float32]] = []

    def process(self, samples: NDArray[np.float32]) -> NDArray[np.float32]:
        if samples.size == 0:
            return _NOTHING
        if self._stream is None:
            self._signal.append(samples)
            return _NOTHING
        frames: NDArray[np.float32] = self._stream.process(samples)
        return frames

    def flush(self) -> NDArray[np.float32]:
        if self._stream is not None:
            frames: NDArray[np.float32] = self._stream.flush()
            return frames
        signal = np.concatenate(self._signal) if self._signal else _NOTHING
        self._signal = []
        return _one_call(self._kind, self._options, self._rate, signal)


def _resampler(source: int, target: int, quality: speech_dsp._resampling.Quality) -> speech_dsp.ResampleStream | None:
    return None if source == target else speech_dsp.ResampleStream(source, target, quality=quality)


def _resample(job: ResampleJob) -> Outcome:
    target = pathlib.Path(job.target)
    with soundfile.SoundFile(job.recording.source) as audio:
        container = job.format or audio.format
        subtype = job.subtype or (
            audio.subtype if soundfile.check_format(container, audio.subtype) else soundfile.default_subtype(container)
        )
        dtype = _read_dtype(audio)
        written = 0

        def convert(partial: pathlib.Path) -> None:
            nonlocal written
            with soundfile.SoundFile(partial, "w", job.sample_rate, audio.channels, subtype, format=container) as out:
                if audio.frames * audio.channels <= _WHOLE_READ_SAMPLES:
                    channels = _channels_first(audio.read(dtype=dtype, always_2d=True))
                    if audio.samplerate != job.sample_rate:
                        channels = speech_dsp.resample(
                            channels, audio.samplerate, job.sample_rate, quality=job.quality, workers=1
                        )
                    written = _write(out, channels, subtype)
                    return
                resampler = _resampler(audio.samplerate, job.sample_rate, job.quality)
                for block in audio.blocks(BLOCK, dtype=dtype, always_2d=True):
                    channels = _channels_first(block)
                    written += _write(out, channels if resampler is None else resampler.process(channels), subtype)
                if resampler is not None:
                    written += _write(out, resampler.flush(), subtype)

        _write_atomically(target, convert)
        return Outcome(job.recording, _record(job.recording, audio, written, str(target)))


def _channels_first(block: NDArray[Any]) -> NDArray[np.float32]:
    """(frames, channels) as read -> (channels, frames) float32 at libsndfile's float scale, in one pass."""
    channels = np.empty(block.shape[::-1], np.float32)
    if block.dtype == np.int16:
        np.multiply(block.T, _FROM_INT16, out=channels)
    else:
        channels[...] = block.T
    return channels


def _write(out: soundfile.SoundFile, channels: NDArray[np.float32], subtype: str) -> int:
    frames = np.empty(channels.shape[::-1], np.float32)
    if subtype not in _FLOAT_SUBTYPES:
        # A resampled peak may overshoot full scale; integer formats would wrap it.
        np.clip(channels.T, -1.0, 1.0, out=frames)
    else:
        frames[...] = channels.T
    out.write(frames)
    return int(channels.shape[-1])


def _write_atomically(target: pathlib.Path, write: Callable[[pathlib.Path], None]) -> None:
    """Writes through a temporary name and renames, so a target that exists is complete."""
    target.parent.mkdir(parents=True, exist_ok=True)
    partial = partial_name(target)
    try:
        write(partial)
        os.replace(partial, target)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
