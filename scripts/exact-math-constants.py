#!/usr/bin/env python3
"""Prints the constants of src/engine/exact_math.cpp as exact hex literals.

Every constant there was produced by this script (mpmath, 1600 bits), so a
reader can regenerate and diff them: python3 scripts/exact-math-constants.py
"""
import mpmath
from mpmath import mp, mpf

mp.prec = 1600


def hexlit(x: mpf) -> str:
    return float(x).hex()


def head(x: mpf, bits: int) -> mpf:
    """x truncated to its leading `bits` significant bits."""
    e = int(mpmath.floor(mpmath.log(abs(x), 2)))
    scale = mpf(2) ** (bits - 1 - e)
    return mpmath.floor(x * scale) / scale


def pieces(x: mpf, widths: list[int]) -> list[mpf]:
    out, rest = [], x
    for w in widths:
        p = head(rest, w)
        out.append(p)
        rest -= p
    out.append(mpf(float(rest)))
    return out


half_pi = mp.pi / 2
print("// pi/2 in 33-bit pieces and a 53-bit tail")
for i, p in enumerate(pieces(half_pi, [33, 33, 33]), 1):
    print(f"constexpr double kHalfPi{i} = {hexlit(p)};")
hp_hi = mpf(float(half_pi))
print(f"constexpr double kHalfPiHi = {hexlit(hp_hi)};")
print(f"constexpr double kHalfPiLo = {hexlit(half_pi - hp_hi)};")
print(f"constexpr double kTwoOverPi = {hexlit(2 / mp.pi)};")

print("// bits of 2/pi, 64 per word, most significant first")
frac = 2 / mp.pi
words = []
for _ in range(20):
    frac *= 2 ** 64
    w = int(mpmath.floor(frac))
    frac -= w
    words.append(w)
for i in range(0, len(words), 4):
    print("    " + ", ".join(f"0x{w:016x}ULL" for w in words[i:i + 4]) + ",")

ln2 = mp.log(2)
l1 = head(ln2, 32)
print(f"constexpr double kLn2Hi32 = {hexlit(l1)};")
print(f"constexpr double kLn2Lo32 = {hexlit(ln2 - l1)};")
l1 = head(ln2, 42)
print(f"constexpr double kLn2Hi42 = {hexlit(l1)};")
print(f"constexpr double kLn2Lo42 = {hexlit(ln2 - l1)};")
print(f"constexpr double kInvLn2 = {hexlit(1 / ln2)};")
print(f"constexpr double kInvLn10 = {hexlit(1 / mp.log(10))};")
print(f"constexpr double kSqrtTwo = {hexlit(mp.sqrt(2))};")


def series(name: str, terms: list[mpf]) -> None:
    print(f"constexpr double {name}[] = {{" + ", ".join(hexlit(t) for t in terms) + "};")


series("kSinTaylor", [(-1) ** j / mp.factorial(2 * j + 1) for j in range(1, 10)])
series("kCosTaylor", [(-1) ** j / mp.factorial(2 * j) for j in range(2, 11)])
series("kExpTaylor", [1 / mp.factorial(n) for n in range(2, 16)])
series("kAtanhTaylor", [mpf(2) / (2 * j + 1) for j in range(1, 14)])
