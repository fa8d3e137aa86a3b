"""The native array entry points (speech_dsp_py._arrays), typed as Any.

They take C-contiguous (rows, samples) float32/float64 arrays that the
public functions have already checked, release the interpreter lock while
they compute, and return arrays that own their buffers.

Their records are logged on threads without the interpreter lock and wait
in the log bridge's queue; each entry point here drains it on the way in and
out, so the records of a call reach ``logging`` when it returns.
"""

from __future__ import annotations

import functools
import importlib
from collections.abc import Callable
from typing import Any

from . import _logging


class _Drained:
    def __init__(self, module: Any) -> None:
        self._module = module

    def __getattr__(self, name: str) -> Callable[..., Any]:
        entry = getattr(self._module, name)

        @functools.wraps(entry)
        def call(*args: Any, **kwargs: Any) -> Any:
            _logging.drain()
            try:
                return entry(*args, **kwargs)
            finally:
                _logging.drain()

        setattr(self, name, call)  # found directly from now on
        return call


arrays: Any = _Drained(importlib.import_module("speech_dsp_py._arrays"))
