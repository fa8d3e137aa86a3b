"""speech_dsp.compat.librosa against librosa itself, call for call."""

import warnings

import numpy as np
import pytest
import scipy.signal

from speech_dsp.compat import librosa as ours
from speech_dsp.compat.librosa import _windows

librosa = pytest.importorskip("librosa")


def relative_l2(a, b):
    return float(np.linalg.norm(np.asarray(a) - np.asarray(b)) / np.linalg.norm(np.asarray(b)))


def speech(seconds, sr, dtype=np.float32, channels=None, seed=5):
    """A chirp over noise with a quiet tail: every band and the dB floor get work."""
    rng = np.random.default_rng(seed)
    n = int(seconds * sr)
    t = np.arange(n) / sr
    y = 0.4 * np.sin(2 * np.pi * (100 + 1500 * t) * t) + 0.05 * rng.standard_normal(n)
    y[3 * n // 4 :] *= 1e-4
    if channels:
        y = np.stack([y * (c + 1) / channels for c in range(channels)])
    return y.astype(dtype)


# librosa's defaults, then speech settings (16 kHz, 25 ms / 32 ms frames, 10 ms hop).
SETTINGS = [
    pytest.param(22050, {}, id="defaults"),
    pytest.param(16000, {"n_fft": 400, "hop_length": 160}, id="400/160"),
    pytest.param(16000, {"n_fft": 512, "hop_length": 160}, id="512/160"),
]


@pytest.mark.parametrize("sr, settings", SETTINGS)
@pytest.mark.parametrize("dtype, complex_dtype", [(np.float32, np.complex64), (np.float64, np.complex128)])
def test_stft_matches_librosa(sr, settings, dtype, complex_dtype):
    y = speech(2, sr, dtype)
    theirs = librosa.stft(y, **settings)
    mine = ours.stft(y, **settings)
    assert mine.shape == theirs.shape
    assert mine.dtype == complex_dtype
    assert relative_l2(mine, theirs) <= 1e-5


@pytest.mark.parametrize(
    "options",
    [
        {"win_length": 300, "n_fft": 512, "hop_length": 100},
        {"window": ("kaiser", 8.0)},
        {"window": "hamming", "center": False},
        {"pad_mode": "reflect"},
        {"pad_mode": "edge", "n_fft": 400, "hop_length": 160},
        {"window": np.blackman(401)[:400], "n_fft": 400, "hop_length": 160},
        {"window": lambda n: np.ones(n), "n_fft": 256},
    ],
    ids=["win_length", "kaiser", "hamming-no-center", "reflect", "edge", "array", "callable"],
)
def test_stft_options_and_channels_match_librosa(options):
    y = speech(1, 16000, channels=2)
    theirs = librosa.stft(y, **options)
    mine = ours.stft(y, **options)
    assert mine.shape == theirs.shape
    assert relative_l2(mine, theirs) <= 1e-5


@pytest.mark.parametrize("sr, settings", SETTINGS)
@pytest.mark.parametrize("center, length", [(True, None), (True, 12345), (False, None), (True, 40000)])
def test_istft_matches_librosa(sr, settings, center, length):
    D = librosa.stft(speech(2, sr), center=center, **settings)
    inverse = {k: v for k, v in settings.items() if k != "n_fft"}
    theirs = librosa.istft(D, center=center, length=length, **inverse)
    mine = ours.istft(D, center=center, length=length, **inverse)
    assert mine.shape == theirs.shape and mine.dtype == theirs.dtype
    # Without centring, the first and last samples are divided by window
    # sums near 1e-11: both results there are float32 rounding, magnified.
    # Compared where the summed squared window is at least 1e-3.
    kept = np.s_[:]
    if not center:
        n_fft = settings.get("n_fft", 2048)
        hop = settings.get("hop_length", n_fft // 4)
        sums = librosa.filters.window_sumsquare(window="hann", n_frames=D.shape[-1], hop_length=hop, n_fft=n_fft)
        kept = sums[: len(theirs)] >= 1e-3
    assert relative_l2(mine[kept], theirs[kept]) <= 1e-5
    assert np.all(np.isfinite(mine))


def test_istft_keeps_double_precision_input_double():
    D = librosa.stft(speech(1, 16000, np.float64))
    assert ours.istft(D).dtype == np.float64
    assert relative_l2(ours.istft(D), librosa.istft(D)) <= 1e-5


@pytest.mark.parametrize("sr, settings", SETTINGS)
@pytest.mark.parametrize("htk", [False, True])
@pytest.mark.parametrize("power", [2.0, 1.0, 1.5])
def test_melspectrogram_matches_librosa(sr, settings, htk, power):
    y = speech(2, sr)
    n_mels = 80 if sr == 16000 else 128
    theirs = librosa.feature.melspectrogram(y=y, sr=sr, htk=htk, power=power, n_mels=n_mels, **settings)
    mine = ours.feature.melspectrogram(y=y, sr=sr, htk=htk, power=power, n_mels=n_mels, **settings)
    assert mine.shape == theirs.shape and mine.dtype == theirs.dtype
    assert relative_l2(mine, theirs) <= 1e-5


def test_melspectrogram_of_a_given_spectrogram_and_of_channels():
    y = speech(1, 16000, channels=3)
    S = np.abs(librosa.stft(y, n_fft=512)) ** 2
    kwargs = {"sr": 16000, "n_mels": 40, "fmin": 50.0, "fmax": 7000.0, "norm": None}
    assert relative_l2(ours.feature.melspectrogram(S=S, **kwargs), librosa.feature.melspectrogram(S=S, **kwargs)) <= 1e-6
    theirs = librosa.feature.melspectrogram(y=y, n_fft=512, **kwargs)
    mine = ours.feature.melspectrogram(y=y, n_fft=512, **kwargs)
    assert mine.shape == theirs.shape == (3, 40, 32)
    assert relative_l2(mine, theirs) <= 1e-5


@pytest.mark.parametrize("sr, settings", SETTINGS)
@pytest.mark.parametrize("htk", [False, True])
def test_mfcc_matches_librosa(sr, settings, htk):
    y = speech(2, sr)
    theirs = librosa.feature.mfcc(y=y, sr=sr, htk=htk, **settings)
    mine = ours.feature.mfcc(y=y, sr=sr, htk=htk, **settings)
    assert mine.shape == theirs.shape and mine.dtype == theirs.dtype
    assert relative_l2(mine, theirs) <= 1e-4


@pytest.mark.parametrize(
    "options",
    [
        {"n_mfcc": 13, "n_mels": 40, "lifter": 22},
        {"norm": None},
        {"ref": np.max},
        {"top_db": None, "mel_norm": None},
        {"top_db": 30.0, "n_fft": 400, "hop_length": 160, "fmin": 20.0, "fmax": 7600.0},
    ],
    ids=["lifter", "unnormalised-dct", "ref-callable", "no-floor", "tight-floor"],
)
def test_mfcc_options_match_librosa(options):
    y = speech(2, 16000, channels=2)
    theirs = librosa.feature.mfcc(y=y, sr=16000, **options)
    mine = ours.feature.mfcc(y=y, sr=16000, **options)
    assert mine.shape == theirs.shape
    assert relative_l2(mine, theirs) <= 1e-4


def test_mfcc_of_a_given_log_mel_spectrogram_keeps_its_dtype():
    S = librosa.power_to_db(librosa.feature.melspectrogram(y=speech(1, 16000, np.float64), sr=16000))
    mine = ours.feature.mfcc(S=S, n_mfcc=13)
    assert mine.dtype == np.float64
    assert relative_l2(mine, librosa.feature.mfcc(S=S, n_mfcc=13)) <= 1e-6


@pytest.mark.parametrize("sr, n_fft, n_mels, fmin, fmax", [
    (22050, 2048, 128, 0.0, None),
    (16000, 400, 80, 0.0, None),
    (16000, 400, 128, 0.0, None),
    (16000, 512, 40, 20.0, 7600.0),
    (8000, 256, 23, 64.0, 3800.0),
])
@pytest.mark.parametrize("htk", [False, True])
@pytest.mark.parametrize("norm", ["slaney", None])
def test_mel_filters_match_librosa(sr, n_fft, n_mels, fmin, fmax, htk, norm):
    kwargs = {"sr": sr, "n_fft": n_fft, "n_mels": n_mels, "fmin": fmin, "fmax": fmax, "htk": htk, "norm": norm}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # librosa's empty-filter warning is not what is compared here
        theirs = librosa.filters.mel(**kwargs)
    mine = ours.filters.mel(**kwargs)
    assert mine.shape == theirs.shape and mine.dtype == np.float32
    assert np.max(np.abs(mine - theirs)) <= 1e-6 * np.max(np.abs(theirs))
    assert ours.filters.mel(**kwargs, dtype=np.float64).dtype == np.float64


@pytest.fixture(scope="module")
def power_spectrogram():
    S = np.abs(librosa.stft(speech(2, 16000, channels=2), n_fft=512)) ** 2
    S[0, :, :3] = 0.0  # exact zeros: the amin floor
    return S


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"ref": np.max},
        {"ref": 1e-3, "amin": 1e-6, "top_db": None},
        {"top_db": 40.0, "axes": None},
        {"axes": -1},
        {"axes": (0, 2), "ref": np.median},
    ],
    ids=["defaults", "ref-max", "no-floor", "whole-array", "per-frame", "axes-tuple"],
)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_power_to_db_matches_librosa(power_spectrogram, options, dtype):
    S = power_spectrogram.astype(dtype)
    theirs = librosa.power_to_db(S, **options)
    mine = ours.power_to_db(S, **options)
    assert mine.shape == theirs.shape and mine.dtype == theirs.dtype
    assert np.max(np.abs(mine - theirs)) <= 1e-3


