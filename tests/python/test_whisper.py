import numpy as np
import pytest

import speech_dsp
from speech_dsp import _whisper

librosa = pytest.importorskip("librosa")


def _reference(audio, n_mels):
    """Whisper's log-mel from its definition, float64, librosa's filters."""
    x = np.pad(np.asarray(audio, dtype=np.float64), 200, mode="reflect")
    frames = 1 + (len(x) - 400) // 160
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    stft = np.stack([np.fft.rfft(x[i * 160 : i * 160 + 400] * window) for i in range(frames)])[:-1]
    power = np.abs(stft) ** 2
    mel = power @ librosa.filters.mel(sr=16000, n_fft=400, n_mels=n_mels).astype(np.float64).T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def _audio(samples):
    rng = np.random.default_rng(11)
    t = np.arange(samples) / 16000
    # A loud chirp then near silence, so that the max - 8 clamp bites.
    y = 0.5 * np.sin(2 * np.pi * (200 + 2000 * t) * t) + 0.01 * rng.standard_normal(samples)
    y[samples // 2 :] *= 1e-6
    return y.astype(np.float32)


@pytest.mark.parametrize("n_mels", [1, 80, 128])
@pytest.mark.parametrize("samples", [201, 16000, 16321])
def test_matches_the_definition(n_mels, samples):
    y = _audio(samples)
    ours = speech_dsp.whisper_log_mel(y, n_mels=n_mels)
    expected = _reference(y, n_mels)
    assert ours.shape == (samples // 160, n_mels) and ours.dtype == np.float32
    np.testing.assert_allclose(ours, expected, rtol=0, atol=1e-4)


# Samples from 2^40 up are scaled down before the transform so that the
# float32 power cannot overflow; both sides of that threshold must agree
# with the float64 definition, up to float32's largest samples.
@pytest.mark.parametrize("peak", [2.0**40 * 0.999, 2.0**40, 1e20, 3e38])
def test_loud_signals_stay_finite_and_exact(peak):
    y = _audio(4000)
    y = (y.astype(np.float64) * (peak / float(np.abs(y).max()))).astype(np.float32)
    ours = speech_dsp.whisper_log_mel(y)
    assert np.isfinite(ours).all()
    np.testing.assert_allclose(ours, _reference(y, 80), rtol=0, atol=1e-4)


def test_float64_input_is_rounded_to_float32_first():
    y = _audio(16000).astype(np.float64) + 1e-9
    np.testing.assert_array_equal(speech_dsp.whisper_log_mel(y), speech_dsp.whisper_log_mel(y.astype(np.float32)))


@pytest.mark.parametrize("n_mels", [80, 128])
def test_slaney_filters_match_librosa(n_mels):
    ours = _whisper.slaney_mel_filters(sr=16000, n_fft=400, n_mels=n_mels)
    np.testing.assert_allclose(ours, librosa.filters.mel(sr=16000, n_fft=400, n_mels=n_mels), rtol=1e-6, atol=1e-9)


def test_padding_appends_zeros_and_batches_clamp_per_item():
    y = _audio(8000)
    np.testing.assert_array_equal(
        speech_dsp.whisper_log_mel(y, padding=480), speech_dsp.whisper_log_mel(np.pad(y, (0, 480)))
    )
    quiet = y * 1e-3
    batch = speech_dsp.whisper_log_mel(np.stack([y, quiet]))
    np.testing.assert_array_equal(batch[1], speech_dsp.whisper_log_mel(quiet))
    np.testing.assert_array_equal(batch[0], speech_dsp.whisper_log_mel(y))


@pytest.mark.parametrize(
    "y, kwargs, error, words",
    [
        (np.zeros(200, np.float32), {}, ValueError, "200"),
        (np.full(1000, np.inf, np.float32), {}, ValueError, "NaN or inf"),
        (np.full(1000, -np.inf), {}, ValueError, "NaN or inf"),  # float64: not "beyond float32"
        (np.r_[np.zeros(999), np.nan], {}, ValueError, "NaN or inf"),
        (np.zeros(1000, np.float32), {"n_mels": 0}, ValueError, "n_mels"),
        (np.zeros(1000, np.float32), {"padding": -1}, ValueError, "padding must be at least 0"),
        (np.zeros(100, np.float32), {"padding": 100}, ValueError, "200"),
        (np.full(1000, 1e39), {}, ValueError, "beyond float32"),
        (np.zeros(1000, np.float32), {"workers": 0}, ValueError, "workers"),
        (np.zeros(1000, np.int16), {}, TypeError, "int16"),
    ],
)
def test_bad_input_is_refused(y, kwargs, error, words):
    with pytest.raises(error, match=words):
        speech_dsp.whisper_log_mel(y, **kwargs)


# ------------------------------------------------------------------ the stream of items

_ITEM = 16000  # chunk_length=1


def _items_of(y, n_mels=80):
    """whisper_log_mel of each item of one second, the last padded as pad_or_trim pads it."""
    items = [speech_dsp.whisper_log_mel(_whisper.pad_or_trim(y[k : k + _ITEM], length=_ITEM), n_mels=n_mels)
             for k in range(0, len(y), _ITEM)]
    return np.stack(items) if items else np.zeros((0, 100, n_mels), np.float32)


def _streamed(stream, y, sizes):
    out, at, i = [], 0, 0
    while at < len(y):
        n = sizes[i % len(sizes)]
        out.append(stream.process(y[at : at + n]))
        at, i = at + n, i + 1
    out.append(stream.flush())
    return np.concatenate(out)


@pytest.mark.parametrize(
    "samples, sizes",
    [
        (40000, [40000]),  # two items in one call, the third at flush
        (40000, [1, 159, 160, 0, 15679, 1]),  # items completed mid-chunk and on a chunk's edge
        (32000, [160]),  # ends on an item's edge: flush has nothing
        (999, [7, 300]),  # one short item, padded
        (0, [1]),  # nothing at all
    ],
)
def test_stream_gives_each_item_as_whisper_log_mel_of_it(samples, sizes):
    y = _audio(48000)[:samples]
    stream = speech_dsp.WhisperLogMelStream(chunk_length=1)
    got = _streamed(stream, y, sizes)
    want = _items_of(y)
    assert got.dtype == np.float32 and got.shape == want.shape == (-(-samples // _ITEM), 100, 80)
    assert got.tobytes() == want.tobytes()


def test_stream_items_are_clamped_each_at_its_own_maximum():
    # A loud item beside a quiet one; one item beyond 2^40, which the whole call scales.
    y = np.concatenate([_audio(_ITEM), _audio(_ITEM) * 1e-4, _audio(_ITEM) * 2.0**42]).astype(np.float32)
    for n_mels, dtype in [(80, np.float32), (128, np.float64)]:
        stream = speech_dsp.WhisperLogMelStream(n_mels=n_mels, chunk_length=1)
        got = _streamed(stream, y.astype(dtype), [5000])
        assert got.tobytes() == _items_of(y, n_mels).tobytes()
        assert np.isfinite(got).all()
        # The whole signal's own clamp is another thing: the quiet item would be floored by the loud one.
        assert not np.array_equal(got[1], speech_dsp.whisper_log_mel(y, n_mels=n_mels)[100:200])


def test_stream_default_items_are_whispers_30_seconds():
    stream = speech_dsp.WhisperLogMelStream()
    assert stream.item_frames == _whisper.N_FRAMES
    y = _audio(3 * 16000)
    assert stream.process(y).shape == (0, 3000, 80)
    out = stream.flush()
    assert out.tobytes() == speech_dsp.whisper_log_mel(y, pad_or_trim=True)[None].tobytes()


def test_stream_refusals_leave_it_usable():
    y = _audio(20000)
    stream = speech_dsp.WhisperLogMelStream(chunk_length=1)
    first = stream.process(y[:9000])
    for bad, error, words in [
        (np.r_[y[:10], np.nan].astype(np.float32), ValueError, "NaN or inf"),
        (np.full(3, 1e39), ValueError, "beyond float32"),
        (np.zeros((2, 100), np.float32), ValueError, "one signal"),
        (np.zeros(10, np.int16), TypeError, "int16"),
    ]:
        with pytest.raises(error, match=words):
            stream.process(bad)
    rest = [stream.process(y[9000:]), stream.flush()]
    assert np.concatenate([first, *rest]).tobytes() == _items_of(y).tobytes()
    with pytest.raises(RuntimeError, match="reset"):
        stream.process(y)
    with pytest.raises(RuntimeError, match="reset"):
        stream.flush()
    stream.reset()
    assert _streamed(stream, y, [4096]).tobytes() == _items_of(y).tobytes()


@pytest.mark.parametrize(
    "kwargs, words", [({"n_mels": 0}, "n_mels"), ({"chunk_length": 0}, "chunk_length"), ({"chunk_length": 1.5}, "chunk_length")]
)
def test_stream_settings_are_checked(kwargs, words):
    with pytest.raises((ValueError, TypeError), match=words):
        speech_dsp.WhisperLogMelStream(**kwargs)


def test_stream_takes_strided_and_listed_chunks():
    wide = _audio(40000)
    y = wide[::2]  # views with a stride: the copying road
    stream = speech_dsp.WhisperLogMelStream(chunk_length=1)
    got = [stream.process(wide[2 * i : 2 * (i + 700) : 2]) for i in range(0, len(y), 700)]
    assert np.concatenate([*got, stream.flush()]).tobytes() == _items_of(y).tobytes()
    stream.reset()
    got = [stream.process(y[i : i + 5000].tolist()) for i in range(0, len(y), 5000)]
    assert np.concatenate([*got, stream.flush()]).tobytes() == _items_of(y).tobytes()
