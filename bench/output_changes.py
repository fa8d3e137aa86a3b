"""Which outputs differ between two builds, and by how much.

    python bench/output_changes.py <build dir A> <build dir B>

Each build dir holds speech_dsp_py and libspeech_dsp.so. Both builds compute
the same fixed set of outputs (every window kind and variant, FFTs, DCTs,
resampler, STFT, ISTFT, MFCC, the speech front ends: Kaldi's windows, mel
banks, dither, fbank and MFCC features, Slaney's mel filters) in a child
process each; the table lists, per
group, the share of values whose bits changed, the largest change in ulps of
float32 and the largest change relative to the group's peak magnitude.
"""

from __future__ import annotations

import ctypes
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

LENGTHS = [*range(1, 130), 255, 256, 400, 512, 1000, 1024, 2049, 4096]
PLAIN_KINDS = [
    "Hann", "Hamm", "Blackman", "Bartlett", "Triang", "Flattop",
    "BlackmanHarris", "BlackmanNuttall", "BartlettHann", "Bohman",
]  # fmt: skip
PARAM_KINDS = {"Kaiser": [0.0, 2.0, 8.6, 14.0], "Gauss": [0.0, 1.0, 5.0], "Tukey": [0.1, 0.5, 0.75]}


def signal(n: int, seed: int) -> list[float]:
    return np.random.default_rng(seed).uniform(-1, 1, n).astype(np.float32).tolist()


def windows(build: pathlib.Path) -> dict[str, np.ndarray]:
    lib = ctypes.CDLL(str(build / "libspeech_dsp.so"))
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    out: dict[str, list[np.ndarray]] = {}

    def take(name: str, pointer: int, count: int) -> None:
        values = np.ctypeslib.as_array(ctypes.cast(pointer, ctypes.POINTER(ctypes.c_float)), (count,)).copy()
        libc.free(pointer)
        out.setdefault(f"window {name}", []).append(values)

    for kind in PLAIN_KINDS + list(PARAM_KINDS):
        create = getattr(lib, f"window_create{kind}")
        create.restype = ctypes.c_void_p
        for params in PARAM_KINDS.get(kind, [None]):
            for n in LENGTHS:
                for periodic in (0, 1):
                    if params is None:
                        pointer = create(n, periodic)
                    else:
                        value = ctypes.c_float(params)
                        pointer = create(n, periodic, ctypes.byref(value))
                    take(kind, pointer, n + periodic if n > 1 else 1)
    return {k: np.concatenate(v) for k, v in out.items()}


KALDI_WINDOWS = ["hamming", "hanning", "povey", "rectangular", "blackman", "sine"]


