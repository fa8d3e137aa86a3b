"""MFCCs for every WAV file under a folder, computed on a Dask cluster.

    python examples/batch_features.py CORPUS_DIR FEATURES_DIR [--target-rate 16000]
    python examples/batch_features.py CORPUS_DIR FEATURES_DIR --scheduler tcp://host:8786

Each `<name>.wav` under CORPUS_DIR (searched recursively) becomes
`<name>.npy` at the same relative path under FEATURES_DIR: a float32 array of
shape (frames, coefficients). With --target-rate every file is first
resampled to that rate, so features of a mixed-rate corpus are comparable.

By default the script starts a local cluster of worker processes (one thread
each) and stops it at the end; with --scheduler it uses an existing cluster,
whose workers need speech_dsp (the speech_dsp_py wheel), numpy and dask[distributed] of the same
versions as here and must see CORPUS_DIR and FEATURES_DIR at the same paths
(a shared file system); this file is shipped to them. A progress bar shows
files done.

Process model: workers are started with the "spawn" method (Dask's default,
set explicitly here). The library's STFT runs OpenMP worker threads, and a
process forked from one that has used them cannot use them again; spawn and
forkserver start from a clean process. Dask also starts workers with
OMP_NUM_THREADS=1, so the cores are used by worker processes, not by threads
inside one call.

Log lines: the library writes a few Debug lines per call to its process's
standard error. Each worker's standard error is redirected to
FEATURES_DIR/worker-logs/<host>-<pid>.log (--native-log stderr keeps them on the
workers' standard error, interleaved with the progress bar).

Needs: speech_dsp (the speech_dsp_py wheel), numpy, dask[distributed], tqdm.
"""

from __future__ import annotations

import argparse
import dataclasses
import logging
import os
import pathlib
import socket
import sys
import time
import wave

import numpy as np
from distributed import WorkerPlugin


@dataclasses.dataclass(frozen=True)
class FeatureConfig:
    """What to compute for every file; the MFCC sample rate is the file's (after resampling)."""

    target_rate: int | None = None
    num_mel_filters: int = 40
    num_coefficients: int = 13
    low_freq_hz: float = 0.0
    high_freq_hz: float = 0.0
    radix2_exp: int = 9
    slide_length: int = 160


def read_wav(path: pathlib.Path) -> tuple[int, np.ndarray]:
    """Reads an integer PCM WAV file as float32 samples in [-1, 1); channels are averaged."""
    with wave.open(str(path), "rb") as f:
        rate, channels, width, count = f.getframerate(), f.getnchannels(), f.getsampwidth(), f.getnframes()
        raw = f.readframes(count)
    if width == 1:  # 8-bit WAV is unsigned
        samples = (np.frombuffer(raw, dtype=np.uint8).astype(np.float32) - 128.0) / 128.0
    elif width in (2, 3, 4):
        if width == 3:  # widen 24-bit little-endian to 32 bits, keeping the sign in the top byte
            bytes3 = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3)
            raw = np.concatenate([np.zeros((len(bytes3), 1), np.uint8), bytes3], axis=1).tobytes()
            width = 4
        ints = np.frombuffer(raw, dtype=np.dtype(f"<i{width}"))
        samples = (ints / float(1 << (8 * width - 1))).astype(np.float32)
    else:
        raise ValueError(f"{path}: unsupported sample width of {width} bytes")
    if channels > 1:
        samples = samples.reshape(-1, channels).mean(axis=1, dtype=np.float32)
    return rate, samples


def extract_features(samples: np.ndarray, rate: int, config: FeatureConfig) -> np.ndarray:
    """MFCC matrix (frames x coefficients, float32) of one signal, resampled first if asked.

    One thread per call (workers=1): Dask spreads the files over its workers.
    """
    import speech_dsp

    signal = samples
    if config.target_rate and config.target_rate != rate:
        signal = speech_dsp.resample(signal, rate, config.target_rate, workers=1)
        rate = config.target_rate
    return speech_dsp.mfcc(
        signal,
        sr=rate,
        n_mfcc=config.num_coefficients,
        n_mels=config.num_mel_filters,
        n_fft=1 << config.radix2_exp,
        hop_length=config.slide_length,
        fmin=config.low_freq_hz,
        fmax=config.high_freq_hz or None,
        workers=1,
    )


def process_file(source: str, target: str, config: FeatureConfig) -> tuple[str, int, float]:
    """Task run on a worker: one WAV in, one .npy out. Returns (source, frames, seconds of audio)."""
    rate, samples = read_wav(pathlib.Path(source))
    features = extract_features(samples, rate, config)
    target_path = pathlib.Path(target)
    target_path.parent.mkdir(parents=True, exist_ok=True)
    # Write under a temporary name and rename, so an interrupted run never
    # leaves a truncated .npy that looks finished.
    partial = target_path.with_name(target_path.name + f".{os.getpid()}.partial")
    with open(partial, "wb") as f:
        np.save(f, features)
    os.replace(partial, target_path)
    return source, len(features), len(samples) / rate