def test_power_to_db_of_scalars_vectors_and_complex_input():
    assert abs(ours.power_to_db(100.0) - 20.0) <= 1e-9
    v = np.array([1e-12, 1.0, 1e3], dtype=np.float32)
    assert np.allclose(ours.power_to_db(v, top_db=None), librosa.power_to_db(v, top_db=None), atol=1e-3)
    D = librosa.stft(speech(1, 16000), n_fft=256)
    with pytest.warns(UserWarning, match="phase"):
        mine = ours.power_to_db(D)
    assert np.max(np.abs(mine - librosa.power_to_db(np.abs(D)))) <= 1e-3


@pytest.mark.parametrize("options", [{}, {"ref": np.max, "top_db": 60.0}, {"amin": 1e-3, "ref": 0.5}])
def test_amplitude_to_db_and_back(power_spectrogram, options):
    A = np.sqrt(power_spectrogram)
    theirs = librosa.amplitude_to_db(A, **options)
    assert np.max(np.abs(ours.amplitude_to_db(A, **options) - theirs)) <= 1e-3
    assert relative_l2(ours.db_to_power(theirs, ref=2.0), librosa.db_to_power(theirs, ref=2.0)) <= 1e-6


@pytest.mark.parametrize("order", [1, 2])
@pytest.mark.parametrize("mode", ["interp", "nearest", "mirror", "constant", "wrap"])
@pytest.mark.parametrize("width", [3, 9])
def test_delta_matches_librosa(order, mode, width):
    M = librosa.feature.mfcc(y=speech(1, 16000, channels=2), sr=16000, n_mfcc=13)
    theirs = librosa.feature.delta(M, order=order, mode=mode, width=width)
    mine = ours.feature.delta(M, order=order, mode=mode, width=width)
    assert mine.shape == theirs.shape and mine.dtype == theirs.dtype
    assert np.max(np.abs(mine - theirs)) <= 1e-5 * np.max(np.abs(theirs))


