import math

import numpy as np
import pytest

import speech_dsp_py as sd

PI_F = float(np.float32(math.pi))  # 3.1415927410125732


def direct_dct(values, num_outputs, orthonormal, pi=PI_F):
    """The direct DCT-II in the defined order of operations, as an independent oracle."""
    x = [float(np.float32(v)) for v in values]
    n = len(x)
    out = []
    for k in range(num_outputs):
        s = 0.0
        for i, xi in enumerate(x):
            angle = ((2 * i + 1) * pi * k) / (2 * n)
            s = s + xi * math.cos(angle)
        y = np.float32(2.0 * s)
        if orthonormal:
            nf = np.float32(n)
            factor = np.sqrt(np.float32(1.0) / (nf * np.float32(4.0))) if k == 0 else np.sqrt(np.float32(1.0) / (nf + nf))
            y = np.float32(y * factor)
        out.append(float(y))
    return out


@pytest.mark.parametrize("n", [1, 2, 3, 4, 7, 16, 40, 101])
@pytest.mark.parametrize("orthonormal", [False, True])
def test_bit_exact_against_the_defined_order(n, orthonormal):
    x = np.random.default_rng(n).normal(size=n).astype(np.float32)
    assert sd.dct(x.tolist(), -1, orthonormal) == direct_dct(x, n, orthonormal)
    head = max(1, n // 3)
    assert sd.dct(x.tolist(), head, orthonormal) == direct_dct(x, head, orthonormal)


def test_worked_values_and_the_single_precision_pi():
    plain = sd.dct([1, 2, 3, 4], orthonormal=False)
    np.testing.assert_allclose(plain, [20, -6.308645, 1.1e-6, -0.448343], rtol=0, atol=1e-6)
    ortho = sd.dct([1, 2, 3, 4])
    np.testing.assert_allclose(ortho, [5, -2.230443, 3.9e-7, -0.158513], rtol=0, atol=1e-6)
    assert sd.dct([1, 2, 3, 4], 2) == ortho[:2]
    # The oracle can tell the two values of pi apart on this input.
    assert direct_dct([1, 2, 3, 4], 4, False, pi=math.pi) != plain
    assert 1.0e-6 < plain[2] < 1.2e-6


def test_single_sample_and_constant_input():
    assert sd.dct([0.75], orthonormal=False) == [1.5]
    assert sd.dct([0.75]) == [0.75]
    c = sd.dct([0.5] * 9, orthonormal=False)
    assert c[0] == 9.0 and max(map(abs, c[1:])) < 1e-6
    c = sd.dct([0.5] * 9)
    assert c[0] == pytest.approx(1.5, abs=1e-7) and max(map(abs, c[1:])) < 1e-6


@pytest.mark.parametrize("num_outputs", [-1, -5, -(2**31)])
def test_negative_count_means_all(num_outputs):
    assert sd.dct([1, 2, 3], num_outputs) == sd.dct([1, 2, 3])
    assert len(sd.dct([1, 2, 3], num_outputs)) == 3


@pytest.mark.parametrize("data", [[1, 2, 3, 4], (1.0, 2.0, 3.0, 4.0), range(1, 5), np.arange(1, 5, dtype=np.float64)])
def test_accepted_sequences(data):
    assert sd.dct(data) == sd.dct([1.0, 2.0, 3.0, 4.0])


@pytest.mark.parametrize("args", [("1234",), (b"1234",), ([1, 2], 1.0), ([1, 2], 1, 1), (None,)])
def test_refused_arguments(args, log_lines):
    with pytest.raises(TypeError):
        sd.dct(*args)
    assert log_lines() == []


def error_line(log_lines, message):
    lines = log_lines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("Error ")
    assert lines[0].endswith("[dctII] speech::dsp::dctII: " + message)


@pytest.mark.parametrize("num_outputs", [0, 5, 2**31 - 1])
def test_count_out_of_range(num_outputs, log_lines):
    with pytest.raises(ValueError, match=r"^numOutputs must be in \[1, input\.size\(\)\]\.$"):
        sd.dct([1, 2, 3, 4], num_outputs)
    error_line(log_lines, f"numOutputs={num_outputs} out of range for input of length 4")


@pytest.mark.parametrize("num_outputs", [-1, 0, 3])
def test_empty_input_is_reported_first(num_outputs, log_lines):
    with pytest.raises(ValueError, match=r"^dctII\(\) input must not be empty\.$"):
        sd.dct([], num_outputs)
    error_line(log_lines, "dctII() called with empty input.")


def test_success_logs_nothing_and_keywords(log_lines):
    assert sd.dct(input=[1, 2], num_outputs=1, orthonormal=False) == [6.0]
    assert log_lines() == []


def test_docstring():
    doc = sd.dct.__doc__
    assert doc.splitlines()[-1] == (
        "Direct DCT-II of a signal of any length (see FFT.dct for the faster power-of-2-only variant)."
    )
    assert "num_outputs: int = -1, orthonormal: bool = True" in doc
