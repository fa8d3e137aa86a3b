"""One run over a corpus: what is already complete, the workers, the
progress bar, the manifest and the summary."""

from __future__ import annotations

import contextlib
import fcntl
import json
import logging
import multiprocessing
import os
import pathlib
import queue
import sys
import time
from collections.abc import Iterator, Sequence
from concurrent.futures import Future, ProcessPoolExecutor
from dataclasses import dataclass
from typing import Any, TextIO

import soundfile  # type: ignore[import-untyped]
from tqdm import tqdm  # type: ignore[import-untyped]

from ._ark import ArkWriter
from ._corpus import Recording
from ._work import FeatureJob, Outcome, ResampleJob, one_thread, run

log = logging.getLogger("speech_dsp.cli")
LOG_NAME = "speech-dsp.log"
MANIFEST_NAME = "manifest.jsonl"
SETTINGS_NAME = "speech-dsp.json"
Job = FeatureJob | ResampleJob


class RunError(Exception):
    """A run that cannot start (OUT in use, settings changed); its message is for the user."""


def log_to_file(path: str) -> logging.Handler | None:
    """The library's log records, and this command's, go to OUT's log file and nowhere else.

    Returns the handler it added (None when one for this file was there: a
    Dask worker meets the plugin again in a second run).
    """
    library = logging.getLogger("speech_dsp")
    if any(isinstance(h, logging.FileHandler) and h.baseFilename == os.path.abspath(path) for h in library.handlers):
        return None
    handler = logging.FileHandler(path)
    handler.setFormatter(logging.Formatter("%(asctime)s %(process)d %(levelname)s %(name)s: %(message)s"))
    library.addHandler(handler)
    library.setLevel(logging.DEBUG)
    library.propagate = False
    return handler


@contextlib.contextmanager
def logging_to(path: str) -> Iterator[None]:
    """`log_to_file` for the command's own process, undone at the end (main() may be called from Python)."""
    library = logging.getLogger("speech_dsp")
    level, propagate = library.level, library.propagate
    handler = log_to_file(path)
    try:
        yield
    finally:
        if handler is not None:
            library.removeHandler(handler)
            handler.close()
        library.setLevel(level)
        library.propagate = propagate


class Manifest:
    """OUT/manifest.jsonl: appended as recordings complete, sorted by id when a run that added to it ends."""

    def __init__(self, path: pathlib.Path) -> None:
        self.path = path
        self.records: dict[str, dict[str, Any]] = {}
        if path.exists():
            for line in path.read_text().splitlines():
                with contextlib.suppress(ValueError):  # a line cut short by an interruption
                    record = json.loads(line)
                    self.records[record["id"]] = record
        self._file: TextIO = open(path, "a")
        self._added = False

    def add(self, record: dict[str, Any]) -> None:
        self.records[record["id"]] = record
        self._file.write(json.dumps(record) + "\n")
        self._file.flush()
        self._added = True

    def close(self) -> None:
        self._file.close()
        if self._added:
            partial = self.path.with_name(f".{self.path.name}.{os.getpid()}.partial")
            partial.write_text("".join(json.dumps(self.records[k]) + "\n" for k in sorted(self.records)))
            os.replace(partial, self.path)


@dataclass
class Options:
    workers: int
    scheduler: str | None
    progress: bool


class Run:
    """OUT claimed for one run: a lock, the settings, the log file, the manifest."""

    def __init__(self, out: pathlib.Path, settings: dict[str, Any]) -> None:
        out.mkdir(parents=True, exist_ok=True)
        self.out = out.resolve()
        self._lock = open(self.out / ".speech-dsp.lock", "a")
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise RunError(f"another speech-dsp run is writing to {out}") from None
        try:
            self._check_settings(settings)
        except BaseException:
            self._lock.close()
            raise
        for stale in self.out.rglob(".*.partial"):  # left by an interrupted run
            stale.unlink()
        self.log_path = self.out / LOG_NAME
        self._undo = contextlib.ExitStack()
        self._undo.enter_context(logging_to(str(self.log_path)))
        self.manifest = Manifest(self.out / MANIFEST_NAME)

    def _check_settings(self, settings: dict[str, Any]) -> None:
        path = self.out / SETTINGS_NAME
        if path.exists():
            before = json.loads(path.read_text())
            if before != settings:
                raise RunError(
                    f"{self.out} holds the results of other settings ({json.dumps(before)}); "
                    "pick another OUT, or empty this one"
                )
        else:
            path.write_text(json.dumps(settings, indent=1) + "\n")

    def target(self, recording: Recording, suffix: str) -> pathlib.Path:
        """OUT/<id><suffix>; raises ValueError when a symbolic link inside OUT would lead it elsewhere."""
        target = self.out / (recording.id + suffix)
        if self.out not in target.parent.resolve().parents and target.parent.resolve() != self.out:
            raise ValueError(f"output {target} would lie outside OUT (through a symbolic link)")
        return target

    def close(self) -> None:
        self.manifest.close()
        self._undo.close()
        self._lock.close()


