"""Property-based checks over the whole Python API with hostile arguments.

Whatever a caller passes (arbitrary objects, wrong types, NaN and infinite
samples, empty and long inputs, integers at and beyond the 32-bit bounds,
misused keywords, unconstructed or re-initialised instances), a call either
returns or raises one of the exceptions the module documents; never a crash,
a hang or a SystemError. The NumPy package's messages describe a long array
given for any keyword without printing it.
"""

import array
import faulthandler
import inspect
import math
import operator
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, example, given, settings
from hypothesis import strategies as st

import speech_dsp
import speech_dsp_py as sd

ALLOWED = (TypeError, ValueError, RuntimeError, MemoryError, OverflowError, AttributeError)

# Bounded work per example; a hang ends the process with every thread's trace.
# Derandomised so every test run checks the same examples; the libFuzzer
# targets are where the search for new inputs happens.
FUZZ = settings(max_examples=300, deadline=None, derandomize=True, suppress_health_check=[HealthCheck.too_slow])

I32_MIN, I32_MAX = -(2**31), 2**31 - 1


@pytest.fixture(autouse=True)
def watchdog():
    faulthandler.dump_traceback_later(300, exit=True)
    with warnings.catch_warnings():
        # The binding library warns about uninitialised instances before its TypeError.
        warnings.simplefilter("ignore", RuntimeWarning)
        yield
    faulthandler.cancel_dump_traceback_later()


def outcome(fn, *args, **kwargs):
    """The result, or the exception when it is one the module documents."""
    try:
        return fn(*args, **kwargs)
    except ALLOWED as e:
        return e


def raised(result):
    """The type of a documented exception that `outcome` returned, else None."""
    return type(result) if isinstance(result, BaseException) else None


# ------------------------------------------------------------------ strategies


class BrokenLength:
    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, i):
        return 1.0


