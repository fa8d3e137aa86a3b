"""What the array functions of speech_dsp accept, refuse, and do with NaN."""

import warnings

import numpy as np
import pytest

import speech_dsp

RNG = np.random.default_rng(7)
Y = (0.3 * RNG.standard_normal(4000)).astype(np.float32)

# One call per function on a signal; the leading argument is the signal.
CALLS = {
    "stft": lambda y: speech_dsp.stft(y, n_fft=256, hop_length=64),
    "log_mel": lambda y: speech_dsp.log_mel(y, sr=16000, n_fft=256, hop_length=64),
    "mfcc": lambda y: speech_dsp.mfcc(y, sr=16000, n_fft=256, hop_length=64),
    "resample": lambda y: speech_dsp.resample(y, 16000, 8000),
    "dct": lambda y: speech_dsp.dct(y, n_out=16),
}


def same_samples_in_other_layouts(y):
    """The samples of y as non-contiguous, big-endian and array-like inputs."""
    strided = np.empty(2 * y.size, y.dtype)
    strided[::2] = y
    batch_t = np.asfortranarray(np.stack([y, y]))
    return {
        "strided": strided[::2],
        "big-endian f4": y.astype(">f4"),
        "big-endian f8": y.astype(">f8"),
        "fortran batch row": batch_t[1],
        "list": y.tolist(),
        "float16 widened": y.astype(np.float16),
    }


@pytest.mark.parametrize("name", CALLS)
def test_layouts_and_array_likes_give_the_same_result(name):
    call = CALLS[name]
    for layout, y in same_samples_in_other_layouts(Y).items():
        reference = Y.astype(np.float16).astype(np.float32) if layout == "float16 widened" else Y
        expected = call(reference if layout != "list" else Y.astype(np.float64))
        assert np.array_equal(call(y), expected), layout


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize(
    "bad, error, words",
    [
        (np.zeros(4000, np.int16), TypeError, ["int16", "32768", "kaldi_fbank"]),
        (np.zeros(4000, np.int32), TypeError, ["int32", "2**31"]),
        (np.zeros(4000, np.uint8), TypeError, ["uint8"]),
        (np.zeros(4000, np.complex64), TypeError, ["complex"]),
        (np.zeros(4000, bool), TypeError, ["bool"]),
        (np.array(["a", "b"]), TypeError, ["<U1"]),
        (np.array([0.5, None]), TypeError, ["object"]),
        (np.float32(0.5), ValueError, ["0-d"]),
        (np.zeros((0, 4000), np.float32), ValueError, ["empty batch", "(0, 4000)"]),
        (np.zeros((3, 0, 4000), np.float32), ValueError, ["empty batch"]),
    ],
    ids=["int16", "int32", "uint8", "complex", "bool", "str", "object", "0-d", "no rows", "empty axis"],
)
def test_unusable_signals_are_refused_with_advice(name, bad, error, words):
    argument = "x" if name == "dct" else "y"
    with pytest.raises(error) as refused:
        CALLS[name](bad)
    message = str(refused.value)
    assert message.startswith(argument + " "), message
    for word in words:
        assert word in message


