"""The feature kinds of `speech-dsp features`: each is one public function,
and its command-line flags are read from that function's keywords."""

from __future__ import annotations

import argparse
import inspect
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

import speech_dsp

# Keywords the command sets itself: the signal, its rate, the threads.
_OWN_KEYWORDS = frozenset({"y", "sr", "workers"})


@dataclass(frozen=True)
class Kind:
    name: str
    function: Callable[..., NDArray[np.float32]]
    # Kaldi's features are defined on samples at the scale of 16-bit integers.
    int16_scale: bool
    stream: type[Any] | None
    # Whisper's filters and framing are fixed to 16 kHz.
    fixed_rate: int | None = None
    # Its STFT shares the frames of one call among OpenMP threads, as many
    # as the process was allowed when it loaded the library (scale-out.md):
    # one in a worker, all cores in the command's own process.
    frame_threads: bool = False

    def keywords(self) -> dict[str, inspect.Parameter]:
        return {
            name: p
            for name, p in inspect.signature(self.function).parameters.items()
            if name not in _OWN_KEYWORDS
        }

    def stream_for(self, options: dict[str, Any]) -> type[Any] | None:
        """The stream class that takes every given option, if there is one."""
        if self.stream is None:
            return None
        accepted = inspect.signature(self.stream).parameters
        return self.stream if all(name in accepted for name in options) else None


KINDS: dict[str, Kind] = {
    "fbank": Kind("fbank", speech_dsp.kaldi_fbank, True, speech_dsp.KaldiFbankStream),
    "kaldi_mfcc": Kind("kaldi_mfcc", speech_dsp.kaldi_mfcc, True, speech_dsp.KaldiMfccStream),
    "mfcc": Kind("mfcc", speech_dsp.mfcc, False, speech_dsp.MFCCStream, frame_threads=True),
    "log_mel": Kind("log_mel", speech_dsp.log_mel, False, speech_dsp.LogMelStream, frame_threads=True),
    "whisper": Kind("whisper", speech_dsp.whisper_log_mel, False, None, fixed_rate=16000),
}
ALIASES = {"kaldi_fbank": "fbank", "whisper_log_mel": "whisper"}


def flag(keyword: str) -> str:
    return "--" + keyword.replace("_", "-")


def _value_type(parameter: inspect.Parameter) -> type[Any]:
    if parameter.default is not None:
        return type(parameter.default)
    # Optional numbers default to None; the annotation (a string under
    # postponed evaluation) names the type, e.g. "float | None".
    annotation = str(parameter.annotation)
    return float if annotation.startswith("float") else int


def add_feature_flags(parser: argparse.ArgumentParser) -> dict[str, str]:
    """Adds one flag per keyword of any kind; returns {keyword: flag}.

    Every default is None ("the function's own"), so that the flags a user
    gave can be told from the ones they did not, and checked against --kind.
    """
    owners: dict[str, list[str]] = {}
    parameters: dict[str, inspect.Parameter] = {}
    for kind in KINDS.values():
        for name, parameter in kind.keywords().items():
            owners.setdefault(name, []).append(kind.name)
            parameters.setdefault(name, parameter)
    group = parser.add_argument_group(
        "feature options", "the keywords of the kind's Python function (defaults: the function's)"
    )
    for name, parameter in parameters.items():
        kinds = ", ".join(owners[name])
        value_type = _value_type(parameter)
        if value_type is bool:
            group.add_argument(flag(name), dest=name, action=argparse.BooleanOptionalAction, default=None,
                               help=f"[{kinds}]")  # fmt: skip
        else:
            group.add_argument(flag(name), dest=name, type=value_type, default=None, metavar=value_type.__name__.upper(),
                               help=f"[{kinds}]")  # fmt: skip
    return {name: flag(name) for name in parameters}


def chosen_options(kind: Kind, args: argparse.Namespace, flags: dict[str, str]) -> dict[str, Any]:
    """The feature keywords given on the command line; raises ValueError for one the kind does not take."""
    given = {name: getattr(args, name) for name in flags if getattr(args, name) is not None}
    foreign = sorted(flags[name] for name in given if name not in kind.keywords())
    if foreign:
        accepted = " ".join(flag(name) for name in kind.keywords())
        raise ValueError(f"--kind {kind.name} does not take {', '.join(foreign)}; it takes {accepted}")
    return given


def kind_help() -> str:
    lines = []
    for kind in KINDS.values():
        function = f"speech_dsp.{kind.function.__name__}"
        note = " on int16-scale samples" if kind.int16_scale else ""
        note += f", {kind.fixed_rate} Hz only" if kind.fixed_rate else ""
        lines.append(f"  {kind.name:<11} {function}{note}")
    return "\n".join(lines)
