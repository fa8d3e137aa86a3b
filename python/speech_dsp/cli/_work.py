"""The work on one recording, as a worker process runs it.

Audio is read in blocks and pushed through the streaming resampler (and a
feature stream where the options allow one), so a long recording costs one
block plus its result, not the whole signal; the streams give the one-call
functions' results bit for bit.
"""

from __future__ import annotations

import os
import pathlib
import struct
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any, BinaryIO

import numpy as np
import soundfile  # type: ignore[import-untyped]
from numpy.typing import NDArray

import speech_dsp

from ._corpus import Recording
from ._kinds import KINDS, Kind

# Frames read at a time: 1 MiB of mono float32, large enough that the
# per-block Python work is lost in the signal processing.
BLOCK = 1 << 18
# Up to this many samples (32 MiB) the resampled signal is gathered and
# given to the feature function in one call, faster than its stream; a
# longer recording goes through the stream. Both give the same bits.
_WHOLE_SIGNAL_SAMPLES = 1 << 23
_INT16_SCALE = np.float32(32768.0)
_FLOAT_SUBTYPES = frozenset({"FLOAT", "DOUBLE"})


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


def _mono_blocks(audio: soundfile.SoundFile) -> Iterator[NDArray[np.float32]]:
    for block in audio.blocks(BLOCK, dtype="float32", always_2d=True):
        mono: NDArray[np.float32] = block.mean(axis=1, dtype=np.float32)
        yield mono


def _features(job: FeatureJob) -> Outcome:
    kind = KINDS[job.kind]
    with soundfile.SoundFile(job.recording.source) as audio:
        resampler = _resampler(audio.samplerate, job.sample_rate, "best")
        short = audio.frames * job.sample_rate <= _WHOLE_SIGNAL_SAMPLES * audio.samplerate
        features = _FeaturePipe(kind, job.options, job.sample_rate, stream=not short)

        def compute(add: Callable[[NDArray[np.float32]], None]) -> None:
            for block in _mono_blocks(audio):
                add(features.process(block if resampler is None else resampler.process(block)))
            if resampler is not None:
                add(features.process(resampler.flush()))
            add(features.flush())

        if job.target is None:  # for the ark: handed back in pieces, never copied into one array
            pieces: list[NDArray[np.float32]] = []
            compute(pieces.append)
            frames = sum(len(p) for p in pieces)
            return Outcome(job.recording, _record(job.recording, audio, frames, ""), pieces=pieces)
        target = pathlib.Path(job.target)
        rows = 0

        def save(partial: pathlib.Path) -> None:
            nonlocal rows
            with open(partial, "wb") as file:
                npy = NpyWriter(file)
                compute(npy.add)
                rows = npy.close()

        _write_atomically(target, save)
        return Outcome(job.recording, _record(job.recording, audio, rows, str(target)))


class NpyWriter:
    """A float32 (rows, columns) .npy written piece by piece: the header,
    whose row count is known only at the end, gets a fixed length and is
    written last."""

    _HEADER_LENGTH = 128  # magic, version, length and the padded dictionary: a multiple of 64

    def __init__(self, file: BinaryIO) -> None:
        self._file = file
        self._rows = 0
        self._columns: int | None = None
        file.write(bytes(self._HEADER_LENGTH))

    def add(self, piece: NDArray[np.float32]) -> None:
        if piece.ndim != 2:
            return  # the gathering pipe's "nothing yet"
        self._columns = piece.shape[1]
        self._rows += piece.shape[0]
        self._file.write(np.ascontiguousarray(piece, dtype="<f4").tobytes())

    def close(self) -> int:
        """Writes the header; returns the row count."""
        text = f"{{'descr': '<f4', 'fortran_order': False, 'shape': ({self._rows}, {self._columns or 0}), }}"
        prefix = b"\x93NUMPY\x01\x00" + struct.pack("<H", self._HEADER_LENGTH - 10)
        header = prefix + text.ljust(self._HEADER_LENGTH - len(prefix) - 1).encode("latin1") + b"\n"
        self._file.seek(0)
        self._file.write(header)
        return self._rows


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
        if self._kind.int16_scale:
            samples = samples * _INT16_SCALE  # a power of two: exact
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
        rate = {} if self._kind.fixed_rate else {"sr": self._rate}
        return self._kind.function(signal, **rate, **self._options, workers=1)


def _resampler(source: int, target: int, quality: speech_dsp._resampling.Quality) -> speech_dsp.ResampleStream | None:
    return None if source == target else speech_dsp.ResampleStream(source, target, quality=quality)


def _resample(job: ResampleJob) -> Outcome:
    target = pathlib.Path(job.target)
    with soundfile.SoundFile(job.recording.source) as audio:
        container = job.format or audio.format
        subtype = job.subtype or (
            audio.subtype if soundfile.check_format(container, audio.subtype) else soundfile.default_subtype(container)
        )
        resampler = _resampler(audio.samplerate, job.sample_rate, job.quality)
        written = 0

        def convert(partial: pathlib.Path) -> None:
            nonlocal written
            with soundfile.SoundFile(partial, "w", job.sample_rate, audio.channels, subtype, format=container) as out:
                for block in audio.blocks(BLOCK, dtype="float32", always_2d=True):
                    channels = np.ascontiguousarray(block.T)
                    written += _write(out, channels if resampler is None else resampler.process(channels), subtype)
                if resampler is not None:
                    written += _write(out, resampler.flush(), subtype)

        _write_atomically(target, convert)
        return Outcome(job.recording, _record(job.recording, audio, written, str(target)))


def _write(out: soundfile.SoundFile, channels: NDArray[np.float32], subtype: str) -> int:
    if subtype not in _FLOAT_SUBTYPES:
        # A resampled peak may overshoot full scale; integer formats would wrap it.
        channels = np.clip(channels, -1.0, 1.0)
    out.write(channels.T)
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