def front_end(build: pathlib.Path) -> dict[str, np.ndarray]:
    lib = ctypes.CDLL(str(build / "libspeech_dsp.so"))
    out: dict[str, np.ndarray] = {}
    for kind, name in enumerate(KALDI_WINDOWS):
        values = []
        for n in (*range(1, 130), 200, 400, 512, 1103, 2048):
            w = np.zeros(n, np.float32)
            lib.frontend_kaldiWindow(kind, n, ctypes.c_float(0.42), w.ctypes.data_as(ctypes.c_void_p))
            values.append(w)
        out[f"frontend window {name}"] = np.concatenate(values)
    kaldi_banks, slaney_banks = [], []
    for bins, padded, rate, low, high in ((23, 512, 16000, 20, 0), (40, 512, 16000, 0, 8000), (80, 1024, 16000, 20, -400),
                                          (15, 256, 8000, 64, 3800), (64, 1024, 44100, 30, 16000)):
        w = np.zeros(bins * (padded // 2 + 1), np.float32)
        lib.frontend_kaldiMelBanks(bins, padded, ctypes.c_float(rate), ctypes.c_float(low), ctypes.c_float(high),
                                   w.ctypes.data_as(ctypes.c_void_p))
        kaldi_banks.append(w)
    for mels, n_fft, rate, low, high in ((80, 400, 16000, 0, 0), (128, 400, 16000, 0, 0), (128, 2048, 22050, 0, 0),
                                         (40, 512, 16000, 300, 7600), (10, 64, 8000, 1000, 4000)):
        w = np.zeros(mels * (n_fft // 2 + 1), np.float32)
        lib.frontend_slaneyMelBanks(mels, n_fft, ctypes.c_float(rate), ctypes.c_float(low), ctypes.c_float(high),
                                    w.ctypes.data_as(ctypes.c_void_p))
        slaney_banks.append(w)
    out["frontend Kaldi mel banks"] = np.concatenate(kaldi_banks)
    out["frontend Slaney mel banks"] = np.concatenate(slaney_banks)
    dithered = np.zeros(100000, np.float32)
    state = ctypes.c_uint64(2026)
    lib.frontend_dither(dithered.ctypes.data_as(ctypes.c_void_p), dithered.size, ctypes.c_float(1.0),
                        ctypes.byref(state))
    out["frontend dither (Gaussian)"] = dithered
    import speech_dsp

    speech = (np.random.default_rng(7).uniform(-1, 1, 48000) * 8192).astype(np.float32)
    fbank, fbank_energy, linear, mfcc, mfcc_energy = [], [], [], [], []
    for window in KALDI_WINDOWS:
        for snip in (True, False):
            fbank.append(speech_dsp.kaldi_fbank(speech, sr=16000, window_type=window, snip_edges=snip).ravel())
            mfcc.append(speech_dsp.kaldi_mfcc(speech, sr=16000, window_type=window, snip_edges=snip).ravel())
        fbank_energy.append(speech_dsp.kaldi_fbank(speech, sr=16000, window_type=window, use_energy=True)[:, 0])
        mfcc_energy.append(speech_dsp.kaldi_mfcc(speech, sr=16000, window_type=window)[:, 0])
        linear.append(speech_dsp.kaldi_fbank(speech, sr=16000, window_type=window, use_log_fbank=False).ravel())
    fbank.append(speech_dsp.kaldi_fbank(speech, sr=16000, dither=1.0, seed=3).ravel())
    mfcc.append(speech_dsp.kaldi_mfcc(speech, sr=16000, dither=1.0, seed=3).ravel())
    out["kaldi_fbank (log mel)"] = np.concatenate(fbank)
    out["kaldi_fbank energy column"] = np.concatenate(fbank_energy)
    out["kaldi_fbank linear (no log)"] = np.concatenate(linear)
    out["kaldi_mfcc"] = np.concatenate(mfcc)
    out["kaldi_mfcc c0 (energy)"] = np.concatenate(mfcc_energy)
    # Frame lengths other than powers of two, and the energy column, take the any-length path.
    out["log_mel (n_fft 400, energy)"] = speech_dsp.log_mel(speech, sr=16000, n_fft=400, append_energy=True).ravel()
    out["mfcc (n_fft 400)"] = speech_dsp.mfcc(speech, sr=16000, n_fft=400).ravel()
    return out


def dump(build: pathlib.Path, target: pathlib.Path) -> None:
    sys.path.insert(0, str(build))
    import speech_dsp_py as sd

    out = windows(build)
    fft = []
    fft_dct = []
    for e in range(1, 17):
        f = sd.FFT(e)
        re, im = f.forward(signal(1 << e, e), signal(1 << e, 100 + e))
        fft += [re, im]
        if e <= 12:
            fft_dct.append(f.dct(signal(1 << e, 200 + e)))
    out["FFT forward (2..65536)"] = np.concatenate(fft)
    out["FFT.dct (2..4096)"] = np.concatenate(fft_dct)
    sizes = [*range(1, 300), 512, 1000, 2000]
    out["dct (direct, n=1..2000)"] = np.concatenate([sd.dct(signal(n, n)) for n in sizes])
    resampled = []
    for source, target_rate in ((44100, 16000), (16000, 44100), (48000, 16000), (8000, 16000), (22050, 16000)):
        resampled.append(sd.Resample(source, target_rate).resample(signal(4000, source)))
    out["Resample outputs"] = np.concatenate(resampled)
    stft, istft = [], []
    for seed, kind in enumerate(sd.WindowType.__members__.values()):
        s = sd.STFT(9, kind, 128)
        re, im = s.stft(signal(4000, seed))
        stft.append(np.asarray(re).ravel())
        stft.append(np.asarray(im).ravel())
        for method in (0, 1):
            istft.append(s.istft(re, im, method))
    out["STFT (every window kind)"] = np.concatenate(stft)
    out["ISTFT (both methods)"] = np.concatenate(istft)
    mfcc = []
    for rate, filters, coefficients, radix, low, high in (
        (16000, 40, 13, 9, 0.0, 0.0),
        (16000, 26, 13, 10, 20.0, 7600.0),
        (8000, 23, 12, 8, 300.0, 3400.0),
        (44100, 80, 40, 11, 0.0, 0.0),
    ):
        p = sd.MFCCParams()
        p.sample_rate, p.num_mel_filters, p.num_coefficients = rate, filters, coefficients
        p.radix2_exp, p.low_freq_hz, p.high_freq_hz = radix, low, high
        mfcc.append(np.asarray(sd.MFCC(p).compute(signal(rate, rate))).ravel())
    out["MFCC"] = np.concatenate(mfcc)
    out.update(front_end(build))
    np.savez(target, **{k: np.asarray(v, dtype=np.float32) for k, v in out.items()})


def ordered(x: np.ndarray) -> np.ndarray:
    i = x.view(np.int32).astype(np.int64)
    return np.where(i < 0, -(i & 0x7FFFFFFF), i)


def compare(a: dict[str, np.ndarray], b: dict[str, np.ndarray]) -> None:
    print(f"{'output':32} {'values':>9} {'changed':>9} {'max ulps':>9} {'max |diff|/peak':>16}")
    for name in a:
        x, y = a[name], b[name]
        assert x.shape == y.shape, name
        changed = x.view(np.int32) != y.view(np.int32)
        ulps = np.abs(ordered(x) - ordered(y))
        peak = float(np.max(np.abs(x))) or 1.0
        diff = float(np.max(np.abs(x.astype(np.float64) - y.astype(np.float64)))) / peak
        print(f"{name:32} {x.size:9d} {changed.mean():9.2%} {int(ulps.max()):9d} {diff:16.2e}")


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "dump":
        dump(pathlib.Path(sys.argv[2]).resolve(), pathlib.Path(sys.argv[3]))
        return
    builds = [pathlib.Path(p).resolve() for p in sys.argv[1:3]]
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i, build in enumerate(builds):
            target = pathlib.Path(tmp) / f"{i}.npz"
            env = dict(os.environ, PYTHONPATH=str(build))
            # The library logs every call on stderr; show it only on failure.
            run = subprocess.run([sys.executable, __file__, "dump", str(build), str(target)], env=env,
                                 stderr=subprocess.PIPE, text=True)
            if run.returncode != 0:
                sys.exit(run.stderr[-3000:])
            files.append(dict(np.load(target)))
    print(f"A = {builds[0]}\nB = {builds[1]}")
    compare(*files)


if __name__ == "__main__":
    main()