class LyingLength:
    """Claims more elements than it yields."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return 0.5


class HugeLength:
    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        return 0.0


class BadFloat:
    def __float__(self):
        raise ZeroDivisionError("no float")


class StrFloat:
    def __float__(self):
        return "1.0"


class HugeIndex:
    def __index__(self):
        return 2**40


class Index7:
    def __index__(self):
        return 7


class MutatingList(list):
    """Empties itself when its items are converted."""

    def __getitem__(self, i):
        value = super().__getitem__(i)
        self.clear()
        return value


# 2**31 - 1 as a length and 30 as an exponent ask for gigabytes: the
# memory-exhaustion tests (test_reliability.py) give them to a child process
# with a limited address space instead.
int_bounds = st.sampled_from([I32_MIN - 1, I32_MIN, I32_MIN + 1, -1, 0, 1, 2, 3, 31, I32_MAX + 1, 2**63, -(2**63), 10**30])
floats = st.floats(allow_nan=True, allow_infinity=True, width=64)
special_floats = st.sampled_from([math.nan, math.inf, -math.inf, 0.0, -0.0, 1e-45, 3.4e38, 1e39, -1e39, 1e300])
samples = st.lists(st.one_of(floats, special_floats, st.integers(-(2**70), 2**70)), max_size=300)

hostile = st.one_of(
    st.none(),
    st.booleans(),
    int_bounds,
    floats,
    st.text(max_size=4),
    st.binary(max_size=4),
    st.lists(st.one_of(st.none(), st.text(max_size=2), floats), max_size=5),
    st.dictionaries(st.text(max_size=2), floats, max_size=3),
    st.sampled_from(
        [
            object(),
            sd,
            sd.WindowType.hann,
            sd.FFT,
            range(5),
            range(-3),
            array.array("d", [1.0, math.nan]),
            array.array("i", [1, 2, 3]),
            np.zeros((2, 3), dtype=np.float32),
            np.zeros(0, dtype=np.float64),
            np.arange(4, dtype=np.int16),
            np.array([math.nan, math.inf], dtype=np.float32),
            BrokenLength(),
            LyingLength(5),
            HugeLength(),
            BadFloat(),
            StrFloat(),
            HugeIndex(),
            Index7(),
            [BadFloat()],
            [StrFloat()],
            [[1.0, 2.0], "ab"],
            MutatingList([1.0, 2.0, 3.0]),
            iter([1.0, 2.0]),
            {1.0, 2.0},
            (x for x in [1.0]),
        ]
    ),
)

sequence_like = st.one_of(
    samples,
    samples.map(tuple),
    samples.map(lambda v: np.asarray([x for x in v if isinstance(x, float)], dtype=np.float32)),
    samples.map(lambda v: array.array("d", [float(x) for x in v if isinstance(x, float)])),
    hostile,
)


def arg(good):
    """Mostly a well-typed value, sometimes anything at all."""
    return st.one_of(good, good, hostile)


small_exp = st.integers(1, 12)
exponent = st.one_of(small_exp, st.sampled_from([I32_MIN, -1, 0, 31, 32, I32_MAX, I32_MAX + 1]))
window_type = st.one_of(st.sampled_from(list(sd.WindowType)), st.integers(-2, 12))
window_length = st.one_of(st.integers(-3, 5000), st.sampled_from([I32_MIN, 0, I32_MAX + 1, 2**64]))
rate = st.one_of(st.integers(-2, 96000), st.sampled_from([I32_MIN, 0, 1, I32_MAX, I32_MAX + 1]))


# ------------------------------------------------------------------ functions


@FUZZ
@given(arg(window_type), arg(window_length))
def test_window(kind, length):
    result = outcome(sd.window, kind, length)
    if isinstance(result, list):
        assert len(result) == operator.index(length) and all(math.isfinite(v) for v in result)
    member = isinstance(kind, sd.WindowType) or (type(kind) is int and 0 <= kind <= 8)
    if member and type(length) is int and I32_MIN <= length <= I32_MAX:
        assert isinstance(result, list) if length > 0 else raised(result) is ValueError


@FUZZ
@given(arg(sequence_like), arg(st.one_of(st.integers(-5, 400), int_bounds)), arg(st.booleans()))
@example([0.5, -1.0, 2.0], 2, True)
@example((1, 2.5, 3), -1, False)
def test_dct(data, num_outputs, orthonormal):
    result = outcome(sd.dct, data, num_outputs, orthonormal)
    if isinstance(result, list) and isinstance(num_outputs, int) and num_outputs > 0:
        assert len(result) == operator.index(num_outputs)
    plain = type(data) in (list, tuple) and all(type(v) in (float, int) for v in data)
    if plain and type(orthonormal) is bool and type(num_outputs) is int and I32_MIN <= num_outputs <= I32_MAX:
        if not data or num_outputs == 0 or num_outputs > len(data):
            assert raised(result) is ValueError
        else:
            assert len(result) == (num_outputs if num_outputs > 0 else len(data))


# ------------------------------------------------------------------ classes


@FUZZ
@given(arg(exponent), arg(sequence_like), arg(sequence_like), arg(st.booleans()))
def test_fft(exp, a, b, norm):
    fft = outcome(sd.FFT, exp)
    if not isinstance(fft, sd.FFT):
        assert raised(fft) in (TypeError, ValueError, OverflowError)
        return
    for result in (
        outcome(fft.forward, a),
        outcome(fft.forward, a, b),
        outcome(fft.inverse, a, b),
        outcome(fft.dct, a, norm),
        outcome(fft.idct, a, is_norm=norm),
    ):
        if isinstance(result, tuple):
            assert [len(part) for part in result] == [fft.size, fft.size]
        elif isinstance(result, list):
            assert len(result) == fft.size


@FUZZ
@given(arg(exponent), arg(window_type), arg(st.one_of(st.integers(-3, 300), int_bounds, st.just(I32_MAX))),
       arg(sequence_like), arg(st.one_of(st.integers(-2, 8), int_bounds)), arg(st.integers(-3, 3)),
       arg(st.one_of(int_bounds, st.just(I32_MAX))))
def test_stft(exp, kind, hop, data, frames, method, count):
    stft = outcome(sd.STFT, exp, kind, hop)
    if not isinstance(stft, sd.STFT):
        return
    n, hop = stft.fft_length, stft.slide_length
    frame_count = outcome(stft.cal_time_length, count)
    sample_count = outcome(stft.cal_data_length, count)
    if type(count) is int and I32_MIN <= count <= I32_MAX:
        assert frame_count == (0 if count < n else (count - n) // hop + 1)
        samples = (count - 1) * hop + n
        if I32_MIN <= samples <= I32_MAX:
            assert sample_count == samples
        else:
            assert raised(sample_count) is OverflowError
    elif type(count) is int:
        assert raised(frame_count) in (TypeError, OverflowError)
        assert raised(sample_count) in (TypeError, OverflowError)
    spectra = outcome(stft.stft, data)
    if isinstance(spectra, tuple):
        re, im = spectra
        assert len(re) == len(im)
        assert all(len(row) == n for row in re + im)
        if re:
            y = outcome(stft.istft, re, im, method)
            if isinstance(y, list):
                assert len(y) == stft.cal_data_length(len(re))
            else:
                assert raised(y) in (TypeError, OverflowError)
    # Frame matrices of arbitrary shape.
    if isinstance(frames, int) and 0 <= frames <= 8 and isinstance(data, list):
        rows = [data[:n]] * frames
        y = outcome(stft.istft, rows, rows, method)
        if isinstance(y, list):
            assert frames > 0 and len(rows[0]) == n
            assert len(y) == stft.cal_data_length(frames)
        else:
            assert raised(y) in (TypeError, ValueError, OverflowError)
    # A sequence of samples is no frame matrix.
    assert raised(outcome(stft.istft, data, data, method)) is not None


@FUZZ
@given(arg(rate), arg(rate), arg(sequence_like))
def test_resample(source, target, data):
    r = outcome(sd.Resample, source, target)
    if not isinstance(r, sd.Resample):
        return
    # Up-sampling by a large factor is legitimate but costs output memory.
    if isinstance(source, int) and isinstance(target, int) and source > 0 and hasattr(data, "__len__"):
        try:
            assume(target / source * len(data) < 2e5)
        except (TypeError, RuntimeError):
            pass
    result = outcome(r.resample, data)
    if isinstance(result, list) and source == target:
        assert len(result) == len(data)


mfcc_fields = {
    "sample_rate": arg(st.one_of(st.integers(-10, 48000), int_bounds)),
    "num_mel_filters": arg(st.one_of(st.integers(-2, 64), st.sampled_from([I32_MIN, I32_MAX + 1]))),
    "num_coefficients": arg(st.one_of(st.integers(-2, 64), st.sampled_from([I32_MIN, I32_MAX, I32_MAX + 1]))),
    "low_freq_hz": arg(st.one_of(floats, special_floats)),
    "high_freq_hz": arg(st.one_of(floats, special_floats)),
    "radix2_exp": arg(st.one_of(st.integers(1, 11), st.sampled_from([I32_MIN, -1, 0, 31, I32_MAX, I32_MAX + 1]))),
    "slide_length": arg(st.one_of(st.integers(-3, 600), int_bounds, st.just(I32_MAX))),
}


@FUZZ
@given(st.fixed_dictionaries(mfcc_fields), arg(sequence_like))
def test_mfcc(fields, signal):
    params = sd.MFCCParams()
    for name, value in fields.items():
        before = getattr(params, name)
        if raised(outcome(setattr, params, name, value)) is not None:
            assert getattr(params, name) == before or math.isnan(before)
    mfcc = outcome(sd.MFCC, params)
    if not isinstance(mfcc, sd.MFCC):
        return
    result = outcome(mfcc.compute, signal)
    if isinstance(result, list):
        assert all(len(row) == params.num_coefficients for row in result)


# ------------------------------------------------------------------ keyword misuse

PARAMS = "an MFCCParams made per call"  # no instance outlives its test

CALLS = [
    (lambda **kw: sd.window(**kw), {"type": sd.WindowType.hann, "length": 8}),
    (lambda **kw: sd.dct(**kw), {"input": [1.0, 2.0], "num_outputs": 1, "orthonormal": False}),
    (lambda **kw: sd.FFT(**kw), {"radix2_exp": 3}),
    (lambda **kw: sd.FFT(2).forward(**kw), {"real": [1.0] * 4, "imag": [0.0] * 4}),
    (lambda **kw: sd.FFT(2).inverse(**kw), {"real": [1.0] * 4, "imag": [0.0] * 4}),
    (lambda **kw: sd.FFT(2).dct(**kw), {"data": [1.0] * 4, "is_norm": True}),
    (lambda **kw: sd.STFT(**kw), {"radix2_exp": 3, "window_type": sd.WindowType.rect, "slide_length": 2}),
    (lambda **kw: sd.STFT(2).stft(**kw), {"data": [1.0] * 8}),
    (lambda **kw: sd.STFT(2).istft(**kw), {"real": [[1.0] * 4], "imag": [[0.0] * 4], "method_type": 1}),
    (lambda **kw: sd.STFT(2).cal_data_length(**kw), {"time_length": 3}),
    (lambda **kw: sd.Resample(**kw), {"source_rate": 16000, "target_rate": 8000}),
    (lambda **kw: sd.Resample(2, 1).resample(**kw), {"input_data": [1.0] * 8}),
    (lambda **kw: sd.MFCC(**{k: sd.MFCCParams() if v is PARAMS else v for k, v in kw.items()}), {"params": PARAMS}),
    (lambda **kw: sd.MFCCParams(**kw), {}),
]


@settings(max_examples=150, deadline=None, derandomize=True)
@given(
    st.sampled_from(range(len(CALLS))),
    st.lists(st.booleans(), min_size=3, max_size=3),
    st.dictionaries(st.sampled_from(["x", "self", "radix2Exp", "slideLength", "imag", "data", "length", ""]), hostile, max_size=2),
)
def test_keyword_misuse(index, keep, extra):
    call, good = CALLS[index]
    kwargs = {name: value for (name, value), k in zip(good.items(), keep) if k}
    kwargs.update(extra)
    result = outcome(call, **kwargs)
    if set(kwargs) - set(good):
        assert raised(result) is TypeError  # a keyword that names no parameter
    elif kwargs == good:
        assert raised(result) is None


def test_positional_and_keyword_for_one_parameter():
    assert raised(outcome(sd.FFT, 3, radix2_exp=3)) is TypeError
    assert raised(outcome(sd.window, sd.WindowType.hann, 4, length=4)) is TypeError
    assert raised(outcome(sd.FFT(2).forward, [1.0] * 4, [0.0] * 4, [0.0] * 4)) is TypeError


# ------------------------------------------------------------------ lifecycle

INSTANCES = [
    (sd.FFT, (2,), lambda o: [o.size, o.forward([1.0] * 4), o.dct([1.0] * 4)]),
    (sd.STFT, (2,), lambda o: [o.fft_length, o.slide_length, o.stft([1.0] * 8), o.cal_time_length(8)]),
    (sd.Resample, (2, 1), lambda o: [o.resample([1.0] * 8)]),
    (sd.MFCCParams, (), lambda o: [o.sample_rate, o.radix2_exp]),
    (sd.MFCC, (PARAMS,), lambda o: [o.compute([0.0] * 1024)]),
]
IDS = [cls.__name__ for cls, _, _ in INSTANCES]


def made(args):
    return tuple(sd.MFCCParams() if a is PARAMS else a for a in args)


@pytest.mark.parametrize("cls,args,use", INSTANCES, ids=IDS)
def test_unconstructed_instance_raises_type_error(cls, args, use):
    blank = cls.__new__(cls)
    assert raised(outcome(use, blank)) is TypeError
    for name in [n for n in dir(cls) if not n.startswith("__")]:
        attribute = outcome(getattr, blank, name)
        if raised(attribute) is None:
            assert raised(outcome(attribute, [1.0] * 4)) is TypeError
        else:
            assert raised(attribute) is TypeError
    if cls is sd.MFCCParams:
        assert raised(outcome(sd.MFCC, blank)) is TypeError
    # It can still be constructed afterwards, and then works.
    blank.__init__(*made(args))
    use(blank)


@pytest.mark.parametrize("cls,args,use", INSTANCES, ids=IDS)
def test_second_init_raises_and_keeps_the_object(cls, args, use):
    obj = cls(*made(args))
    before = use(obj)
    assert raised(outcome(obj.__init__, *made(args))) is TypeError
    assert use(obj) == before


@pytest.mark.parametrize(
    "cls,bad,good,use",
    [
        (sd.FFT, (0,), (2,), lambda o: o.forward([1.0] * 4)),
        (sd.STFT, (31,), (2,), lambda o: o.stft([1.0] * 8)),
        (sd.Resample, (0, 5), (2, 1), lambda o: o.resample([1.0] * 8)),
        (sd.MFCC, ("params",), (PARAMS,), lambda o: o.compute([0.0] * 1024)),
    ],
    ids=["FFT", "STFT", "Resample", "MFCC"],
)
def test_instance_whose_init_raised_stays_unusable(cls, bad, good, use):
    obj = cls.__new__(cls)
    assert raised(outcome(obj.__init__, *bad)) in (TypeError, ValueError)
    assert raised(outcome(use, obj)) is TypeError
    obj.__init__(*made(good))
    use(obj)


def test_mfcc_init_raising_in_the_constructor_body():
    params = sd.MFCCParams()
    params.num_mel_filters = 1
    obj = sd.MFCC.__new__(sd.MFCC)
    assert raised(outcome(obj.__init__, params)) is ValueError
    assert raised(outcome(obj.compute, [0.0] * 2048)) is TypeError


def test_read_only_properties_refuse_assignment():
    for obj, name in [(sd.FFT(2), "size"), (sd.STFT(2), "fft_length"), (sd.STFT(2), "slide_length")]:
        assert raised(outcome(setattr, obj, name, 4)) is AttributeError
        assert raised(outcome(delattr, obj, name)) is AttributeError


# ------------------------------------------------------------------ long inputs


def mfcc_16k(x):
    params = sd.MFCCParams()
    params.sample_rate = 16000
    return sd.MFCC(params).compute(x)


@pytest.mark.parametrize(
    "call",
    [
        lambda x: sd.FFT(20).forward(x),
        lambda x: sd.STFT(10).stft(x),
        lambda x: sd.Resample(16000, 8000).resample(x),
        mfcc_16k,
        lambda x: sd.dct(x[:4096], 8),
    ],
    ids=["fft", "stft", "resample", "mfcc", "dct"],
)
def test_long_inputs_with_nan_and_inf(call):
    """Non-finite samples change values, never the shape, and are not dropped."""
    finite = np.sin(np.arange(1 << 20, dtype=np.float32) * 0.01)
    x = finite.copy()
    x[::1000] = np.nan
    x[1::977] = np.inf
    x[2::733] = -np.inf
    want = np.shape(call(finite.tolist()))
    from_list = np.asarray(call(x.tolist()), dtype=np.float64)
    from_array = np.asarray(call(x), dtype=np.float64)
    assert from_list.shape == want
    assert np.array_equal(from_list, from_array, equal_nan=True)
    assert not np.isfinite(from_list).all()


# ------------------------------------------------------------------ the NumPy face

SIGNAL = (0.1 * np.sin(np.arange(4000) * 0.05)).astype(np.float32)

# Each entry point with the keywords that make it valid; hostile values replace one keyword at a time.
NUMPY_CALLS = {
    "stft": (speech_dsp.stft, {"n_fft": 256}),
    "istft": (lambda y, **kw: speech_dsp.istft(speech_dsp.stft(y, n_fft=256), **kw), {"n_fft": 256}),
    "log_mel": (speech_dsp.log_mel, {"sr": 16000, "n_fft": 256}),
    "mfcc": (speech_dsp.mfcc, {"sr": 16000, "n_fft": 256}),
    "kaldi_fbank": (speech_dsp.kaldi_fbank, {"sr": 16000}),
    "kaldi_mfcc": (speech_dsp.kaldi_mfcc, {"sr": 16000}),
    "whisper_log_mel": (speech_dsp.whisper_log_mel, {}),
    "resample": (lambda y, **kw: speech_dsp.resample(y, kw.pop("orig_sr"), kw.pop("target_sr"), **kw),
                 {"orig_sr": 16000, "target_sr": 8000}),
    "dct": (speech_dsp.dct, {"n_out": 8}),
    "STFTStream": (lambda y, **kw: speech_dsp.STFTStream(**kw).process(y), {"n_fft": 256}),
    "WhisperLogMelStream": (lambda y, **kw: speech_dsp.WhisperLogMelStream(**kw).process(y), {}),
    "MFCCStream": (lambda y, **kw: speech_dsp.MFCCStream(**kw).process(y), {"sr": 16000, "n_fft": 256}),
    "KaldiFbankStream": (lambda y, **kw: speech_dsp.KaldiFbankStream(**kw).process(y), {"sr": 16000}),
    "ResampleStream": (lambda y, **kw: speech_dsp.ResampleStream(kw.pop("orig_sr"), kw.pop("target_sr"), **kw)
                       .process(y), {"orig_sr": 16000, "target_sr": 8000}),
}
# The keywords each takes (a stream's constructor's).
KEYWORDS = {name: inspect.signature(getattr(speech_dsp, name)).parameters for name in NUMPY_CALLS}
# A cutoff or frame length near 0 asks for filters and frames of billions of points.
SLOW = {"cutoff", "frame_shift_ms", "frame_length_ms", "hop_length", "length", "n_out"}

LONG_VALUES = [np.linspace(0.25, 0.75, 1000), np.arange(1000.0).tolist(), tuple(range(1000)), np.ones((40, 40), np.int16)]
KEYWORD_CASES = [
    (name, keyword)
    for name in sorted(NUMPY_CALLS)
    for keyword in KEYWORDS[name]
    if keyword not in ("y", "x", "S", "self") and keyword not in SLOW
]


def printed_no_array(message):
    """No element of LONG_VALUES, and no message long enough to hold them."""
    return len(message) < 400 and "0.2502" not in message and "996" not in message


@pytest.mark.parametrize("name, keyword", KEYWORD_CASES, ids=[f"{n}-{k}" for n, k in KEYWORD_CASES])
def test_numpy_face_refuses_long_arrays_as_keywords_without_printing_them(name, keyword):
    call, good = NUMPY_CALLS[name]
    refusals = []
    for value in LONG_VALUES:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # dead mel bands
            result = outcome(call, SIGNAL, **{**good, keyword: value})
        if isinstance(result, BaseException):  # flags take any object's truth, as bool() does
            refusals.append(str(result))
    assert refusals
    for message in refusals:
        assert printed_no_array(message), (keyword, message[:500])

