"""speech_dsp demo: a speech clip through the whole library, on NumPy arrays.

Reads a 16 kHz mono WAV (standard library only), computes its STFT
spectrogram and MFCCs, resamples it to 8 kHz, checks the STFT round trip,
and writes one PNG (waveform, spectrogram in dB, MFCC matrix), the 8 kHz
clip and a PNG of the fourteen analysis windows.
"""

import argparse
import logging
import pathlib
import sys
import time
import wave

import numpy as np

import speech_dsp

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_CLIP = HERE / "data" / "speech_16k.wav"
WINDOW_KINDS = ["rect", "hann", "hamming", "blackman", "kaiser", "bartlett", "triang", "flattop", "gauss",
                "blackman_harris", "blackman_nuttall", "bartlett_hann", "bohman", "tukey"]


def read_wav(path):
    """(rate, float32 mono samples in [-1, 1)) of a 16-bit PCM WAV."""
    with wave.open(str(path), "rb") as f:
        if f.getsampwidth() != 2:
            sys.exit(f"{path}: only 16-bit PCM is supported")
        channels, rate, frames = f.getnchannels(), f.getframerate(), f.getnframes()
        pcm = np.frombuffer(f.readframes(frames), dtype="<i2").reshape(-1, channels)
    return rate, (pcm.astype(np.float32) / 32768.0).mean(axis=1, dtype=np.float32)


def write_wav(path, rate, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.tobytes())


def timed(fn, *args, **keywords):
    start = time.perf_counter()
    result = fn(*args, **keywords)
    return result, (time.perf_counter() - start) * 1e3


def plot(path, rate, signal, spec_db, hop, mfcc):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, 1, figsize=(10, 9), constrained_layout=True)
    seconds = len(signal) / rate
    axes[0].plot(np.arange(len(signal)) / rate, signal, linewidth=0.5)
    axes[0].set(title="Waveform", xlabel="time [s]", ylabel="amplitude", xlim=(0, seconds))

    top = float(spec_db.max())
    image = axes[1].imshow(
        spec_db.T, origin="lower", aspect="auto", cmap="magma", vmin=top - 80, vmax=top,
        extent=(0, len(spec_db) * hop / rate, 0, rate / 2),
    )
    axes[1].set(title="STFT spectrogram (Hann, 512 points, hop 128)", xlabel="time [s]", ylabel="frequency [Hz]")
    fig.colorbar(image, ax=axes[1], label="dB")

    # Coefficient 0 (overall level) would swamp the colour scale of the others.
    image = axes[2].imshow(mfcc.T[1:], origin="lower", aspect="auto", cmap="viridis",
                           extent=(0, len(mfcc), 0.5, mfcc.shape[1] - 0.5))
    axes[2].set(title="MFCC 1-12 (40 mel filters, hop 160; coefficient 0 omitted)", xlabel="frame",
                ylabel="coefficient")
    fig.colorbar(image, ax=axes[2])
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_windows(path, length=512):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(9, 5))
    for kind in WINDOW_KINDS:
        ax.plot(speech_dsp.window(kind, length), label=kind)
    ax.set(title=f"Analysis windows, {length} points", xlabel="sample", ylabel="weight")
    ax.legend(ncol=3, fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("wav", nargs="?", type=pathlib.Path, default=DEFAULT_CLIP)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("out"))
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    # The library's records go to logging and stay quiet until asked for:
    # show every one on standard error (scripts/demo.sh keeps them in a file).
    records = logging.StreamHandler()
    records.setFormatter(logging.Formatter("%(levelname)s %(asctime)s [%(funcName)s] %(name)s: %(message)s"))
    logging.getLogger("speech_dsp").addHandler(records)
    logging.getLogger("speech_dsp").setLevel(logging.DEBUG)

    rate, signal = read_wav(args.wav)
    print(f"clip: {args.wav.name}, {rate} Hz, {len(signal)} samples ({len(signal) / rate:.2f} s)")

    n_fft, hop = 512, 128
    spectra, ms_stft = timed(speech_dsp.stft, signal, n_fft=n_fft, hop_length=hop)
    print(f"STFT: {spectra.shape[0]} frames x {spectra.shape[1]} bins, hop {hop}  ({ms_stft:.1f} ms)")

    rebuilt, ms_istft = timed(speech_dsp.istft, spectra, hop_length=hop)
    error = float(np.abs(rebuilt[n_fft:-n_fft] - signal[n_fft : len(rebuilt) - n_fft]).max())
    print(f"ISTFT: {len(rebuilt)} samples, max round-trip error {error:.2e}  ({ms_istft:.1f} ms)")

    mfcc, ms_mfcc = timed(speech_dsp.mfcc, signal, sr=rate, n_fft=512, hop_length=160, n_mels=40, n_mfcc=13)
    print(f"MFCC: {mfcc.shape[0]} frames x {mfcc.shape[1]} coefficients  ({ms_mfcc:.1f} ms)")

    target = 8000
    resampled, ms_resample = timed(speech_dsp.resample, signal, rate, target)
    wav8k = args.out / "speech_8k.wav"
    write_wav(wav8k, target, resampled)
    print(f"Resample: {rate} Hz -> {target} Hz, {len(signal)} -> {len(resampled)} samples  ({ms_resample:.1f} ms)")

    png = args.out / "speech_analysis.png"
    spec_db = 10.0 * np.log10(np.abs(spectra) ** 2 + 1e-12)
    plot(png, rate, signal, spec_db, hop, mfcc)
    windows_png = args.out / "windows.png"
    plot_windows(windows_png)
    print(f"wrote {png}, {windows_png} and {wav8k}")


if __name__ == "__main__":
    main()
