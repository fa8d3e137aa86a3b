"""The library's own double cosine and sine against mpmath at 200 bits.

They feed the FFT twiddles, the direct DCT-II and MFCC's DCT; each result
must lie within 1 ulp of the exact value. The native probe program
(exact_math_probe, built next to the module) evaluates them.
"""

from __future__ import annotations

import math
import os
import pathlib
import random
import struct
import subprocess
from collections.abc import Callable

import mpmath
import pytest

import speech_dsp_py

mpmath.mp.prec = 200


@pytest.fixture(scope="module")
def probe() -> pathlib.Path:
    candidates = []
    if os.environ.get("SPEECH_DSP_EXACT_MATH_PROBE"):
        candidates.append(pathlib.Path(os.environ["SPEECH_DSP_EXACT_MATH_PROBE"]))
    candidates.append(pathlib.Path(speech_dsp_py.__file__).parent / "exact_math_probe")
    for path in candidates:
        if path.exists():
            return path
    pytest.skip("exact_math_probe not found next to the module (set SPEECH_DSP_EXACT_MATH_PROBE)")


def evaluate(probe: pathlib.Path, name: str, args: list[float]) -> list[float]:
    text = "".join(f"{x.hex()}\n" for x in args)
    out = subprocess.run([str(probe), name], input=text, capture_output=True, text=True, check=True).stdout
    return [float.fromhex(line) for line in out.split()]


def ulp_error(got: float, exact: mpmath.mpf) -> float:
    """|got - exact| in units of the last place of the double nearest to exact."""
    if exact == 0:
        return 0.0 if got == 0 else math.inf
    exponent = max(int(mpmath.floor(mpmath.log(abs(exact), 2))), -1022)
    return float(abs(mpmath.mpf(got) - exact) / mpmath.ldexp(1, exponent - 52))


def arguments() -> dict[str, list[float]]:
    rng = random.Random(14)
    pi_f = float.fromhex("0x1.921fb6p+1")  # single-precision pi, as the DCTs use it
    dct = [
        ((2.0 * i + 1.0) * pi_f * k) / (2.0 * n)
        for n in (13, 40, 1000, 4099)
        for k in range(0, n, max(1, n // 60))
        for i in range(0, n, max(1, n // 60))
    ]
    twiddles = [(math.pi / (2.0 * 65536)) * k for k in range(0, 32769, 7)]
    windows = [8 * math.pi * i / 4000 for i in range(4001)]
    near_quadrants = [k * (math.pi / 2) for k in (*range(1, 2000), *range(10**6, 10**6 + 500))]
    # Doubles very close to a multiple of pi/2; the first is the closest of
    # all (remainder about 2^-61), so its reduction needs the most bits.
    hardest = [math.ldexp(6381956970095103, 797), math.ldexp(5261692873635770, 499)]
    random_bits: list[float] = []
    while len(random_bits) < 4000:
        (value,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
        if math.isfinite(value):
            random_bits.append(value)
    medium = [rng.uniform(-1e6, 1e6) for _ in range(3000)]
    return {
        "dct angles": dct,
        "fft twiddles": twiddles,
        "window range": windows,
        "near multiples of pi/2": near_quadrants + hardest,
        "random bit patterns": random_bits,
        "medium range": medium,
    }


ARGUMENTS = arguments()


@pytest.mark.parametrize(
    "name, reference", [pytest.param("cos", mpmath.cos, id="cos"), pytest.param("sin", mpmath.sin, id="sin")]
)
@pytest.mark.parametrize("family", list(ARGUMENTS))
def test_within_one_ulp_of_the_exact_value(
    probe: pathlib.Path, name: str, reference: Callable[[mpmath.mpf], mpmath.mpf], family: str
) -> None:
    args = ARGUMENTS[family]
    got = evaluate(probe, name, args)
    assert len(got) == len(args)
    errors = [(ulp_error(g, reference(mpmath.mpf(x))), x) for g, x in zip(got, args)]
    worst, at = max(errors)
    print(f"{name} over {family}: worst {worst:.3f} ulp at {at!r}")
    assert worst <= 1.0, f"{name}({at!r}) is {worst:.3f} ulp off"
