"""The library's records routed to Python's logging once speech_dsp is imported:
quiet by default, visible on request, and never a deadlock between the
record queue and the interpreter lock."""

import logging
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import speech_dsp
import speech_dsp_py as sd
from speech_dsp import _logging


def native(records):
    return [r for r in records if r.name.startswith("speech_dsp.")]


def fft_zero():
    with pytest.raises(ValueError):
        sd.FFT(0)


# (call, logger, level, native severity, function, start of the message)
ROUTES = {
    "debug": (
        lambda: sd.window(sd.WindowType.hann, 4),
        "speech_dsp.window", logging.DEBUG, "Debug", "generate", "Generated window type=1 length=4",
    ),
    "error": (
        fft_zero,
        "speech_dsp.FFT", logging.ERROR, "Error", "FFT", "Failed to create FFT object (radix2Exp=0",
    ),
    "trace": (
        lambda: sd.Resample(16000, 8000).resample([0.5] * 100),
        "speech_dsp.Resample", logging.DEBUG, "Trace", "resample", "calDataLength(100)",
    ),
    "logged_as_entry_point": (
        lambda: sd.STFT(2, sd.WindowType.rect, 2).stft([1.0] * 8),
        "speech_dsp.STFT", logging.DEBUG, "Debug", "stft", "Computed STFT: 8 samples -> 3 frames.",
    ),
}


@pytest.mark.parametrize("call,name,level,severity,function,message", ROUTES.values(), ids=ROUTES.keys())
def test_record_reaches_logging_with_tag_function_and_level(routed, call, name, level, severity, function, message):
    call()
    matching = [r for r in native(routed.records) if r.getMessage().startswith(message)]
    assert len(matching) == 1, [r.getMessage() for r in native(routed.records)]
    record = matching[0]
    assert (record.name, record.levelno, record.severity, record.funcName, record.function) == (
        name, level, severity, function, function)
    assert record.tag == "speech::dsp::" + name.split(".")[1]
    assert record.pathname.endswith(".cpp") and record.lineno > 0


# Native severity index -> level; the library's own statements use only some of them.
LEVELS = [
    (0, "Trace", logging.DEBUG),
    (1, "Debug", logging.DEBUG),
    (2, "Info", logging.INFO),
    (3, "Notice", logging.INFO),
    (4, "Warn", logging.WARNING),
    (5, "Error", logging.ERROR),
    (6, "Fatal", logging.CRITICAL),
]


@pytest.mark.parametrize("severity,name,level", LEVELS, ids=[name for _, name, _ in LEVELS])
def test_every_native_severity_has_its_level(routed, severity, name, level):
    created = 1_800_000_000.25
    _logging._emit([(severity, created, "fn", "src/dsp/x.cpp", 7, "speech::dsp::X", "message")])
    (record,) = native(routed.records)
    assert (record.levelno, record.severity, record.name) == (level, name, "speech_dsp.X")
    assert (record.created, record.msecs) == (created, 250.0)


def test_records_are_in_call_order_and_not_written_to_stderr(routed, capfd):
    sd.window(sd.WindowType.hann, 8)
    fft_zero()
    sd.STFT(2, sd.WindowType.rect, 2).stft([1.0] * 4)
    messages = [r.getMessage() for r in native(routed.records)]
    assert len(messages) == 4, messages
    assert messages[0] == "Generated window type=1 length=8"
    assert messages[1].startswith("Failed to create FFT object")
    assert messages[2].startswith("Created STFT: fftLength=4, slideLength=2")
    assert messages[3] == "Computed STFT: 4 samples -> 1 frames."
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("daemon", [False, True], ids=["thread", "daemon_thread"])
def test_records_of_a_call_arrive_when_it_returns_except_on_daemon_threads(routed, daemon):
    # A handler may wait for I/O; beneath a daemon thread's call, interpreter
    # shutdown could end the thread there, so its records wait for a drain.
    seen_on_return = []

    def call():
        sd.window(sd.WindowType.hann, 12)
        seen_on_return.append(any(r.getMessage().endswith("length=12") for r in routed.records))

    worker = threading.Thread(target=call, daemon=daemon)
    worker.start()
    worker.join()
    assert seen_on_return == [not daemon]
    _logging.drain()
    assert [r.getMessage() for r in native(routed.records)] == ["Generated window type=1 length=12"]


