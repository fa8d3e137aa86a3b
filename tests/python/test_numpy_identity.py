"""The array functions of speech_dsp give the bits of the classes of speech_dsp_py.

Each case runs the class on a list and the array function on an array of the
same samples and compares bit for bit (np.array_equal on float32; NaN-free
inputs). Lengths straddle one frame: 0, 1, N - 1, N, N + 1 and a long signal.
"""

import ctypes

import numpy as np
import pytest
import scipy.fft

import speech_dsp
import speech_dsp_py as sd

RNG = np.random.default_rng(20261215)


def signal(n, dtype=np.float32):
    return (0.5 * RNG.standard_normal(n)).astype(dtype)


def frame_lengths(n_fft):
    return [0, 1, n_fft - 1, n_fft, n_fft + 1, 40 * n_fft + 7]


def f32(values):
    return np.asarray(values, dtype=np.float32)


# -- window -----------------------------------------------------------------


@pytest.mark.parametrize("kind", list(sd.WindowType))
@pytest.mark.parametrize("n", [1, 2, 7, 512])
def test_window_equals_module_window_by_name_and_by_type(kind, n):
    expected = f32(sd.window(kind, n))
    assert np.array_equal(speech_dsp.window(kind, n), expected)
    assert np.array_equal(speech_dsp.window(kind.name, n), expected)


@pytest.fixture
def fft_window(engine):
    """window_calFFTWindow of the engine, as an array."""
    engine.window_calFFTWindow.restype = ctypes.POINTER(ctypes.c_float)
    engine.window_calFFTWindow.argtypes = [ctypes.c_uint, ctypes.c_int]
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]

    def make(value, n):
        pointer = engine.window_calFFTWindow(value, n)
        values = np.ctypeslib.as_array(pointer, (n,)).copy()
        libc.free(ctypes.cast(pointer, ctypes.c_void_p))
        return values

    return make


@pytest.mark.parametrize(
    "name, value", [("blackman_harris", 9), ("blackman_nuttall", 10), ("bartlett_hann", 11), ("bohman", 12), ("tukey", 13)]
)
def test_window_names_beyond_the_module_enum_reach_their_kind(fft_window, name, value):
    assert np.array_equal(speech_dsp.window(name, 33), fft_window(value, 33))


@pytest.mark.parametrize("kind", ["hann", "hamming", "blackman", "kaiser", "flattop", "gauss", "blackman_harris", "tukey"])
def test_default_variant_is_the_periodic_cut_of_the_symmetric_window(kind):
    assert np.array_equal(speech_dsp.window(kind, 16), speech_dsp.window(kind, 17, symmetric=True)[:16])


@pytest.mark.parametrize("kind", ["bartlett", "triang", "bartlett_hann", "bohman"])
def test_kinds_symmetric_in_analysis_stay_symmetric(kind):
    assert np.array_equal(speech_dsp.window(kind, 16), speech_dsp.window(kind, 16, symmetric=True))


@pytest.mark.parametrize("kind, default, other", [("kaiser", 5.0, 9.0), ("gauss", 2.5, 1.0), ("tukey", 0.5, 0.25)])
def test_param_reaches_the_generator_and_defaults_as_documented(kind, default, other):
    assert np.array_equal(speech_dsp.window(kind, 32, param=default), speech_dsp.window(kind, 32))
    assert not np.array_equal(speech_dsp.window(kind, 32, param=other), speech_dsp.window(kind, 32))


@pytest.mark.parametrize("kind", ["rect", "hann", "bartlett", "blackman_harris", "bohman"])
def test_kinds_without_a_param_refuse_one(kind):
    with pytest.raises(ValueError, match="param applies to"):
        speech_dsp.window(kind, 8, param=2.0)


