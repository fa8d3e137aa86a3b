"""speech_dsp.ResampleStream: chunks of any size give resample() of the whole
signal bit for bit; refusals say what is wrong and leave the stream usable;
threads sharing a stream wait for each other."""

from __future__ import annotations

import threading
from typing import Any

import numpy as np
import pytest

import speech_dsp

RNG = np.random.default_rng(12)


def chunk_lengths(pattern: str, n: int) -> list[int]:
    cycles = {
        "ones": [1],
        "primes": [2, 3, 5, 7, 11, 13, 101, 997],
        "zeros between": [0, 441, 0, 160],
        "one huge": [n],
    }
    if pattern == "random":
        lengths = [int(v) for v in np.random.default_rng(n).integers(0, 3000, 50)]
        cycles["random"] = [1] + lengths
    lengths, done, k = [], 0, 0
    while done < n:
        step = min(cycles[pattern][k % len(cycles[pattern])], n - done)
        lengths.append(step)
        done += step
        k += 1
    return lengths


def streamed(stream: speech_dsp.ResampleStream, y: np.ndarray, lengths: list[int]) -> np.ndarray:
    parts, start = [], 0
    for n in lengths:
        parts.append(stream.process(y[..., start : start + n]))
        start += n
    parts.append(stream.flush())
    return np.concatenate(parts, axis=-1)


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    return a.dtype == b.dtype == np.float32 and a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.mark.parametrize(
    ("orig_sr", "target_sr", "settings"),
    [
        (44100, 16000, {}),
        (44100, 16000, {"exact_stride": False}),
        (48000, 16000, {"quality": "fast", "exact_stride": False}),
        (16000, 44100, {}),
        (48000, 16000, {"scale": True}),
        (16000, 8000, {"quality": "medium"}),
        (8000, 16000, {"quality": "fast", "scale": True}),
        (22050, 16000, {"zero_crossings": 24, "table_bits": 7, "window": "hann", "cutoff": 0.9}),
        (16000, 16000, {}),
    ],
)
@pytest.mark.parametrize("pattern", ["ones", "primes", "zeros between", "random", "one huge"])
def test_chunks_concatenate_to_resample(orig_sr: int, target_sr: int, settings: dict[str, Any], pattern: str) -> None:
    n = 3000 if pattern == "ones" else 30011
    y = RNG.uniform(-1, 1, n).astype(np.float32)
    expected = speech_dsp.resample(y, orig_sr, target_sr, **settings)
    stream = speech_dsp.ResampleStream(orig_sr, target_sr, **settings)
    assert same_bits(streamed(stream, y, chunk_lengths(pattern, n)), expected)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_channels_on_leading_axes(dtype: type) -> None:
    y = RNG.uniform(-1, 1, (2, 3, 9001)).astype(dtype)
    stream = speech_dsp.ResampleStream(16000, 44100, quality="medium")
    out = streamed(stream, y, chunk_lengths("random", 9001))
    assert same_bits(out, speech_dsp.resample(y, 16000, 44100, quality="medium"))


def test_signal_around_the_filter_length() -> None:
    stream = speech_dsp.ResampleStream(44100, 16000)
    for n in (stream.latency - 1, stream.latency, stream.latency + 1, 2 * stream.latency + 3):
        y = RNG.uniform(-1, 1, n).astype(np.float32)
        fresh = speech_dsp.ResampleStream(44100, 16000)
        assert same_bits(streamed(fresh, y, chunk_lengths("primes", n)), speech_dsp.resample(y, 44100, 16000))


def test_latency_is_the_right_wing_in_input_samples() -> None:
    assert speech_dsp.ResampleStream(16000, 44100).latency == 64
    assert speech_dsp.ResampleStream(16000, 8000, quality="fast").latency == 32
    assert speech_dsp.ResampleStream(8000, 8000).latency == 0
    stream = speech_dsp.ResampleStream(16000, 44100)
    assert stream.process(np.zeros(64, np.float32)).shape == (0,)  # output 0 needs sample 64
    assert stream.process(np.zeros(1, np.float32)).shape[-1] > 0


def test_calls_after_flush_are_refused() -> None:
    stream = speech_dsp.ResampleStream(44100, 16000)
    stream.process(np.zeros(1000, np.float32))
    stream.flush()
    with pytest.raises(RuntimeError, match=r"process\(\) after flush\(\)"):
        stream.process(np.zeros(10, np.float32))
    with pytest.raises(RuntimeError, match=r"flush\(\) after flush\(\)"):
        stream.flush()


def test_changed_channels_or_dtype_are_refused_and_the_stream_goes_on() -> None:
    y = RNG.uniform(-1, 1, (2, 6000)).astype(np.float32)
    stream = speech_dsp.ResampleStream(48000, 16000)
    parts = [stream.process(y[:, :2500])]
    with pytest.raises(ValueError, match=r"leading shape \(3,\).*\(2,\)"):
        stream.process(np.zeros((3, 10), np.float32))
    with pytest.raises(ValueError, match="leading shape"):
        stream.process(np.zeros(10, np.float32))
    with pytest.raises(TypeError, match="dtype float64.*float32"):
        stream.process(np.zeros((2, 10), np.float64))
    with pytest.raises(TypeError, match="integer dtype"):
        stream.process(np.zeros((2, 10), np.int16))
    parts += [stream.process(y[:, 2500:]), stream.flush()]
    assert same_bits(np.concatenate(parts, axis=-1), speech_dsp.resample(y, 48000, 16000))


