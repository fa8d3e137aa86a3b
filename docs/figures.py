"""Draws the pictures of the README and docs/ into docs/img/.

    bash scripts/demo.sh --figures          (builds, installs the plotting and peer packages, runs this)
    python docs/figures.py [--clip WAV] [--out DIR]

- windows.png: the nine Python window kinds, time shape and spectrum;
- speech.png: waveform, spectrogram and MFCCs of the demo clip;
- resample_response.png: the resampler's frequency response at 16 kHz to
  8 kHz, measured with sine tones, against scipy, soxr and resampy.

Not part of the tests: it needs matplotlib, soxr and resampy, and takes a
minute.
"""

import argparse
import pathlib
import wave

import numpy as np

import speech_dsp

ROOT = pathlib.Path(__file__).resolve().parents[1]


def read_clip(path):
    with wave.open(str(path), "rb") as f:
        if f.getsampwidth() != 2 or f.getnchannels() != 1:
            raise SystemExit(f"{path}: expected 16-bit mono PCM")
        rate = f.getframerate()
        samples = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
    return rate, samples


def draw_windows(plt, path, length=64, padded=8192):
    fig, (time_ax, freq_ax) = plt.subplots(1, 2, figsize=(12, 4.5))
    for kind in speech_dsp.WindowType:
        w = speech_dsp.window(kind, length)
        time_ax.plot(w, label=kind.name)
        spectrum = np.abs(np.fft.rfft(w, padded))
        db = 20 * np.log10(np.maximum(spectrum / spectrum[0], 1e-12))
        bins = np.arange(len(db)) * length / padded
        freq_ax.plot(bins, db, label=kind.name, linewidth=1)
    time_ax.set(title=f"speech_dsp.window(kind, {length})", xlabel="sample", ylabel="weight")
    freq_ax.set(
        title="spectrum (zero-padded), 0 dB at DC",
        xlabel="frequency in bins of the window length",
        ylabel="dB",
        xlim=(0, 12),
        ylim=(-140, 5),
    )
    freq_ax.grid(alpha=0.3)
    handles, labels = time_ax.get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize="small", frameon=False)
    fig.tight_layout(rect=(0, 0.06, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def draw_speech(plt, path, rate, samples):
    radix2_exp, hop = 9, 160
    spectra = speech_dsp.stft(samples, n_fft=1 << radix2_exp, hop_length=hop)
    spectrogram_db = 10 * np.log10(np.abs(spectra) ** 2 + 1e-10)
    mfcc = speech_dsp.mfcc(samples, sr=rate, n_fft=1 << radix2_exp, hop_length=hop)

    seconds = len(samples) / rate
    frame_end = (len(spectra) - 1) * hop / rate
    fig, axes = plt.subplots(3, 1, figsize=(11, 8.5), sharex=True, gridspec_kw={"height_ratios": [1, 2.2, 1.4]})
    axes[0].plot(np.arange(len(samples)) / rate, samples, linewidth=0.5)
    axes[0].set(title="demo clip (16 kHz)", ylabel="amplitude", xlim=(0, seconds))
    top = spectrogram_db.max()
    image = axes[1].imshow(
        spectrogram_db.T,
        origin="lower",
        aspect="auto",
        extent=(0, frame_end, 0, rate / 2000),
        vmin=top - 80,
        vmax=top,
        cmap="magma",
    )
    axes[1].set(title=f"speech_dsp.stft(n_fft={1 << radix2_exp}, hop_length={hop}): power in dB", ylabel="kHz")
    fig.colorbar(image, ax=axes[1], pad=0.01)
    # Coefficient 0 (overall log energy) spans a far wider range than the
    # others; standardising each coefficient over time shows them all.
    standardised = (mfcc - mfcc.mean(axis=0)) / np.maximum(mfcc.std(axis=0), 1e-6)
    image = axes[2].imshow(
        standardised.T,
        origin="lower",
        aspect="auto",
        extent=(0, frame_end, -0.5, mfcc.shape[1] - 0.5),
        cmap="coolwarm",
        vmin=-3,
        vmax=3,
    )
    axes[2].set(
        title=f"speech_dsp.mfcc (40 mel filters, {mfcc.shape[1]} coefficients), each standardised over time",
        ylabel="coefficient",
        xlabel="seconds",
    )
    fig.colorbar(image, ax=axes[2], pad=0.01)
    # An invisible colour bar keeps the waveform as wide as the panels below.
    fig.colorbar(image, ax=axes[0], pad=0.01).ax.set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def gain_db(resample, source_rate, frequencies, seconds=0.5):
    """Output RMS over input RMS of a sine at each frequency, away from the ends."""
    n = int(source_rate * seconds)
    t = np.arange(n) / source_rate
    gains = []
    for f in frequencies:
        x = np.sin(2 * np.pi * f * t).astype(np.float32)
        y = np.asarray(resample(x), dtype=np.float64)
        inner = y[len(y) // 5 : -len(y) // 5]
        gains.append(np.sqrt(np.mean(inner**2)) / np.sqrt(0.5))
    return 20 * np.log10(np.maximum(gains, 1e-9))


def draw_resampler_response(plt, path, source=16000, target=8000):
    import resampy
    import scipy.signal
    import soxr

    peers = {
        "speech_dsp.resample": lambda x: speech_dsp.resample(x, source, target),
        "soxr VHQ": lambda x: soxr.resample(x, source, target, quality="VHQ"),
        "resampy kaiser_best": lambda x: resampy.resample(x, source, target, filter="kaiser_best"),
        "scipy resample_poly": lambda x: scipy.signal.resample_poly(x, target, source),
    }
    frequencies = np.linspace(20, source / 2 - 20, 397)
    fig, (full_ax, pass_ax) = plt.subplots(1, 2, figsize=(12, 4.5))
    for name, resample in peers.items():
        db = gain_db(resample, source, frequencies)
        full_ax.plot(frequencies / 1000, db, label=name, linewidth=1)
        passband = frequencies < 0.5 * target
        pass_ax.plot(frequencies[passband] / 1000, db[passband], label=name, linewidth=1)
    full_ax.axvline(target / 2000, color="grey", linestyle=":", linewidth=1)
    full_ax.set(
        title=f"{source // 1000} kHz -> {target // 1000} kHz: gain of a sine (aliases included)",
        xlabel="input frequency, kHz",
        ylabel="dB",
        ylim=(-180, 5),
    )
    pass_ax.set(title="passband", xlabel="input frequency, kHz", ylabel="dB", ylim=(-1, 0.2))
    for ax in (full_ax, pass_ax):
        ax.grid(alpha=0.3)
    full_ax.legend(fontsize="small", loc="lower left")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clip", type=pathlib.Path, default=ROOT / "examples" / "data" / "speech_16k.wav")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "docs" / "img")
    args = parser.parse_args()
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    args.out.mkdir(parents=True, exist_ok=True)
    draw_windows(plt, args.out / "windows.png")
    rate, samples = read_clip(args.clip)
    draw_speech(plt, args.out / "speech.png", rate, samples)
    draw_resampler_response(plt, args.out / "resample_response.png")
    for name in ("windows.png", "speech.png", "resample_response.png"):
        print(f"wrote {args.out / name}")


if __name__ == "__main__":
    main()
