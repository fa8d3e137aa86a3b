"""speech_dsp.resample and ResampleStream: exact output lengths (short
signals and hours), accuracy that holds along a long signal, the taps at
their exact positions, and the filter tables kept between calls."""

from __future__ import annotations

import threading

import numpy as np
import pytest

import speech_dsp
import speech_dsp_py as sd

RNG = np.random.default_rng(20)


def exact_length(n: int, orig_sr: int, target_sr: int) -> int:
    return n * target_sr // orig_sr


def tone(start: int, count: int, rate: int, hz: int = 1000) -> np.ndarray:
    """0.5 sin(2 pi hz t) at samples start.. of `rate`, phases reduced in
    integers so that they are exact however far along the signal."""
    n = np.arange(start, start + count, dtype=np.int64)
    return 0.5 * np.sin(2 * np.pi * ((hz * n) % rate) / rate)


# -- lengths ----------------------------------------------------------------

# Short signals, and lengths where a single-precision product of the length
# and the ratio lands on the wrong side of an integer.
LENGTHS = [
    (16000, 8000, [0, 1, 2, 3]),
    (44100, 16000, [1, 2, 3, 4, 90518, 90959]),
    (16000, 44100, [0, 1, 1440, 2720]),
    (48000, 16000, [2, 3, 5]),
    (22050, 16000, [1, 45259]),
    (8000, 8000, [0, 1]),
]