def test_records_beyond_the_queue_capacity_are_counted_not_kept(routed):
    capacity, extra = 1 << 16, 100

    def flood():
        for _ in range(capacity + extra):
            sd.window(sd.WindowType.rect, 2)

    worker = threading.Thread(target=flood, daemon=True)  # its records wait in the queue
    worker.start()
    worker.join()
    _logging.drain()
    records = native(routed.records)
    assert len(records) == capacity + 1
    assert records[-1].levelno == logging.WARNING
    assert records[-1].getMessage() == f"{extra} log records dropped: more than {capacity} were waiting for a Python thread."


@pytest.mark.parametrize("daemon", [False, True], ids=["thread", "daemon_thread"])
def test_records_of_an_array_call_arrive_when_it_returns(routed, daemon):
    # Each row is computed on a worker thread with the interpreter lock
    # released; the package drains the queue from Python code when the call
    # returns, which is safe on daemon threads too.
    counts = []

    def call():
        speech_dsp.stft(np.zeros((3, 2048), np.float32), workers=2)
        counts.append(sum(r.getMessage() == "Computed STFT: 2048 samples -> 13 frames." for r in routed.records))

    worker = threading.Thread(target=call, daemon=daemon)
    worker.start()
    worker.join()
    assert counts == [3]
    computed = [r for r in native(routed.records) if r.getMessage().startswith("Computed STFT")]
    assert all(r.funcName == "stft" and r.levelno == logging.DEBUG for r in computed)


def test_handler_calling_the_library_does_not_recurse(routed):
    seen = []

    class CallsBack(logging.Handler):
        def emit(self, record):
            seen.append(record.getMessage())
            sd.window(sd.WindowType.rect, len(seen) + 1)

    handler = CallsBack()
    logging.getLogger(_logging.LOGGER_NAME).addHandler(handler)
    try:
        for _ in range(3):
            sd.window(sd.WindowType.hann, 4)
    finally:
        logging.getLogger(_logging.LOGGER_NAME).removeHandler(handler)
    # A handler's own record waits for the next drain instead of re-entering
    # this one: each arrives once, in order, none is lost on the way.
    assert seen.count("Generated window type=1 length=4") == 3
    lengths = [int(m.rsplit("=", 1)[1]) for m in seen if "type=0" in m]
    assert lengths == list(range(2, 2 + len(lengths))) and len(lengths) >= 2


def test_uninstall_writes_the_stderr_line_again(log_lines):
    _logging.install()
    sd.window(sd.WindowType.hann, 4)
    assert log_lines() == []
    _logging.uninstall()
    sd.window(sd.WindowType.hann, 4)
    (line,) = log_lines()
    assert line.startswith("Debug ") and line.endswith(
        "[generate] speech::dsp::window: Generated window type=1 length=4")


# ------------------------------------------------------- in a fresh interpreter


def run_child(code, env=None, timeout=120):
    child_env = dict(os.environ, **(env or {}))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=child_env)


QUIET = """
import speech_dsp_py as sd
import speech_dsp
sd.window(sd.WindowType.hann, 4)
sd.MFCC(sd.MFCCParams()).compute([0.1] * 4000)
try:
    sd.FFT(0)
except ValueError:
    pass
print("done")
"""


def test_quiet_until_logging_is_configured():
    arrays = "import numpy as np\nspeech_dsp.mfcc(np.zeros((2, 8000), np.float32), sr=16000, workers=2)\n"
    out = run_child(QUIET.replace('print("done")', arrays + 'print("done")'))
    assert (out.returncode, out.stdout, out.stderr) == (0, "done\n", "")


def test_visible_through_basic_config():
    out = run_child("import logging\nlogging.basicConfig(level=logging.DEBUG, format='%(levelname)s %(name)s "
                    "%(funcName)s %(message)s')\n" + QUIET)
    assert out.returncode == 0, out.stderr
    assert out.stderr.splitlines() == [
        "DEBUG speech_dsp.window generate Generated window type=1 length=4",
        "DEBUG speech_dsp.STFT STFT Created STFT: fftLength=1024, slideLength=256, windowType=1",
        "DEBUG speech_dsp.MFCC MFCC Created MFCC: sampleRate=0, numMelFilters=40, numCoefficients=13, fftLength=1024",
        "DEBUG speech_dsp.STFT stft Computed STFT: 4000 samples -> 12 frames.",
        "DEBUG speech_dsp.MFCC compute Computed MFCC: 4000 samples -> 12 frames x 13 coefficients.",
        "ERROR speech_dsp.FFT FFT Failed to create FFT object (radix2Exp=0; must be in [1, 30]).",
    ]


