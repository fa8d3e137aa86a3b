import subprocess
import sys

import numpy as np
import pytest
import scipy.fft

import speech_dsp_py as sd

EXPONENTS = list(range(1, 13)) + [16, 20]


def bound(n):
    return 1e-6 if n <= 4096 else 3e-6


def rel_err(got, want):
    got = np.asarray(got)
    return np.linalg.norm(got - want) / np.linalg.norm(want)


def complex_err(pair, want):
    return rel_err(np.asarray(pair[0]) + 1j * np.asarray(pair[1]), want)


def signal(n, seed):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, n).astype(np.float32)


@pytest.mark.parametrize("exponent", EXPONENTS)
def test_forward_and_inverse_match_numpy(exponent):
    n = 1 << exponent
    fft = sd.FFT(exponent)
    assert fft.size == n
    x, y = signal(n, exponent), signal(n, 100 + exponent)
    z = x.astype(np.float64) + 1j * y.astype(np.float64)

    spectrum = fft.forward(x, y)
    assert complex_err(spectrum, np.fft.fft(z)) <= bound(n)
    assert complex_err(fft.inverse(x, y), np.fft.ifft(z)) <= bound(n)
    back = fft.inverse(*spectrum)
    assert complex_err(back, z) <= bound(n)

    real_spectrum = fft.forward(x)
    assert complex_err(real_spectrum, np.fft.fft(x.astype(np.float64))) <= bound(n)
    re, im = np.asarray(real_spectrum[0]), np.asarray(real_spectrum[1])
    assert np.array_equal(re[1:], re[1:][::-1]) and np.array_equal(im[1:], -im[1:][::-1])


@pytest.mark.parametrize("exponent", EXPONENTS)
@pytest.mark.parametrize("is_norm,norm,factor", [(False, None, 0.5), (True, "ortho", 1.0)])
def test_dct_and_idct_match_scipy(exponent, is_norm, norm, factor):
    n = 1 << exponent
    fft = sd.FFT(exponent)
    x, c = signal(n, 7 * exponent), signal(n, 9 * exponent)
    x64, c64 = x.astype(np.float64), c.astype(np.float64)
    # scipy's unnormalised DCT-II carries the factor 2 that ours leaves out.
    assert rel_err(fft.dct(x, is_norm), factor * scipy.fft.dct(x64, norm=norm)) <= bound(n)
    assert rel_err(fft.idct(c, is_norm), scipy.fft.idct(c64 / factor, norm=norm)) <= bound(n)
    assert rel_err(fft.idct(fft.dct(x, is_norm), is_norm), x64) <= bound(n)


def test_worked_values():
    assert sd.FFT(1).forward([2.5, -1.0]) == ([1.5, 3.5], [0.0, 0.0])
    four = sd.FFT(2)
    assert four.forward([1, 2, 3, 4]) == ([10.0, -2.0, -2.0, -2.0], [0.0, 2.0, 0.0, -2.0])
    assert four.forward([], []) == ([0.0] * 4, [0.0] * 4)
    assert four.inverse([10, -2, -2, -2], [0, 2, 0, -2]) == ([1.0, 2.0, 3.0, 4.0], [0.0] * 4)
    np.testing.assert_allclose(four.dct([1, 2, 3, 4], False), [10, -3.154322, 0, -0.224171], atol=2e-6)
    np.testing.assert_allclose(four.dct([1, 2, 3, 4]), [5, -2.230442, 0, -0.158513], atol=2e-6)
    c = sd.FFT(6).dct([0.25] * 64, False)
    assert c[0] == 16.0 and max(map(abs, c[1:])) < 1e-5
    c = sd.FFT(6).dct([0.25] * 64, True)
    assert c[0] == 2.0 and max(map(abs, c[1:])) < 1e-6


def test_idct_leaves_its_argument_and_dct_is_half_of_the_direct_dct():
    fft = sd.FFT(5)
    x = signal(32, 1).tolist()
    coefficients = fft.dct(x, False)
    kept = list(coefficients)
    fft.idct(coefficients, False)
    assert coefficients == kept
    # The direct transform's float pi moves its angles by up to n * (pi_f - pi).
    pi_gap = float(np.float32(np.pi)) - np.pi
    tolerance = 1e-6 + 32 * pi_gap
    assert rel_err(coefficients, 0.5 * np.asarray(sd.dct(x, orthonormal=False))) <= tolerance
    assert rel_err(fft.dct(x), np.asarray(sd.dct(x))) <= tolerance


