import pathlib
import threading
import wave

import numpy as np
import pytest

import speech_dsp

knf = pytest.importorskip("kaldi_native_fbank")

DATA = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data" / "speech_16k.wav"


def _speech():
    with wave.open(str(DATA)) as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
    # Int16 scale, as Kaldi's tools read audio.
    # From 0.5 s on: the first frames hold low bands some 80 dB below their
    # peak, where single-precision rounding alone (kaldi-native-fbank's or
    # ours) moves log energies by 1.5e-3 against a float64 computation.
    return pcm[8000:32000].astype(np.float32)


def _chirp_and_noise():
    rng = np.random.default_rng(3)
    t = np.arange(12345) / 16000
    chirp = np.sin(2 * np.pi * (100 + 3000 * t) * t)
    return (3000 * chirp + 300 * rng.standard_normal(t.size)).astype(np.float32)


SIGNALS = {"speech": _speech, "chirp+noise": _chirp_and_noise}

# Our keyword -> (kaldi-native-fbank option group, name)
FRAME = {
    "frame_length_ms": "frame_length_ms",
    "frame_shift_ms": "frame_shift_ms",
    "snip_edges": "snip_edges",
    "round_to_power_of_two": "round_to_power_of_two",
    "preemphasis_coefficient": "preemph_coeff",
    "remove_dc_offset": "remove_dc_offset",
    "window_type": "window_type",
    "blackman_coeff": "blackman_coeff",
}
MEL = {"num_mel_bins": "num_bins", "low_freq": "low_freq", "high_freq": "high_freq"}


def _knf(kind, y, sr, kwargs):
    opts = knf.FbankOptions() if kind == "fbank" else knf.MfccOptions()
    opts.frame_opts.samp_freq = sr
    opts.frame_opts.dither = 0.0
    for key, value in kwargs.items():
        if key in FRAME:
            setattr(opts.frame_opts, FRAME[key], value)
        elif key in MEL:
            setattr(opts.mel_opts, MEL[key], value)
        else:
            setattr(opts, key, value)
    online = knf.OnlineFbank(opts) if kind == "fbank" else knf.OnlineMfcc(opts)
    online.accept_waveform(sr, y.tolist())
    online.input_finished()
    return np.array([online.get_frame(i) for i in range(online.num_frames_ready)]).reshape(
        online.num_frames_ready, -1
    )


OPTION_TABLE = [
    {},
    {"num_mel_bins": 80},
    {"window_type": "hamming", "preemphasis_coefficient": 0.0},
    {"window_type": "hanning", "remove_dc_offset": False},
    {"window_type": "rectangular", "round_to_power_of_two": False},
    {"window_type": "blackman", "blackman_coeff": 0.4},
    {"window_type": "sine", "frame_length_ms": 30.0, "frame_shift_ms": 15.0},
    {"use_energy": True, "raw_energy": False},
    {"use_energy": True, "energy_floor": 1e6},
    {"low_freq": 300.0, "high_freq": -400.0, "num_mel_bins": 40},
    {"low_freq": 0.0, "high_freq": 7000.0},
]


@pytest.mark.parametrize("signal", SIGNALS)
@pytest.mark.parametrize("snip_edges", [True, False])
@pytest.mark.parametrize("kwargs", OPTION_TABLE, ids=lambda k: ",".join(f"{a}={b}" for a, b in k.items()) or "defaults")
def test_fbank_agrees_with_kaldi_native_fbank(signal, snip_edges, kwargs):
    y = SIGNALS[signal]()
    kwargs = {**kwargs, "snip_edges": snip_edges}
    ours = speech_dsp.kaldi_fbank(y, sr=16000, **kwargs)
    theirs = _knf("fbank", y, 16000, kwargs)
    assert ours.shape == theirs.shape
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-3)