BAD_SETTINGS = [
    (lambda: speech_dsp.stft(Y, hop_length=0), ValueError, "hop_length must be at least 1"),
    (lambda: speech_dsp.stft(Y, hop_length=2.5), TypeError, "hop_length must be an integer"),
    (lambda: speech_dsp.stft(Y, window="hanning"), ValueError, "window='hanning' is not a window kind"),
    (lambda: speech_dsp.stft(Y, center=True, pad="left"), ValueError, "center=True"),
    (lambda: speech_dsp.stft(Y, pad="middle"), ValueError, "pad must be one of"),
    (lambda: speech_dsp.stft(Y, center=True, pad_mode="edge"), ValueError, "pad_mode must be one of"),
    (lambda: speech_dsp.stft(Y[:1], center=True, pad_mode="reflect"), ValueError, "needs at least 2 samples"),
    (lambda: speech_dsp.stft(Y, workers=0), ValueError, "workers must be at least 1"),
    (lambda: speech_dsp.stft(Y, workers=True), TypeError, "workers must be an integer"),
    (lambda: speech_dsp.window("hann", 0), ValueError, "n must be at least 1"),
    (lambda: speech_dsp.window("hann", 8, param=2.0), ValueError, "param applies to"),
    (lambda: speech_dsp.istft(np.zeros((3, 257))), TypeError, "S has dtype float64"),
    (lambda: speech_dsp.istft(np.zeros((3, 100), np.complex64)), ValueError, "100 bins"),
    (lambda: speech_dsp.istft(np.zeros((0, 257), np.complex64)), ValueError, "no frames"),
    (lambda: speech_dsp.istft(np.zeros((3, 257), np.complex64), n_fft=1024), ValueError, "needs 513 or 1024"),
    (lambda: speech_dsp.mfcc(Y, sr=16000, n_mfcc=41), ValueError, "n_mfcc must not exceed n_mels"),
    (lambda: speech_dsp.mfcc(Y, sr=16000, n_mels=1, n_mfcc=1), ValueError, "n_mels must be at least 2"),
    (lambda: speech_dsp.mfcc(Y, sr=0), ValueError, "sr must be at least 1"),
    (lambda: speech_dsp.log_mel(Y, sr=16000, fmin=4000.0, fmax=300.0), ValueError, "fmax must exceed fmin"),
    (lambda: speech_dsp.log_mel(Y, sr=16000, fmin=-1.0), ValueError, "fmin must be a finite frequency"),
    (lambda: speech_dsp.mel_filterbank(sr=16000, n_fft=512, fmax=float("nan")), ValueError, "fmax must be a finite"),
    (lambda: speech_dsp.dct(Y, n_out=4001), ValueError, "n_out=4001 exceeds"),
    (lambda: speech_dsp.dct(Y, norm="forward"), ValueError, "norm must be"),
    (lambda: speech_dsp.dct(np.zeros((2, 0))), ValueError, "empty last axis"),
    (lambda: speech_dsp.resample(Y, 16000, 0), ValueError, "target_sr must be at least 1"),
    (lambda: speech_dsp.resample(Y, 16000, 8000, quality="high"), ValueError, "quality must be one of"),
    (lambda: speech_dsp.resample(Y, 16000, 8000, table_bits=30), ValueError, "table_bits must be in 1..29"),
    (lambda: speech_dsp.resample(Y, 16000, 8000, cutoff=0.0), ValueError, "cutoff must be in (0, 1]"),
    (lambda: speech_dsp.resample(Y, 16000, 8000, window="rect"), ValueError, "window='rect' is not a taper"),
    (lambda: speech_dsp.resample(Y, 16000, 8000, window_param=0.0), ValueError, "window_param must be > 0"),
    (lambda: speech_dsp.resample(Y, 16000, 16), ValueError, "below the resolution"),
]


@pytest.mark.parametrize("call, error, text", BAD_SETTINGS, ids=[case[2] for case in BAD_SETTINGS])
def test_bad_settings_are_refused_by_name(call, error, text):
    with pytest.raises(error, match=None) as refused:
        call()
    assert text in str(refused.value)


def test_short_and_empty_signals_give_empty_time_axes():
    short = Y[:100]
    assert speech_dsp.stft(short, n_fft=256).shape == (0, 129)
    assert speech_dsp.mfcc(short, sr=16000, n_fft=256).shape == (0, 13)
    assert speech_dsp.stft(np.zeros((2, 3, 0), np.float32), n_fft=256).shape == (2, 3, 0, 129)
    assert speech_dsp.resample(np.zeros((2, 0)), 16000, 8000).shape == (2, 0)


# NaN and inf propagate as in NumPy arithmetic: every output that depends on
# a bad sample is NaN (or inf), every other output is unchanged.
@pytest.mark.parametrize("n_fft", [256, 400])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_samples_spoil_only_the_frames_that_contain_them(bad, n_fft):
    hop, at = 64, 2000
    y = Y.copy()
    y[at] = bad
    clean_spectra, spectra = speech_dsp.stft(Y, n_fft=n_fft, hop_length=hop), speech_dsp.stft(y, n_fft=n_fft, hop_length=hop)
    clean_mfcc, mfcc = (speech_dsp.mfcc(s, sr=16000, n_fft=n_fft, hop_length=hop) for s in (Y, y))
    touched = np.array([f * hop <= at < f * hop + n_fft for f in range(len(spectra))])
    for clean, got in [(clean_spectra, spectra), (clean_mfcc, mfcc)]:
        assert np.array_equal(got[~touched], clean[~touched])
        assert not np.isfinite(got[touched]).any()


