"""Agreement of speech_dsp_py with float64 references (numpy, scipy and, where
installed, resampy and python_speech_features): the largest error relative to
the reference's peak (or relative L2 error for transforms), per capability.

Run: PYTHONPATH=build python bench/accuracy.py
"""

import numpy as np
import scipy.fft
import scipy.signal

import speech_dsp_py as sd

rng = np.random.default_rng(0)


def rel_l2(ours, ref):
    ours, ref = np.asarray(ours), np.asarray(ref)
    ours = ours.astype(np.complex128 if np.iscomplexobj(ours) else np.float64)
    return np.linalg.norm(ours - ref) / np.linalg.norm(ref)


def rel_peak(ours, ref):
    ours, ref = np.asarray(ours, dtype=np.float64), np.asarray(ref)
    return np.max(np.abs(ours - ref)) / np.max(np.abs(ref))


def rows():
    worst = 0.0
    for kind, spec in [(sd.WindowType.hann, "hann"), (sd.WindowType.hamming, "hamming"),
                       (sd.WindowType.blackman, "blackman"), (sd.WindowType.kaiser, ("kaiser", 5.0)),
                       (sd.WindowType.flattop, "flattop")]:
        for n in (64, 512, 4096):
            worst = max(worst, np.max(np.abs(np.asarray(sd.window(kind, n)) - scipy.signal.get_window(spec, n))))
    yield "windows vs scipy.signal.get_window (max abs error)", worst

    for exp in (9, 12, 16):
        n = 2**exp
        x = rng.standard_normal(n).astype(np.float32)
        y = rng.standard_normal(n).astype(np.float32)
        fft = sd.FFT(exp)
        re, im = fft.forward(x.tolist(), y.tolist())
        yield f"FFT complex N={n} vs numpy.fft (rel. L2)", rel_l2(np.asarray(re) + 1j * np.asarray(im), np.fft.fft(x + 1j * y))
        re, im = fft.forward(x.tolist())
        yield f"FFT real N={n} vs numpy.fft (rel. L2)", rel_l2(np.asarray(re) + 1j * np.asarray(im), np.fft.fft(x))
        yield f"FFT.dct ortho N={n} vs scipy.fft.dct (rel. L2)", rel_l2(fft.dct(x.tolist()), scipy.fft.dct(x.astype(np.float64), norm="ortho"))

    x = rng.standard_normal(40).astype(np.float32)
    yield "dct (direct, n=40) vs scipy.fft.dct ortho (rel. L2)", rel_l2(sd.dct(x.tolist()), scipy.fft.dct(x.astype(np.float64), norm="ortho"))

    signal = rng.standard_normal(16000).astype(np.float32)
    stft = sd.STFT(9, sd.WindowType.hann, 128)
    re, im = stft.stft(signal)
    w = scipy.signal.get_window("hann", 512)
    frames = np.lib.stride_tricks.sliding_window_view(signal.astype(np.float64), 512)[::128] * w
    yield "STFT N=512 vs numpy.fft of windowed frames (rel. L2)", rel_l2(np.asarray(re) + 1j * np.asarray(im), np.fft.fft(frames, axis=1))
    back = stft.istft(re, im)
    yield "ISTFT(STFT(x)) vs x, interior (max abs / peak)", rel_peak(back[512:-512], signal[512:len(back) - 512])

    try:
        import resampy

        t = np.arange(32000) / 16000
        chirp = (0.5 * np.sin(2 * np.pi * (100 + 1500 * t) * t)).astype(np.float32)
        ours = sd.Resample(16000, 8000).resample(chirp.tolist())
        kaiser = lambda n: scipy.signal.get_window(("kaiser", 14.769656), n, fftbins=False)
        ref = resampy.resample(chirp.astype(np.float64), 16000, 8000, filter="sinc_window", num_zeros=64,
                               precision=9, window=kaiser, rolloff=0.9475937)
        m = min(len(ours), len(ref))
        yield "Resample 16k->8k vs resampy, same filter (max abs / peak)", rel_peak(ours[:m], ref[:m])
    except ImportError:
        pass

    try:
        import python_speech_features as psf

        t = np.arange(32000) / 16000
        x = (0.3 * np.sin(2 * np.pi * (200 + 900 * t) * t) + 0.05 * rng.standard_normal(t.size)).astype(np.float32)
        p = sd.MFCCParams()
        p.sample_rate, p.radix2_exp, p.slide_length = 16000, 9, 160
        ours = np.asarray(sd.MFCC(p).compute(x.tolist()))
        hann = lambda n: 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
        ref = psf.mfcc(x.astype(np.float64), 16000, winlen=512 / 16000, winstep=160 / 16000, numcep=13, nfilt=40,
                       nfft=512, preemph=0, ceplifter=0, appendEnergy=False, winfunc=hann)[: len(ours)]
        ref[:, 0] += np.sqrt(40) * np.log(512)  # their power spectrum is divided by N
        yield "MFCC vs python_speech_features (max abs / peak)", rel_peak(ours, ref)
    except ImportError:
        pass


def main():
    print(f"{'capability and reference':<62} {'error':>9}")
    for name, error in rows():
        print(f"{name:<62} {error:9.1e}")


if __name__ == "__main__":
    main()
