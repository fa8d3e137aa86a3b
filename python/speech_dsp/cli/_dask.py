"""Jobs on an existing Dask cluster. Its workers need this package installed
and must see IN and OUT at the same paths (a shared file system)."""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from typing import Any

from distributed import Client, WorkerPlugin, as_completed

from ._work import FeatureJob, Outcome, ResampleJob, run


class LogToFile(WorkerPlugin):
    """Sends each worker's speech_dsp log records to OUT's log file."""

    name = "speech-dsp-cli-log"

    def __init__(self, path: str) -> None:
        self.path = path

    def setup(self, worker: Any) -> None:
        from ._run import log_to_file

        log_to_file(self.path)


def outcomes(jobs: Sequence[FeatureJob | ResampleJob], address: str, log_path: str) -> Iterator[Outcome]:
    with Client(address) as client:  # type: ignore[no-untyped-call]
        client.register_plugin(LogToFile(log_path))
        futures = client.map(run, list(jobs), pure=False)
        recordings = {future.key: job.recording for future, job in zip(futures, jobs)}
        for future in as_completed(futures):  # type: ignore[no-untyped-call]
            try:
                yield future.result()
            except Exception as error:  # a worker was lost
                yield Outcome(recordings[future.key], error=f"{type(error).__name__}: {error}")
