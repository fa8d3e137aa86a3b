"""The corpus job end to end, side by side in one run: `speech-dsp` against
the loops a user would otherwise write, in the same number of processes.

- fbank 80 of a corpus (mixed 16/44.1/48 kHz WAV) to .npy: `speech-dsp
  features --kind fbank` against a loop of soundfile + soxr (to 16 kHz) +
  kaldi-native-fbank (goal: <= 0.3x the loop's time);
- the corpus to 16 kHz FLAC: `speech-dsp resample` against sox in a loop
  (when installed) and a loop of soundfile + soxr (reported);
- where the time goes: each stage of both sides (reading, resampling,
  features, writing) timed file by file in this process, and the start-up
  of a worker of each side;
- peak memory of one long recording through each command, against the
  bound "input block + result + 64 MiB" over an interpreter that imported
  the same packages.

Times are wall clock of whole runs (interpreter and worker start-up
included), best of --repeats. Both sides import compiled bytecode, as
from installed wheels. Pin the run to the cores of the machine the goal
is about with taskset; the processes of both sides inherit it.
Run: bash scripts/bench.sh cli [--quick]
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


def compiled_bytecode():
    """The package's modules compiled beside their sources, as pip does when
    it installs a wheel (the peers' are), so no side compiles at every start."""
    import compileall

    import speech_dsp

    assert compileall.compile_dir(pathlib.Path(speech_dsp.__file__).parent, quiet=1), "could not compile speech_dsp"


def usable_cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def side_by_side(repeats, out, runs):
    """{name: best wall time}; the contenders take turns, so a change of load hits each alike."""
    best = dict.fromkeys(runs, float("inf"))
    for _ in range(repeats):
        for name, run in runs.items():
            shutil.rmtree(out, ignore_errors=True)
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def loop_process(task, corpus, out, workers):
    """A peer loop as a user runs it: a script in a fresh interpreter."""
    subprocess.run([sys.executable, __file__, "--loop", task, str(corpus), str(out), str(workers)], check=True)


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


def stage_seconds(corpus, scratch):
    """Each stage of both sides over the corpus, in this process: {side: {stage: s}}."""
    import kaldi_native_fbank as knf
    import soxr

    import speech_dsp

    def peer(source, target, clock):
        samples, rate = soundfile.read(source, dtype="float32", always_2d=True)
        mono = samples.mean(axis=1, dtype=np.float32)
        clock("read")
        if rate != 16000:
            mono = soxr.resample(mono, rate, 16000)
        clock("resample")
        options = knf.FbankOptions()
        options.frame_opts.dither = 0.0
        options.mel_opts.num_bins = 80
        fbank = knf.OnlineFbank(options)
        fbank.accept_waveform(16000, (mono * 32768).tolist())
        fbank.input_finished()
        matrix = np.array([fbank.get_frame(i) for i in range(fbank.num_frames_ready)], dtype=np.float32)
        clock("features")
        np.save(target, matrix)
        clock("write")

    def ours(source, target, clock):  # the command's steps for a short 16-bit recording
        with soundfile.SoundFile(source) as audio:
            data = audio.read(dtype="int16", always_2d=True).astype(np.float32)
            rate = audio.samplerate
        mono = data[:, 0] if data.shape[1] == 1 else data.mean(axis=1, dtype=np.float32)
        clock("read")
        if rate != 16000:
            mono = speech_dsp.resample(mono, rate, 16000, quality="best")
        clock("resample")
        matrix = speech_dsp.kaldi_fbank(mono, sr=16000, num_mel_bins=80, workers=1)
        clock("features")
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.writev(fd, [bytes(128), matrix])
        os.close(fd)
        clock("write")

    sources = sorted(corpus.rglob("*.wav"))
    totals = {}
    for side, steps in [("loop", peer), ("ours", ours)]:
        stages = totals.setdefault(side, dict.fromkeys(["read", "resample", "features", "write"], 0.0))
        for source in sources:
            last = time.perf_counter()

            def clock(stage):
                nonlocal last
                now = time.perf_counter()
                stages[stage] += now - last
                last = now

            # A new file each, as in a run: rewriting one file costs the
            # file system more than writing a new one.
            steps(source, scratch / f"stage-{side}-{source.stem}.npy", clock)
    return totals


def startup_seconds(modules, repeats=5):
    """Wall time of a fresh interpreter that imports `modules`, best of `repeats`."""
    command = [sys.executable, "-c", f"import {modules}"]
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def profile(root, corpus, runs, args):
    stages = stage_seconds(corpus, root)
    startup = {"loop": startup_seconds("numpy, soundfile, soxr, kaldi_native_fbank"),
               "ours": startup_seconds("speech_dsp.cli._work")}  # fmt: skip
    print(f"\nwhere the time of fbank 80 goes (s; stages timed file by file in one process, the whole corpus;"
          f" start-up: one fresh worker; the rest: the run's wall time x {args.workers} workers minus both)")
    print(f"{'side':<6}" + "".join(f"{name:>10}" for name in [*stages["loop"], "start-up", "rest", "wall x W"]))
    for side in ["loop", "ours"]:
        busy = sum(stages[side].values())
        rest = runs[side] * args.workers - busy - startup[side] * args.workers
        cells = [*stages[side].values(), startup[side], rest, runs[side] * args.workers]
        print(f"{side:<6}" + "".join(f"{value:10.2f}" for value in cells))


def corpus_times(root, corpus, args):
    make_corpus(corpus, args.files, args.hours * 3600 / args.files)
    print(f"corpus: {args.files} WAV files at 16/44.1/48 kHz, {args.hours:g} h of audio")
    print(f"{'task':<34} {'contender':<38} {'s':>8} {'ratio':>7}")

    def row(task, contender, seconds, reference):
        print(f"{task:<34} {contender:<38} {seconds:8.2f} {seconds / reference:7.2f}")

    out = root / "out"
    fbank = side_by_side(args.repeats, out, {
        "ours": lambda: speech_dsp(
            "features", corpus, out, "--kind", "fbank", "--num-mel-bins", "80", "--workers", args.workers),
        "loop": lambda: loop_process("fbank", corpus, out, args.workers),
    })  # fmt: skip
    row("fbank 80 to npy", "speech-dsp features", fbank["ours"], fbank["loop"])
    row("", "soundfile + soxr + kaldi-native-fbank", fbank["loop"], fbank["loop"])

    flac = {
        "ours": lambda: speech_dsp(
            "resample", corpus, out, "--format", "flac", "--subtype", "PCM_16", "--workers", args.workers),
        "loop": lambda: loop_process("flac", corpus, out, args.workers),
    }  # fmt: skip
    if shutil.which("sox"):
        flac["sox"] = lambda: sox_loop(corpus, out, args.workers)
    flac = side_by_side(args.repeats, out, flac)
    row("resample to 16 kHz FLAC", "speech-dsp resample", flac["ours"], flac["loop"])
    row("", "soundfile + soxr", flac["loop"], flac["loop"])
    if "sox" in flac:
        row("", "sox in a loop", flac["sox"], flac["loop"])
    else:
        print(f"{'':<34} {'sox in a loop':<38} (sox is not installed)")

    profile(root, corpus, fbank, args)
    shutil.rmtree(corpus)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="20 files, 6 minutes of audio, a 10-minute long file")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--hours", type=float, default=1.0, help="audio in the corpus, and length of the long file")
    parser.add_argument("--workers", type=int, default=usable_cores())
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--memory-only", action="store_true", help="only the peak memory of one long file")
    parser.add_argument("--loop", nargs=4, metavar=("TASK", "IN", "OUT", "WORKERS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.loop:
        task, corpus, out, workers = args.loop
        function, suffix = {"fbank": (peer_fbank, ".npy"), "flac": (peer_flac, ".flac")}[task]
        peer_loop(function, pathlib.Path(corpus), pathlib.Path(out), suffix, int(workers))
        return
    if args.quick:
        args.files, args.hours, args.repeats = 20, 0.1, 1

    print(f"CPU: {cpu_name()}, {usable_cores()} cores usable (of {os.cpu_count()}); vector path: {vector_path()};"
          f" workers: {args.workers} each side")  # fmt: skip
    with tempfile.TemporaryDirectory(prefix="bench-cli-") as scratch:
        root = pathlib.Path(scratch)
        compiled_bytecode()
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
