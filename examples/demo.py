"""speech_dsp demo: the corpus job on the command line, then one clip through
the whole library on NumPy arrays.

The corpus job: a small corpus is made on the spot (sentences spoken by
espeak-ng where it is installed, else a synthetic voice) at 16, 44.1 and
48 kHz in WAV, FLAC and OGG, mono and stereo, with one broken file; the
`speech-dsp` command turns it into Kaldi fbank features (feats.ark/scp) and
into 16 kHz FLAC, runs once more to show that a finished job is skipped, and
draws the features it wrote.

The clip: a 16 kHz mono WAV (standard library only), its STFT spectrogram
and MFCCs, resampled to 8 kHz, the STFT round trip checked; one PNG
(waveform, spectrogram in dB, MFCC matrix), the 8 kHz clip and a PNG of the
fourteen analysis windows.
"""

import argparse
import json
import logging
import pathlib
import shutil
import subprocess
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


SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Speech features should be exact to the bit.",
    "Every recording is read, resampled and analysed.",
    "A second run finds nothing left to do.",
    "Mixed rates and formats are no trouble.",
    "Kaldi tools read the archive as it is.",
]
# (id, rate, channels, container, subtype) of each recording made
RECORDINGS = [
    ("alice/s1.wav", 16000, 1, "WAV", "PCM_16"),
    ("alice/s2.flac", 44100, 1, "FLAC", "PCM_24"),
    ("bob/s1.ogg", 48000, 1, "OGG", "VORBIS"),
    ("bob/s2.wav", 48000, 2, "WAV", "PCM_16"),
    ("carol/s1.flac", 16000, 1, "FLAC", "PCM_16"),
    ("carol/s2.wav", 44100, 2, "WAV", "FLOAT"),
]


def spoken(sentence, index):
    """(rate, float samples) of a sentence: espeak-ng's voice, or a gliding synthetic one without it."""
    import soundfile

    if shutil.which("espeak-ng"):
        wav = pathlib.Path(f"/tmp/speech-dsp-demo-{index}.wav")
        voice = ["en-us", "en-gb", "en-gb-scotland"][index % 3]
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", str(wav), sentence], check=True)
        samples, rate = soundfile.read(wav, dtype="float64")
        wav.unlink()
        return rate, samples
    rate = 22050
    t = np.arange(int(rate * (1.0 + 0.04 * len(sentence)))) / rate
    phase = 2 * np.pi * np.cumsum(110 + 30 * index + 40 * np.sin(2 * np.pi * 2.1 * t)) / rate
    envelope = 0.5 + 0.5 * np.sin(2 * np.pi * 3.3 * t) ** 2
    return rate, 0.3 * envelope * sum(np.sin(k * phase) / k for k in range(1, 9))


def make_corpus(root):
    """The recordings of RECORDINGS (made with soxr, independently of the library) and a broken file."""
    import soundfile
    import soxr

    shutil.rmtree(root, ignore_errors=True)
    for index, ((name, rate, channels, container, subtype), sentence) in enumerate(zip(RECORDINGS, SENTENCES)):
        source_rate, samples = spoken(sentence, index)
        signal = soxr.resample(samples, source_rate, rate)
        if channels == 2:  # the second microphone a little further away
            signal = np.stack([signal, 0.7 * np.roll(signal, int(0.002 * rate))], axis=1)
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(root / name, signal, rate, subtype=subtype, format=container)
    (root / "carol" / "s3.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt cut short")
    return "espeak-ng" if shutil.which("espeak-ng") else "a synthetic voice (espeak-ng is not installed)"


def speech_dsp_command(*args):
    """Runs `speech-dsp ARGS` and shows it as a user would see it (the progress bar aside)."""
    command = [sys.executable, "-m", "speech_dsp.cli", *map(str, args)]
    print("$ speech-dsp " + " ".join(map(str, args)))
    result = subprocess.run(command, capture_output=True, text=True)
    for line in result.stdout.splitlines() + [l for l in result.stderr.splitlines() if l.startswith("failed:")]:
        print("  " + line)
    print(f"  (exit status {result.returncode})")
    return result.returncode


def read_ark_matrix(location):
    """One float matrix of a Kaldi binary archive, from its scp location "path:offset"."""
    path, offset = location.rsplit(":", 1)
    with open(path, "rb") as ark:
        ark.seek(int(offset))
        header = ark.read(15)
        assert header[:5] == b"\0BFM ", header
        rows, cols = int.from_bytes(header[6:10], "little"), int.from_bytes(header[11:15], "little")
        return np.frombuffer(ark.read(4 * rows * cols), dtype="<f4").reshape(rows, cols)


def plot_corpus(path, records):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(records), 1, figsize=(10, 1.6 * len(records) + 0.8), constrained_layout=True)
    for ax, record in zip(np.atleast_1d(axes), records):
        fbank = read_ark_matrix(record["location"])
        top = float(fbank.max())  # natural log: 12 below the peak is about 52 dB; digital silence sits far lower
        ax.imshow(fbank.T, origin="lower", aspect="auto", cmap="magma", vmin=top - 12, vmax=top,
                  extent=(0, len(fbank) / 100, 0, fbank.shape[1]))
        source = pathlib.Path(record["source"])
        ax.set_title(f"{record['id']}: {source.suffix[1:].upper()}, {record['sample_rate']} Hz, "
                     f"{record['channels']} ch, {record['duration']:.2f} s -> {record['frames']} frames", fontsize=9)
        ax.set_ylabel("mel bin")
    np.atleast_1d(axes)[-1].set_xlabel("time [s] (10 ms frames at 16 kHz)")
    fig.suptitle("speech-dsp features --kind fbank --num-mel-bins 80 --format kaldi: feats.ark, read back")
    fig.savefig(path, dpi=100)
    plt.close(fig)


def corpus_job(out):
    corpus, features, resampled = out / "corpus", out / "fbank", out / "corpus-16k"
    voice = make_corpus(corpus)
    shutil.rmtree(features, ignore_errors=True)
    shutil.rmtree(resampled, ignore_errors=True)
    print(f"corpus: {len(RECORDINGS)} recordings spoken by {voice}, at 16/44.1/48 kHz in WAV, FLAC and OGG, "
          f"mono and stereo, and one broken file, under {corpus}")
    fbank = ("features", corpus, features, "--kind", "fbank", "--num-mel-bins", "80", "--format", "kaldi")
    first = speech_dsp_command(*fbank)
    again = speech_dsp_command(*fbank)
    convert = speech_dsp_command("resample", corpus, resampled, "--sample-rate", "16000", "--format", "flac")
    # The broken file fails each run, and only it.
    assert (first, again, convert) == (1, 1, 1), (first, again, convert)

    records = [json.loads(line) for line in (features / "manifest.jsonl").read_text().splitlines()]
    print(f"{features}: " + ", ".join(sorted(p.name for p in features.iterdir() if not p.name.startswith("."))))
    print("feats.scp begins: " + (features / "feats.scp").read_text().splitlines()[0])
    flacs = sorted(p.relative_to(resampled).as_posix() for p in resampled.rglob("*.flac"))
    print(f"{resampled}: {len(flacs)} FLAC files at 16 kHz ({', '.join(flacs)})")
    png = out / "corpus_fbank.png"
    plot_corpus(png, records)
    print(f"wrote {png}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("wav", nargs="?", type=pathlib.Path, default=DEFAULT_CLIP)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("out"))
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    corpus_job(args.out.resolve())
    print()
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
