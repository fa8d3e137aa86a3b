"""speech_dsp: the library's exact numbers on NumPy arrays.

Arrays in, arrays out, time-major: frames first, bins or features last;
leading axes are a batch, computed row by row on native threads with the
interpreter lock released. Same native code, and the same bits, as the
classes of speech_dsp_py.

>>> import numpy as np, speech_dsp
>>> y = np.zeros(16000, dtype=np.float32)
>>> speech_dsp.mfcc(y, sr=16000, hop_length=160).shape
(97, 13)
"""

from __future__ import annotations

from speech_dsp_py import WindowType

from . import _logging
from ._features import dct, log_mel, mel_filterbank, mfcc
from ._resampling import resample
from ._spectral import istft, stft, window

__version__ = "0.1.0"

_logging.install()

__all__ = [
    "WindowType",
    "__version__",
    "dct",
    "istft",
    "log_mel",
    "mel_filterbank",
    "mfcc",
    "resample",
    "stft",
    "window",
]
