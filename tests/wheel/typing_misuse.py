"""Calls that the stubs must reject.

Checked with `mypy --strict` by scripts/lib/wheel.sh. Every wrong call
carries `# type: ignore[<code>]`; strict mode reports an ignore that
suppresses nothing, so this file passes only while the stubs catch each
mistake with the error named.
"""

import speech_dsp_py as sd

sd.window("hann", 4)  # type: ignore[arg-type]
sd.window(sd.WindowType.hann, 4.0)  # type: ignore[arg-type]
sd.FFT(10).inverse([0.0] * 1024)  # type: ignore[call-arg]
sd.FFT(10).size = 8  # type: ignore[misc]
sd.STFT(9, window_type=3)  # type: ignore[arg-type]
sd.MFCCParams(sample_rate=16000)  # type: ignore[call-arg]
sd.MFCCParams().num_mel_filters = 40.0  # type: ignore[assignment]
sd.MFCC(sd.MFCCParams()).compute("not a signal")  # type: ignore[arg-type]
sd.MFCC(sd.MFCCParams()).compute([[0.0] * 512])  # type: ignore[list-item]
sd.FFT(2).forward([1j, 2j, 3j, 4j])  # type: ignore[list-item]
sd.dct(0.5)  # type: ignore[arg-type]
spectrum: tuple[list[float], list[float]] = sd.STFT(9).stft([0.0] * 512)  # type: ignore[assignment]
rate: str = sd.STFT(9).slide_length  # type: ignore[assignment]
sd.Resample(16000, 8000).resample(input=[1.0])  # type: ignore[call-arg]
