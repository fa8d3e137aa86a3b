"""Uses every class of the installed wheel once, checking known results, then
the array functions of speech_dsp and their routing of records to logging.

Run by scripts/lib/wheel.sh inside a fresh virtualenv that holds nothing but
the wheel and NumPy.
"""

import logging
import math
import pathlib
import sys
import sysconfig

import numpy as np

import speech_dsp_py as sd


def close(actual, expected, tol=1e-5):
    return len(actual) == len(expected) and all(abs(a - e) <= tol for a, e in zip(actual, expected))


def check_installed_layout():
    site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    module = pathlib.Path(sd.__file__).resolve()
    assert module.parent == site, f"imported {module}, not the wheel's copy in {site}"
    assert (site / "speech_dsp_py-stubs" / "__init__.pyi").is_file()
    assert (site / "speech_dsp" / "py.typed").is_file()


def loaded_openmp_runtimes():
    with open("/proc/self/maps") as maps:
        return {line.split()[-1] for line in maps if "libgomp" in line}


def check_bundled_openmp():
    # A transform of many frames has run on the OpenMP workers by now.
    site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    runtimes = loaded_openmp_runtimes()
    assert len(runtimes) == 1, runtimes
    loaded = pathlib.Path(runtimes.pop()).resolve()
    assert loaded.parent == site / "speech_dsp_py.libs", f"OpenMP runtime loaded from {loaded}, not the wheel"


def check_api():
    assert sd.window(sd.WindowType.hann, 4) == [0.0, 0.5, 1.0, 0.5]

    re_, im = sd.FFT(2).forward([1, 2, 3, 4])
    assert close(re_, [10, -2, -2, -2]) and close(im, [0, 2, 0, -2]), (re_, im)
    assert close(sd.dct([1, 2, 3, 4], 2), [5, -2.230443])

    stft = sd.STFT(2, sd.WindowType.rect, 2)
    real, imag = stft.stft([1, 2, 3, 4, 5, 6])
    assert close(real[1], [18, -2, -2, -2]) and close(imag[1], [0, 2, 0, -2]), (real, imag)
    assert close(stft.istft(real, imag), [1, 2, 3, 4, 5, 6])

    # Many frames: the forward transform runs on the OpenMP workers.
    signal = [math.sin(0.01 * i) for i in range(1 << 15)]
    real, _ = sd.STFT(9).stft(signal)
    assert len(real) == sd.STFT(9).cal_time_length(len(signal))

    ones = sd.Resample(16000, 8000).resample([1.0] * 4000)
    assert len(ones) == 2000 and close(ones[900:1100], [1.0] * 200, 1e-4)

    params = sd.MFCCParams()
    params.sample_rate = 16000
    rows = sd.MFCC(params).compute([0.0] * 4096)
    assert len(rows) == 13 and all(len(row) == 13 for row in rows)
    assert math.isclose(rows[0][0], math.sqrt(40) * math.log(1e-10), rel_tol=1e-5), rows[0][0]

    try:
        sd.FFT(0)
    except ValueError as e:
        assert str(e) == "Invalid radix2Exp for FFT (must be in [1, 30]).", e
    else:
        raise AssertionError("FFT(0) was accepted")


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def check_package():
    import speech_dsp

    collected = Collect()
    logger = logging.getLogger("speech_dsp")
    logger.addHandler(collected)
    logger.setLevel(logging.DEBUG)

    y = np.sin(0.01 * np.arange(16000, dtype=np.float32))
    params = sd.MFCCParams()
    params.sample_rate, params.radix2_exp, params.slide_length = 16000, 9, 160
    features = speech_dsp.mfcc(y, sr=16000, hop_length=160)
    assert features.dtype == np.float32 and features.shape == (97, 13), (features.dtype, features.shape)
    assert np.array_equal(features, np.array(sd.MFCC(params).compute(y), dtype=np.float32))

    batch = speech_dsp.stft(np.stack([y, -y]), n_fft=512, hop_length=128, workers=2)
    assert batch.dtype == np.complex64 and batch.shape == (2, 122, 257), (batch.dtype, batch.shape)
    assert np.array_equal(batch[1], -batch[0])

    narrow = speech_dsp.resample(y, 16000, 8000)
    assert narrow.dtype == np.float32 and np.array_equal(narrow, sd.Resample(16000, 8000).resample(y))
    assert np.array_equal(speech_dsp.window("hann", 4), [0.0, 0.5, 1.0, 0.5])

    speech_dsp._logging.drain()
    messages = [r.getMessage() for r in collected.records]
    assert "Computed STFT: 16000 samples -> 122 frames." in messages, messages
    assert any(r.funcName == "compute" and r.name == "speech_dsp.MFCC" for r in collected.records), messages


if __name__ == "__main__":
    check_installed_layout()
    check_api()
    check_bundled_openmp()
    check_package()
    print(f"smoke: speech_dsp_py and speech_dsp from the wheel work under Python {sys.version.split()[0]}")