def test_non_finite_samples_reach_only_nearby_resampled_outputs():
    y = Y.copy()
    y[2000] = np.nan
    out, clean = speech_dsp.resample(y, 16000, 8000), speech_dsp.resample(Y, 16000, 8000)
    spoiled = np.isnan(out)
    assert spoiled[1000] and spoiled.sum() < 200  # 64 zero crossings at 8 kHz on either side
    assert np.array_equal(out[~spoiled], clean[~spoiled])


def test_masked_integer_pcm_is_refused_like_plain_pcm():
    with pytest.raises(TypeError, match="32768"):
        speech_dsp.mfcc(np.ma.masked_array(np.zeros(4000, np.int16)), sr=16000)


def test_read_only_input_is_read_in_place():
    frozen = Y.copy()
    frozen.flags.writeable = False
    assert np.array_equal(speech_dsp.stft(frozen, n_fft=256), speech_dsp.stft(Y, n_fft=256))


def test_version_is_the_distribution_version():
    import pathlib
    import tomllib

    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    assert speech_dsp.__version__ == tomllib.loads(pyproject.read_text())["project"]["version"]


def test_masked_samples_count_as_nan():
    masked = np.ma.masked_array(Y, mask=np.zeros(Y.size, bool))
    masked[2000] = np.ma.masked
    with_nan = Y.copy()
    with_nan[2000] = np.nan
    got, expected = speech_dsp.mfcc(masked, sr=16000), speech_dsp.mfcc(with_nan, sr=16000)
    assert np.isnan(got).any()
    np.testing.assert_array_equal(got, expected)


# ------------------------------------------------------------------ (samples, channels) arrays

STEREO = np.stack([Y, -Y], axis=-1)  # (4000, 2): soundfile's and scipy.io.wavfile's layout

# Every entry point that takes samples, with the settings of its frame.
SIGNAL_TAKERS = {
    "stft": lambda y: speech_dsp.stft(y, n_fft=256),
    "log_mel": lambda y: speech_dsp.log_mel(y, sr=16000, n_fft=256),
    "mfcc": lambda y: speech_dsp.mfcc(y, sr=16000, n_fft=400),
    "kaldi_fbank": lambda y: speech_dsp.kaldi_fbank(y, sr=16000),
    "kaldi_mfcc": lambda y: speech_dsp.kaldi_mfcc(y, sr=16000),
    "whisper_log_mel": lambda y: speech_dsp.whisper_log_mel(y),
    "resample": lambda y: speech_dsp.resample(y, 16000, 8000),
    "STFTStream": lambda y: speech_dsp.STFTStream(n_fft=256).process(y),
    "MFCCStream": lambda y: speech_dsp.MFCCStream(sr=16000).process(y),
    "LogMelStream": lambda y: speech_dsp.LogMelStream(sr=16000).process(y),
    "KaldiFbankStream": lambda y: speech_dsp.KaldiFbankStream(sr=16000).process(y),
    "KaldiMfccStream": lambda y: speech_dsp.KaldiMfccStream(sr=16000).process(y),
    "ResampleStream": lambda y: speech_dsp.ResampleStream(44100, 16000).process(y),
}


@pytest.mark.parametrize("name", SIGNAL_TAKERS)
def test_samples_by_channels_is_refused_and_its_transpose_taken(name):
    call = SIGNAL_TAKERS[name]
    for shaped in (STEREO, STEREO[:441]):
        with pytest.raises(ValueError, match=r"looks like \(samples, channels\); pass `(y|chunk)\.T`"):
            call(shaped)
    assert call(STEREO.T).shape[0] == 2


# (shape, refused) around each edge of the rule: at most 8 columns, more
# rows than columns, and shorter than a frame (resampling: at least 16 rows).
@pytest.mark.parametrize(
    "call, shape, refused",
    [
        (CALLS["mfcc"], (4000, 8), True),
        (CALLS["mfcc"], (4000, 9), False),  # nine "channels": a batch of short signals
        (CALLS["mfcc"], (8, 8), False),
        (CALLS["mfcc"], (9, 8), True),
        (CALLS["mfcc"], (5, 0), False),
        (CALLS["mfcc"], (1, 4000, 2), False),  # an explicit batch of (signals, samples)
        (lambda y: speech_dsp.stft(y, n_fft=4), (100, 4), False),  # a whole frame per row
        (lambda y: speech_dsp.stft(y, n_fft=4), (100, 3), True),
        (CALLS["resample"], (16, 8), True),
        (CALLS["resample"], (15, 8), False),
        (CALLS["resample"], (4000, 9), False),
    ],
)
def test_the_layout_rule_at_its_edges(call, shape, refused):
    y = np.ones(shape, np.float32)
    if refused:
        with pytest.raises(ValueError, match="looks like"):
            call(y)
    else:
        assert call(y).shape[: len(shape) - 1] == shape[:-1]


