import ctypes
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.signal

import speech_dsp_py as sd
from speech_dsp_py import STFT, WindowType


def noise(n, seed):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, n).astype(np.float32)


# ------------------------------------------------------------ registration


def test_class_shape_and_docstrings():
    assert sd.STFT.__doc__ is None
    assert sd.STFT.__module__ == "speech_dsp_py"
    init_doc = STFT.__init__.__doc__
    assert "radix2_exp: int" in init_doc
    assert "window_type: speech_dsp_py.WindowType = WindowType.hann" in init_doc
    assert "slide_length: int = 0" in init_doc
    assert init_doc.rstrip().endswith("Short-time Fourier transform: frames + windows + FFTs a signal.")
    assert STFT.stft.__doc__.rstrip().endswith("Returns (real, imag), each a [num_frames][fft_length] matrix.")
    assert "method_type: int = 0" in STFT.istft.__doc__
    members = [name for name in vars(STFT) if not name.startswith("_")]
    assert members == ["fft_length", "slide_length", "cal_time_length", "cal_data_length", "stft", "istft"]


def test_defaults_are_hann_and_the_quarter_hop():
    x = noise(2000, 1).tolist()
    default = STFT(9)
    assert default.slide_length == 128
    assert default.stft(x) == STFT(9, WindowType.hann, 0).stft(x)
    assert STFT(9, slide_length=100).slide_length == 100
    assert STFT(radix2_exp=9, window_type=1, slide_length=64).stft(x) == STFT(9, WindowType.hann, 64).stft(x)


@pytest.mark.parametrize(
    "call",
    [
        lambda: STFT(9, 9),  # no WindowType member has the value 9
        lambda: STFT(9, -1),
        lambda: STFT(9.0),
        lambda: STFT(9, WindowType.hann, 2.5),
        lambda: STFT(2**31),
        lambda: STFT(9).stft("abc"),
        lambda: STFT(9).istft([[0.0]], [[0.0]], 0.0),
        lambda: STFT(9).istft([[0.0]]),
    ],
)
def test_arguments_that_do_not_convert(call):
    with pytest.raises(TypeError):
        call()


def test_properties_are_read_only():
    s = STFT(10)
    with pytest.raises(AttributeError):
        s.fft_length = 8
    with pytest.raises(AttributeError):
        s.slide_length = 8


# ------------------------------------------------------------------ lengths


def test_lengths_of_stft_10():
    s = STFT(10)
    assert (s.fft_length, s.slide_length) == (1024, 256)
    assert [s.cal_time_length(n) for n in (1023, 1024, 2048)] == [0, 1, 5]
    assert s.cal_data_length(5) == 2048
    assert s.cal_time_length(data_length=2048) == 5 and s.cal_data_length(time_length=1) == 1024


@pytest.mark.parametrize("slide,expected", [(0, 2), (-5, 2), (3, 3)])
def test_hop_of_radix_3(slide, expected):
    assert STFT(3, WindowType.hann, slide).slide_length == expected


def test_two_point_frames_hop_one_sample():
    s = STFT(1)
    assert (s.fft_length, s.slide_length) == (2, 1)
    assert s.cal_time_length(5) == 4
    re, im = s.stft([1.0, 2.0, 3.0])
    assert len(re) == 2


def test_cal_data_length_beyond_int_is_overflow(log_lines):
    s = STFT(10)
    assert s.cal_data_length(8388604) == 2147483392
    log_lines()
    with pytest.raises(OverflowError, match=r"^calDataLength\(\): the sample count does not fit a 32-bit int\.$"):
        s.cal_data_length(8388605)
    lines = log_lines()
    assert len(lines) == 1 and lines[0].startswith("Error ")
    assert lines[0].endswith(
        "[calDataLength] speech::dsp::STFT: calDataLength(): 8388605 frames give 2147483648 samples, "
        "outside the 32-bit range."
    )


# ---------------------------------------------------------------- failures


