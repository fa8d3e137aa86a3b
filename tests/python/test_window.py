import ctypes
import math

import numpy as np
import pytest
import scipy.signal

import speech_dsp_py as sd
from speech_dsp_py import WindowType

# Engine generator name, scipy window spec as a function of (points, param), parameter.
GENERATORS = [
    ("Hann", lambda n, p: "hann", None),
    ("Hamm", lambda n, p: "hamming", None),
    ("Blackman", lambda n, p: "blackman", None),
    ("Bartlett", lambda n, p: "bartlett", None),
    ("Triang", lambda n, p: "triang", None),
    ("Flattop", lambda n, p: "flattop", None),
    ("BlackmanHarris", lambda n, p: "blackmanharris", None),
    ("BlackmanNuttall", lambda n, p: "nuttall", None),
    ("BartlettHann", lambda n, p: "barthann", None),
    ("Bohman", lambda n, p: "bohman", None),
    ("Kaiser", lambda n, p: ("kaiser", p), 5.0),
    ("Kaiser", lambda n, p: ("kaiser", p), 8.6),
    ("Gauss", lambda n, p: ("gaussian", (n - 1) / (2 * p)), 2.5),
    ("Gauss", lambda n, p: ("gaussian", (n - 1) / (2 * p)), 1.2),
    ("Tukey", lambda n, p: ("tukey", p), 0.5),
    ("Tukey", lambda n, p: ("tukey", p), 0.25),
]

LENGTHS = [2, 3, 4, 7, 16, 31, 64, 255, 512]


def generate(engine, name, length, periodic, param=None):
    fn = getattr(engine, "window_create" + name)
    fn.restype = ctypes.POINTER(ctypes.c_float)
    if name in ("Kaiser", "Gauss", "Tukey"):
        ptr = ctypes.byref(ctypes.c_float(param)) if param is not None else None
        buf = fn(ctypes.c_int(length), ctypes.c_int(periodic), ptr)
    else:
        buf = fn(ctypes.c_int(length), ctypes.c_int(periodic))
    if not buf:
        return None
    values = np.array(buf[:length], dtype=np.float32)
    libc = ctypes.CDLL(None)
    libc.free(buf)
    return values


@pytest.mark.parametrize("name,spec,param", GENERATORS, ids=lambda v: str(v) if not callable(v) else "")
@pytest.mark.parametrize("periodic", [0, 1])
def test_generators_match_scipy(engine, name, spec, param, periodic):
    for n in LENGTHS:
        points = n + 1 if periodic else n
        expected = scipy.signal.get_window(spec(points, param), n, fftbins=bool(periodic))
        got = generate(engine, name, n, periodic, param)
        np.testing.assert_allclose(got, expected, atol=2e-6, rtol=0, err_msg=f"{name} n={n} periodic={periodic}")


PYTHON_KINDS = [
    (WindowType.rect, "boxcar"),
    (WindowType.hann, "hann"),
    (WindowType.hamming, "hamming"),
    (WindowType.blackman, "blackman"),
    (WindowType.kaiser, ("kaiser", 5.0)),
    (WindowType.flattop, "flattop"),
]


@pytest.mark.parametrize("kind,spec", PYTHON_KINDS, ids=lambda v: getattr(v, "name", ""))
def test_window_periodic_kinds_match_scipy(kind, spec):
    for n in LENGTHS:
        np.testing.assert_allclose(sd.window(kind, n), scipy.signal.get_window(spec, n), atol=2e-6, rtol=0)


def test_window_symmetric_and_gauss_kinds_match_scipy():
    for n in LENGTHS:
        np.testing.assert_allclose(sd.window(WindowType.bartlett, n), scipy.signal.windows.bartlett(n), atol=2e-6)
        np.testing.assert_allclose(sd.window(WindowType.triang, n), scipy.signal.windows.triang(n), atol=2e-6)
        gauss = scipy.signal.get_window(("gaussian", n / (2 * 2.5)), n)
        np.testing.assert_allclose(sd.window(WindowType.gauss, n), gauss, atol=2e-6)


