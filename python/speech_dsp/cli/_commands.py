"""The two subcommands: their flags and how each turns a corpus into jobs."""

from __future__ import annotations

import argparse
import importlib.util
import os
import pathlib
import time
from collections.abc import Callable
from typing import Any

import numpy as np
import soundfile  # type: ignore[import-untyped]

from . import _corpus, _kinds
from ._ark import ArkWriter
from ._run import Options, Run, RunError, execute, report
from ._work import FeatureJob, ResampleJob

__all__ = ["RunError", "parser"]

_FEATURES_DOC = """\
Features of every recording under IN (a folder, searched recursively, or a
manifest: JSON Lines with "source" and optional "id", or one path a line).
Each is read with soundfile, its channels averaged, resampled to
--sample-rate (quality "best") and given to the Python function of --kind
with the feature options given here.

kinds:
{kinds}

outputs: OUT/<id>.npy (frames x features, float32) or OUT/feats.ark +
OUT/feats.scp; OUT/manifest.jsonl, OUT/speech-dsp.log. The id of a recording
is its path relative to IN without the extension."""

_RESAMPLE_DOC = """\
Every recording under IN converted to --sample-rate, at OUT/<same relative
path>, channels kept, format and subtype kept unless --format/--subtype say
otherwise. Read, converted and written in pieces: memory stays bounded
however long a recording is. OUT/manifest.jsonl lists them."""


def parser(examples: str) -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="speech-dsp",
        description="A corpus of recordings into features or into audio at one sample rate.",
        epilog=examples,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    commands = top.add_subparsers(required=True, metavar="COMMAND")
    features = commands.add_parser(
        "features", help="features of every recording (npy or Kaldi ark/scp)", epilog=examples,
        description=_FEATURES_DOC.format(kinds=_kinds.kind_help()), formatter_class=argparse.RawDescriptionHelpFormatter,
    )  # fmt: skip
    _common(features)
    features.add_argument("--kind", required=True, choices=sorted([*_kinds.KINDS, *_kinds.ALIASES]))
    features.add_argument("--sample-rate", type=_at_least_one, default=16000, help="rate the features are computed at (16000)")
    features.add_argument("--format", choices=["npy", "kaldi"], default="npy", help="npy files or feats.ark/scp")
    flags = _kinds.add_feature_flags(features)
    features.set_defaults(command=lambda args: _features(args, flags), name="features")

    resample = commands.add_parser(
        "resample", help="every recording at one sample rate", epilog=examples, description=_RESAMPLE_DOC,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )  # fmt: skip
    _common(resample)
    resample.add_argument("--sample-rate", type=_at_least_one, default=16000, help="target rate (16000)")
    resample.add_argument("--quality", choices=["best", "medium", "fast"], default="best")
    resample.add_argument("--format", type=str.upper, choices=sorted(soundfile.available_formats()), default=None,
                          help="container of the outputs, e.g. flac (default: the input's)")  # fmt: skip
    resample.add_argument("--subtype", type=str.upper, default=None,
                          help="sample encoding, e.g. PCM_16, FLOAT (default: the input's, if the format has it)")  # fmt: skip
    resample.set_defaults(command=_resample, name="resample")
    return top


def _common(command: argparse.ArgumentParser) -> None:
    command.add_argument("input", metavar="IN", type=pathlib.Path, help="folder of recordings, or a manifest")
    command.add_argument("out", metavar="OUT", type=pathlib.Path, help="output folder (created)")
    where = command.add_mutually_exclusive_group()
    where.add_argument("--workers", type=_at_least_one, default=os.cpu_count() or 1,
                       help="local worker processes (default: all cores)")  # fmt: skip
    where.add_argument("--scheduler", metavar="ADDRESS", help="an existing Dask cluster, e.g. tcp://host:8786")
    command.add_argument("--quiet", action="store_true", help="no progress bar")


