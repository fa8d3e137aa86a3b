"""The native array entry points (speech_dsp_py._arrays), typed as Any.

They take C-contiguous (rows, samples) float32/float64 arrays that the
public functions have already checked, release the interpreter lock while
they compute, and return arrays that own their buffers.
"""

from __future__ import annotations

import importlib
from typing import Any

arrays: Any = importlib.import_module("speech_dsp_py._arrays")
