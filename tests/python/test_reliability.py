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
assert names == ["WindowType", "window", "dct", "Resample", "FFT", "STFT", "MFCCParams", "MFCC", "_arrays", "_logbridge"], names
assert second._logbridge is first._logbridge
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


# ------------------------------------------------------------- memory exhaustion

# Each case runs in a child limited to 1 GiB of address space, where its
# storage cannot be had: it must end in the documented exception (after the
# Error line), never in an abort or a segfault. Huge FFTs and windows are
# covered in test_fft.py and test_window.py.
EXHAUSTION = {
    "stft_30": ("sd.STFT(30)", "MemoryError", "Failed to allocate STFT object (radix2Exp=30)."),
    "mfcc_radix_30": ("p = sd.MFCCParams(); p.radix2_exp = 30; sd.MFCC(p)", "MemoryError",
                      "Failed to allocate STFT object (radix2Exp=30)."),
    "mfcc_filters_int_max": ("p = sd.MFCCParams(); p.sample_rate = 16000; p.num_mel_filters = 2**31 - 1; sd.MFCC(p)",
                             "MemoryError", None),
    # 40 M input samples fit; the 240 M output samples do not.
    "resample_huge_input": ("sd.Resample(8000, 48000).resample(array.array('f', bytes(4 * 40_000_000)))",
                            "MemoryError", None),
    "stft_huge_input": ("sd.STFT(4, sd.WindowType.hann, 1).stft(array.array('f', bytes(4 * 40_000_000)))",
                        "MemoryError", None),
}

CHILD = """
import array, resource
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
import speech_dsp_py as sd
try:
    {statement}
    print("no error")
except MemoryError:
    print("MemoryError")
except RuntimeError as e:
    print("RuntimeError:", e)
"""


@pytest.mark.address_space_limit
@pytest.mark.parametrize("name", list(EXHAUSTION))
def test_exhausted_memory_is_an_exception_in_a_limited_address_space(name):
    statement, expected, logged = EXHAUSTION[name]
    out = run_child(CHILD.format(statement=statement), timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == expected
    if logged:
        assert logged in out.stderr


# ------------------------------------------------------------------ threads

def shared_objects():
    import speech_dsp_py as sd

    params = sd.MFCCParams()
    params.sample_rate = 16000
    params.radix2_exp = 9
    return {
        "fft": (sd.FFT(8), lambda o, x: o.forward(x[:256], x[256:512])),
        "fft_dct": (sd.FFT(8), lambda o, x: o.idct(o.dct(x[:256], True), True)),
        "stft": (sd.STFT(8, sd.WindowType.hamming, 96), lambda o, x: o.istft(*o.stft(x), 1)),
        "resample": (sd.Resample(16000, 11025), lambda o, x: o.resample(x)),
        "mfcc": (sd.MFCC(params), lambda o, x: o.compute(x)),
        "window": (None, lambda o, x: sd.window(sd.WindowType.kaiser, len(x) // 7)),
        "dct": (None, lambda o, x: sd.dct(x[:300], 20)),
    }


@pytest.mark.parametrize("name", list(shared_objects()))
def test_threads_sharing_one_object_get_single_threaded_results(name):
    """Calls run one at a time under the interpreter lock: many threads on one
    object see exactly what one thread sees, and nothing breaks."""
    import random
    import threading

    obj, call = shared_objects()[name]
    rng = random.Random(7)
    inputs = [[rng.uniform(-1, 1) for _ in range(rng.randrange(2048, 4096))] for _ in range(12)]
    expected = [call(obj, x) for x in inputs]
    failures = []

    def worker(seed):
        order = list(range(len(inputs)))
        random.Random(seed).shuffle(order)
        for _ in range(3):
            for i in order:
                if call(obj, inputs[i]) != expected[i]:
                    failures.append(i)

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    assert failures == []


def test_threads_writing_one_mfcc_params_record():
    import threading

    import speech_dsp_py as sd

    params = sd.MFCCParams()
    errors = []

    def writer(value):
        try:
            for _ in range(2000):
                params.num_mel_filters = value
                params.low_freq_hz = float(value)
                assert params.num_mel_filters in (20, 30, 40, 50)
        except Exception as e:  # noqa: BLE001 - any failure is reported below
            errors.append(e)

    threads = [threading.Thread(target=writer, args=(v,)) for v in (20, 30, 40, 50)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert params.num_mel_filters in (20, 30, 40, 50) and params.low_freq_hz in (20.0, 30.0, 40.0, 50.0)


# ----------------------------------------------------------------------- fork

# Other threads are inside the library (logging, interpreter lock released)
# when the main thread forks. The child must compute and exit normally: it
# inherited neither a log lock taken by a thread it does not have nor those
# threads' released regions, which its exit hook would wait for.
FORK_WHILE_BUSY = """
import os, signal, sys, threading, time, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a threaded process
import numpy as np
import speech_dsp

x = np.random.default_rng(0).standard_normal(16000).astype(np.float32)
expected = speech_dsp.resample(x[:1600], orig_sr=16000, target_sr=44100)

def busy():
    while True:
        speech_dsp.resample(x[:1600], orig_sr=16000, target_sr=44100)
        speech_dsp.stft(x, n_fft=512, hop_length=128)

for _ in range(4):
    threading.Thread(target=busy, daemon=True).start()
time.sleep(0.2)
results = []
for _ in range(8):
    time.sleep(0.01)
    pid = os.fork()
    if pid == 0:
        same = np.array_equal(speech_dsp.resample(x[:1600], orig_sr=16000, target_sr=44100), expected)
        sys.exit(0 if same else 3)  # through the exit hooks
    deadline = time.monotonic() + 20
    while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    if done[0] == 0:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        results.append("hung")
    else:
        results.append(os.waitstatus_to_exitcode(done[1]))
print(results)
"""


def test_child_forked_while_other_threads_compute_finishes():
    out = run_child(FORK_WHILE_BUSY, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[-2] == str([0] * 8), out.stdout
