"""Batches over native threads, the interpreter lock, and peak memory."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import speech_dsp

from conftest import SANITIZED

RNG = np.random.default_rng(11)

CALLS = {
    "stft": lambda y, **kw: speech_dsp.stft(y, n_fft=128, hop_length=48, **kw),
    "stft centred": lambda y, **kw: speech_dsp.stft(y, n_fft=128, hop_length=48, center=True, pad_mode="reflect", **kw),
    "log_mel": lambda y, **kw: speech_dsp.log_mel(y, sr=8000, n_fft=128, hop_length=48, n_mels=20, **kw),
    "mfcc": lambda y, **kw: speech_dsp.mfcc(y, sr=8000, n_fft=128, hop_length=48, n_mels=20, **kw),
    "resample": lambda y, **kw: speech_dsp.resample(y, 8000, 11025, quality="fast", **kw),
    "dct": lambda y, **kw: speech_dsp.dct(y[..., :40], n_out=10, **kw),
    "istft": lambda y, **kw: speech_dsp.istft(speech_dsp.stft(y, n_fft=64, hop_length=16), hop_length=16, **kw),
    "stft any length": lambda y, **kw: speech_dsp.stft(y, n_fft=100, hop_length=40, win_length=81, center=True, **kw),
    "mfcc frame options": lambda y, **kw: speech_dsp.mfcc(
        y, sr=8000, n_fft=200, hop_length=80, win_length=160, n_mels=20, preemphasis=0.97, remove_dc=True,
        lifter=22, log_energy=True, **kw
    ),
    "istft any length": lambda y, **kw: speech_dsp.istft(
        speech_dsp.stft(y, n_fft=60, hop_length=15), n_fft=60, hop_length=15, **kw
    ),
    "whisper_log_mel": lambda y, **kw: speech_dsp.whisper_log_mel(y, n_mels=20, **kw),
}


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("shape", [(5, 3001), (2, 3, 1500), (1, 1, 999)])
def test_batch_equals_rows_whatever_the_worker_count(name, shape):
    call = CALLS[name]
    batch = (0.4 * RNG.standard_normal(shape)).astype(np.float32)
    rows = batch.reshape(-1, shape[-1])
    expected = np.stack([call(row) for row in rows])
    for workers in [None, 1, 2, 7]:
        got = call(batch, workers=workers)
        assert got.shape == shape[:-1] + expected.shape[1:]
        assert np.array_equal(got.reshape(expected.shape), expected), workers


# One long row and more workers than rows: its frames are shared out in
# blocks, each block read from the whole row (padding at both ends, the
# far end for wrap, Kaldi's mirror), float64 rows rounded once for all.
SHARED = {
    "stft any length, centred wrap": lambda y, **kw: speech_dsp.stft(
        y, n_fft=100, hop_length=40, center=True, pad_mode="wrap", **kw
    ),
    "stft any length, left reflect": lambda y, **kw: speech_dsp.stft(
        y, n_fft=100, hop_length=40, win_length=81, pad="left", pad_mode="reflect", full=True, **kw
    ),
    "log_mel centred, decibels without a floor": lambda y, **kw: speech_dsp.log_mel(
        y, sr=8000, n_fft=128, hop_length=48, n_mels=20, center=True, log="db", top_db=None, **kw
    ),
    "kaldi_fbank mirrored": lambda y, **kw: speech_dsp.kaldi_fbank(y, sr=8000, snip_edges=False, use_energy=True, **kw),
}


@pytest.mark.parametrize("name", SHARED)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_rows_frames_shared_over_workers_keep_their_bits(name, dtype):
    call = SHARED[name]
    y = (0.4 * RNG.standard_normal(20011)).astype(dtype)
    one = call(y, workers=1)
    assert one.shape[0] > 100
    for workers in (2, 5):
        assert call(y, workers=workers).tobytes() == one.tobytes(), workers


def test_a_failure_in_rows_is_raised_after_all_threads_joined():
    batch = np.zeros((6, 4000), np.float32)
    batch[4, 100] = np.nan  # refused by the native pass over that row alone
    with pytest.raises(ValueError, match="NaN or infinity"):
        speech_dsp.whisper_log_mel(batch, n_mels=20, workers=3)
    # The pool is gone and the next call works.
    batch[4, 100] = 0.0
    assert speech_dsp.whisper_log_mel(batch, n_mels=20, workers=3).shape[0] == 6


LONG = (0.1 * RNG.standard_normal(16000 * 60)).astype(np.float32)  # a minute at 16 kHz
# Four minutes, for the calls that take a minute in a few milliseconds: each
# call must outlast ten of the ticker's 1 ms waits on a loaded 2-core machine.
LONGER = np.tile(LONG, 4)

LONG_CALLS = {
    # Half spectra come straight from the class: a short hop keeps the call long.
    "stft": lambda: speech_dsp.stft(LONG, n_fft=512, hop_length=8),
    "mfcc": lambda: speech_dsp.mfcc(LONG, sr=16000, n_fft=1024, hop_length=32),
    "log_mel": lambda: speech_dsp.log_mel(LONG, sr=16000, n_fft=1024, hop_length=32),
    "resample": lambda: speech_dsp.resample(LONGER, 16000, 44100),
    "istft": lambda: speech_dsp.istft(SPECTRA, hop_length=64),
    "dct": lambda: speech_dsp.dct(LONG.reshape(-1, 500), workers=1),
    "STFTStream": lambda: speech_dsp.STFTStream(n_fft=512, hop_length=8, center=True, pad_mode="reflect").process(LONG),
    "MFCCStream": lambda: speech_dsp.MFCCStream(sr=16000, n_fft=1024, hop_length=32).process(LONG),
    "stft any length": lambda: speech_dsp.stft(LONGER, n_fft=400, hop_length=40, win_length=320, preemphasis=0.97),
    "mfcc any length": lambda: speech_dsp.mfcc(LONG, sr=16000, n_fft=1000, hop_length=32, dither=1e-4),
    "istft any length": lambda: speech_dsp.istft(SPECTRA_ANY, n_fft=400, hop_length=20),
    "whisper_log_mel": lambda: speech_dsp.whisper_log_mel(LONGER, n_mels=128),
}
SPECTRA = speech_dsp.stft(LONG, n_fft=512, hop_length=64)
# Long enough that the call outlasts a few ticks now that 400-point inverses are fast.
SPECTRA_ANY = speech_dsp.stft(LONG, n_fft=400, hop_length=20)


@pytest.mark.parametrize("name", LONG_CALLS)
def test_other_threads_run_during_a_long_call(name):
    """A ticker thread that needs the interpreter lock every millisecond keeps
    ticking while one long native call runs: the call holds no lock. A call
    holding the lock lets it tick at most once or twice, at the call's edges,
    however long the call; a loaded machine may starve the ticker of a core
    for one call, so the best of a few calls counts."""

    def ticks_during_one_call() -> int:
        ticks = []
        stop = threading.Event()
        started = threading.Event()

        def ticker():
            started.set()
            while not stop.wait(0.001):
                ticks.append(1)

        thread = threading.Thread(target=ticker)
        thread.start()
        started.wait()
        before = len(ticks)
        LONG_CALLS[name]()
        during = len(ticks) - before
        stop.set()
        thread.join()
        return during

    counts = []
    while len(counts) < 5 and (not counts or max(counts) < 10):
        counts.append(ticks_during_one_call())
    assert max(counts) >= 10, f"the ticker ticked {counts} times during the calls"


MEMORY_PROBE = textwrap.dedent(
    """
    import numpy as np, speech_dsp

    def rss_kib(field):
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith(field))

    y = np.random.default_rng(0).random(16000 * 3600, dtype=np.float32) - 0.5   # one hour at 16 kHz
    speech_dsp.{call}(y[:16000], {keywords})  # warm up: code, threads and pools
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # restart the peak at the current resident size
    base = rss_kib("VmRSS:")
    out = speech_dsp.{call}(y, {keywords})
    print(rss_kib("VmHWM:") - base - out.nbytes // 1024)
    """
)


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer's shadow memory dominates the resident size")
@pytest.mark.parametrize(
    "call, keywords",
    [
        ("mfcc", "sr=16000, n_fft=512, hop_length=160"),
        ("stft", "n_fft=512, hop_length=160"),
        ("stft", "n_fft=512, hop_length=160, center=True, pad_mode='reflect'"),
        ("whisper_log_mel", "n_mels=80"),
    ],
)
def test_one_hour_needs_little_beyond_input_and_result(call, keywords):
    probe = MEMORY_PROBE.format(call=call, keywords=keywords)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    extra_kib = int(done.stdout.split()[-1])
    assert extra_kib <= 16 * 1024, f"{call} of one hour needed {extra_kib} KiB beyond input and result"


EXIT_PROBE = textwrap.dedent(
    """
    import threading, time
    import numpy as np, speech_dsp

    y = np.zeros((2, {samples}), np.float32)

    def loop():
        while True:
            speech_dsp.{call}(y, {keywords}workers=2)

    for _ in range(4):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.3)
    print("exiting")
    """
)


@pytest.mark.parametrize(
    "call, samples, keywords",
    [
        ("stft", 20000, ""),
        ("mfcc", 20000, "sr=16000, "),
        ("resample", 20000, "orig_sr=16000, target_sr=8000, "),
        ("whisper_log_mel", 20000, ""),
    ],
)
def test_interpreter_exit_while_daemon_threads_compute(call, samples, keywords):
    """Daemon threads inside released calls when the interpreter exits: the
    calls in flight finish before finalisation, and the process ends
    cleanly instead of aborting as a thread is ended inside native code."""
    probe = EXIT_PROBE.format(call=call, samples=samples, keywords=keywords)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=env, timeout=120)
        assert done.returncode == 0 and done.stdout.strip() == "exiting", done.stderr[-2000:]