def test_without_speech_dsp_lines_still_go_to_stderr():
    out = run_child("import speech_dsp_py as sd\nsd.window(sd.WindowType.hann, 4)\n")
    assert out.returncode == 0
    assert out.stderr.endswith("[generate] speech::dsp::window: Generated window type=1 length=4\n")


# Many threads call the library, some of them with the interpreter lock
# released (the array functions), while a slow handler that releases the
# lock (sleep, file I/O) emits their records: a sink that waited
# for the lock while holding its mutex, or called Python under it, would hang
# here; the timeout turns that into a failure. Every record arrives once.
MIXED_THREADS = """
import logging, os, sys, tempfile, threading, time
import numpy as np
import speech_dsp_py as sd
import speech_dsp

class SlowFileHandler(logging.Handler):
    def __init__(self, path):
        super().__init__()
        self.file = open(path, "w")
        self.messages = []
    def emit(self, record):
        time.sleep(0.0002)
        self.file.write(record.getMessage() + "\\n")
        self.file.flush()
        self.messages.append(record.getMessage())

handler = SlowFileHandler(os.path.join(tempfile.mkdtemp(), "log"))
logger = logging.getLogger("speech_dsp")
logger.addHandler(handler)
logger.setLevel(logging.DEBUG)

THREADS, CALLS = 8, 40
signal = [0.1 * (i % 7) for i in range(1 << 14)]
batch = np.full((2, 5000), 0.1, np.float32)

def with_the_lock(k):
    stft = sd.STFT(9)
    for i in range(CALLS):
        sd.window(sd.WindowType.hann, 64 + 8 * k + i % 2)
        stft.stft(signal)
        if i % 5 == 0:
            speech_dsp._logging.drain()

def without_the_lock(k):
    for i in range(CALLS):
        speech_dsp.stft(batch, workers=2)

threads = [threading.Thread(target=with_the_lock, args=(k,)) for k in range(THREADS)]
threads += [threading.Thread(target=without_the_lock, args=(k,)) for k in range(THREADS // 2)]
for t in threads: t.start()
for t in threads: t.join()
speech_dsp._logging.drain()
windows = [m for m in handler.messages if m.startswith("Generated window")]
stfts = [m for m in handler.messages if m.startswith("Computed STFT: 16384 samples")]
array_rows = [m for m in handler.messages if m.startswith("Computed STFT: 5000 samples")]
assert len(windows) == THREADS * CALLS, len(windows)
assert len(stfts) == THREADS * CALLS, len(stfts)
assert len(array_rows) == THREADS // 2 * CALLS * 2, len(array_rows)
for k in range(THREADS):
    assert windows.count(f"Generated window type=1 length={64 + 8 * k}") == CALLS // 2
print("ok")
"""


@pytest.mark.parametrize("omp_threads", ["1", "8"])
def test_many_threads_with_a_slow_handler_do_not_deadlock(omp_threads):
    out = run_child(MIXED_THREADS, env={"OMP_NUM_THREADS": omp_threads}, timeout=180)
    assert (out.returncode, out.stdout, out.stderr) == (0, "ok\n", "")


# Daemon threads keep calling while the interpreter exits and a handler
# writes: their records wait for a safe thread (here the exit), those logged
# during shutdown are dropped, and nothing touches Python after it. A handler
# run beneath a daemon thread's library call would abort the process here.
EXIT_DURING_ACTIVITY = """
import logging, sys, threading, time
import speech_dsp_py as sd
import speech_dsp
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format="%(message)s")

def work():
    stft = sd.STFT(9)
    while True:
        sd.window(sd.WindowType.hann, 64)
        stft.stft([0.25] * 20000)

for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.3)
print("exiting", flush=True)
"""


def test_exit_while_threads_log_ends_cleanly():
    for _ in range(3):
        out = run_child(EXIT_DURING_ACTIVITY, env={"OMP_NUM_THREADS": "4"}, timeout=60)
        assert out.returncode == 0, out.stderr[-2000:]
        # nanobind may report the daemon threads' objects as leaked: allowed,
        # unlike a traceback or a record written to stderr.
        assert "Traceback" not in out.stderr and "speech::dsp" not in out.stderr, out.stderr[-2000:]
        assert "exiting" in out.stdout and "Generated window type=1 length=64" in out.stdout