@pytest.mark.parametrize("orig_sr, target_sr, lengths", LENGTHS)
def test_any_length_gives_the_exact_number_of_samples(orig_sr, target_sr, lengths):
    for n in lengths:
        y = RNG.uniform(-1, 1, (2, n)).astype(np.float32)
        expected = exact_length(n, orig_sr, target_sr)
        one_shot = speech_dsp.resample(y, orig_sr, target_sr, quality="fast")
        assert one_shot.shape == (2, expected), n
        assert speech_dsp.resample(y[0], orig_sr, target_sr, quality="fast").shape == (expected,)
        stream = speech_dsp.ResampleStream(orig_sr, target_sr, quality="fast")
        streamed = np.concatenate([stream.process(y[:, : n // 2]), stream.process(y[:, n // 2 :]), stream.flush()], -1)
        assert np.array_equal(streamed, one_shot), n


def test_the_class_still_refuses_a_signal_too_short_for_one_sample():
    with pytest.raises(RuntimeError, match="produced no output"):
        sd.Resample(16000, 8000).resample([0.5])
    assert speech_dsp.resample(np.array([0.5]), 16000, 8000).shape == (0,)


@pytest.mark.parametrize("orig_sr, target_sr, extra", [(16000, 44100, 7), (44100, 16000, 9)])
def test_an_hour_and_a_few_samples_gives_the_exact_length(orig_sr, target_sr, extra):
    # Streamed in chunks of zeros, with the cheapest filter: the count does
    # not depend on the filter, and nothing of an hour is held at once.
    n = 3600 * orig_sr + extra
    stream = speech_dsp.ResampleStream(orig_sr, target_sr, zero_crossings=1, table_bits=2, window="hann")
    zeros = np.zeros(1 << 22, np.float32)
    produced = fed = 0
    while fed < n:
        count = min(zeros.size, n - fed)
        produced += stream.process(zeros[:count]).size
        fed += count
    produced += stream.flush().size
    assert produced == exact_length(n, orig_sr, target_sr)  # 16k -> 44.1k: 158,760,019


# -- accuracy along a long signal ---------------------------------------------


def streamed_windows(orig_sr, target_sr, seconds, starts, width, **keywords):
    """Outputs starts[k] .. starts[k] + width - 1 of a streamed tone of that length."""
    stream = speech_dsp.ResampleStream(orig_sr, target_sr, **keywords)
    total, chunk = seconds * orig_sr, 1 << 20
    kept = [np.full(width, np.nan) for _ in starts]
    done = 0

    def take(out):
        nonlocal done
        for window, s in zip(kept, starts):
            a, b = max(done, s), min(done + out.size, s + width)
            if a < b:
                window[a - s : b - s] = out[a - done : b - done]
        done += out.size

    for begin in range(0, total, chunk):
        take(stream.process(tone(begin, min(chunk, total - begin), orig_sr).astype(np.float32)))
    take(stream.flush())
    return kept


@pytest.mark.parametrize(
    "orig_sr, target_sr, seconds, keywords, gain_tolerance, bound_db",
    [
        (16000, 44100, 300, {}, 1e-5, -120),  # 5 min: where a single-precision time had lost 45 dB
        # Past 2**24 input samples, down-sampling by ratios whose table stride
        # is not whole (170.67 and 185.76 entries).
        (48000, 16000, 360, {}, 1e-5, -120),
        (44100, 16000, 60, {}, 1e-5, -120),
        # The classes' floored stride (170) puts the two wings of the filter up
        # to 0.004 input samples apart in time: about -72 dB for this tone
        # wherever it is, and a gain of 1.0027 (resampy's stride is floored alike).
        (48000, 16000, 360, {"exact_stride": False}, 5e-3, -70),
    ],
)
def test_a_tone_is_as_accurate_at_the_end_of_minutes_as_at_the_start(
    orig_sr, target_sr, seconds, keywords, gain_tolerance, bound_db
):
    width = 4096
    total = exact_length(seconds * orig_sr, orig_sr, target_sr)
    starts = [target_sr // 2, total // 2, (2**24 * target_sr) // orig_sr, total - target_sr // 2 - width]
    starts = sorted(s for s in starts if s + width <= total - target_sr // 2)
    got = streamed_windows(orig_sr, target_sr, seconds, starts, width, **keywords)
    exact = [tone(s, width, target_sr) for s in starts]
    # The filter's own gain at 1 kHz, from the start: a time that drifts or
    # loses resolution further on shows as a growing error.
    gain = np.dot(got[0], exact[0]) / np.dot(exact[0], exact[0])
    assert abs(gain - 1) < gain_tolerance
    errors_db = np.array([20 * np.log10(np.std(g - gain * e) / np.std(e)) for g, e in zip(got, exact)])
    report = dict(zip(starts, np.round(errors_db, 1)))
    assert errors_db.max() <= bound_db, report
    assert errors_db.max() <= errors_db[0] + 1.0, report


# -- tap positions --------------------------------------------------------------


@pytest.mark.parametrize(
    "orig_sr, target_sr, floored_level",
    [(44100, 16000, 1.0027), (48000, 16000, 1.0027), (44100, 8000, 1.0079), (22050, 16000, 1.0004)],
)
@pytest.mark.parametrize("quality", ["best", "medium"])
def test_a_constant_keeps_its_level_where_the_stride_is_floored(orig_sr, target_sr, floored_level, quality):
    ones = np.ones(4 * orig_sr, np.float32)
    level = {}
    for exact_stride in (True, False):
        y = speech_dsp.resample(ones, orig_sr, target_sr, quality=quality, exact_stride=exact_stride)
        level[exact_stride] = y[y.size // 4 : -y.size // 4].astype(np.float64)
    assert abs(level[True].mean() - 1) < 3e-6
    assert np.abs(level[True] - 1).max() < 6e-6
    assert level[False].mean() == pytest.approx(floored_level, abs=2e-4)


def test_the_command_and_the_librosa_drop_in_read_the_exact_taps():
    from speech_dsp.cli import _work
    from speech_dsp.compat import librosa as ours

    y = RNG.uniform(-1, 1, 44100).astype(np.float32)
    exact = speech_dsp.resample(y, 44100, 16000)
    assert not np.array_equal(exact, speech_dsp.resample(y, 44100, 16000, exact_stride=False))
    assert np.array_equal(ours.resample(y, orig_sr=44100, target_sr=16000), exact)
    stream = _work._resampler(44100, 16000, "best")
    assert stream is not None
    assert np.array_equal(np.concatenate([stream.process(y), stream.flush()]), exact)


# -- filter tables kept between calls -----------------------------------------


def creations(caplog):
    return sum(r.getMessage().startswith("Created resampler") for r in caplog.records)


def test_repeated_calls_reuse_the_filter_of_their_setting(routed):
    y = RNG.uniform(-1, 1, 160).astype(np.float32)
    # Rates no other test uses, so that the first call builds the filter.
    first = speech_dsp.resample(y, 16000, 11111)
    assert creations(routed) == 1
    for _ in range(3):
        assert np.array_equal(speech_dsp.resample(y, 16000, 11111), first)
    assert creations(routed) == 1
    speech_dsp.resample(y, 16000, 11111, quality="medium")
    speech_dsp.resample(y, 16000, 11111, cutoff=0.9)
    assert creations(routed) == 3


def test_threads_sharing_settings_get_the_bits_of_lone_calls():
    # More settings than are kept, so that threads take, return and evict at once.
    settings = [(source, target, quality) for source, target in [(16000, 8000), (8000, 11025), (44100, 16000),
                                                                 (16000, 22050), (48000, 44100)]
                for quality in ("medium", "fast")]
    y = RNG.uniform(-1, 1, (2, 1000)).astype(np.float32)
    expected = {s: speech_dsp.resample(y, s[0], s[1], quality=s[2]) for s in settings}
    failures = []

    def run(seed):
        order = np.random.default_rng(seed).permutation(len(settings))
        for k in np.tile(order, 4):
            source, target, quality = settings[k]
            got = speech_dsp.resample(y, source, target, quality=quality, workers=2)
            if not np.array_equal(got, expected[settings[k]]):
                failures.append(settings[k])

    threads = [threading.Thread(target=run, args=(seed,)) for seed in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []

