import array
import ctypes
import functools

import numpy as np
import pytest
import scipy.signal

import speech_dsp_py as sd

KAISER_BETA = 14.769656
PRESET0_CUTOFF = 0.9475937


@pytest.fixture
def engine_table(engine):
    """Returns the filter table of an engine created with the given settings,
    its rates set to 16000 -> 16000 so that the table is the unscaled prototype."""
    made = []
    engine.resampleObj_newWithWindow.restype = ctypes.c_int
    engine.resampleObj_getTableLength.argtypes = [ctypes.c_void_p]
    engine.resampleObj_getTableLength.restype = ctypes.c_int
    engine.resampleObj_copyTables.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float),
                                              ctypes.POINTER(ctypes.c_float), ctypes.c_int]
    engine.resampleObj_copyTables.restype = ctypes.c_int
    engine.resampleObj_setSamplate.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    engine.resampleObj_free.argtypes = [ctypes.c_void_p]

    def make(window_type=None, window_param=None, cutoff=None):
        obj = ctypes.c_void_p()

        def ptr(ctype, value):
            return None if value is None else ctypes.byref(ctype(value))

        status = engine.resampleObj_newWithWindow(
            ctypes.byref(obj), None, None, ptr(ctypes.c_int, window_type),
            ptr(ctypes.c_float, window_param), ptr(ctypes.c_float, cutoff), None, None)
        assert status == 0
        made.append(obj)
        engine.resampleObj_setSamplate(obj, 16000, 16000)
        length = engine.resampleObj_getTableLength(obj)
        table = np.zeros(length, dtype=np.float32)
        copied = engine.resampleObj_copyTables(obj, table.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), None, length)
        assert copied == length
        return table

    yield make
    for obj in made:
        engine.resampleObj_free(obj)


def chirp(rate, seconds=1.0, top=None):
    t = np.arange(int(rate * seconds)) / rate
    top = rate / 2 if top is None else top
    return (0.8 * scipy.signal.chirp(t, f0=20.0, f1=top, t1=seconds, method="logarithmic")).astype(np.float32)


def preset0_resampy(resampy, x, source, target):
    window = functools.partial(scipy.signal.windows.kaiser, beta=KAISER_BETA)
    return resampy.resample(x.astype(np.float64), source, target, filter="sinc_window",
                            num_zeros=64, precision=9, window=window, rolloff=PRESET0_CUTOFF)


# ---------------------------------------------------------------- registration

def test_constructor_docstring_and_keywords():
    assert "Amplitude-preserving resampler between two sample rates." in sd.Resample.__init__.__doc__
    r = sd.Resample(source_rate=16000, target_rate=8000)
    assert len(r.resample(input_data=[0.0] * 10)) == 5
    assert sd.Resample.__module__ == "speech_dsp_py"


@pytest.mark.parametrize("args", [(16000.0, 8000), (16000, "8000"), (None, 8000), (16000,), (1, 2, 3),
                                  (2**31, 8000)])
def test_constructor_arguments_that_do_not_convert(args):
    with pytest.raises(TypeError):
        sd.Resample(*args)


@pytest.mark.parametrize("data", ["abc", b"abc", None, 5, [1.0, "x"]])
def test_resample_arguments_that_do_not_convert(data):
    with pytest.raises(TypeError):
        sd.Resample(16000, 8000).resample(data)


# ---------------------------------------------------------------- behaviour

def test_identity_passthrough_copies_and_logs_once(log_lines):
    r = sd.Resample(16000, 16000)
    assert r.resample([1.0, 2.0, 3.0]) == [1.0, 2.0, 3.0]
    assert r.resample([]) == []
    lines = log_lines()
    assert len(lines) == 1
    assert lines[0].startswith("Debug ")
    assert lines[0].endswith("[Resample] speech::dsp::Resample: Source/target rate both 16000Hz; "
                             "using identity passthrough (skipping the resampler engine).")


def test_lengths_and_log_lines(log_lines):
    r = sd.Resample(16000, 44100)
    assert len(r.resample([0.25] * 1440)) == 3969
    lines = log_lines()
    assert lines[0].endswith("[Resample] speech::dsp::Resample: Created resampler: 16000Hz -> 44100Hz.")
    assert lines[1].startswith("Trace ")
    assert lines[1].endswith("calDataLength(1440) -> expected output length 3969")
    assert lines[2].endswith("[resample] speech::dsp::Resample: Resampled 1440 -> 3969 samples.")


def test_short_inputs(log_lines):
    r = sd.Resample(16000, 8000)
    log_lines()
    assert r.resample([]) == []
    assert log_lines()[-1].endswith("resample() called with empty input; returning empty output.")
    with pytest.raises(RuntimeError, match=r"^Resampling failed or produced no output\.$"):
        r.resample([1.0])
    assert log_lines()[-1].endswith("Resampling produced no output (input length=1).")
    assert len(r.resample([1.0, 2.0, 3.0])) == 1


@pytest.mark.parametrize("rates", [(0, 8000), (16000, 0), (-16000, 8000), (16000, -1)])
def test_non_positive_rates_are_value_errors(rates, log_lines):
    with pytest.raises(ValueError, match=r"^Sample rates must be positive\.$"):
        sd.Resample(*rates)
    assert log_lines()[-1].endswith(f"Non-positive sample rate ({rates[0]}Hz -> {rates[1]}Hz).")


def test_ratio_below_the_table_resolution_is_a_value_error():
    with pytest.raises(ValueError, match="below the resolution of the filter table"):
        sd.Resample(1000000, 1000)


def test_constant_input_keeps_its_level():
    y = np.array(sd.Resample(16000, 8000).resample([1.0] * 16000))
    assert y.shape == (8000,)
    np.testing.assert_allclose(y[1000:7000], 1.0, atol=1e-4, rtol=0)


def test_every_sequence_kind_gives_the_same_result():
    values = np.random.default_rng(1).uniform(-1, 1, 3000).astype(np.float32)
    r = sd.Resample(48000, 16000)
    expected = r.resample(values.tolist())
    assert r.resample(tuple(values.tolist())) == expected
    assert r.resample(array.array("f", values)) == expected
    assert r.resample(values) == expected
    ints = r.resample(range(-1500, 1500))
    assert ints == r.resample([float(v) for v in range(-1500, 1500)])


def test_calls_are_independent():
    r = sd.Resample(44100, 16000)
    x = np.random.default_rng(2).uniform(-1, 1, 4410).tolist()
    first = r.resample(x)
    r.resample([5.0] * 1000)
    assert r.resample(x) == first


# ---------------------------------------------------------------- outside reference: resampy

def test_hann_default_table_equals_resampy_sinc_window(engine_table):
    resampy = pytest.importorskip("resampy")
    ours = engine_table()
    theirs, bits, rolloff = resampy.filters.sinc_window(num_zeros=64, precision=9, rolloff=0.945)
    assert bits == 512
    assert ours.shape == theirs.shape == (32769,)
    # Float sinc and taper against numpy's double precision: a few units of
    # the last place of the peak value 0.945.
    np.testing.assert_allclose(ours, theirs, atol=3e-7, rtol=0)


def test_kaiser_preset_table_equals_resampy_sinc_window(engine_table):
    resampy = pytest.importorskip("resampy")
    ours = engine_table(window_type=4, window_param=KAISER_BETA, cutoff=PRESET0_CUTOFF)
    window = functools.partial(scipy.signal.windows.kaiser, beta=KAISER_BETA)
    theirs, _, _ = resampy.filters.sinc_window(num_zeros=64, precision=9, window=window, rolloff=PRESET0_CUTOFF)
    # The Kaiser generator sums sixteen terms of I0, which leaves a relative
    # error near 1e-4 at beta 14.77.
    np.testing.assert_allclose(ours, theirs, atol=5e-6, rtol=2e-4)


@pytest.mark.parametrize("source,target", [(16000, 8000), (8000, 16000), (48000, 16000)])
def test_chirp_matches_resampy_with_the_same_filter(source, target):
    resampy = pytest.importorskip("resampy")
    x = chirp(source)
    ours = np.array(sd.Resample(source, target).resample(x.tolist()))
    theirs = preset0_resampy(resampy, x, source, target)
    assert ours.shape == theirs.shape
    peak = np.max(np.abs(theirs))
    assert np.max(np.abs(ours - theirs)) <= 2e-5 * peak