def test_one_channel_float32_stream_checks_every_chunk() -> None:
    # Such a stream takes a short path for C-contiguous float32 chunks; any
    # other chunk still goes through the checks and conversions of the first.
    y = RNG.uniform(-1, 1, 8000).astype(np.float32)
    stream = speech_dsp.ResampleStream(44100, 16000)
    parts = [stream.process(y[:3000])]
    strided = np.repeat(y[3000:5000], 2)[::2]
    assert not strided.flags.c_contiguous
    parts.append(stream.process(strided))
    with pytest.raises(TypeError, match="dtype float64.*float32"):
        stream.process(y[5000:5010].astype(np.float64))
    with pytest.raises(ValueError, match="leading shape"):
        stream.process(y[5000:5010].reshape(1, 10))
    parts.append(stream.process(y[5000:5010].astype(">f4")))  # converted, as by resample()
    parts += [stream.process(y[5010:]), stream.flush()]
    assert same_bits(np.concatenate(parts), speech_dsp.resample(y, 44100, 16000))
    with pytest.raises(RuntimeError, match=r"process\(\) after flush\(\)"):
        stream.process(y[:10])


@pytest.mark.parametrize(
    ("orig_sr", "target_sr", "error"),
    [(0, 8000, ValueError), (16000, -1, ValueError), (16000.5, 8000, ValueError), (1000000, 1000, ValueError)],
)
def test_refused_rates_as_resample(orig_sr: Any, target_sr: Any, error: type) -> None:
    with pytest.raises(error) as from_function:
        speech_dsp.resample(np.zeros(100, np.float32), orig_sr, target_sr)
    with pytest.raises(error) as from_stream:
        speech_dsp.ResampleStream(orig_sr, target_sr)
    assert str(from_stream.value) == str(from_function.value)


def test_threads_sharing_a_stream_wait_for_each_other() -> None:
    # A signal that repeats one chunk: whatever order the threads' calls take,
    # the stream sees the same signal, so every result must be one of the
    # single-threaded stream's results, each exactly as often.
    chunk = RNG.uniform(-1, 1, 997).astype(np.float32)
    calls = 48
    alone = speech_dsp.ResampleStream(44100, 16000)
    expected = sorted(alone.process(chunk).tobytes() for _ in range(calls))
    shared = speech_dsp.ResampleStream(44100, 16000)
    results: list[bytes] = []
    gate = threading.Barrier(4)

    def feed() -> None:
        gate.wait()
        for _ in range(calls // 4):
            results.append(shared.process(chunk).tobytes())

    threads = [threading.Thread(target=feed) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == expected
    assert same_bits(shared.flush(), alone.flush())


class _Marked(np.ndarray):
    """An ndarray subclass: chunks of it take the checked road."""


@pytest.mark.parametrize("channels", [(), (2,), (2, 2)])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_later_chunks_of_every_kind_give_resample_s_bits(dtype: type, channels: tuple[int, ...]) -> None:
    # Chunks of the first chunk's layout take a short road (the interpreter
    # lock kept for short ones, let go for longer ones); views that are not
    # C-contiguous and objects other than an ndarray take the checked one.
    y = RNG.uniform(-1, 1, channels + (9000,)).astype(dtype)
    doubled = np.repeat(y, 2, axis=-1)
    chunks = [
        y[..., :441],
        y[..., 441:441],
        y[..., 441:900],
        doubled[..., 1800:3000:2],
        y[..., 1500:6500],
        y[..., 6500:6600].astype(y.dtype.newbyteorder(">")),
        y[..., 6600:6700].view(_Marked),
        memoryview(np.ascontiguousarray(y[..., 6700:6800])),
        y[..., 6800:],
    ]
    stream = speech_dsp.ResampleStream(44100, 16000)
    parts = []
    for chunk in chunks:
        part = stream.process(chunk)
        assert part.dtype == np.float32 and part.shape[:-1] == channels and part.flags.c_contiguous
        parts.append(part)
    parts.append(stream.flush())
    assert same_bits(np.concatenate(parts, axis=-1), speech_dsp.resample(y, 44100, 16000))


def test_threads_on_both_roads_wait_for_each_other() -> None:
    # As above, with chunks long enough to let go of the interpreter lock and
    # strided views of the same values, which take the checked road.
    chunk = RNG.uniform(-1, 1, 4999).astype(np.float32)
    forms = [chunk, np.repeat(chunk, 2)[::2]]
    calls = 24
    alone = speech_dsp.ResampleStream(48000, 16000)
    expected = sorted(alone.process(chunk).tobytes() for _ in range(calls))
    shared = speech_dsp.ResampleStream(48000, 16000)
    results: list[bytes] = []
    gate = threading.Barrier(4)

    def feed(index: int) -> None:
        gate.wait()
        for k in range(calls // 4):
            results.append(shared.process(forms[(index + k) % 2]).tobytes())

    threads = [threading.Thread(target=feed, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == expected
    assert same_bits(shared.flush(), alone.flush())