def test_delta_along_another_axis_and_refusals():
    M = librosa.feature.mfcc(y=speech(1, 16000), sr=16000, n_mfcc=13).T.copy()
    assert np.allclose(ours.feature.delta(M, axis=0), librosa.feature.delta(M, axis=0), atol=1e-5)
    with pytest.raises(ValueError, match="width"):
        ours.feature.delta(M[:5], axis=0)  # interp needs width frames
    with pytest.raises(ValueError, match="odd"):
        ours.feature.delta(M, width=4)


@pytest.mark.parametrize("orig_sr, target_sr", [(22050, 16000), (16000, 44100), (48000, 16000)])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_resample_keeps_librosa_length_dtype_and_signal(orig_sr, target_sr, dtype):
    t = np.arange(orig_sr) / orig_sr
    y = (0.5 * np.sin(2 * np.pi * 440 * t)).astype(dtype)
    theirs = librosa.resample(y, orig_sr=orig_sr, target_sr=target_sr)
    mine = ours.resample(y, orig_sr=orig_sr, target_sr=target_sr)
    assert mine.shape == theirs.shape and mine.dtype == dtype
    interior = slice(len(mine) // 10, -len(mine) // 10)
    assert relative_l2(mine[interior], theirs[interior]) <= 1e-2
    stereo = np.stack([y, -y], axis=0)
    assert ours.resample(stereo.T, orig_sr=orig_sr, target_sr=target_sr, axis=0).shape == (len(theirs), 2)
    assert ours.resample(y, orig_sr=orig_sr, target_sr=target_sr, fix=False).shape[-1] <= len(theirs)


@pytest.mark.parametrize("name", sorted(_windows._NAMES))
def test_window_names_give_scipys_periodic_windows(name):
    spec = (name, 6.0) if _windows._NAMES[name][1] else name
    expected = scipy.signal.get_window(spec, 400, fftbins=True)
    assert np.max(np.abs(_windows.window_points(spec, 400, "test") - expected)) <= 1e-6


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: ours.stft(np.zeros(4096, np.float32), out=np.zeros(1)), "out"),
        (lambda: ours.stft(np.zeros(4096, np.float32), window="cosine"), "window"),
        (lambda: ours.stft(np.zeros(4096, np.float32), window=("tukey", 0.5, 1)), "window"),
        (lambda: ours.istft(np.zeros((1025, 3), np.complex64), out=np.zeros(1)), "out"),
        (lambda: ours.filters.mel(sr=16000, n_fft=512, norm=1.0), "norm"),
        (lambda: ours.feature.melspectrogram(y=np.zeros(4096, np.float32), sr=16000, spectral_flux=1), "spectral_flux"),
        (lambda: ours.feature.mfcc(y=np.zeros(4096, np.float32), dct_type=3), "dct_type"),
        (lambda: ours.feature.mfcc(y=np.zeros(4096, np.float32), norm="forward"), "norm"),
        (lambda: ours.feature.mfcc(y=np.zeros(4096, np.float32), mel_norm=2.0), "norm"),
        (lambda: ours.feature.mfcc(y=np.zeros(4096, np.float32), fancy=True), "fancy"),
        (lambda: ours.feature.delta(np.zeros((3, 20)), mode="reflect"), "mode"),
        (lambda: ours.feature.delta(np.zeros((3, 20)), truncate=1), "truncate"),
        (lambda: ours.resample(np.zeros(100, np.float32), orig_sr=8000, target_sr=16000, res_type="kaiser_best"), "res_type"),
        (lambda: ours.resample(np.zeros(100, np.float32), orig_sr=8000, target_sr=16000, filter="x"), "filter"),
        (lambda: ours.resample(np.zeros(100, np.float32), orig_sr=8000.5, target_sr=16000), "orig_sr"),
    ],
)
def test_unsupported_arguments_are_named(call, argument):
    with pytest.raises(NotImplementedError, match=argument):
        call()


def test_integer_audio_is_refused_as_librosa_does():
    with pytest.raises(TypeError, match="floating-point"):
        ours.stft(np.zeros(4096, dtype=np.int16))


def test_sample_rates_given_as_whole_floats_are_taken():
    y = speech(1, 16000)
    assert np.array_equal(ours.feature.mfcc(y=y, sr=16000.0), ours.feature.mfcc(y=y, sr=16000))