@pytest.mark.parametrize("radix2_exp", [0, 31, -1])
def test_refused_exponents(radix2_exp, log_lines):
    with pytest.raises(ValueError, match=r"^Invalid radix2Exp for STFT \(must be in \[1, 30\]\)\.$"):
        STFT(radix2_exp)
    lines = log_lines()
    assert len(lines) == 1 and lines[0].startswith("Error ")
    assert lines[0].endswith(
        f"[STFT] speech::dsp::STFT: Failed to create STFT object (radix2Exp={radix2_exp}; must be in [1, 30])."
    )


ROWS_MESSAGE = r"^istft\(\) requires non-empty, equal-length real/imag inputs\.$"
FRAME_MESSAGE = r"^istft\(\): every frame must have length fftLength\(\)\.$"
GOOD = [[1.0] * 8] * 3
SHORT_IMAG_1 = [[1.0] * 8, [1.0] * 7, [1.0] * 8]
BOTH_WRONG = [[1.0] * 7, [1.0] * 7, [1.0] * 8]


@pytest.mark.parametrize(
    "real,imag,message,logged",
    [
        ([], [], ROWS_MESSAGE, "istft() requires non-empty, equal-length real/imag frame lists."),
        (GOOD[:2], GOOD, ROWS_MESSAGE, "istft() requires non-empty, equal-length real/imag frame lists."),
        (GOOD, SHORT_IMAG_1, FRAME_MESSAGE, "istft(): frame 1 has the wrong length."),
        (BOTH_WRONG, GOOD, FRAME_MESSAGE, "istft(): frame 0 has the wrong length."),
    ],
)
def test_istft_refusals(real, imag, message, logged, log_lines):
    s = STFT(3)
    log_lines()
    with pytest.raises(ValueError, match=message):
        s.istft(real, imag)
    lines = log_lines()
    assert len(lines) == 1 and lines[0].startswith("Error ")
    assert lines[0].endswith("[istft] speech::dsp::STFT: " + logged)


# ------------------------------------------------------------------ values


def test_rectangular_worked_example(log_lines):
    s = STFT(2, WindowType.rect, 2)
    re, im = s.stft([1, 2, 3, 4, 5, 6])
    np.testing.assert_allclose(re, [[10, -2, -2, -2], [18, -2, -2, -2]], atol=1e-5)
    np.testing.assert_allclose(im, [[0, 2, 0, -2], [0, 2, 0, -2]], atol=1e-5)
    for method_type in (0, 1):
        np.testing.assert_allclose(s.istft(re, im, method_type), [1, 2, 3, 4, 5, 6], atol=1e-5)
    lines = log_lines()
    assert lines[0].endswith("[STFT] speech::dsp::STFT: Created STFT: fftLength=4, slideLength=2, windowType=0")
    assert lines[1].endswith("[stft] speech::dsp::STFT: Computed STFT: 6 samples -> 2 frames.")
    assert lines[2].endswith("[istft] speech::dsp::STFT: Computed ISTFT: 2 frames -> 6 samples.")
    assert all(line.startswith("Debug ") for line in lines)


def test_hann_round_trip_loses_the_zero_weighted_sample():
    s = STFT(2, WindowType.hann, 2)
    re, im = s.stft((1, 2, 3, 4, 5, 6))
    for method_type in (0, 1):
        np.testing.assert_allclose(s.istft(re, im, method_type=method_type), [0, 2, 3, 4, 5, 6], atol=1e-5)


@pytest.mark.parametrize("n", [1023, 0])
def test_short_input_gives_empty_matrices(n, log_lines):
    s = STFT(10)
    log_lines()
    assert s.stft([0.5] * n) == ([], [])
    lines = log_lines()
    assert len(lines) == 1 and lines[0].startswith("Debug ")
    assert lines[0].endswith(
        f"[stft] speech::dsp::STFT: stft(): input length {n} is shorter than fftLength=1024; returning zero frames."
    )
    re, im = s.stft([0.5] * 1024)
    assert len(re) == len(im) == 1 and len(re[0]) == 1024


