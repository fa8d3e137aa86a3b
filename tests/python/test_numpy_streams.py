"""Streams against the one-shot functions: chunked results equal to the bit."""

import inspect
import logging
import re
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import speech_dsp

from conftest import SANITIZED

RNG = np.random.default_rng(12)


def pieces(y, sizes):
    """y cut along its last axis into consecutive chunks of the given sizes, the rest last."""
    out, start = [], 0
    for size in sizes:
        if start >= y.shape[-1] and size:
            break
        out.append(y[..., start : start + size])
        start += size
    out.append(y[..., start:])
    return out


def chunk_sizes(pattern, n, n_fft):
    rng = np.random.default_rng(n)
    return {
        "ones": [1] * n,
        "primes": [2, 3, 5, 7, 11, 13, 17, 19] * (n // 70 + 1),
        "larger than a frame": [n_fft + 3] * (n // (n_fft + 3) + 1),
        "one huge": [],
        "random with empties": [int(s) for s in rng.integers(0, 2 * n_fft, size=n + 1)],
        "empties between": [0, 1, 0, 0, n_fft - 1, 0, 2, 0] * (n // (n_fft + 2) + 1),
    }[pattern]


PATTERNS = ["ones", "primes", "larger than a frame", "one huge", "random with empties", "empties between"]


def streamed(stream, chunks):
    return np.concatenate([stream.process(c) for c in chunks] + [stream.flush()], axis=-2)


def assert_same_bits(got, expected):
    assert got.shape == expected.shape
    assert got.dtype == expected.dtype
    assert np.array_equal(got.view(np.uint32), expected.view(np.uint32))


def assert_stream_equals_one_shot(make_stream, one_shot, y, sizes):
    try:
        expected = one_shot(y)
    except ValueError:
        # The function refuses this signal (too short to reflect or wrap): so does flush.
        stream = make_stream()
        for c in pieces(y, sizes):
            stream.process(c)
        with pytest.raises(ValueError, match="at least 2 samples"):
            stream.flush()
        return
    assert_same_bits(streamed(make_stream(), pieces(y, sizes)), expected)


STFT_SETTINGS = {
    "plain": dict(n_fft=64, hop_length=16),
    "hop beyond the frame": dict(n_fft=32, hop_length=45, window="hamming"),
    "centre constant": dict(n_fft=64, hop_length=16, center=True),
    "centre constant pair": dict(n_fft=64, hop_length=24, center=True, pad_value=(0.5, -0.25)),
    "centre reflect": dict(n_fft=64, hop_length=16, center=True, pad_mode="reflect"),
    "centre reflect odd hop": dict(n_fft=32, hop_length=7, center=True, pad_mode="reflect", window="blackman"),
    "centre wrap": dict(n_fft=64, hop_length=16, center=True, pad_mode="wrap"),
    "left constant": dict(n_fft=32, hop_length=8, pad="left", pad_value=0.75),
    "left reflect": dict(n_fft=32, hop_length=12, pad="left", pad_mode="reflect"),
    "left wrap": dict(n_fft=32, hop_length=8, pad="left", pad_mode="wrap"),
    "right constant": dict(n_fft=32, hop_length=8, pad="right", pad_value=-1.5),
    "right reflect": dict(n_fft=32, hop_length=8, pad="right", pad_mode="reflect"),
    "right wrap": dict(n_fft=32, hop_length=5, pad="right", pad_mode="wrap", window="rect"),
    "full spectra": dict(n_fft=16, hop_length=4, center=True, pad_mode="reflect", full=True),
    "tiny frames": dict(n_fft=2, hop_length=1, center=True, pad_mode="reflect"),
}


def lengths_around(n_fft, hop):
    return sorted({0, 1, 2, hop - 1, hop, n_fft - 1, n_fft, n_fft + 1, n_fft + 2, n_fft + hop + 3, 5 * n_fft + 7} - {-1})


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("name", STFT_SETTINGS)
def test_stft_stream_equals_stft(name, pattern):
    settings = STFT_SETTINGS[name]
    n_fft, hop = settings["n_fft"], settings["hop_length"]
    for n in lengths_around(n_fft, hop):
        y = RNG.standard_normal(n).astype(np.float32)
        assert_stream_equals_one_shot(
            lambda: speech_dsp.STFTStream(**settings),
            lambda y: speech_dsp.stft(y, **settings),
            y,
            chunk_sizes(pattern, n, n_fft),
        )


MEL_SETTINGS = {
    "speech defaults": dict(sr=16000, n_fft=512, hop_length=160),
    "band and counts": dict(sr=8000, n_fft=128, hop_length=40, n_mels=24, fmin=100.0, fmax=3500.0),
    "hop beyond the frame": dict(sr=8000, n_fft=64, hop_length=100, n_mels=10),
}


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("name", MEL_SETTINGS)
def test_mfcc_and_log_mel_streams_equal_the_functions(name, pattern):
    settings = MEL_SETTINGS[name]
    n_fft, hop = settings["n_fft"], settings["hop_length"]
    cepstra = dict(settings, n_mfcc=min(20, settings.get("n_mels", 40)))
    for n in lengths_around(n_fft, hop) + [3000]:
        y = (0.3 * RNG.standard_normal(n)).astype(np.float64)  # float64 samples round as in the functions
        sizes = chunk_sizes(pattern, n, n_fft)
        assert_stream_equals_one_shot(
            lambda: speech_dsp.MFCCStream(**cepstra), lambda y: speech_dsp.mfcc(y, **cepstra), y, sizes
        )
        assert_stream_equals_one_shot(
            lambda: speech_dsp.LogMelStream(**settings), lambda y: speech_dsp.log_mel(y, **settings), y, sizes
        )


def test_non_finite_samples_stream_as_they_compute_whole():
    y = RNG.standard_normal(700).astype(np.float32)
    y[[5, 300, 301]] = [np.nan, np.inf, -np.inf]
    sizes = [3, 250, 1, 90]
    for settings in [dict(n_fft=64, hop_length=16, center=True, pad_mode="reflect"), dict(n_fft=64, hop_length=20)]:
        got = streamed(speech_dsp.STFTStream(**settings), pieces(y, sizes))
        expected = speech_dsp.stft(y, **settings)
        assert np.array_equal(got, expected, equal_nan=True)
    got = streamed(speech_dsp.MFCCStream(sr=8000, n_fft=64, hop_length=16), pieces(y, sizes))
    assert np.array_equal(got, speech_dsp.mfcc(y, sr=8000, n_fft=64, hop_length=16), equal_nan=True)


MULTI = {
    "stft centre reflect": (
        lambda: speech_dsp.STFTStream(n_fft=64, hop_length=24, center=True, pad_mode="reflect"),
        lambda y: speech_dsp.stft(y, n_fft=64, hop_length=24, center=True, pad_mode="reflect"),
    ),
    "stft right constant": (
        lambda: speech_dsp.STFTStream(n_fft=64, hop_length=24, pad="right", pad_value=0.5),
        lambda y: speech_dsp.stft(y, n_fft=64, hop_length=24, pad="right", pad_value=0.5),
    ),
    "mfcc": (
        lambda: speech_dsp.MFCCStream(sr=8000, n_fft=128, hop_length=80),
        lambda y: speech_dsp.mfcc(y, sr=8000, n_fft=128, hop_length=80),
    ),
}


@pytest.mark.parametrize("name", MULTI)
@pytest.mark.parametrize("shape", [(2, 1001), (2, 3, 777)])
def test_channels_stream_like_the_batched_function(name, shape):
    make, one_shot = MULTI[name]
    y = RNG.standard_normal(shape).astype(np.float32)
    chunks = pieces(y, [0, 1, 100, 63, 250])
    parts = [make().process(c) for c in chunks[:1]]
    assert parts[0].shape[:-2] == shape[:-1]
    assert_same_bits(streamed(make(), chunks), one_shot(y))


def test_streams_start_anew_after_reset():
    first, second = RNG.standard_normal((2, 900)).astype(np.float32)
    settings = dict(n_fft=64, hop_length=16, center=True, pad_mode="reflect")
    stream = speech_dsp.STFTStream(**settings)
    stream.process(first[:500])  # abandoned half-way
    stream.reset()
    assert_same_bits(streamed(stream, pieces(first, [7, 300])), speech_dsp.stft(first, **settings))
    assert stream.closed
    stream.reset()
    assert not stream.closed
    assert_same_bits(streamed(stream, pieces(second[None], [33])), speech_dsp.stft(second[None], **settings))


BAD_CHUNKS = [
    (np.zeros(10, np.int16), TypeError, "divide int16 PCM by 32768"),
    (np.zeros(10, np.complex64), TypeError, "complex"),
    (np.float32(1.0), ValueError, "0-d"),
    (np.zeros((0, 10), np.float32), ValueError, "empty batch"),
    (["a", "b"], TypeError, "dtype"),
    (np.zeros((3, 10), np.float32), ValueError, r"leading shape \(3,\).*started with \(2,\)"),
    (np.zeros((2, 10), np.float64), TypeError, "float64.*started with float32"),
]


@pytest.mark.parametrize("chunk, error, message", BAD_CHUNKS)
@pytest.mark.parametrize(
    "make",
    [
        lambda: speech_dsp.STFTStream(n_fft=32, hop_length=8, center=True, pad_mode="reflect"),
        lambda: speech_dsp.MFCCStream(sr=8000, n_fft=32, hop_length=8, n_mels=8, n_mfcc=8),
    ],
    ids=["stft", "mfcc"],
)
def test_a_refused_chunk_leaves_the_stream_as_it_was(make, chunk, error, message):
    y = RNG.standard_normal((2, 300)).astype(np.float32)
    reference, stream = make(), make()
    expected = streamed(reference, pieces(y, [50, 100]))
    parts = [stream.process(y[:, :50])]
    with pytest.raises(error, match=message):
        stream.process(chunk)
    parts += [stream.process(y[:, 50:150]), stream.process(y[:, 150:]), stream.flush()]
    assert_same_bits(np.concatenate(parts, axis=-2), expected)


def test_the_same_checks_as_the_function_refuse_the_same_chunks():
    for bad in [np.zeros(10, np.int32), np.zeros(10, bool), np.float64(2.0)]:
        with pytest.raises(Exception) as by_function:
            speech_dsp.stft(bad)
        with pytest.raises(type(by_function.value)) as by_stream:
            speech_dsp.STFTStream().process(bad)
        assert str(by_stream.value) == re.sub(r"\by\b", "chunk", str(by_function.value))


def test_closed_streams_say_so_and_bad_settings_fail_at_construction():
    stream = speech_dsp.MFCCStream(sr=16000)
    stream.process(np.zeros(1000, np.float32))
    assert stream.flush().shape == (0, 13)
    for call in (lambda: stream.process(np.zeros(10, np.float32)), stream.flush):
        with pytest.raises(RuntimeError, match=r"after flush\(\); call reset\(\)"):
            call()
    assert speech_dsp.STFTStream(n_fft=16).flush().shape == (0, 9)
    for make, message in [
        (lambda: speech_dsp.STFTStream(n_fft=1), "n_fft"),
        (lambda: speech_dsp.STFTStream(n_fft=400, win_length=401), "win_length"),
        (lambda: speech_dsp.MFCCStream(sr=16000, log="db", top_db=80.0), "top_db=None"),
        (lambda: speech_dsp.STFTStream(pad_mode="mirror", center=True), "pad_mode"),
        (lambda: speech_dsp.STFTStream(pad_value=(1.0, 2.0)), "pad_value"),
        (lambda: speech_dsp.MFCCStream(sr=16000, n_mfcc=41), "n_mfcc"),
        (lambda: speech_dsp.LogMelStream(sr=0), "sr"),
    ]:
        with pytest.raises(ValueError, match=message):
            make()


def test_a_stream_too_short_to_reflect_stays_open_for_more_samples():
    stream = speech_dsp.STFTStream(n_fft=8, hop_length=2, center=True, pad_mode="reflect")
    y = np.array([0.5, -1.0, 2.0], np.float32)
    stream.process(y[:1])
    with pytest.raises(ValueError, match="at least 2 samples"):
        stream.flush()
    stream.process(y[1:])
    assert_same_bits(stream.flush(), speech_dsp.stft(y, n_fft=8, hop_length=2, center=True, pad_mode="reflect"))


def sorted_rows(frames):
    rows = np.ascontiguousarray(frames.reshape(-1, frames.shape[-1]))
    return rows[np.lexsort(rows.view(np.uint32).T)]


@pytest.mark.parametrize(
    "make, one_shot",
    [
        (
            lambda: speech_dsp.STFTStream(n_fft=64, hop_length=16, center=True, pad_mode="reflect"),
            lambda y: speech_dsp.stft(y, n_fft=64, hop_length=16, center=True, pad_mode="reflect"),
        ),
        (
            lambda: speech_dsp.MFCCStream(sr=8000, n_fft=64, hop_length=16, n_mels=12, n_mfcc=12),
            lambda y: speech_dsp.mfcc(y, sr=8000, n_fft=64, hop_length=16, n_mels=12, n_mfcc=12),
        ),
    ],
    ids=["stft", "mfcc"],
)
def test_threads_sharing_a_stream_take_turns(make, one_shot):
    # Every thread feeds the same chunk, so the signal is that chunk repeated
    # whatever the order of the calls; a race on the carried samples would
    # give frames the serial run does not have, or lose some.
    chunk = RNG.standard_normal(48 * 7).astype(np.float32)
    threads, calls = 4, 60
    stream = make()
    results = [[] for _ in range(threads)]
    start = threading.Barrier(threads)

    def feed(out):
        start.wait()
        for _ in range(calls):
            out.append(stream.process(chunk))

    pool = [threading.Thread(target=feed, args=(out,)) for out in results]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    frames = np.concatenate([f for out in results for f in out] + [stream.flush()], axis=-2)
    expected = one_shot(np.tile(chunk, threads * calls))
    assert frames.shape == expected.shape
    assert np.array_equal(sorted_rows(frames).view(np.uint32), sorted_rows(expected).view(np.uint32))


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer's quarantine and shadow memory dominate the resident size")
def test_memory_stays_bounded_over_ten_million_samples():
    script = textwrap.dedent(
        """
        import numpy as np, speech_dsp

        def rss_kib():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))

        chunk = np.random.default_rng(0).standard_normal(997).astype(np.float32)
        streams = [
            speech_dsp.STFTStream(n_fft=512, hop_length=160, center=True, pad_mode="reflect"),
            speech_dsp.MFCCStream(sr=16000, hop_length=160),
        ]
        frames = 0
        for i in range(10_000_000 // len(chunk) + 1):
            if i == 1000:
                warm = rss_kib()
            for stream in streams:
                frames += stream.process(chunk).shape[0]
        print(rss_kib() - warm, frames)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    growth_kib, frames = map(int, result.stdout.split())
    assert frames > 2 * 10_000_000 // 160 - 10  # the streams really ran
    # Keeping the signal would take 40 MB per stream; the carry is a frame.
    assert growth_kib < 8 * 1024


# Every option of the functions, streamed: any n_fft, a window shorter than
# the frame or given by its points, padding, the frame options, mel filters,
# decibels without a floor, lifter and energies.
OPTION_SETTINGS = {
    "stft 400/160 short window, frame options": (
        "STFTStream", "stft",
        dict(n_fft=400, hop_length=160, win_length=300, preemphasis=0.97, remove_dc=True, dither=0.1, seed=7),
    ),
    "stft 400 centre reflect, full": (
        "STFTStream", "stft", dict(n_fft=400, hop_length=100, center=True, pad_mode="reflect", full=True),
    ),
    "stft window points, left wrap": (
        "STFTStream", "stft", dict(n_fft=90, hop_length=30, window=np.hamming(61), pad="left", pad_mode="wrap"),
    ),
    "mfcc 400/160 Kaldi-like": (
        "MFCCStream", "mfcc",
        dict(sr=16000, n_fft=400, hop_length=160, n_mels=23, preemphasis=0.97, remove_dc=True, dither=1e-3,
             seed=3, lifter=22.0, log_energy=True, append_energy=True),
    ),
    "mfcc librosa filters, decibels, centre": (
        "MFCCStream", "mfcc",
        dict(sr=16000, n_fft=512, hop_length=128, center=True, pad_mode="reflect", mel_scale="slaney",
             mel_norm="slaney", mel_edges="continuous", log="db", top_db=None, window="hamming"),
    ),
    "log_mel magnitude, no log, win_length": (
        "LogMelStream", "log_mel", dict(sr=8000, n_fft=256, hop_length=80, win_length=200, power=1.0, log=None),
    ),
    "log_mel 512 plain with energy": (
        "LogMelStream", "log_mel", dict(sr=16000, n_fft=512, hop_length=160, append_energy=True),
    ),
}


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("name", OPTION_SETTINGS)
def test_streams_take_every_option_of_their_function(name, pattern):
    stream, function, settings = OPTION_SETTINGS[name]
    n_fft, hop = settings["n_fft"], settings["hop_length"]
    for n in [hop, n_fft + hop + 3, 3 * n_fft + 7]:
        y = (0.3 * RNG.standard_normal(n)).astype(np.float32)
        if function == "stft":
            y[n // 3] = np.nan  # a NaN's frames stream as they compute whole
        expected = getattr(speech_dsp, function)(y, **settings)
        got = streamed(getattr(speech_dsp, stream)(**settings), pieces(y, chunk_sizes(pattern, n, n_fft)))
        assert got.shape == expected.shape and got.dtype == expected.dtype
        assert np.array_equal(np.isnan(got), np.isnan(expected)), (name, n)
        assert np.array_equal(got, expected, equal_nan=True), (name, n)


@pytest.mark.parametrize("channels", [(), (2,)])
def test_chunks_of_any_layout_after_the_first_give_the_same_frames(channels):
    # Later chunks of the first chunk's layout take a shorter road; strided,
    # Fortran-ordered and read-only chunks the long one. Both give the same bits.
    y = RNG.standard_normal(channels + (4000,)).astype(np.float32)
    settings = dict(sr=16000, n_fft=400, hop_length=160, preemphasis=0.97)
    doubled = np.repeat(y, 2, axis=-1)
    chunks = [y[..., :700], doubled[..., 1400:2400:2], np.asfortranarray(y[..., 1200:2000]), y[..., 2000:2900],
              y[..., 2900:2900], y[..., 2900:]]
    chunks[3].flags.writeable = False
    stream = speech_dsp.MFCCStream(**settings)
    got = np.concatenate([stream.process(c) for c in chunks] + [stream.flush()], axis=-2)
    assert_same_bits(got, speech_dsp.mfcc(y, **settings))


class _Marked(np.ndarray):
    """An ndarray subclass: chunks of it take the checked road."""


# Every stream, with its function: the short road of later chunks must give
# the function's bits and the shape and dtype the checked road gives.
ROADS = {
    "stft": (
        lambda: speech_dsp.STFTStream(n_fft=64, hop_length=16, center=True, pad_mode="reflect"),
        lambda y: speech_dsp.stft(y, n_fft=64, hop_length=16, center=True, pad_mode="reflect"),
    ),
    "stft full": (
        lambda: speech_dsp.STFTStream(n_fft=48, hop_length=16, full=True),
        lambda y: speech_dsp.stft(y, n_fft=48, hop_length=16, full=True),
    ),
    "log_mel": (
        lambda: speech_dsp.LogMelStream(sr=8000, n_fft=128, hop_length=40, n_mels=20, append_energy=True),
        lambda y: speech_dsp.log_mel(y, sr=8000, n_fft=128, hop_length=40, n_mels=20, append_energy=True),
    ),
    "mfcc": (
        lambda: speech_dsp.MFCCStream(sr=8000, n_fft=100, hop_length=40, n_mels=20, lifter=22),
        lambda y: speech_dsp.mfcc(y, sr=8000, n_fft=100, hop_length=40, n_mels=20, lifter=22),
    ),
    "kaldi fbank": (
        lambda: speech_dsp.KaldiFbankStream(sr=8000, num_mel_bins=15, snip_edges=False),
        lambda y: speech_dsp.kaldi_fbank(y, sr=8000, num_mel_bins=15, snip_edges=False),
    ),
    "kaldi mfcc": (
        lambda: speech_dsp.KaldiMfccStream(sr=8000, num_mel_bins=15, dither=0.5, seed=3),
        lambda y: speech_dsp.kaldi_mfcc(y, sr=8000, num_mel_bins=15, dither=0.5, seed=3),
    ),
}


def later_chunks(y):
    """The rest of y after its first 300 samples, as every kind of chunk the
    stream takes: the first chunk's layout (short and longer than 4096
    samples in all, empty), views that are not C-contiguous, other objects."""
    doubled = np.repeat(y, 2, axis=-1)
    return [
        y[..., 300:301],
        y[..., 301:301],
        doubled[..., 602:1602:2],  # every other sample of the doubled signal: strided
        y[..., 801:5300],  # past the size the interpreter lock is kept for
        np.asfortranarray(y[..., 5300:5400]) if y.ndim > 1 else y[..., 5300:5400][::-1][::-1],
        y[..., 5400:5500].astype(y.dtype.newbyteorder(">")),
        y[..., 5500:5600].view(_Marked),
        memoryview(np.ascontiguousarray(y[..., 5600:5700])),
        y[..., 5700:],
    ]


@pytest.mark.parametrize("channels", [(), (2,), (2, 3)])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("name", ROADS)
def test_later_chunks_of_every_kind_give_the_function_s_bits(name, dtype, channels):
    make, one_shot = ROADS[name]
    y = (RNG.standard_normal(channels + (6100,)) * (3000 if "kaldi" in name else 1)).astype(dtype)
    expected = one_shot(y)
    stream = make()
    parts = [stream.process(y[..., :300])]
    for chunk in later_chunks(y):
        part = stream.process(chunk)
        assert part.dtype == expected.dtype and part.shape[:-2] == channels and part.shape[-1] == expected.shape[-1]
        assert part.flags.c_contiguous and part.flags.writeable
        parts.append(part)
    parts.append(stream.flush())
    assert_same_bits(np.concatenate(parts, axis=-2), expected)


@pytest.mark.parametrize("name", ["kaldi fbank", "kaldi mfcc"])
def test_int16_pcm_chunks_mix_with_float32_in_kaldi_streams(name):
    make, one_shot = ROADS[name]
    pcm = (RNG.standard_normal(3000) * 3000).astype(np.int16)
    expected = one_shot(pcm)
    for first, later in [(np.int16, np.float32), (np.float32, np.int16)]:
        stream = make()
        parts = [stream.process(pcm[:400].astype(first))]
        parts += [stream.process(pcm[i : i + 160].astype(later)) for i in range(400, 3000, 160)]
        parts.append(stream.flush())
        assert_same_bits(np.concatenate(parts, axis=-2), expected)


_NOT_FINITE = "NaN or infinity; Kaldi features need finite samples"


@pytest.mark.parametrize(
    "name, chunk, error, message",
    [
        ("mfcc", np.zeros(10, np.float64), TypeError, "float64.*started with float32"),
        ("stft", np.zeros((1, 10), np.float32), ValueError, r"leading shape \(1,\).*started with \(\)"),
        ("mfcc", np.zeros(10, np.int16), TypeError, "divide int16 PCM by 32768"),
        ("kaldi fbank", np.zeros(10, np.float64), TypeError, "float64.*started with float32"),
        ("kaldi fbank", np.array([0.0, np.nan], np.float32), ValueError, _NOT_FINITE),
        ("kaldi mfcc", np.array([1.0] * 4999 + [np.inf], np.float32), ValueError, _NOT_FINITE),
        ("kaldi mfcc", np.array([7] * 9 + [-np.inf], np.float32).reshape(1, 10), ValueError, "leading shape"),
    ],
)
def test_a_refused_later_chunk_leaves_the_stream_as_it_was(name, chunk, error, message):
    make, one_shot = ROADS[name]
    y = (RNG.standard_normal(2000) * (3000 if "kaldi" in name else 1)).astype(np.float32)
    stream = make()
    parts = [stream.process(y[:700])]
    with pytest.raises(error, match=message):
        stream.process(chunk)
    parts += [stream.process(y[700:]), stream.flush()]
    assert_same_bits(np.concatenate(parts, axis=-2), one_shot(y))


@pytest.mark.parametrize("name", ["stft", "mfcc", "kaldi fbank"])
def test_threads_on_both_roads_take_turns(name):
    # Calls of one period, of eleven (long enough to let go of the
    # interpreter lock) and strided views of eleven (the checked road): in
    # whatever order they come, the signal is that period repeated.
    make, one_shot = ROADS[name]
    period = (RNG.standard_normal(440) * (3000 if "kaldi" in name else 1)).astype(np.float32)
    long = np.tile(period, 11)
    forms = [long, np.repeat(long, 2)[::2]]
    threads, calls = 4, 12
    stream = make()
    results = [[] for _ in range(threads)]
    start = threading.Barrier(threads)

    def feed(index, out):
        start.wait()
        for k in range(calls):
            out.append(stream.process(forms[(index + k) % 2]))
            out.extend(stream.process(period) for _ in range(10))

    pool = [threading.Thread(target=feed, args=(i, out)) for i, out in enumerate(results)]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    frames = np.concatenate([f for out in results for f in out] + [stream.flush()], axis=-2)
    expected = one_shot(np.tile(period, threads * calls * 21))
    assert frames.shape == expected.shape
    assert np.array_equal(sorted_rows(frames).view(np.uint32), sorted_rows(expected).view(np.uint32))


@pytest.mark.parametrize(
    "stream, function",
    [
        (speech_dsp.STFTStream, speech_dsp.stft),
        (speech_dsp.LogMelStream, speech_dsp.log_mel),
        (speech_dsp.MFCCStream, speech_dsp.mfcc),
        (speech_dsp.KaldiFbankStream, speech_dsp.kaldi_fbank),
        (speech_dsp.KaldiMfccStream, speech_dsp.kaldi_mfcc),
    ],
)
def test_a_stream_takes_its_function_s_keywords_with_the_same_defaults(stream, function):
    takes = dict(inspect.signature(function).parameters)
    first, workers = takes.pop(next(iter(takes))), takes.pop("workers")
    assert first.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD and workers.default is None
    assert dict(inspect.signature(stream).parameters) == takes
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in takes.values())


@pytest.mark.parametrize(
    "call",
    [
        lambda: speech_dsp.mfcc(np.zeros(100, np.float32), sr=8000, n_fft=64, hop_length=16),
        lambda: speech_dsp.log_mel(np.zeros(100, np.float32), sr=8000, n_fft=64, hop_length=16),
        lambda: speech_dsp.MFCCStream(sr=8000, n_fft=64, hop_length=16),
        lambda: speech_dsp.LogMelStream(sr=8000, n_fft=64, hop_length=16),
    ],
    ids=["mfcc", "log_mel", "MFCCStream", "LogMelStream"],
)
def test_the_dead_mel_band_warning_points_at_the_caller(call):
    with pytest.warns(UserWarning, match="cover no FFT bin") as caught:
        call()
    assert [w.filename for w in caught] == [__file__]
