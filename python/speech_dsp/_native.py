"""The native array entry points, speech_dsp_py._arrays, typed by its stub.

They take C-contiguous (rows, samples) float32/float64 arrays that the
public functions have already checked, release the interpreter lock while
they compute, and return arrays that own their buffers.

Their records are logged on threads without the interpreter lock and wait
in the log bridge's queue; each entry point here drains it on the way in and
out, so the records of a call reach ``logging`` when it returns.
"""

from __future__ import annotations

import functools
from collections.abc import Callable
from types import ModuleType
from typing import TYPE_CHECKING, ParamSpec, TypeVar

from speech_dsp_py import _arrays

from . import _logging

__all__ = ["arrays", "drained"]

_P = ParamSpec("_P")
_R = TypeVar("_R")


def drained(entry: Callable[_P, _R]) -> Callable[_P, _R]:
    """`entry` with the log bridge's queue drained before and after each call."""

    @functools.wraps(entry)
    def call(*args: _P.args, **kwargs: _P.kwargs) -> _R:
        _logging.drain()
        try:
            return entry(*args, **kwargs)
        finally:
            _logging.drain()

    return call


class _Drained:
    """A module whose callables (functions and classes) are each `drained`."""

    def __init__(self, module: ModuleType) -> None:
        self._module = module

    def __getattr__(self, name: str) -> object:
        entry: object = getattr(self._module, name)
        found = drained(entry) if callable(entry) else entry
        setattr(self, name, found)  # found directly from now on
        return found


# The type checker sees the module with its stub: the wrapper keeps every
# name and signature, and adds only the draining.
if TYPE_CHECKING:
    from speech_dsp_py import _arrays as arrays
else:
    arrays = _Drained(_arrays)
"""Windows, the short-time Fourier transform and its inverse, mel features, resampling, on arrays."""
