"""speech_dsp: the library's exact numbers on NumPy arrays.

Arrays in, arrays out, time-major: frames first, bins or features last;
leading axes are a batch, computed row by row on native threads with the
interpreter lock released. Same native code, and the same bits, as the
classes of speech_dsp_py. STFTStream, MFCCStream and LogMelStream take a
signal in chunks and give the same frames, to the bit.

>>> import numpy as np, speech_dsp
>>> y = np.zeros(16000, dtype=np.float32)
>>> speech_dsp.mfcc(y, sr=16000, hop_length=160).shape
(97, 13)
"""

from __future__ import annotations

import atexit

from speech_dsp_py import WindowType

from . import _logging, _native
from ._deltas import cmvn, cmvn_sliding, delta
from ._kaldi import KaldiFbankStream, KaldiMfccStream, kaldi_fbank, kaldi_mfcc
from ._features import dct, log_mel, mel_filterbank, mfcc
from ._resampling import ResampleStream, resample
from ._spectral import istft, stft, window
from ._streams import LogMelStream, MFCCStream, STFTStream
from ._whisper import WhisperLogMelStream, whisper_log_mel

__version__ = "0.1.0"

_logging.install()
# Daemon threads may be inside a call when the interpreter exits: wait for
# them to take the interpreter lock back before finalisation can end them.
atexit.register(_native.arrays._close)

__all__ = [
    "KaldiFbankStream",
    "KaldiMfccStream",
    "LogMelStream",
    "MFCCStream",
    "ResampleStream",
    "STFTStream",
    "WhisperLogMelStream",
    "WindowType",
    "__version__",
    "cmvn",
    "cmvn_sliding",
    "dct",
    "delta",
    "istft",
    "kaldi_fbank",
    "kaldi_mfcc",
    "log_mel",
    "mel_filterbank",
    "mfcc",
    "resample",
    "stft",
    "whisper_log_mel",
    "window",
]