def test_trailing_samples_are_dropped():
    s = STFT(10)
    re, im = s.stft(noise(2000, 2))
    assert len(re) == 4 and all(len(row) == 1024 for row in re + im)
    assert len(s.istft(re, im)) == 1792


ANALYSIS_WINDOWS = [
    (WindowType.rect, lambda n: scipy.signal.get_window("boxcar", n)),
    (WindowType.hann, lambda n: scipy.signal.get_window("hann", n)),
    (WindowType.hamming, lambda n: scipy.signal.get_window("hamming", n)),
    (WindowType.blackman, lambda n: scipy.signal.get_window("blackman", n)),
    (WindowType.kaiser, lambda n: scipy.signal.get_window(("kaiser", 5.0), n)),
    (WindowType.bartlett, lambda n: scipy.signal.windows.bartlett(n)),
    (WindowType.triang, lambda n: scipy.signal.windows.triang(n)),
    (WindowType.flattop, lambda n: scipy.signal.get_window("flattop", n)),
    (WindowType.gauss, lambda n: scipy.signal.get_window(("gaussian", n / 5.0), n)),
]


@pytest.mark.parametrize("kind,scipy_window", ANALYSIS_WINDOWS, ids=lambda v: getattr(v, "name", ""))
@pytest.mark.parametrize("radix2_exp,slide", [(5, 0), (8, 100), (9, 128), (6, 64), (4, 21)])
def test_rows_are_dfts_of_windowed_frames(kind, scipy_window, radix2_exp, slide):
    n = 2**radix2_exp
    s = STFT(radix2_exp, kind, slide)
    hop = s.slide_length
    x = noise(5 * n + 37, radix2_exp)
    re, im = s.stft(x)
    frames = s.cal_time_length(len(x))
    assert len(re) == len(im) == frames == (len(x) - n) // hop + 1
    window = scipy_window(n)
    expected = np.array([np.fft.fft(x[f * hop : f * hop + n].astype(np.float64) * window) for f in range(frames)])
    tolerance = 2e-6 * n
    np.testing.assert_allclose(np.array(re), expected.real, atol=tolerance, rtol=0)
    np.testing.assert_allclose(np.array(im), expected.imag, atol=tolerance, rtol=0)
    # The conjugate half mirrors the first.
    re, im = np.array(re), np.array(im)
    np.testing.assert_allclose(re[:, 1:], re[:, :0:-1], atol=tolerance)
    np.testing.assert_allclose(im[:, 1:], -im[:, :0:-1], atol=tolerance)


@pytest.mark.parametrize(
    "kind,radix2_exp,slide",
    [
        (WindowType.hann, 9, 128),
        (WindowType.hann, 8, 64),
        (WindowType.hamming, 9, 256),
        (WindowType.blackman, 7, 32),
        (WindowType.kaiser, 8, 50),
        (WindowType.rect, 6, 64),
        (WindowType.triang, 6, 17),
    ],
)
@pytest.mark.parametrize("method_type", [0, 1, 5])
def test_inverse_of_forward_gives_the_signal_back(kind, radix2_exp, slide, method_type):
    n = 2**radix2_exp
    s = STFT(radix2_exp, kind, slide)
    x = noise(20 * n + 11, radix2_exp + slide)
    y = np.array(s.istft(*s.stft(x), method_type))
    assert len(y) == s.cal_data_length(s.cal_time_length(len(x)))
    # Every sample at least one frame away from the ends is fully covered.
    np.testing.assert_allclose(y[n:-n], x[n : len(y) - n], atol=2e-5, rtol=0)


def test_method_types_other_than_zero_agree():
    s = STFT(7, WindowType.hann, 40)
    re, im = s.stft(noise(3000, 3))
    plain = s.istft(re, im, 1)
    assert s.istft(re, im, 7) == plain
    assert s.istft(re, im, -3) == plain
    assert s.istft(re, im, 0) != plain
    assert s.istft(re, im, 1) == plain