def _at_least_one(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got {value}")
    return value


def _features(args: argparse.Namespace, flags: dict[str, str]) -> int:
    kind = _kinds.KINDS[_kinds.ALIASES.get(args.kind, args.kind)]
    options = _kinds.chosen_options(kind, args, flags)
    if kind.fixed_rate and args.sample_rate != kind.fixed_rate:
        raise ValueError(f"--kind {kind.name} is defined at {kind.fixed_rate} Hz, not --sample-rate {args.sample_rate}")
    try:  # on a second of silence: a bad option value stops the run before any file is read
        rate = {} if kind.fixed_rate else {"sr": args.sample_rate}
        kind.function(np.zeros(args.sample_rate, np.float32), **rate, **options, workers=1)
    except (TypeError, ValueError) as error:
        raise ValueError(f"--kind {kind.name}: {error}") from None
    settings = {"command": "features", "kind": kind.name, "options": options, "sample_rate": args.sample_rate,
                "format": args.format}  # fmt: skip
    kaldi = args.format == "kaldi"

    def job(run_: Run, recording: _corpus.Recording) -> FeatureJob:
        if kaldi and any(c.isspace() for c in recording.id):
            raise ValueError(f"id {recording.id!r} has white space, which Kaldi's utterance ids cannot")
        target = None if kaldi else str(run_.target(recording, ".npy"))
        return FeatureJob(recording, kind.name, options, args.sample_rate, target)

    return _corpus_run(args, settings, job, kaldi)


def _resample(args: argparse.Namespace) -> int:
    if args.subtype and args.format and not soundfile.check_format(args.format, args.subtype):
        raise ValueError(f"format {args.format} has no subtype {args.subtype}")
    settings = {"command": "resample", "sample_rate": args.sample_rate, "quality": args.quality,
                "format": args.format, "subtype": args.subtype}  # fmt: skip

    def job(run_: Run, recording: _corpus.Recording) -> ResampleJob:
        suffix = "." + args.format.lower() if args.format else pathlib.Path(recording.source).suffix
        target = str(run_.target(recording, suffix))
        return ResampleJob(recording, args.sample_rate, args.quality, args.format, args.subtype, target)

    return _corpus_run(args, settings, job, kaldi=False)


def _corpus_run(
    args: argparse.Namespace,
    settings: dict[str, Any],
    make_job: Callable[[Run, _corpus.Recording], FeatureJob | ResampleJob],
    kaldi: bool,
) -> int:
    started = time.perf_counter()
    if args.scheduler and importlib.util.find_spec("distributed") is None:
        raise ValueError("--scheduler needs Dask: pip install 'dask[distributed]'")
    if not args.input.exists():
        raise ValueError(f"IN {args.input} does not exist")
    _corpus.check_locations(args.input, args.out)
    recordings, refused = _corpus.find(args.input, args.out)
    found = len(recordings) + len(refused)
    run_ = Run(args.out, settings)
    ark = None
    try:
        ark = ArkWriter(run_.out) if kaldi else None
        jobs: list[FeatureJob | ResampleJob] = []
        skipped = 0
        for recording in recordings:
            try:
                job = make_job(run_, recording)
            except ValueError as error:
                refused.append(_corpus.Refused(recording.source, str(error)))
                continue
            if _complete(run_, job, ark):
                skipped += 1
            else:
                jobs.append(job)
        options = Options(args.workers, args.scheduler, not args.quiet)
        failed, seconds = execute(run_, jobs, options, ark)
        if ark is not None:
            ark.close()
            ark = None
        failures = [(r.source, r.reason) for r in refused] + [(o.recording.source, o.error or "") for o in failed]
        return report(args.name, run_, found, skipped, failures, seconds, started)
    finally:
        if ark is not None:
            ark.close()
        run_.close()


def _complete(run_: Run, job: FeatureJob | ResampleJob, ark: ArkWriter | None) -> bool:
    if job.recording.id not in run_.manifest.records:
        return False
    if ark is not None:
        return job.recording.id in ark.entries
    return job.target is not None and pathlib.Path(job.target).exists()