def test_param_edge_values_reach_the_generator():
    assert np.array_equal(speech_dsp.window("tukey", 9, param=0.0), np.ones(9, np.float32))
    assert np.array_equal(
        speech_dsp.window("tukey", 9, symmetric=True, param=1.0), speech_dsp.window("hann", 9, symmetric=True)
    )
    np.testing.assert_allclose(speech_dsp.window("hann", 4, symmetric=True), [0.0, 0.75, 0.75, 0.0], atol=1e-7)


# -- stft / istft -----------------------------------------------------------


STFT_SETTINGS = [  # n_fft, hop_length, window
    (4, 1, sd.WindowType.rect),
    (16, None, sd.WindowType.hamming),
    (512, 128, sd.WindowType.hann),
    (512, 700, sd.WindowType.blackman),
    (256, 100, sd.WindowType.triang),
]


def class_stft(y, n_fft, hop, kind):
    real, imag = sd.STFT(n_fft.bit_length() - 1, kind, hop or 0).stft(y.tolist())
    return f32(real).reshape(-1, n_fft), f32(imag).reshape(-1, n_fft)


@pytest.mark.parametrize("n_fft, hop, kind", STFT_SETTINGS)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_stft_equals_class_in_its_bins(n_fft, hop, kind, dtype):
    for n in frame_lengths(n_fft):
        y = signal(n, dtype)
        real, imag = class_stft(y, n_fft, hop, kind)
        half = speech_dsp.stft(y, n_fft=n_fft, hop_length=hop, window=kind)
        full = speech_dsp.stft(y, n_fft=n_fft, hop_length=hop, window=kind.name, full=True)
        assert half.dtype == np.complex64 and half.shape == (real.shape[0], n_fft // 2 + 1)
        assert np.array_equal(full.real, real) and np.array_equal(full.imag, imag), n
        assert np.array_equal(half, full[:, : n_fft // 2 + 1]), n


PADS = [  # stft keywords, numpy.pad arguments (before, after, mode, extra)
    (dict(center=True), (4, 4, "constant", {})),
    (dict(center=True, pad_mode="reflect"), (4, 4, "reflect", {})),
    (dict(pad="center", pad_mode="wrap"), (4, 4, "wrap", {})),
    (dict(center=True, pad_value=(0.5, -1.0)), (4, 4, "constant", {"constant_values": (0.5, -1.0)})),
    (dict(pad="left", pad_mode="reflect"), (8, 0, "reflect", {})),
    (dict(pad="right", pad_mode="wrap"), (0, 8, "wrap", {})),
    (dict(pad="right", pad_value=0.75), (0, 8, "constant", {"constant_values": 0.75})),
]


@pytest.mark.parametrize("keywords, padding", PADS)
@pytest.mark.parametrize("n_fft, hop", [(8, 3), (8, 1), (8, 11), (16, 4)])
@pytest.mark.parametrize("n", [2, 3, 8, 9, 17, 25, 61, 1000])
def test_padded_stft_is_the_plain_stft_of_the_padded_signal(keywords, padding, n_fft, hop, n):
    # Padding extends the part of the signal that whole hops cover. Long
    # signals are framed in pieces (padded ends, plain middle), short ones
    # in one staged call: both must give the frames of the padded signal.
    before, after, mode, extra = padding
    before, after = before * n_fft // 8, after * n_fft // 8
    y = signal(n)
    frames = n // hop + 1
    used = y[: (frames - 1) * hop] if frames >= 2 else y
    padded = np.pad(used, (before, after), mode=mode, **extra)
    expected = speech_dsp.stft(padded, n_fft=n_fft, hop_length=hop)
    assert expected.shape[0] == frames
    assert np.array_equal(speech_dsp.stft(y, n_fft=n_fft, hop_length=hop, **keywords), expected)


@pytest.mark.parametrize("n_fft, hop, kind", STFT_SETTINGS[1:])
@pytest.mark.parametrize("method, method_type", [("wola", 0), ("ola", 1)])
def test_istft_of_full_spectra_equals_class(n_fft, hop, kind, method, method_type):
    y = signal(12 * n_fft + 5)
    S = speech_dsp.stft(y, n_fft=n_fft, hop_length=hop, window=kind, full=True)
    expected = sd.STFT(n_fft.bit_length() - 1, kind, hop or 0).istft(S.real.tolist(), S.imag.tolist(), method_type)
    back = speech_dsp.istft(S, hop_length=hop, window=kind, method=method)
    assert back.dtype == np.float32
    assert np.array_equal(back, f32(expected))


def test_istft_completes_half_spectra_by_conjugate_symmetry():
    y = signal(4000)
    half = speech_dsp.stft(y, n_fft=64, hop_length=16)
    full = np.concatenate([half, np.conj(half[:, -2:0:-1])], axis=1)
    expected = sd.STFT(6, sd.WindowType.hann, 16).istft(full.real.tolist(), full.imag.tolist(), 0)
    assert np.array_equal(speech_dsp.istft(half, hop_length=16), f32(expected))


def test_istft_round_trip_with_center_and_length():
    y = signal(3000)
    S = speech_dsp.stft(y, n_fft=256, hop_length=64, center=True, pad_mode="reflect")
    back = speech_dsp.istft(S, hop_length=64, center=True, length=len(y))
    assert back.shape == y.shape
    # Whole hops only: the samples past the last hop are not in any frame.
    covered = (len(y) // 64) * 64
    np.testing.assert_allclose(back[:covered], y[:covered], atol=2e-5)


# -- mel filter bank, log mel, mfcc ---------------------------------------


MFCC_SETTINGS = [  # sr, n_mfcc, n_mels, n_fft, hop, fmin, fmax
    (16000, 13, 40, 512, 160, 0.0, None),
    (16000, 13, 40, 512, None, 0.0, None),
    (8000, 20, 26, 256, 80, 300.0, 3400.0),
    (22050, 2, 2, 1024, 512, 0.0, 8000.0),
    (44100, 40, 40, 64, 1, 20.0, None),
]


def class_mfcc(y, sr, n_mfcc, n_mels, n_fft, hop, fmin, fmax):
    params = sd.MFCCParams()
    params.sample_rate, params.num_coefficients, params.num_mel_filters = sr, n_mfcc, n_mels
    params.radix2_exp, params.slide_length = n_fft.bit_length() - 1, hop or 0
    params.low_freq_hz, params.high_freq_hz = fmin, fmax or 0.0
    return f32(sd.MFCC(params).compute(y.tolist())).reshape(-1, n_mfcc)


@pytest.mark.parametrize("sr, n_mfcc, n_mels, n_fft, hop, fmin, fmax", MFCC_SETTINGS)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_mfcc_equals_class_and_is_the_dct_of_log_mel(sr, n_mfcc, n_mels, n_fft, hop, fmin, fmax, dtype):
    for n in frame_lengths(n_fft):
        y = signal(n, dtype)
        keywords = dict(sr=sr, n_mels=n_mels, n_fft=n_fft, hop_length=hop, fmin=fmin, fmax=fmax)
        features = speech_dsp.mfcc(y, n_mfcc=n_mfcc, **keywords)
        assert features.dtype == np.float32
        assert np.array_equal(features, class_mfcc(y, sr, n_mfcc, n_mels, n_fft, hop, fmin, fmax)), n
        energies = speech_dsp.log_mel(y, **keywords)
        assert energies.shape == (features.shape[0], n_mels)
        if len(energies):
            assert np.array_equal(speech_dsp.dct(energies, n_out=n_mfcc), features), n


@pytest.mark.parametrize("sr, n_fft, n_mels, fmin, fmax", [(16000, 512, 40, 0.0, None), (8000, 256, 20, 300.0, 3400.0)])
def test_log_mel_is_the_log_of_filtered_power(sr, n_fft, n_mels, fmin, fmax):
    y = signal(20 * n_fft)
    bank = speech_dsp.mel_filterbank(sr=sr, n_fft=n_fft, n_mels=n_mels, fmin=fmin, fmax=fmax)
    assert bank.shape == (n_mels, n_fft // 2 + 1) and bank.dtype == np.float32
    power = np.abs(speech_dsp.stft(y, n_fft=n_fft, hop_length=n_fft // 2).astype(np.complex128)) ** 2
    expected = np.log(1e-10 + power @ bank.T.astype(np.float64))
    got = speech_dsp.log_mel(y, sr=sr, n_fft=n_fft, hop_length=n_fft // 2, n_mels=n_mels, fmin=fmin, fmax=fmax)
    np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-5)


def test_mel_filterbank_rows_are_htk_triangles_on_whole_bins():
    sr, n_fft, n_mels = 16000, 512, 40
    bank = speech_dsp.mel_filterbank(sr=sr, n_fft=n_fft, n_mels=n_mels)
    mel = np.linspace(0.0, 2595.0 * np.log10(1.0 + sr / 2 / 700.0), n_mels + 2)
    edges = np.floor((10.0 ** (mel / 2595.0) - 1.0) * 700.0 * (n_fft + 1) / sr).astype(int)
    for m, row in enumerate(bank):
        left, centre, right = edges[m : m + 3]
        assert row.argmax() == centre or centre == left
        assert not row[:left].any() and not row[right:].any()
        np.testing.assert_allclose(row[left:centre], (np.arange(left, centre) - left) / max(centre - left, 1))


# -- dct ------------------------------------------------------------------


@pytest.mark.parametrize("n, n_out", [(1, None), (2, 1), (13, None), (40, 13), (100, 100)])
@pytest.mark.parametrize("norm", ["ortho", None])
def test_dct_rows_equal_module_dct_and_scipy(n, n_out, norm):
    x = signal(3 * n).reshape(3, n)
    got = speech_dsp.dct(x, n_out=n_out, norm=norm)
    for row, out in zip(x, got):
        assert np.array_equal(out, f32(sd.dct(row.tolist(), -1 if n_out is None else n_out, norm == "ortho")))
    reference = scipy.fft.dct(x.astype(np.float64), type=2, norm=norm, axis=-1)[:, :n_out]
    np.testing.assert_allclose(got, reference, rtol=1e-5, atol=1e-5 * np.abs(reference).max())


# Rows of 600 points: all 600 coefficients take several plans per row, while
# 400 fit one plan that every row shares.
@pytest.mark.parametrize("n_out", [None, 400])
def test_dct_rows_equal_module_dct_however_the_plans_split(n_out):
    x = signal(3 * 600).reshape(3, 600)
    got = speech_dsp.dct(x, n_out=n_out, workers=2)
    for row, out in zip(x, got):
        assert np.array_equal(out, f32(sd.dct(row.tolist(), -1 if n_out is None else n_out, True)))


# -- resample -------------------------------------------------------------


RATES = [(16000, 8000), (44100, 16000), (16000, 44100), (48000, 16000), (8000, 8000)]


# Where min(target / orig, 1) * 512 is whole the taps' exact positions are
# the floored ones, and the package's default gives the class's bits too.
WHOLE_STRIDE = {(16000, 8000), (16000, 44100), (8000, 8000)}


@pytest.mark.parametrize(
    "orig_sr, target_sr, keywords",
    [(*rates, {"exact_stride": False}) for rates in RATES] + [(*rates, {}) for rates in RATES if rates in WHOLE_STRIDE],
)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_resample_equals_class(orig_sr, target_sr, dtype, keywords):
    for n in [0, 1, 2, 3, 255, 256, 257, 30011]:
        y = signal(n, dtype)
        got = speech_dsp.resample(y, orig_sr, target_sr, **keywords)
        assert got.dtype == np.float32
        if n * target_sr < orig_sr and n > 0:
            # No output sample: the class refuses, the array function gives none.
            with pytest.raises(RuntimeError, match="produced no output"):
                sd.Resample(orig_sr, target_sr).resample(y.tolist())
            assert got.shape == (0,)
            continue
        assert np.array_equal(got, f32(sd.Resample(orig_sr, target_sr).resample(y.tolist()))), n


@pytest.fixture
def engine_resample(engine):
    """Resamples with an engine object made by resampleObj_newWithStride or
    resampleObj_newWithWindowAndStride (exact tap positions unless exact=0)."""
    engine.resampleObj_calDataLength.argtypes = [ctypes.c_void_p, ctypes.c_int]
    engine.resampleObj_setSamplate.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    engine.resampleObj_resample.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    engine.resampleObj_free.argtypes = [ctypes.c_void_p]

    def run(y, orig_sr, target_sr, quality=None, settings=None, scale=0, exact=1):
        obj = ctypes.c_void_p()
        ints = lambda v: ctypes.byref(ctypes.c_int(v))  # noqa: E731
        if settings is None:
            assert engine.resampleObj_newWithStride(ctypes.byref(obj), ints(quality), ints(scale), ints(0), ints(exact)) == 0
        else:
            zc, bits, kind, param, cutoff = settings
            assert (
                engine.resampleObj_newWithWindowAndStride(
                    ctypes.byref(obj), ints(zc), ints(bits), ints(kind), ctypes.byref(ctypes.c_float(param)),
                    ctypes.byref(ctypes.c_float(cutoff)), ints(scale), ints(0), ints(exact),
                )
                == 0
            )
        try:
            engine.resampleObj_setSamplate(obj, orig_sr, target_sr)
            out = np.zeros(engine.resampleObj_calDataLength(obj, len(y)), np.float32)
            written = engine.resampleObj_resample(obj, y.ctypes.data, len(y), out.ctypes.data)
            return out[:written]
        finally:
            engine.resampleObj_free(obj)

    return run


@pytest.mark.parametrize("quality, preset", [("best", 0), ("medium", 1), ("fast", 2)])
@pytest.mark.parametrize("orig_sr, target_sr", RATES[:4])
@pytest.mark.parametrize("exact_stride", [True, False])
def test_quality_names_are_the_engine_presets(engine_resample, quality, preset, orig_sr, target_sr, exact_stride):
    y = signal(5000)
    exact = int(exact_stride)
    expected = engine_resample(y, orig_sr, target_sr, quality=preset, exact=exact)
    assert np.array_equal(speech_dsp.resample(y, orig_sr, target_sr, quality=quality, exact_stride=exact_stride), expected)
    assert np.array_equal(
        speech_dsp.resample(y, orig_sr, target_sr, quality=quality, scale=True, exact_stride=exact_stride),
        engine_resample(y, orig_sr, target_sr, quality=preset, scale=1, exact=exact),
    )


@pytest.mark.parametrize(
    "keywords, settings",
    [
        (dict(zero_crossings=8), (8, 9, 4, 14.769656, 0.9475937)),
        (dict(quality="fast", table_bits=12), (16, 12, 4, 8.555505, 0.85)),
        (dict(window="hann", cutoff=0.8), (64, 9, 1, 0.0, 0.8)),
        (dict(window="tukey"), (64, 9, 13, 0.5, 0.9475937)),
        (dict(window="gauss"), (64, 9, 8, 2.5, 0.9475937)),
        (dict(window="gauss", window_param=3.0, quality="medium"), (32, 9, 8, 3.0, 0.8987969)),
        (dict(window_param=6.0), (64, 9, 4, 6.0, 0.9475937)),
    ],
)
def test_explicit_settings_override_the_preset(engine_resample, keywords, settings):
    y = signal(4000)
    assert np.array_equal(speech_dsp.resample(y, 44100, 16000, **keywords), engine_resample(y, 44100, 16000, settings=settings))
