"""Uses every class of the installed wheel once, checking known results.

Run by scripts/test-wheel.sh inside a fresh virtualenv that holds nothing but
the wheel, so it uses the standard library only.
"""

import math
import pathlib
import sys
import sysconfig

import speech_dsp_py as sd


def close(actual, expected, tol=1e-5):
    return len(actual) == len(expected) and all(abs(a - e) <= tol for a, e in zip(actual, expected))


def check_installed_layout():
    site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    module = pathlib.Path(sd.__file__).resolve()
    assert module.parent == site, f"imported {module}, not the wheel's copy in {site}"
    assert (site / "speech_dsp_py-stubs" / "__init__.pyi").is_file()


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


if __name__ == "__main__":
    check_installed_layout()
    check_api()
    print(f"smoke: speech_dsp_py from the wheel works under Python {sys.version.split()[0]}")
