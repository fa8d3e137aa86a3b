"""The module never takes its host down: re-import, memory exhaustion,
threads sharing objects."""

import subprocess
import sys
import textwrap

import pytest


def run_child(code, timeout=120, env=None):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout, env=env
    )


# ------------------------------------------------------------------ re-import

# Types are registered once per process; a second execution of the module must
# not register them again (the binding library aborts on a duplicate enum).
REIMPORT = """
import gc, importlib, sys, weakref
import speech_dsp_py as first
fft = first.FFT(2)
del sys.modules["speech_dsp_py"]
import speech_dsp_py as second
assert second is not first
names = [n for n in vars(second) if not n.startswith("__")]
assert names == ["WindowType", "window", "dct", "Resample", "FFT", "STFT", "MFCCParams", "MFCC"], names
assert second.FFT is first.FFT and second.WindowType.hann is first.WindowType.hann
assert isinstance(fft, second.FFT)
assert second.FFT(2).forward([1, 2, 3, 4]) == ([10.0, -2.0, -2.0, -2.0], [0.0, 2.0, 0.0, -2.0])
assert second.window(second.WindowType.hann, 4) == [0.0, 0.5, 1.0, 0.5]
assert importlib.reload(second) is second

# Once every earlier module object and instance is gone, a fresh import registers anew.
ref = weakref.ref(first)
del sys.modules["speech_dsp_py"], first, second, fft
gc.collect()
import speech_dsp_py as third
assert third.STFT(3).fft_length == 8
print("reimported")
"""


def test_reimport_after_removal_from_sys_modules_does_not_abort():
    out = run_child(REIMPORT)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == "reimported"
    assert "already registered" not in out.stderr