@pytest.mark.parametrize("signal", SIGNALS)
@pytest.mark.parametrize("snip_edges", [True, False])
@pytest.mark.parametrize(
    "kwargs",
    [
        {},
        {"num_ceps": 20, "num_mel_bins": 40, "cepstral_lifter": 0.0},
        {"use_energy": False, "window_type": "hamming"},
        {"raw_energy": False, "energy_floor": 1.0, "round_to_power_of_two": False},
    ],
    ids=lambda k: ",".join(f"{a}={b}" for a, b in k.items()) or "defaults",
)
def test_mfcc_agrees_with_kaldi_native_fbank(signal, snip_edges, kwargs):
    y = SIGNALS[signal]()
    kwargs = {**kwargs, "snip_edges": snip_edges}
    ours = speech_dsp.kaldi_mfcc(y, sr=16000, **kwargs)
    theirs = _knf("mfcc", y, 16000, kwargs)
    assert ours.shape == theirs.shape
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-3)


def test_fbank_without_log_or_power_agrees_with_kaldi_native_fbank():
    y = _chirp_and_noise()
    kwargs = {"use_log_fbank": False, "use_power": False}
    ours = speech_dsp.kaldi_fbank(y, sr=16000, **kwargs)
    theirs = _knf("fbank", y, 16000, kwargs)
    np.testing.assert_allclose(ours, theirs, rtol=1e-4)


@pytest.mark.parametrize(
    "samples, snip_edges, frames",
    [
        (399, True, 0),
        (400, True, 1),
        (559, True, 1),
        (560, True, 2),
        (0, False, 0),
        (79, False, 0),
        (80, False, 1),
        (100, False, 1),
        (250, False, 2),
    ],
)
def test_frame_counts_follow_kaldis_rules_and_zero_frames_is_an_empty_array(samples, snip_edges, frames):
    # Without snipped edges a signal shorter than a frame is reflected more
    # than once at its ends, as Kaldi does.
    y = (1000 * np.random.default_rng(samples).standard_normal(samples)).astype(np.float32)
    kwargs = {"snip_edges": snip_edges, "num_mel_bins": 30, "use_energy": True}
    out = speech_dsp.kaldi_fbank(y, sr=16000, **kwargs)
    assert out.shape == (frames, 31) and out.dtype == np.float32
    if frames:
        np.testing.assert_allclose(out, _knf("fbank", y, 16000, kwargs), rtol=0, atol=1e-3)


@pytest.mark.parametrize("workers", [1, 3])
def test_batches_equal_their_rows_on_any_number_of_threads(workers):
    y = np.stack([_chirp_and_noise(), _chirp_and_noise()[::-1].copy(), _speech()[:12345]]).reshape(3, 1, -1)
    out = speech_dsp.kaldi_mfcc(y, sr=16000, workers=workers)
    assert out.shape[:2] == (3, 1)
    for i in range(3):
        np.testing.assert_array_equal(out[i, 0], speech_dsp.kaldi_mfcc(y[i, 0], sr=16000))
    # Dithered rows draw their own noise, the same on any number of threads.
    noisy = speech_dsp.kaldi_fbank(y, sr=16000, dither=1.0, workers=workers)
    np.testing.assert_array_equal(noisy, speech_dsp.kaldi_fbank(y, sr=16000, dither=1.0, workers=1))
    assert not np.array_equal(noisy[0, 0], speech_dsp.kaldi_fbank(y[0, 0], sr=16000))


def test_one_signals_frames_shared_by_threads_are_its_frames_and_refuse_alike():
    # Two threads share one signal's frames out in blocks; the row is checked
    # for NaN once for all of them, and a NaN anywhere (here past the last
    # frame's samples) is refused as one thread refuses it.
    from speech_dsp._kaldi import _FbankSettings
    from speech_dsp._native import arrays

    y = np.concatenate([_speech(), _speech()])[: 16000 * 3].astype(np.float32)
    one = speech_dsp.kaldi_fbank(y, sr=16000, workers=1)
    assert one.shape[0] > 64
    np.testing.assert_array_equal(speech_dsp.kaldi_fbank(y, sr=16000, workers=2), one)
    opts = _FbankSettings(sr=16000).checked()
    bad = np.concatenate([y, np.zeros(60, np.float32)])
    bad[-1] = np.nan
    for workers in (1, 2):
        with pytest.raises(ValueError, match="refused the signal"):
            arrays.pipeline_features(opts.pipeline, bad[None, :], workers)


