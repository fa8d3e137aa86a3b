"""SPEECH_DSP_SIMD: one vector path for the whole process, the same bits on each."""

import ctypes
import json
import os
import subprocess
import sys
from typing import Any

import pytest

PATHS = ["scalar", "sse2", "avx2", "avx512", "neon"]

# Runs in a child process, whose environment fixes its path. Prints the paths
# the engines report and a digest of what every class computes, or the error.
CHILD = r"""
import ctypes, hashlib, json, struct, sys
import speech_dsp_py as sd

lib = ctypes.CDLL(sys.argv[1])
lib.fftObj_simdPath.restype = ctypes.c_char_p
lib.simd_refusal.restype = ctypes.c_char_p
lib.resampleObj_free.argtypes = [ctypes.c_void_p]
lib.fftAnyObj_getSimdPath.restype = ctypes.c_char_p
lib.fftAnyObj_getSimdPath.argtypes = [ctypes.c_void_p]
lib.fftAnyObj_free.argtypes = [ctypes.c_void_p]
resampler = ctypes.c_void_p()
resampler_status = lib.resampleObj_new(ctypes.byref(resampler), None, None, None)
if resampler_status == 0:
    lib.resampleObj_free(resampler)
any_fft = ctypes.c_void_p()
any_status = lib.fftAnyObj_new(ctypes.byref(any_fft), 400)
report = {
    "fft": lib.fftObj_simdPath() and lib.fftObj_simdPath().decode(),
    "refusal": lib.simd_refusal() and lib.simd_refusal().decode(),
    "resampler": resampler_status,
    "any": lib.fftAnyObj_getSimdPath(any_fft).decode() if any_status == 0 else any_status,
}
signal = [((i * 7919) % 2003 - 1001) / 1001.0 for i in range(9000)]
digest = hashlib.sha256()

def feed(values):
    digest.update(struct.pack(f"<{len(values)}f", *values))

try:
    for exponent in (1, 3, 5, 8, 11):
        fft = sd.FFT(exponent)
        x = signal[: 1 << exponent]
        for part in fft.forward(x) + fft.forward(x, x[::-1]) + fft.inverse(x, x[::-1]):
            feed(part)
        feed(fft.dct(x))
        feed(fft.idct(x))
    real, imag = sd.STFT(9, sd.WindowType.hann, slide_length=160).stft(signal)
    for row in real + imag:
        feed(row)
    params = sd.MFCCParams()
    params.sample_rate = 16000
    for row in sd.MFCC(params).compute(signal):
        feed(row)
    feed(sd.Resample(44100, 16000).resample(signal))
    # Decibels of a spread of powers: both mantissa halves, every decade, the
    # values the vector loop hands back (zero, subnormal, NaN, inf), a length
    # no vector width divides.
    power = [((i * 7919) % 2003 + 0.5) * 10.0 ** ((i % 71) - 40) for i in range(4099)]
    power += [0.0, float("nan"), float("inf"), 1e-42, 3e-39]
    lib.frontend_powerToDb.argtypes = [ctypes.c_void_p, ctypes.c_size_t] + [ctypes.c_double] * 3 + [ctypes.c_void_p]
    for amin, top_db in ((1e-10, 80.0), (1e-45, float("inf"))):
        values = (ctypes.c_float * len(power))(*power)
        db = (ctypes.c_float * len(power))()
        assert lib.frontend_powerToDb(values, len(power), 1.0, amin, top_db, db) == 0
        feed(list(db))
    if any_status == 0:
        frame = (ctypes.c_float * 400)(*signal[:400])
        bins = (ctypes.c_float * 402)()
        lib.fftAnyObj_rfftInterleaved(any_fft, frame, bins)
        lib.fftAnyObj_free(any_fft)
        feed(list(bins))
    report["digest"] = digest.hexdigest()
except RuntimeError:
    # Each class on its own: every one must refuse.
    params = sd.MFCCParams()
    params.sample_rate = 16000
    makers = {
        "FFT": lambda: sd.FFT(4),
        "STFT": lambda: sd.STFT(9),
        "MFCC": lambda: sd.MFCC(params),
        "Resample": lambda: sd.Resample(44100, 16000),
    }
    report["errors"] = {}
    for name, make in makers.items():
        try:
            make()
        except RuntimeError as error:
            report["errors"][name] = str(error)
print(json.dumps(report))
"""


def run_with(engine: ctypes.CDLL, value: str | None) -> dict[str, Any]:
    env = dict(os.environ)
    env.pop("SPEECH_DSP_SIMD", None)
    if value is not None:
        env["SPEECH_DSP_SIMD"] = value
    done = subprocess.run(
        [sys.executable, "-c", CHILD, engine._name], env=env, capture_output=True, text=True, check=True
    )
    report: dict[str, Any] = json.loads(done.stdout)
    return report