def execute(
    run_: Run, jobs: Sequence[Job], options: Options, ark: ArkWriter | None = None
) -> tuple[list[Outcome], float]:
    """Runs the jobs; returns the failed outcomes and the seconds of audio done."""
    seconds = {job.recording.id: _duration(job.recording.source) for job in jobs}
    # The bar counts whole milliseconds: sums in any order give its total exactly.
    milliseconds = {key: round(1000 * value) for key, value in seconds.items()}
    # Longest first: the last job to start is a short one, so no worker
    # finishes long after the others.
    jobs = sorted(jobs, key=lambda job: seconds[job.recording.id], reverse=True)
    failed: list[Outcome] = []
    done_seconds = 0.0
    with _progress(sum(milliseconds.values()), len(jobs), options.progress) as bar:
        for files, outcome in enumerate(_outcomes(jobs, options, str(run_.log_path)), 1):
            if outcome.error is None:
                _finish(run_, outcome, ark)
                done_seconds += outcome.record["duration"]
            else:
                failed.append(outcome)
            bar.set_postfix_str(f"files {files}/{len(jobs)}, failed {len(failed)}", refresh=False)
            bar.update(milliseconds[outcome.recording.id])
    return failed, done_seconds


def _finish(run_: Run, outcome: Outcome, ark: ArkWriter | None) -> None:
    record = outcome.record
    if ark is not None and outcome.pieces is not None:
        record["location"] = ark.append(record["id"], outcome.pieces)
        run_.manifest.add(record)
        ark.commit(record["id"])  # last: the scp line says the utterance is complete
    else:
        record["location"] = os.path.relpath(record["location"], run_.out)
        run_.manifest.add(record)


def _duration(source: str) -> float:
    try:
        return float(soundfile.info(source).duration)
    except Exception:  # the job itself will report why the file cannot be read
        return 0.0


@contextlib.contextmanager
def _progress(total_milliseconds: int, files: int, show: bool) -> Iterator[Any]:
    bar = tqdm(
        total=total_milliseconds,
        unit_scale=1 / 3_600_000,  # shown in hours
        file=sys.stderr,
        disable=not show,
        unit="h",
        bar_format="{percentage:3.0f}%|{bar:20}| {n:.3f}/{total:.3f} h of audio [{elapsed}<{remaining}, "
        "{rate_fmt}] {postfix}",
    )
    bar.set_postfix_str(f"files 0/{files}")
    try:
        yield bar
    finally:
        bar.close()


def _outcomes(jobs: Sequence[Job], options: Options, log_path: str) -> Iterator[Outcome]:
    if not jobs:
        return
    if options.scheduler:
        from ._dask import outcomes

        yield from outcomes(jobs, options.scheduler, log_path)
    elif options.workers <= 1 or len(jobs) == 1:
        for job in jobs:
            yield run(job)
    else:
        here = all(one_thread(job) for job in jobs)
        yield from _local_outcomes(jobs, min(options.workers, len(jobs)), log_path, here=here)


def _local_outcomes(jobs: Sequence[Job], workers: int, log_path: str, *, here: bool) -> Iterator[Outcome]:
    """`workers` spawned processes; or, `here`, `workers - 1` and this one,
    which has the modules loaded already: while the others start, and
    whenever it has no result to hand on, it takes the last job still queued
    (the shortest) and runs it."""
    # Spawned, not forked: the library's OpenMP runtime does not survive fork().
    context = multiprocessing.get_context("spawn")
    # One thread per worker: the processes use the cores, not threads inside
    # one call (the children read this when their OpenMP runtime starts).
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    spawned = workers - 1 if here else workers
    pool = ProcessPoolExecutor(spawned, mp_context=context, initializer=log_to_file, initargs=(log_path,))
    try:
        futures = {pool.submit(run, job): job for job in jobs}
        finished: queue.SimpleQueue[Future[Outcome]] = queue.SimpleQueue()
        for future in futures:
            future.add_done_callback(finished.put)
        queued = list(futures)
        remaining = len(futures)
        while remaining:
            try:
                future = finished.get_nowait()
            except queue.Empty:
                taken = _take_last(queued) if here else None
                if taken is None:
                    future = finished.get()
                else:
                    remaining -= 1
                    yield run(futures[taken])
                    continue
            if future.cancelled():
                continue  # taken and run here
            remaining -= 1
            try:
                yield future.result()
            except Exception as error:  # a worker process died
                yield Outcome(futures[future].recording, error=f"{type(error).__name__}: {error}")
    finally:
        # Interrupted: what no worker has begun is not begun.
        pool.shutdown(wait=True, cancel_futures=True)


def _take_last(queued: list[Future[Outcome]]) -> Future[Outcome] | None:
    """The last future that no worker has begun, taken out of the pool; None when none is left."""
    while queued:
        future = queued.pop()
        if future.cancel():
            return future
    return None


def report(
    what: str, run_: Run, found: int, skipped: int, failures: list[tuple[str, str]], seconds: float, started: float
) -> int:
    """Prints the summary, and each failure with its path and reason on stderr; returns the exit status."""
    elapsed = time.perf_counter() - started
    done = found - skipped - len(failures)
    speed = f", {seconds / elapsed:.0f}x real time" if seconds and elapsed else ""
    summary = (
        f"{what}: {done} done, {skipped} already complete, {len(failures)} failed, of {found} recordings; "
        f"{_audio_length(seconds)} of audio in {elapsed:.1f} s{speed}; outputs in {run_.out}"
    )
    log.info(summary)
    print(summary)
    for source, reason in failures:
        log.error("failed: %s: %s", source, reason)
        print(f"failed: {source}: {reason}", file=sys.stderr)
    return 1 if failures else 0


def _audio_length(seconds: float) -> str:
    if seconds < 60:
        return f"{seconds:.1f} s"
    return f"{seconds / 60:.1f} min" if seconds < 3600 else f"{seconds / 3600:.2f} h"