def error_line(log_lines, function, message):
    lines = log_lines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("Error ")
    assert lines[0].endswith(f"[{function}] speech::dsp::FFT: {message}")


@pytest.mark.parametrize("exponent", [0, 31, -1, -(2**31)])
def test_exponent_out_of_range(exponent, log_lines):
    with pytest.raises(ValueError, match=r"^Invalid radix2Exp for FFT \(must be in \[1, 30\]\)\.$"):
        sd.FFT(exponent)
    error_line(log_lines, "FFT", f"Failed to create FFT object (radix2Exp={exponent}; must be in [1, 30]).")


def test_construction_logs_at_debug(log_lines):
    sd.FFT(4)
    (line,) = log_lines()
    assert line.startswith("Debug ")
    assert line.endswith("[FFT] speech::dsp::FFT: Created FFT: radix2Exp=4, length=16")


@pytest.mark.parametrize(
    "call,message,function,logged",
    [
        (lambda f: f.forward([1] * 4, [1] * 5), "imag has the wrong length.", "checkLength",
         "imag has length 5, expected 4 (or empty)."),
        (lambda f: f.forward([1] * 3, [1] * 5), "real has the wrong length.", "checkLength",
         "real has length 3, expected 4 (or empty)."),
        (lambda f: f.inverse([1] * 4, [1] * 8), "imag has the wrong length.", "checkLength",
         "imag has length 8, expected 4 (or empty)."),
        (lambda f: f.inverse([1] * 4, []), "inverse() requires non-empty real and imag inputs.", "inverse",
         "inverse() requires non-empty real and imag inputs."),
        (lambda f: f.inverse([], [1] * 5), "inverse() requires non-empty real and imag inputs.", "inverse",
         "inverse() requires non-empty real and imag inputs."),
        (lambda f: f.dct([1] * 5), "dct() input has the wrong length.", "dct", "dct() input has length 5, expected 4."),
        (lambda f: f.idct([], False), "idct() input has the wrong length.", "idct",
         "idct() input has length 0, expected 4."),
    ],
)
def test_refused_lengths(call, message, function, logged, log_lines):
    fft = sd.FFT(2)
    log_lines()
    with pytest.raises(ValueError) as info:
        call(fft)
    assert str(info.value) == message
    error_line(log_lines, function, logged)


def test_binding_shape():
    fft = sd.FFT(3)
    assert fft.forward([1.0] * 8)[0][0] == 8.0  # imag defaults to an empty list
    assert fft.forward(real=range(8), imag=(0,) * 8)[0][0] == 28.0
    with pytest.raises(TypeError):
        fft.inverse([1.0] * 8)  # imag has no default
    with pytest.raises(TypeError):
        fft.dct([1.0] * 8, is_norm=1)  # only True and False convert to bool
    with pytest.raises(TypeError):
        fft.dct("abcdefgh")
    with pytest.raises(AttributeError):
        fft.size = 16
    with pytest.raises(TypeError):
        sd.FFT(3.0)
    assert fft.dct([1.0] * 8) == fft.dct([1.0] * 8, is_norm=True)
    assert fft.idct(data=[1.0] * 8) == fft.idct([1.0] * 8, True)


def test_docstrings():
    doc = {name: getattr(sd.FFT, name).__doc__ for name in ("__init__", "forward", "inverse", "dct", "idct")}
    assert doc["__init__"].splitlines()[-1] == "Power-of-2 FFT of length 2**radix2_exp."
    assert doc["forward"].splitlines()[-1] == "Forward FFT. Returns (real, imag)."
    assert "imag: collections.abc.Sequence[float] = []" in doc["forward"]
    assert doc["inverse"].splitlines()[-1] == "Inverse FFT. Returns (real, imag)."
    assert len(doc["dct"].splitlines()) == 1 and "is_norm: bool = True" in doc["dct"]
    assert len(doc["idct"].splitlines()) == 1 and "is_norm: bool = True" in doc["idct"]
    assert sd.FFT.__doc__ is None


# 2^26 points need about 2 GiB of engine storage and 2^30 about 34 GiB: with a
# 1 GiB address space both must end in MemoryError, never in a crash.
@pytest.mark.address_space_limit
@pytest.mark.parametrize("exponent", [26, 30])
def test_huge_fft_in_limited_address_space_is_memory_error(exponent):
    code = f"""
import resource
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
import speech_dsp_py as sd
try:
    sd.FFT({exponent})
    print("created")
except MemoryError:
    print("MemoryError")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "MemoryError"
    assert f"[FFT] speech::dsp::FFT: Failed to allocate FFT object (radix2Exp={exponent})." in out.stderr
