"""The library's own double functions against mpmath at 200 bits.

cos/sin feed the FFT twiddles, the direct DCT-II and MFCC's DCT; exp, log,
log10 and pow the front ends (mel scales, log energies, the dither's
Gaussian, the Povey window). Each result must lie within 1 ulp of the exact
value. The native probe program (exact_math_probe, built next to the module)
evaluates them.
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


Argument = float | tuple[float, float]


def evaluate(probe: pathlib.Path, name: str, args: list[Argument]) -> list[float]:
    text = "".join(" ".join(v.hex() for v in x) + "\n" if isinstance(x, tuple) else f"{x.hex()}\n" for x in args)
    out = subprocess.run([str(probe), name], input=text, capture_output=True, text=True, check=True).stdout
    return [float.fromhex(line) for line in out.split()]


def ulp_error(got: float, exact: mpmath.mpf) -> float:
    """|got - exact| in units of the last place of the double nearest to exact."""
    if exact == 0:
        return 0.0 if got == 0 else math.inf
    exponent = max(int(mpmath.floor(mpmath.log(abs(exact), 2))), -1022)
    return float(abs(mpmath.mpf(got) - exact) / mpmath.ldexp(1, exponent - 52))


def random_doubles(rng: random.Random, count: int, keep: Callable[[float], bool]) -> list[float]:
    """Uniform random bit patterns: every exponent, subnormals included."""
    out: list[float] = []
    while len(out) < count:
        (value,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
        if math.isfinite(value) and keep(value):
            out.append(value)
    return out


def trig_arguments() -> dict[str, list[Argument]]:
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
    medium = [rng.uniform(-1e6, 1e6) for _ in range(3000)]
    return {
        "dct angles": list(dct),
        "fft twiddles": list(twiddles),
        "window range": list(windows),
        "near multiples of pi/2": [*near_quadrants, *hardest],
        "random bit patterns": list(random_doubles(rng, 4000, lambda v: True)),
        "medium range": list(medium),
    }


def exp_arguments() -> dict[str, list[Argument]]:
    rng = random.Random(15)
    dense = [-745.0 + 1454.7 * i / 20000 for i in range(20001)]
    # Results in the subnormal range (below 2^-1022) round on a coarser grid.
    subnormal = [rng.uniform(-745.13, -708.4) for _ in range(3000)]
    edges = [709.782712893383973, 709.78, -708.39641853226408, -708.4, -745.13, -745.1332191019411]
    tiny = [math.copysign(math.ldexp(rng.random(), -rng.randrange(1, 1075)), rng.random() - 0.5) for _ in range(2000)]
    return {
        "dense": list(dense),
        "random": [rng.uniform(-745.1, 709.78) for _ in range(5000)],
        "subnormal results": [*subnormal, *edges],
        "tiny": list(tiny),
        # Slaney's mel scale: log(6.4)/27 times mels above 15.
        "mel scale": [0.068751777420949123 * (m / 10.0) for m in range(0, 1500)],
    }


def log_arguments() -> dict[str, list[Argument]]:
    rng = random.Random(16)
    near_one = [1.0 + k * 2.0**-52 for k in range(-600, 600)] + [
        1.0 + rng.uniform(-(2.0**-7), 2.0**-7) for _ in range(3000)
    ]
    # The dither's uniforms (53-bit grid in (0, 1]), mel-scale ratios, energies.
    uniforms = [(rng.getrandbits(53) + 1) * 2.0**-53 for _ in range(3000)]
    mel = [hz / 1000.0 for hz in range(1000, 24001, 7)] + [6.4]
    energies = [10.0 ** rng.uniform(-8, 13) for _ in range(3000)]
    return {
        "random bit patterns": list(random_doubles(rng, 5000, lambda v: v > 0)),
        "near 1": list(near_one),
        "dense 0.5 .. 2": [0.5 + 1.5 * i / 20000 for i in range(20001)],
        "front-end arguments": [*uniforms, *mel, *energies],
    }


def pow_arguments() -> dict[str, list[Argument]]:
    rng = random.Random(17)
    # The Povey window: Hann values to the power 0.85.
    povey = [(0.5 - 0.5 * math.cos(2 * math.pi * i / 1102), 0.85) for i in range(1, 1102)]
    povey += [(rng.random(), 0.85) for _ in range(2000)]

    def in_range(x: float, y: float) -> bool:
        t = y * math.log(abs(x))
        return -740.0 < t < 709.0

    spread: list[Argument] = []
    while len(spread) < 4000:
        x = random_doubles(rng, 1, lambda v: v > 0)[0]
        y = rng.uniform(-5.0, 5.0) * 10.0 ** rng.uniform(-3, 2)
        if in_range(x, y):
            spread.append((x, y))
    # x near 1 with large y: y ln x must be carried beyond double precision.
    near_one: list[Argument] = []
    for _ in range(2000):
        x = 1.0 + rng.uniform(-(2.0**-20), 2.0**-20)
        y = rng.uniform(-700.0, 700.0) / math.log(x) if x != 1.0 else 3.0
        near_one.append((x, y))
    negative = [(-rng.uniform(0.1, 10.0), float(rng.randrange(-60, 61))) for _ in range(1000)]
    return {
        "povey window": list(povey),
        "random": spread,
        "near 1, large exponent": near_one,
        "negative base, integer exponent": list(negative),
    }


def reference_pow(args: Argument) -> mpmath.mpf:
    assert isinstance(args, tuple)
    return mpmath.power(mpmath.mpf(args[0]), mpmath.mpf(args[1]))


def reference_unary(f: Callable[[mpmath.mpf], mpmath.mpf]) -> Callable[[Argument], mpmath.mpf]:
    return lambda x: f(mpmath.mpf(x))


CASES: list[tuple[str, Callable[[Argument], mpmath.mpf], dict[str, list[Argument]]]] = [
    ("cos", reference_unary(mpmath.cos), trig_arguments()),
    ("sin", reference_unary(mpmath.sin), trig_arguments()),
    ("exp", reference_unary(mpmath.exp), exp_arguments()),
    ("log", reference_unary(mpmath.log), log_arguments()),
    ("log10", reference_unary(mpmath.log10), log_arguments()),
    ("pow", reference_pow, pow_arguments()),
]


@pytest.mark.parametrize(
    "name, reference, args",
    [
        pytest.param(name, reference, args, id=f"{name}-{family}")
        for name, reference, families in CASES
        for family, args in families.items()
    ],
)
def test_within_one_ulp_of_the_exact_value(
    probe: pathlib.Path, name: str, reference: Callable[[Argument], mpmath.mpf], args: list[Argument]
) -> None:
    got = evaluate(probe, name, args)
    assert len(got) == len(args)
    errors = [(ulp_error(g, reference(x)), x) for g, x in zip(got, args)]
    worst, at = max(errors)
    print(f"{name}: worst {worst:.3f} ulp at {at!r}")
    assert worst <= 1.0, f"{name}({at!r}) is {worst:.3f} ulp off"