def test_dither_is_reproducible_from_its_seed_and_changes_with_it():
    y = np.zeros(4000, dtype=np.float32)
    a = speech_dsp.kaldi_fbank(y, sr=16000, dither=1.0, seed=5)
    np.testing.assert_array_equal(a, speech_dsp.kaldi_fbank(y, sr=16000, dither=1.0, seed=5))
    assert not np.array_equal(a, speech_dsp.kaldi_fbank(y, sr=16000, dither=1.0, seed=6))
    # Unit dither on silence: log energies well above the floor log(FLT_EPSILON).
    assert a.min() > np.log(np.finfo(np.float32).eps) + 5


@pytest.mark.parametrize(
    "kwargs, error, words",
    [
        ({"sr": 0}, ValueError, "sr"),
        ({"sr": 16000, "frame_length_ms": 0.01}, ValueError, "at least 1"),
        ({"sr": 16000, "high_freq": 9000.0}, ValueError, "high_freq"),
        ({"sr": 16000, "low_freq": 5000.0, "high_freq": 4000.0}, ValueError, "low_freq"),
        ({"sr": 16000, "window_type": "kaiser"}, ValueError, "window_type"),
        ({"sr": 16000, "num_mel_bins": 0}, ValueError, "num_mel_bins"),
        ({"sr": 16000, "dither": float("nan")}, ValueError, "dither"),
        ({"sr": 16000, "workers": 0}, ValueError, "workers"),
    ],
)
def test_bad_options_are_refused(kwargs, error, words):
    with pytest.raises(error, match=words):
        speech_dsp.kaldi_fbank(np.zeros(1000, dtype=np.float32), **kwargs)


def test_bad_signals_are_refused():
    with pytest.raises(ValueError, match="NaN"):
        speech_dsp.kaldi_fbank(np.full(1000, np.nan, dtype=np.float32), sr=16000)
    with pytest.raises(TypeError, match="int32 PCM"):
        speech_dsp.kaldi_fbank(np.zeros(1000, dtype=np.int32), sr=16000)
    with pytest.raises(ValueError, match="num_ceps"):
        speech_dsp.kaldi_mfcc(np.zeros(1000, dtype=np.float32), sr=16000, num_ceps=24)


CHUNKINGS = [[1], [160], [399, 1, 7000], [4000, 0, 37]]


def _chunks(y, sizes):
    pos, i = 0, 0
    while pos < y.shape[-1]:
        size = sizes[i % len(sizes)]
        yield y[..., pos : pos + size]
        pos += size
        i += 1


@pytest.mark.parametrize("stream_cls, fn", [("KaldiFbankStream", "kaldi_fbank"), ("KaldiMfccStream", "kaldi_mfcc")])
@pytest.mark.parametrize("snip_edges", [True, False])
@pytest.mark.parametrize("sizes", CHUNKINGS, ids=str)
def test_streams_equal_one_shot_bit_for_bit(stream_cls, fn, snip_edges, sizes):
    y = _chirp_and_noise()[:5000]
    kwargs = {"sr": 16000, "snip_edges": snip_edges, "dither": 0.5, "seed": 9}
    stream = getattr(speech_dsp, stream_cls)(**kwargs)
    parts = [stream.process(chunk) for chunk in _chunks(y, sizes)] + [stream.flush()]
    np.testing.assert_array_equal(np.concatenate(parts), getattr(speech_dsp, fn)(y, **kwargs))


def test_stream_of_a_batch_equals_one_shot_and_refuses_changes():
    y = np.stack([_chirp_and_noise()[:3000], _speech()[:3000]])
    stream = speech_dsp.KaldiFbankStream(sr=16000, snip_edges=False)
    parts = [stream.process(y[:, :1000]), stream.process(y[:, 1000:])]
    with pytest.raises(ValueError, match="channel"):
        stream.process(y[:1, :100])
    with pytest.raises(TypeError, match="dtype"):
        stream.process(y[:, :100].astype(np.float64))
    parts.append(stream.flush())
    np.testing.assert_array_equal(np.concatenate(parts, axis=-2), speech_dsp.kaldi_fbank(y, sr=16000, snip_edges=False))
    with pytest.raises(RuntimeError, match="flush"):
        stream.process(y[:, :10])


