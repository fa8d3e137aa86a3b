"""The corpus job end to end, side by side in one run: `speech-dsp` against
the loops a user would otherwise write, in the same number of processes.

- fbank 80 of a corpus (mixed 16/44.1/48 kHz WAV) to .npy: `speech-dsp
  features --kind fbank` against a loop of soundfile + soxr (to 16 kHz) +
  kaldi-native-fbank (goal: <= 0.3x the loop's time);
- the corpus to 16 kHz FLAC: `speech-dsp resample` against sox in a loop
  (when installed) and a loop of soundfile + soxr (reported);
- peak memory of one long recording through each command, against the
  bound "input block + result + 64 MiB" over an interpreter that imported
  the same packages.

Times are wall clock of whole runs (interpreter and worker start-up
included), best of --repeats. Run: bash scripts/bench.sh cli [--quick]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import ctypes
import multiprocessing
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

RATES = [16000, 44100, 48000]
MIB = 1 << 20


def voice_like(rate, seconds, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    phase = 2 * np.pi * np.cumsum(110 + 40 * np.sin(2 * np.pi * 1.7 * t)) / rate
    tone = sum(np.sin(k * phase) / k for k in range(1, 8))
    return (0.25 * tone * (0.6 + 0.4 * np.sin(2 * np.pi * 3 * t)) + 0.01 * rng.standard_normal(len(t))).astype(np.float32)


def make_corpus(root, files, seconds_each):
    for i in range(files):
        rate = RATES[i % len(RATES)]
        path = root / f"spk{i % 10:02d}" / f"utt{i:04d}.wav"
        path.parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(path, voice_like(rate, seconds_each, i), rate, subtype="PCM_16")


# The contenders: what a user writes with the peers, one function per file.
def peer_fbank(source, target):
    import kaldi_native_fbank as knf
    import soxr

    samples, rate = soundfile.read(source, dtype="float32", always_2d=True)
    mono = samples.mean(axis=1, dtype=np.float32)
    if rate != 16000:
        mono = soxr.resample(mono, rate, 16000)
    options = knf.FbankOptions()
    options.frame_opts.dither = 0.0
    options.mel_opts.num_bins = 80
    fbank = knf.OnlineFbank(options)
    fbank.accept_waveform(16000, (mono * 32768).tolist())
    fbank.input_finished()
    np.save(target, np.array([fbank.get_frame(i) for i in range(fbank.num_frames_ready)], dtype=np.float32))


def peer_flac(source, target):
    import soxr

    samples, rate = soundfile.read(source, dtype="float32", always_2d=True)
    soundfile.write(target, soxr.resample(samples, rate, 16000), 16000, subtype="PCM_16", format="FLAC")


def peer_loop(function, corpus, out, suffix, workers):
    sources = sorted(corpus.rglob("*.wav"))
    targets = [out / s.relative_to(corpus).with_suffix(suffix) for s in sources]
    for t in targets:
        t.parent.mkdir(parents=True, exist_ok=True)
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
        list(pool.map(function, map(str, sources), map(str, targets), chunksize=4))


def sox_loop(corpus, out, workers):
    sources = sorted(corpus.rglob("*.wav"))

    def convert(source):
        target = out / source.relative_to(corpus).with_suffix(".flac")
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["sox", str(source), "-r", "16000", "-b", "16", str(target)], check=True)

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        list(pool.map(convert, sources))


def speech_dsp(*args):
    subprocess.run([sys.executable, "-m", "speech_dsp.cli", *map(str, args), "--quiet"], check=True,
                   stdout=subprocess.DEVNULL)  # fmt: skip


def best_of(repeats, out, run):
    best = float("inf")
    for _ in range(repeats):
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def peak_rss_mib(command):
    """Peak resident memory of a command run in a fresh child, MiB."""
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL);"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")  # fmt: skip
    result = subprocess.run([sys.executable, "-c", probe, *map(str, command)], capture_output=True, text=True, check=True)
    return int(result.stdout.split()[-1]) / 1024


def vector_path():
    library = os.environ.get("SPEECH_DSP_LIB", "build/libspeech_dsp.so")
    try:
        lib = ctypes.CDLL(library)
    except OSError:
        return "unknown"
    lib.simd_pathName.restype = ctypes.c_char_p
    return lib.simd_pathName(lib.simd_processPath()).decode()


def cpu_name():
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()


def corpus_times(root, corpus, args):
    make_corpus(corpus, args.files, args.hours * 3600 / args.files)
    print(f"corpus: {args.files} WAV files at 16/44.1/48 kHz, {args.hours:g} h of audio")
    print(f"{'task':<34} {'contender':<38} {'s':>8} {'ratio':>7}")

    def row(task, contender, seconds, reference):
        print(f"{task:<34} {contender:<38} {seconds:8.2f} {seconds / reference:7.2f}")

    out = root / "out"
    ours = best_of(args.repeats, out, lambda: speech_dsp(
        "features", corpus, out, "--kind", "fbank", "--num-mel-bins", "80", "--workers", args.workers))  # fmt: skip
    loop = best_of(args.repeats, out, lambda: peer_loop(peer_fbank, corpus, out, ".npy", args.workers))
    row("fbank 80 to npy", "speech-dsp features", ours, loop)
    row("", "soundfile + soxr + kaldi-native-fbank", loop, loop)

    ours = best_of(args.repeats, out, lambda: speech_dsp(
        "resample", corpus, out, "--format", "flac", "--subtype", "PCM_16", "--workers", args.workers))  # fmt: skip
    loop = best_of(args.repeats, out, lambda: peer_loop(peer_flac, corpus, out, ".flac", args.workers))
    row("resample to 16 kHz FLAC", "speech-dsp resample", ours, loop)
    row("", "soundfile + soxr", loop, loop)
    if shutil.which("sox"):
        row("", "sox in a loop", best_of(args.repeats, out, lambda: sox_loop(corpus, out, args.workers)), loop)
    else:
        print(f"{'':<34} {'sox in a loop':<38} (sox is not installed)")

    shutil.rmtree(corpus)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="20 files, 6 minutes of audio, a 10-minute long file")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--hours", type=float, default=1.0, help="audio in the corpus, and length of the long file")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--memory-only", action="store_true", help="only the peak memory of one long file")
    args = parser.parse_args()
    if args.quick:
        args.files, args.hours, args.repeats = 20, 0.1, 1

    print(f"CPU: {cpu_name()}, {os.cpu_count()} cores; vector path: {vector_path()}; workers: {args.workers}")
    with tempfile.TemporaryDirectory(prefix="bench-cli-") as scratch:
        root = pathlib.Path(scratch)
        corpus = root / "corpus"
        if not args.memory_only:
            corpus_times(root, corpus, args)
        long_file = root / "long" / "one.wav"
        long_file.parent.mkdir()
        seconds = args.hours * 3600
        with soundfile.SoundFile(long_file, "w", 48000, 1, "PCM_16") as f:
            for start in range(0, int(seconds), 60):
                f.write(voice_like(48000, min(60, seconds - start), start))
        baseline = peak_rss_mib([sys.executable, "-c", "import speech_dsp, soundfile, tqdm"])
        block = 1 << 18
        fbank_result = int(seconds * 100) * 80 * 4 / MIB
        print(f"\npeak memory, one {seconds / 60:g}-minute 48 kHz file (interpreter with the packages: {baseline:.0f} MiB,"
              f" the file {long_file.stat().st_size / MIB:.0f} MiB)")  # fmt: skip
        for task, args_, result in [
            ("resample to 16 kHz FLAC", ["resample", long_file.parent, root / "o1", "--format", "flac"], 0.0),
            ("fbank 80 to npy", ["features", long_file.parent, root / "o2", "--kind", "fbank", "--num-mel-bins", "80"],
             fbank_result),
            ("fbank 80 to Kaldi ark", ["features", long_file.parent, root / "o3", "--kind", "fbank",
                                       "--num-mel-bins", "80", "--format", "kaldi"], fbank_result),
        ]:  # fmt: skip
            peak = peak_rss_mib([sys.executable, "-m", "speech_dsp.cli", *args_, "--workers", "1", "--quiet"])
            bound = baseline + block * 4 / MIB + result + 64
            print(f"  {task:<26} {peak:7.0f} MiB   bound {bound:7.0f} MiB (result {result:.0f} MiB)"
                  f"   {'within' if peak <= bound else 'ABOVE'}")  # fmt: skip


if __name__ == "__main__":
    main()