class RedirectStderr(WorkerPlugin):
    """Dask worker plugin: sends the worker process's standard error (where the
    library writes its log lines) to a file of its own."""

    name = "speech-dsp-redirect-stderr"

    def __init__(self, directory: str):
        self.directory = directory

    def setup(self, worker):
        os.makedirs(self.directory, exist_ok=True)
        path = os.path.join(self.directory, f"{socket.gethostname()}-{os.getpid()}.log")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        sys.stderr.flush()
        os.dup2(fd, 2)
        os.close(fd)


def find_wavs(corpus: pathlib.Path) -> list[pathlib.Path]:
    return sorted(p for p in corpus.rglob("*") if p.suffix.lower() == ".wav" and p.is_file())


def parse_args(argv=None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("corpus", type=pathlib.Path, help="folder searched recursively for *.wav")
    parser.add_argument("features", type=pathlib.Path, help="output folder for the .npy files")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: start a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local cluster: worker processes")
    parser.add_argument("--target-rate", type=int, default=None, help="resample every file to this rate first")
    parser.add_argument("--num-mel-filters", type=int, default=FeatureConfig.num_mel_filters)
    parser.add_argument("--num-coefficients", type=int, default=FeatureConfig.num_coefficients)
    parser.add_argument("--low-freq-hz", type=float, default=FeatureConfig.low_freq_hz)
    parser.add_argument("--high-freq-hz", type=float, default=FeatureConfig.high_freq_hz, help="0: half the rate")
    parser.add_argument("--radix2-exp", type=int, default=FeatureConfig.radix2_exp, help="frame length 2**N")
    parser.add_argument("--slide-length", type=int, default=FeatureConfig.slide_length, help="hop in samples")
    parser.add_argument(
        "--native-log",
        default=None,
        help="folder for the workers' log files (default FEATURES_DIR/worker-logs); 'stderr' leaves them there",
    )
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    return parser.parse_args(argv)


def connect(args):
    """A client of the given scheduler, or of a new local cluster (returned too, to be closed)."""
    import dask
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # Explicit, though it is Dask's default: never fork a worker from this process.
    dask.config.set({"distributed.worker.multiprocessing-method": "spawn"})
    cluster = LocalCluster(
        n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=logging.ERROR
    )
    return Client(cluster), cluster


def main(argv=None) -> int:
    args = parse_args(argv)
    from dask.distributed import as_completed
    from tqdm import tqdm

    config = FeatureConfig(
        target_rate=args.target_rate,
        num_mel_filters=args.num_mel_filters,
        num_coefficients=args.num_coefficients,
        low_freq_hz=args.low_freq_hz,
        high_freq_hz=args.high_freq_hz,
        radix2_exp=args.radix2_exp,
        slide_length=args.slide_length,
    )
    sources = find_wavs(args.corpus)
    if not sources:
        print(f"no .wav files under {args.corpus}", file=sys.stderr)
        return 1
    corpus = args.corpus.resolve()
    features = args.features.resolve()
    targets = [features / p.resolve().relative_to(corpus).with_suffix(".npy") for p in sources]

    started = time.perf_counter()
    client, cluster = connect(args)
    try:
        # Workers import this file by name, local or remote alike.
        client.upload_file(__file__)
        if args.native_log != "stderr":
            log_dir = pathlib.Path(args.native_log or features / "worker-logs").resolve()
            client.register_plugin(RedirectStderr(str(log_dir)))
        futures = client.map(
            process_file, [str(s) for s in sources], [str(t) for t in targets], config=config, pure=False
        )
        failures, frames, seconds = [], 0, 0.0
        for future in tqdm(as_completed(futures), total=len(futures), unit="file", disable=args.no_progress):
            try:
                _, n, s = future.result()
                frames, seconds = frames + n, seconds + s
            except Exception as e:  # a bad file should not stop the corpus
                failures.append((future, e))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    elapsed = time.perf_counter() - started
    done = len(sources) - len(failures)
    print(f"{done} of {len(sources)} files, {frames} frames from {seconds:.1f} s of audio in {elapsed:.1f} s")
    source_of = {f.key: s for f, s in zip(futures, sources)}
    for future, error in failures:
        print(f"failed: {source_of[future.key]}: {type(error).__name__}: {error}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    # Run as `batch_features` rather than `__main__`, so that tasks refer to
    # functions a worker can import from the uploaded file.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import batch_features

    sys.exit(batch_features.main())
