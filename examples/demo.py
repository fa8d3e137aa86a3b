"""speech_dsp demo: a speech clip through the whole library.

Reads a 16 kHz mono WAV (standard library only), computes its STFT
spectrogram and MFCCs, resamples it to 8 kHz, checks the STFT round trip,
and writes one PNG (waveform, spectrogram in dB, MFCC matrix), the 8 kHz
clip and a PNG of the nine analysis windows.
"""

import argparse
import array
import math
import pathlib
import sys
import time
import wave

import speech_dsp_py as sd

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_CLIP = HERE / "data" / "speech_16k.wav"


def read_wav(path):
    with wave.open(str(path), "rb") as f:
        if f.getsampwidth() != 2:
            sys.exit(f"{path}: only 16-bit PCM is supported")
        channels, rate, frames = f.getnchannels(), f.getframerate(), f.getnframes()
        pcm = array.array("h", f.readframes(frames))
    if sys.byteorder == "big":
        pcm.byteswap()
    mono = [sum(pcm[i : i + channels]) / (channels * 32768.0) for i in range(0, len(pcm), channels)]
    return rate, mono


def write_wav(path, rate, samples):
    pcm = array.array("h", (max(-32768, min(32767, round(s * 32767.0))) for s in samples))
    if sys.byteorder == "big":
        pcm.byteswap()
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.tobytes())


def timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return result, (time.perf_counter() - start) * 1e3


def spectrogram_db(real, imag, bins):
    return [[10.0 * math.log10(re[k] * re[k] + im[k] * im[k] + 1e-12) for k in range(bins)] for re, im in zip(real, imag)]


def plot(path, rate, signal, spec_db, hop, mfcc):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, 1, figsize=(10, 9), constrained_layout=True)
    seconds = len(signal) / rate
    axes[0].plot([i / rate for i in range(len(signal))], signal, linewidth=0.5)
    axes[0].set(title="Waveform", xlabel="time [s]", ylabel="amplitude", xlim=(0, seconds))

    top = max(max(row) for row in spec_db)
    image = axes[1].imshow(
        list(map(list, zip(*spec_db))), origin="lower", aspect="auto", cmap="magma", vmin=top - 80, vmax=top,
        extent=(0, len(spec_db) * hop / rate, 0, rate / 2),
    )
    axes[1].set(title="STFT spectrogram (Hann, 512 points, hop 128)", xlabel="time [s]", ylabel="frequency [Hz]")
    fig.colorbar(image, ax=axes[1], label="dB")

    # Coefficient 0 (overall level) would swamp the colour scale of the others.
    image = axes[2].imshow(list(map(list, zip(*mfcc)))[1:], origin="lower", aspect="auto", cmap="viridis",
                           extent=(0, len(mfcc), 0.5, len(mfcc[0]) - 0.5))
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
    for kind in sd.WindowType:
        ax.plot(sd.window(kind, length), label=kind.name)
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

    rate, signal = read_wav(args.wav)
    print(f"clip: {args.wav.name}, {rate} Hz, {len(signal)} samples ({len(signal) / rate:.2f} s)")

    stft = sd.STFT(9, sd.WindowType.hann, 128)
    (real, imag), ms_stft = timed(stft.stft, signal)
    print(f"STFT: {len(real)} frames x {stft.fft_length} bins, hop {stft.slide_length}  ({ms_stft:.1f} ms)")

    rebuilt, ms_istft = timed(stft.istft, real, imag)
    start, stop = stft.fft_length, len(rebuilt) - stft.fft_length
    error = max(abs(a - b) for a, b in zip(rebuilt[start:stop], signal[start:stop]))
    print(f"ISTFT: {len(rebuilt)} samples, max round-trip error {error:.2e}  ({ms_istft:.1f} ms)")

    params = sd.MFCCParams()
    params.sample_rate, params.radix2_exp, params.slide_length = rate, 9, 160
    params.num_mel_filters, params.num_coefficients = 40, 13
    mfcc, ms_mfcc = timed(sd.MFCC(params).compute, signal)
    print(f"MFCC: {len(mfcc)} frames x {len(mfcc[0])} coefficients  ({ms_mfcc:.1f} ms)")

    target = 8000
    resampled, ms_resample = timed(sd.Resample(rate, target).resample, signal)
    wav8k = args.out / "speech_8k.wav"
    write_wav(wav8k, target, resampled)
    print(f"Resample: {rate} Hz -> {target} Hz, {len(signal)} -> {len(resampled)} samples  ({ms_resample:.1f} ms)")

    png = args.out / "speech_analysis.png"
    plot(png, rate, signal, spectrogram_db(real, imag, stft.fft_length // 2 + 1), stft.slide_length, mfcc)
    windows_png = args.out / "windows.png"
    plot_windows(windows_png)
    print(f"wrote {png}, {windows_png} and {wav8k}")


if __name__ == "__main__":
    main()