def test_numpy_and_tuple_inputs_match_lists():
    s = STFT(6, WindowType.hann, 16)
    x = noise(500, 4)
    as_list = s.stft(x.tolist())
    assert s.stft(x) == as_list
    assert s.stft(tuple(x.tolist())) == as_list
    assert s.stft(x.astype(np.float64)) == as_list
    re, im = as_list
    assert s.istft(np.array(re), [np.array(row) for row in im]) == s.istft(re, im)


# -------------------------------------------------------------- the engine


STFT_ENGINE_FUNCTIONS = [
    "stftObj_new", "stftObj_setSlideLength", "stftObj_enableContinue", "stftObj_enablePadding",
    "stftObj_setPadding", "stftObj_useWindowDataArr", "stftObj_getWindowDataArr", "stftObj_calTimeLength",
    "stftObj_calDataLength", "stftObj_stft", "stftObj_istft", "stftObj_free", "stftObj_debug",
]


def test_engine_is_exported_unmangled_and_prints_its_debug_line(engine, capfd):
    for name in STFT_ENGINE_FUNCTIONS:
        assert hasattr(engine, name), name
    assert ctypes.c_int.in_dll(engine, "__kernelNum").value >= 0

    obj = ctypes.c_void_p()
    engine.stftObj_new.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int, ctypes.c_void_p,
                                   ctypes.c_void_p, ctypes.c_void_p]
    engine.stftObj_free.argtypes = [ctypes.c_void_p]
    engine.stftObj_debug.argtypes = [ctypes.c_void_p]
    engine.stftObj_stft.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                                    ctypes.c_void_p]
    assert engine.stftObj_new(ctypes.byref(obj), 31, None, None, None) == -100
    assert engine.stftObj_new(ctypes.byref(obj), 3, None, None, None) == 0
    try:
        x = np.arange(1, 21, dtype=np.float32)
        re = np.zeros(7 * 8, dtype=np.float32)
        im = np.zeros(7 * 8, dtype=np.float32)
        engine.stftObj_stft(obj, x.ctypes.data, 20, re.ctypes.data, im.ctypes.data)
        capfd.readouterr()
        engine.stftObj_debug(obj)
        assert capfd.readouterr().out == "stft params is: fftLength=8, slideLength=2, timeLength=7\n"
        assert re[0] == pytest.approx(36.0)  # rectangular window by default: 1 + ... + 8
    finally:
        engine.stftObj_free(obj)


# -------------------------------------------------------------------- fork

# With OMP_NUM_THREADS=4 the engine uses 2 workers, so the parent really
# starts OpenMP threads before it forks; a child entering that runtime again
# would hang.
FORK_PRELUDE = textwrap.dedent(
    """
    import os, sys, warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a threaded process
    import speech_dsp_py as sd
    x = [((i * 7919) % 1000) / 500.0 - 1.0 for i in range(16000)]
    expected = sd.STFT(9, sd.WindowType.hann, 128).stft(x)
    assert len(os.listdir("/proc/self/task")) > 1, "no OpenMP worker thread was started"

    def work(_):
        return sd.STFT(9, sd.WindowType.hann, 128).stft(x) == expected
    """
)

FORK_CHILD = FORK_PRELUDE + textwrap.dedent(
    """
    import signal, time
    pid = os.fork()
    if pid == 0:
        os._exit(0 if work(0) and work(1) else 3)
    deadline = time.monotonic() + 60
    while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
        time.sleep(0.02)
    if done[0] == 0:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print("child hung")
    else:
        print("child", os.waitstatus_to_exitcode(done[1]))
    """
)

FORK_POOL = FORK_PRELUDE + textwrap.dedent(
    """
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(2) as pool:
        print("pool", all(pool.map_async(work, range(4)).get(timeout=60)))
    """
)


@pytest.mark.parametrize("script,expected", [(FORK_CHILD, "child 0"), (FORK_POOL, "pool True")], ids=["fork", "pool"])
def test_forked_children_do_not_hang(script, expected):
    env = dict(os.environ, OMP_NUM_THREADS="4")
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(sd.__file__), env.get("PYTHONPATH", "")] if p)
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[-2] == expected, out.stdout
