"""Calls the annotations of speech_dsp must reject, each marked with the
error mypy has to report. Under --strict an ignore that suppresses nothing
is itself an error, so this fails when the annotations grow too loose.
Type-checked by scripts/test.sh, never run."""

import numpy as np
from numpy.typing import NDArray

import speech_dsp

y = np.zeros(16000, np.float32)

speech_dsp.mfcc(y, 16000)  # type: ignore[call-arg]
speech_dsp.stft(y, 512)  # type: ignore[call-arg]
speech_dsp.stft(y, pad="middle")  # type: ignore[arg-type]
speech_dsp.stft(y, window=3)  # type: ignore[arg-type]
speech_dsp.resample(y, 16000, 8000, quality="high")  # type: ignore[arg-type]
speech_dsp.dct(y, norm="forward")  # type: ignore[arg-type]
speech_dsp.istft(y, method="lsee")  # type: ignore[arg-type]
spectrum: NDArray[np.float32] = speech_dsp.stft(y)  # type: ignore[assignment]
features: NDArray[np.complex64] = speech_dsp.mfcc(y, sr=16000)  # type: ignore[assignment]