def test_worked_values():
    assert sd.window(WindowType.hann, 4) == [0.0, 0.5, 1.0, 0.5]
    assert sd.window(WindowType.bartlett, 5) == [0.0, 0.5, 1.0, 0.5, 0.0]
    assert sd.window(WindowType.triang, 3) == [0.5, 1.0, 0.5]
    assert sd.window(WindowType.triang, 4) == [0.25, 0.75, 0.75, 0.25]
    assert sd.window(WindowType.rect, 3) == [1.0, 1.0, 1.0]
    b = sd.window(WindowType.blackman, 4)
    assert b[0] == 0.0 and b[2] == 1.0 and b[1] == b[3] and b[1] == pytest.approx(0.34, abs=1e-6)
    for kind in WindowType:
        assert sd.window(kind, 1) == [1.0]


def test_values_are_float32():
    w = sd.window(WindowType.hamming, 100)
    assert all(isinstance(v, float) for v in w)
    assert np.array_equal(np.asarray(w, dtype=np.float32).astype(np.float64), np.asarray(w))


def test_enum_shape():
    import enum

    assert issubclass(WindowType, enum.Enum)
    assert not issubclass(WindowType, int)
    assert [(k.name, k.value) for k in WindowType] == [
        ("rect", 0), ("hann", 1), ("hamming", 2), ("blackman", 3), ("kaiser", 4),
        ("bartlett", 5), ("triang", 6), ("flattop", 7), ("gauss", 8),
    ]


class Index:
    def __index__(self):
        return 1


@pytest.mark.parametrize(
    "args,expected",
    [
        ((1, 4), [0.0, 0.5, 1.0, 0.5]),  # an int equal to a member's value
        ((True, 4), [0.0, 0.5, 1.0, 0.5]),  # a subclass of int
        ((WindowType.hann, True), [1.0]),
        ((WindowType.rect, Index()), [1.0]),  # length through __index__
    ],
)
def test_accepted_conversions(args, expected):
    assert sd.window(*args) == expected
    assert sd.window(type=args[0], length=args[1]) == expected


@pytest.mark.parametrize(
    "args",
    [
        (9, 4), (-1, 4), (Index(), 4), (1.0, 4), ("hann", 4), (None, 4),
        (WindowType.hann, 8.0), (WindowType.hann, 2147483648), (WindowType.hann, -2147483649),
        (WindowType.hann, "8"), (WindowType.hann, None), (WindowType.hann,), (WindowType.hann, 4, 5),
    ],
)
def test_refused_conversions(args, log_lines):
    with pytest.raises(TypeError):
        sd.window(*args)
    assert log_lines() == []  # no native code ran


def test_keyword_misuse():
    with pytest.raises(TypeError):
        sd.window(WindowType.hann, size=4)


@pytest.mark.parametrize("length", [0, -5, -2147483648])
def test_non_positive_length(length, log_lines):
    with pytest.raises(ValueError, match=r"^Window length must be positive\.$"):
        sd.window(WindowType.hann, length)
    lines = log_lines()
    assert len(lines) == 1
    assert lines[0].startswith("Error ")
    assert "[generate] speech::dsp::window: " in lines[0]
    assert lines[0].endswith(f"generate() called with non-positive length={length}")


def test_success_log_line(log_lines):
    sd.window(WindowType.flattop, 10)
    (line,) = log_lines()
    assert line.startswith("Debug ")
    assert line.endswith("[generate] speech::dsp::window: Generated window type=7 length=10")


def test_docstring():
    assert sd.window.__doc__.splitlines()[-1] == "Generates a periodic analysis window (for use before an FFT/STFT)."
    assert "window(type: speech_dsp_py.WindowType, length: int) -> list[float]" in sd.window.__doc__


def test_long_window_is_exact_copy_of_engine(engine):
    n = 1 << 16
    assert np.array_equal(np.asarray(sd.window(WindowType.hann, n), dtype=np.float32), generate(engine, "Hann", n, 1))


@pytest.mark.address_space_limit
def test_huge_window_in_limited_address_space_fails_cleanly():
    import subprocess
    import sys

    code = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import speech_dsp_py as sd
try:
    sd.window(sd.WindowType.hann, 2**31 - 1)
    print("ok")
except RuntimeError as e:
    print("RuntimeError:", e)
except MemoryError:
    print("MemoryError")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() in ("RuntimeError: Window generation failed.", "MemoryError")
    if out.stdout.startswith("RuntimeError"):
        assert "window_calFFTWindow returned null (type=1, length=2147483647)." in out.stderr