def supported(engine: ctypes.CDLL, name: str) -> bool:
    return bool(engine.simd_pathSupported(PATHS.index(name)))


@pytest.fixture(scope="module")
def default_run(engine: ctypes.CDLL) -> dict[str, Any]:
    return run_with(engine, None)


@pytest.mark.parametrize("name", PATHS)
def test_each_runnable_path_is_taken_and_gives_the_default_bits(engine, default_run, name):
    if not supported(engine, name):
        pytest.skip(f"this CPU or build cannot run {name}")
    got = run_with(engine, name)
    assert got["fft"] == got["any"] == name
    assert got["resampler"] == 0
    assert got["refusal"] is None
    assert got["digest"] == default_run["digest"]


def test_unset_or_empty_takes_the_best_path(engine, default_run):
    preference = ["scalar", "neon", "sse2", "avx2", "avx512"]
    runnable = [name for name in PATHS if supported(engine, name)]
    assert default_run["fft"] == max(runnable, key=preference.index)
    assert run_with(engine, "") == default_run


@pytest.mark.parametrize("value", [*PATHS, "avx2-fma", "AVX2", "fastest"])
def test_a_path_that_cannot_run_is_refused_with_the_reason(engine, value):
    if value in PATHS and supported(engine, value):
        pytest.skip(f"this CPU runs {value}")
    got = run_with(engine, value)
    assert got["fft"] is None
    assert got["any"] == -103  # SPEECH_DSP_ERR_SIMD
    assert got["resampler"] == -103
    assert got["refusal"] is not None and got["refusal"].startswith(f"SPEECH_DSP_SIMD={value}")
    assert got["errors"] == {name: got["refusal"] for name in ("FFT", "STFT", "MFCC", "Resample")}
    assert "digest" not in got


# The package's half spectra against the class's full ones, on the path the
# environment fixes: plain framings, and padded ones against the plain
# framing of the padded signal (long signals take the pieces, short ones one
# staged call). Prints the settings that differ.
STFT_CHILD = r"""
import json
import numpy as np
import speech_dsp
import speech_dsp_py as sd

y = (0.1 * np.random.default_rng(3).standard_normal(20000)).astype(np.float32)
y[7777] = np.nan
y[9999] = -np.inf
differ = []
for n_fft, hop, kind in ((2, 1, sd.WindowType.rect), (16, 5, sd.WindowType.hamming),
                         (512, 128, sd.WindowType.hann), (1024, 256, sd.WindowType.blackman)):
    real, imag = sd.STFT(n_fft.bit_length() - 1, kind, hop).stft(y.tolist())
    half = speech_dsp.stft(y, n_fft=n_fft, hop_length=hop, window=kind)
    bins = n_fft // 2 + 1
    want = (np.asarray(real, np.float32)[:, :bins], np.asarray(imag, np.float32)[:, :bins])
    if not (np.array_equal(half.real, want[0], equal_nan=True) and np.array_equal(half.imag, want[1], equal_nan=True)):
        differ.append(f"plain {n_fft}/{hop}")
for n in (9, 700, 20000):
    for keywords, mode in ((dict(center=True, pad_mode="reflect"), "reflect"), (dict(center=True), "constant"),
                           (dict(pad="left", pad_mode="wrap"), "wrap")):
        x = y[:n]
        frames = n // 128 + 1
        used = x[: (frames - 1) * 128] if frames >= 2 else x
        before, after = (512, 0) if keywords.get("pad") == "left" else (256, 256)
        expected = speech_dsp.stft(np.pad(used, (before, after), mode=mode), n_fft=512, hop_length=128, full=True)
        got = speech_dsp.stft(x, n_fft=512, hop_length=128, **keywords)
        if got.view(np.uint32).tobytes() != np.ascontiguousarray(expected[:, :257]).view(np.uint32).tobytes():
            differ.append(f"{keywords} on {n} samples")
print(json.dumps(differ))
"""


@pytest.mark.parametrize("name", PATHS)
def test_stft_half_spectra_are_the_class_bits_on_each_path(engine, name):
    if not supported(engine, name):
        pytest.skip(f"this CPU or build cannot run {name}")
    env = dict(os.environ, SPEECH_DSP_SIMD=name)
    done = subprocess.run([sys.executable, "-c", STFT_CHILD], env=env, capture_output=True, text=True, check=True)
    assert json.loads(done.stdout) == []