def test_a_second_thread_waits_for_the_stream():
    stream = speech_dsp.KaldiMfccStream(sr=16000)
    y = _chirp_and_noise()
    results = []

    def feed(part):
        results.append(stream.process(part))

    threads = [threading.Thread(target=feed, args=(y[i * 4000 : (i + 1) * 4000],)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = sum(r.shape[0] for r in results) + stream.flush().shape[0]
    assert total == speech_dsp.kaldi_mfcc(y[:12000], sr=16000).shape[0]


@pytest.mark.parametrize("fn, stream_cls", [(speech_dsp.kaldi_fbank, speech_dsp.KaldiFbankStream),
                                            (speech_dsp.kaldi_mfcc, speech_dsp.KaldiMfccStream)])
def test_int16_pcm_is_taken_as_its_values(fn, stream_cls):
    pcm = _speech().astype(np.int16)
    pcm[:3] = [-32768, 32767, 0]
    values = pcm.astype(np.float32)
    expected = fn(values, sr=16000, snip_edges=False)
    assert np.array_equal(fn(pcm, sr=16000, snip_edges=False), expected)
    assert np.array_equal(fn(pcm.astype(">i2"), sr=16000, snip_edges=False), expected)
    stream = stream_cls(sr=16000, snip_edges=False)
    parts = [stream.process(pcm[:1000]), stream.process(values[1000:2000]), stream.process(pcm[2000:])]
    assert np.array_equal(np.concatenate(parts + [stream.flush()]), expected)


def _knf_refuses(kwargs):
    try:
        _knf("fbank", np.zeros(1000, np.float32), kwargs.pop("sr"), kwargs)
    except ValueError as error:
        assert "num_mel_bins too large" in str(error)
        return True
    return False


# Ours refuses exactly the settings kaldi-native-fbank refuses for an empty mel bin.
@pytest.mark.parametrize(
    "kwargs",
    [
        {"sr": 16000, "num_mel_bins": 80},
        {"sr": 16000, "num_mel_bins": 128},
        {"sr": 16000, "num_mel_bins": 128, "round_to_power_of_two": False},
        {"sr": 16000, "num_mel_bins": 128, "frame_length_ms": 50.0},
        {"sr": 8000, "num_mel_bins": 80, "low_freq": 0.0},
        {"sr": 8000, "num_mel_bins": 40},
    ],
)
def test_mel_bins_that_cover_no_fft_bin_are_refused_as_kaldi_does(kwargs):
    refused = _knf_refuses(dict(kwargs))
    y = np.zeros(1000, np.float32)
    makers = [
        lambda: speech_dsp.kaldi_fbank(y, **kwargs),
        lambda: speech_dsp.kaldi_mfcc(y, **kwargs),
        lambda: speech_dsp.KaldiFbankStream(**kwargs),  # at construction, before any chunk
    ]
    for make in makers:
        if refused:
            with pytest.raises(ValueError, match=r"num_mel_bins=\d+ is too many .* would cover no FFT bin"):
                make()
        else:
            make()


def test_calls_that_reuse_a_settings_engines_start_afresh():
    # The second and later calls of one setting run on engines kept from the
    # first: dither, frame position and the batch's rows must not carry over.
    y = _chirp_and_noise()[:4000]
    settings = {"sr": 16000, "dither": 1.0, "seed": 11, "snip_edges": False}
    first = speech_dsp.kaldi_fbank(y, **settings)
    batch = speech_dsp.kaldi_fbank(np.stack([y[:2500], y[1000:3500], y[:2500]]), workers=2, **settings)
    stream = speech_dsp.KaldiFbankStream(**settings)  # engines of its own
    streamed = np.concatenate([stream.process(y), stream.flush()])
    np.testing.assert_array_equal(speech_dsp.kaldi_fbank(y, **settings), first)
    np.testing.assert_array_equal(streamed, first)
    np.testing.assert_array_equal(speech_dsp.kaldi_fbank(y[:2500], **settings), batch[0])
    assert not np.array_equal(batch[0], batch[2])  # rows draw their own dither