def test_a_stream_checks_the_layout_of_its_first_chunk_only():
    stream = speech_dsp.MFCCStream(sr=16000)
    whole = np.stack([Y, Y])
    parts = [stream.process(whole[:, :600]), stream.process(whole[:, 600:603]), stream.process(whole[:, 603:])]
    assert np.array_equal(np.concatenate(parts, axis=-2), speech_dsp.mfcc(whole, sr=16000))
    stream.reset()
    with pytest.raises(ValueError, match="looks like"):
        stream.process(STEREO[:441])


# ------------------------------------------------------------------ rates, empty mel bands, messages


@pytest.mark.parametrize(
    "call",
    [
        lambda sr: speech_dsp.mfcc(Y, sr=sr),
        lambda sr: speech_dsp.log_mel(Y, sr=sr, n_fft=400),
        lambda sr: speech_dsp.mel_filterbank(sr=sr, n_fft=512),
        lambda sr: speech_dsp.resample(Y, sr, 11025),
        lambda sr: speech_dsp.resample(Y, 11025, sr),
        lambda sr: speech_dsp.MFCCStream(sr=sr).process(Y),
        lambda sr: speech_dsp.ResampleStream(sr, 8000).process(Y),
    ],
    ids=["mfcc", "log_mel", "mel_filterbank", "resample orig_sr", "resample target_sr", "MFCCStream", "ResampleStream"],
)
def test_whole_float_rates_are_the_integer_rate_and_fractions_are_refused(call):
    expected = call(16000)
    for rate in (16000.0, np.float64(16000), np.float32(16000), np.int64(16000)):
        assert np.array_equal(call(rate), expected), repr(rate)
    for bad in (16000.5, float("nan")):
        with pytest.raises(ValueError, match="whole number of Hz"):
            call(bad)


@pytest.mark.parametrize(
    "call",
    [
        lambda: speech_dsp.mel_filterbank(sr=16000, n_fft=512, n_mels=128),
        lambda: speech_dsp.log_mel(Y, sr=16000, n_fft=512, n_mels=128),
        lambda: speech_dsp.mfcc(Y, sr=16000, n_fft=400, n_mels=128),
        lambda: speech_dsp.LogMelStream(sr=16000, n_mels=128),
        lambda: speech_dsp.MFCCStream(sr=16000, n_mels=128),
        lambda: speech_dsp.whisper_log_mel(Y, n_mels=400),
    ],
    ids=["mel_filterbank", "log_mel", "mfcc", "LogMelStream", "MFCCStream", "whisper_log_mel"],
)
def test_mel_bands_that_cover_no_bin_are_named_in_a_warning(call):
    with pytest.warns(UserWarning, match="mel bands .* cover no FFT bin") as caught:
        call()
    assert caught[0].filename == __file__  # reported at the caller's line


def test_the_warning_names_exactly_the_dead_bands():
    with pytest.warns(UserWarning):
        bank = speech_dsp.mel_filterbank(sr=16000, n_fft=512, n_mels=128)
    dead = np.flatnonzero(~bank.any(axis=1))
    assert dead.size > 0
    with pytest.warns(UserWarning) as caught:
        features = speech_dsp.log_mel(Y, sr=16000, n_fft=512, n_mels=128)
    listed = ", ".join(map(str, dead[:8]))
    assert f"{dead.size} of 128 mel bands ({listed}" in str(caught[0].message)
    assert np.ptp(features[:, dead], axis=0).max() == 0  # constant columns: what the warning is about
    assert np.ptp(np.delete(features, dead, axis=1), axis=0).min() > 0


@pytest.mark.parametrize(
    "call",
    [
        lambda: speech_dsp.mel_filterbank(sr=16000, n_fft=1024, n_mels=80),
        lambda: speech_dsp.mfcc(Y, sr=16000, n_fft=512),
        lambda: speech_dsp.whisper_log_mel(Y, n_mels=128),
        lambda: speech_dsp.MFCCStream(sr=16000),
    ],
    ids=["mel_filterbank 80 of 1024", "mfcc defaults", "whisper 128", "MFCCStream defaults"],
)
def test_banks_without_dead_bands_do_not_warn(call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call()

